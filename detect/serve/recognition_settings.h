#pragma once

// The recognition settings a served run can change between frames: read
// and written as one JSON object, checked whole before anything changes.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runlength/run_length.h"
#include "recognition/template_loader.h"

namespace quillo::detect {

struct RecognitionSettings {
  // Inclusive bounds of Y, Cr and Cb; the window's box to begin with.
  std::array<int, 3> colourLow{15, 140, 60};
  std::array<int, 3> colourHigh{255, 255, 120};
  bool explain = false;
  bool anyTurn = false;
  // The template matched against, and where it came from ("taught" once
  // cut from a frame).
  std::shared_ptr<const Template> tmpl;
  std::string templateName;
};

// The table the frame pass encodes runs with, for the settings' colour box.
void fillThresholds(const RecognitionSettings& settings, ThresholdTable& table);

// The settings as the page and GET /settings see them.
std::string settingsJson(const RecognitionSettings& settings);

// Applies the keys of a JSON object to a copy of current. Every key and
// value is checked first: on any problem the result is false, problem says
// which key and why, and out is left as it was.
bool applySettingsJson(const std::string& body, const RecognitionSettings& current,
                       RecognitionSettings& out, std::string& problem);

// Settings shared between the server's threads and the frame pass: a change
// is taken up at the start of the next frame.
class LiveSettings {
 public:
  explicit LiveSettings(RecognitionSettings initial);
  RecognitionSettings get() const;
  // Replaces the settings; the frame pass sees them from its next frame.
  void set(RecognitionSettings settings);
  // For the frame pass: true with the settings when they changed since the
  // version it last saw.
  bool changedSince(std::uint64_t& seen, RecognitionSettings& out) const;

 private:
  mutable std::mutex mutex_;
  RecognitionSettings settings_;
  std::uint64_t version_ = 1;
};

}  // namespace quillo::detect
