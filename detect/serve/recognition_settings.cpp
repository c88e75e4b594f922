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
    if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 255) {
      problem = std::string("colour.") + key + " " + kChannels[c] + " must be a whole number from 0 to 255";
      return false;
    }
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
  if (s.tmpl && s.tmpl->valid())
    templates.push_back({{"name", s.templateName},
                         {"width", s.tmpl->image.cols},
                         {"height", s.tmpl->image.rows}});
  json o;
  if (!taught.empty()) o["taught"] = taught;
  o.update(json{
      {"colour", {{"low", s.colour.low}, {"high", s.colour.high}}},
      {"explain", s.explain},
      {"any_turn", s.anyTurn},
      {"templates", templates},
  });
  return o.dump();
}

bool applySettingsJson(const std::string& body, const RecognitionSettings& current,
                       RecognitionSettings& out, std::string& problem) {
  const json patch = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (patch.is_discarded()) {
    problem = "the body is not JSON";
    return false;
  }
  if (!patch.is_object()) {
    problem = "the body must be a JSON object of the settings to change";
    return false;
  }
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
    } else if (key == "templates") {
      problem = "templates change only by teaching (POST /teach)";
      return false;
    } else {
      problem = "no setting is called " + json(key).dump();
      return false;
    }
  }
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

RecognitionSettings LiveSettings::get() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void LiveSettings::set(RecognitionSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
  ++version_;
}

bool LiveSettings::changedSince(std::uint64_t& seen, RecognitionSettings& out) const {
  std::lock_guard lock(mutex_);
  if (seen == version_) return false;
  seen = version_;
  out = settings_;
  return true;
}

}  // namespace quillo::detect
