/*
 * Turns recognition settings into JSON, applies JSON changes to them and shares the result between
 * threads. A change is built on a copy: applySettingsJson hands each key to a reader that edits
 * the copy, checks the colour bounds together at the end, and only then writes out. LiveSettings
 * holds the current settings under a mutex with a version number, by which the frame pass notices
 * a change without comparing settings.
 */
#include "detect/serve/recognition_settings.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace quillo::detect {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* kChannels[3] = {"Y", "Cr", "Cb"};

// A colour bound list: three whole numbers in 0..255.
bool readChannels(const json& value, const char* key, std::array<int, 3>& out,
                  std::string& problem) {
  if (!value.is_array() || value.size() != 3) {
    problem = std::string("colour.") + key + " must be a list of three numbers (Y, Cr, Cb)";
    return false;
  }
  for (int c = 0; c < 3; ++c) {
    const json& v = value[std::size_t(c)];
    // A number written as 16.0 is refused too, since it parses as floating point. The range is
    // tested before the value is narrowed to int, so 4294967296 is refused and cannot wrap to 0.
    if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 255) {
      problem = std::string("colour.") + key + " " + kChannels[c] + " must be a whole number from 0 to 255";
      return false;
    }
    // Channels before a bad one are already stored by then; out belongs to the copy that
    // applySettingsJson drops on failure.
    out[std::size_t(c)] = int(v.get<long long>());
  }
  return true;
}

bool readFlag(const json& value, const char* key, bool& out, std::string& problem) {
  if (!value.is_boolean()) {
    problem = std::string(key) + " must be true or false";
    return false;
  }
  out = value.get<bool>();
  return true;
}

}  // namespace

std::string settingsJson(const RecognitionSettings& s, const std::string& taught) {
  json templates = json::array();
  for (const ServedTemplate& t : s.templates)
    templates.push_back({{"label", t.label}, {"source", t.source}, {"width", t.tmpl.image.cols},
                         {"height", t.tmpl.image.rows}});
  json o;
  // Set first because ordered_json keeps insertion order: the reply then begins with what was
  // taught.
  if (!taught.empty()) o["taught"] = taught;
  o.update(json{
      {"colour", {{"low", s.colour.low}, {"high", s.colour.high}}},
      {"explain", s.explain},
      {"any_turn", s.anyTurn},
      {"any_size", !s.anySize ? json(false)
                   : s.minScale > 0 ? json::array({s.minScale, s.maxScale})
                                    : json(true)},
      {"any_slant", s.anySlant},
      {"templates", templates},
      {"stream_fps", s.streamFps},
      {"stream_quality", s.streamQuality},
  });
  return o.dump();
}

namespace {

// false, true (any size), or [MIN, MAX] times the template's size.
bool readSize(const json& value, RecognitionSettings& next, std::string& problem) {
  if (value.is_boolean()) {
    next.anySize = value.get<bool>();
    // Zeroed so that limits from an earlier [MIN, MAX] do not outlive a plain true or false;
    // settingsJson tells the two forms of "on" apart by minScale > 0.
    next.minScale = next.maxScale = 0;
    return true;
  }
  // Gives 0 for anything unusable, which works as the "bad" mark because a valid scale is above 0.
  // So [0.5, 2] and [1, 1] pass, while [0, 2], [2, 0.5] and ["1", 2] are refused.
  const auto scale = [](const json& v) {
    return v.is_number() && v.get<double>() > 0 && v.get<double>() <= 1000 ? v.get<double>() : 0.0;
  };
  if (!value.is_array() || value.size() != 2 || !scale(value[0]) || !scale(value[1]) ||
      scale(value[0]) > scale(value[1])) {
    problem = "any_size must be false, true, or [MIN, MAX] with 0 < MIN <= MAX <= 1000";
    return false;
  }
  next.anySize = true;
  next.minScale = scale(value[0]);
  next.maxScale = scale(value[1]);
  return true;
}

// The templates to keep, by their place in the list now, in their new order.
bool readTemplates(const json& value, RecognitionSettings& next, std::string& problem) {
  const std::size_t count = next.templates.size();
  // Set ahead of the checks so that each early return carries it; cleared once the whole list has
  // passed.
  problem = "templates must be a list of the places (from 0) of the templates to keep, at least one, each once";
  if (!value.is_array() || value.empty()) return false;
  std::vector<ServedTemplate> kept;
  std::vector<bool> taken(count, false);
  for (const json& place : value) {
    // The range is tested before taken is indexed. With templates A, B, C the list [2, 0] keeps C
    // and then A, which makes C the first and so the window's; [0, 0] and [3] are refused.
    if (!place.is_number_integer() || place.get<long long>() < 0 || place.get<long long>() >= (long long)count ||
        taken[std::size_t(place.get<long long>())])
      return false;
    taken[std::size_t(place.get<long long>())] = true;
    kept.push_back(next.templates[std::size_t(place.get<long long>())]);
  }
  problem.clear();
  next.templates = std::move(kept);
  return true;
}

}  // namespace

bool applySettingsJson(const std::string& body, const RecognitionSettings& current,
                       RecognitionSettings& out, std::string& problem) {
  // With exceptions off, a syntax error comes back as a discarded value instead of being thrown.
  const json patch = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (patch.is_discarded()) {
    problem = "the body is not JSON";
    return false;
  }
  if (!patch.is_object()) {
    problem = "the body must be a JSON object of the settings to change";
    return false;
  }
  // Keys left out of the patch keep their current values, so an empty object succeeds and changes
  // nothing.
  RecognitionSettings next = current;
  for (const auto& [key, value] : patch.items()) {
    if (key == "colour") {
      if (!value.is_object()) {
        problem = "colour must be an object with low and high";
        return false;
      }
      for (const auto& [bound, channels] : value.items()) {
        if (bound == "low") {
          if (!readChannels(channels, "low", next.colour.low, problem)) return false;
        } else if (bound == "high") {
          if (!readChannels(channels, "high", next.colour.high, problem)) return false;
        } else {
          problem = "colour has low and high, not " + bound;
          return false;
        }
      }
    } else if (key == "explain") {
      if (!readFlag(value, "explain", next.explain, problem)) return false;
    } else if (key == "any_turn") {
      if (!readFlag(value, "any_turn", next.anyTurn, problem)) return false;
    } else if (key == "any_slant") {
      if (!readFlag(value, "any_slant", next.anySlant, problem)) return false;
    } else if (key == "any_size") {
      if (!readSize(value, next, problem)) return false;
    } else if (key == "stream_fps" || key == "stream_quality") {
      const bool fps = key == "stream_fps";
      // One check serves both keys: the frame rate may be 1 to 120, the quality 1 to 100.
      const long long high = fps ? 120 : 100;
      if (!value.is_number_integer() || value.get<long long>() < 1 || value.get<long long>() > high) {
        problem = key + " must be a whole number from 1 to " + std::to_string(high);
        return false;
      }
      (fps ? next.streamFps : next.streamQuality) = int(value.get<long long>());
    } else if (key == "templates") {
      if (!readTemplates(value, next, problem)) return false;
    } else {
      // Dumped as JSON so that quotes and control characters in the unknown key arrive escaped in
      // the message.
      problem = "no setting is called " + json(key).dump();
      return false;
    }
  }
  // Waits until all keys are read, because low and high may come in either order or alone. With a
  // current low Y of 100, a patch that only sets the high Y to 50 fails here, while one that also
  // lowers low to 40 passes.
  for (int c = 0; c < 3; ++c) {
    if (next.colour.low[std::size_t(c)] > next.colour.high[std::size_t(c)]) {
      problem = std::string("colour: the low ") + kChannels[c] + " " +
                std::to_string(next.colour.low[std::size_t(c)]) + " lies above the high " +
                std::to_string(next.colour.high[std::size_t(c)]);
      return false;
    }
  }
  out = std::move(next);
  return true;
}

LiveSettings::LiveSettings(RecognitionSettings initial) : settings_(std::move(initial)) {}

std::pair<int, int> LiveSettings::stream() const {
  std::lock_guard lock(mutex_);
  return {settings_.streamFps, settings_.streamQuality};
}

RecognitionSettings LiveSettings::get() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

// The lock covers this call alone. A caller that gets, changes and sets the settings must itself
// keep other writers out in between, or the later set replaces the earlier one whole.
void LiveSettings::set(RecognitionSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
  ++version_;
}

bool LiveSettings::changedSince(std::uint64_t& seen, RecognitionSettings& out) const {
  std::lock_guard lock(mutex_);
  // seen belongs to the caller. version_ starts at 1, so a reader that begins with 0 receives the
  // initial settings on its first call. After two sets in a row, a reader at 1 gets only the
  // latest settings and moves to 3.
  if (seen == version_) return false;
  seen = version_;
  out = settings_;
  return true;
}

}  // namespace quillo::detect
