#include "detect/stream_records.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace quillo::detect {
namespace {

using json = nlohmann::ordered_json;

double micro(double seconds) {
  const double rounded = std::nearbyint(seconds * 1e6) / 1e6;
  return rounded == 0 ? 0.0 : rounded;
}

std::string text(const json& record) { return record.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string statusLine(const StatusNote& note) {
  return text({{"record", "status"},
               {"source", note.source},
               {"status", note.status},
               {"message", note.message},
               {"time", micro(note.time)},
               {"monotonic", micro(note.monotonic)}});
}

std::string summaryLine(const SourceSummary& s) {
  json record = {{"record", "summary"},
                 {"source", s.source},
                 {"end", s.end},
                 {"damaged", s.end == "damaged"},
                 {"message", s.message.empty() ? json(nullptr) : json(s.message)},
                 {"frames", s.frames},
                 {"frames_with_matches", s.framesWithMatches},
                 {"dropped", s.dropped}};
  if (s.driverDropped) record["driver_dropped"] = *s.driverDropped;
  if (s.declaredFrames) record["declared_frames"] = *s.declaredFrames;
  record["first_time"] = s.firstTime ? json(micro(*s.firstTime)) : json(nullptr);
  record["last_time"] = s.lastTime ? json(micro(*s.lastTime)) : json(nullptr);
  return text(record);
}

}  // namespace quillo::detect
