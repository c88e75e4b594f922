#pragma once

// The recognition settings a served run can change between frames: read
// and written as one JSON object, checked whole before anything changes.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "detect/core/colour_box.h"
#include "recognition/template_loader.h"

namespace quillo::detect {

// A template of the run: its label in the lines (empty when unlabelled) and,
// for the page, where it came from.
struct ServedTemplate {
  std::string label;
  std::string source;  // the file's name, or "taught" when cut from a frame
  Template tmpl;
};

struct RecognitionSettings {
  ColourBox colour;  // the run's box (--colour, or the window's) to begin with
  bool explain = false;
  bool anyTurn = false;
  bool anySize = false;
  double minScale = 0;  // with anySize: the size over the template's; both 0 for any
  double maxScale = 0;
  bool anySlant = false;
  // The first is the window's: the marks are its.
  std::vector<ServedTemplate> templates;
  // The live picture: its frame rate cap and JPEG quality.
  int streamFps = 15;
  int streamQuality = 80;
};

// The label a taught template gets unless the teacher names one.
inline constexpr const char* kTaughtLabel = "taught";

// The settings as the page and GET /settings see them; after teaching,
// with "taught": what was taught, in words.
std::string settingsJson(const RecognitionSettings& settings, const std::string& taught = {});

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
  // The stream's rate cap and quality, without copying the rest.
  std::pair<int, int> stream() const;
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
