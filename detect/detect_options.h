#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/types.hpp>

#include "detect/core/colour_box.h"
#include "detect/serve/request_checks.h"

namespace quillo::detect {

enum class Explain { None, Json, Text };

// Where --udp sends: a host's name or address, and a port from 1 to 65535.
struct HostPort {
  std::string host;  // without the brackets of [::1]
  std::uint16_t port = 0;
};

// A template given with --template [LABEL=]FILE.
struct TemplateChoice {
  std::string label;  // the file's name without extension, unless given
  std::string path;
};

// The scale limits of --any-size=MIN:MAX; 0 for none.
struct ScaleRange {
  double min = 0;
  double max = 0;
};

struct DetectOptions {
  std::string source;                // the first of sources
  std::vector<std::string> sources;  // read one after another
  bool withSource = false;           // lines name their source, even of one
  bool latest = false;               // lines only when the reader can take them
  std::optional<long> frame;         // --cut-template: the video's frame
  // A camera's format and controls.
  std::optional<cv::Size> size;
  std::optional<double> rate;
  std::optional<std::uint32_t> pixelFormat;
  std::vector<std::pair<std::string, std::string>> controls;  // name, value
  bool realtime = false;
  std::string templatePath;  // empty: the one beside the program; else the first of templates
  std::vector<TemplateChoice> templates;  // every --template, in order
  std::string output;        // empty: standard output
  std::optional<HostPort> udp;
  bool anyTurn = false;
  std::optional<ScaleRange> anySize;  // --any-size[=MIN:MAX]
  bool anySlant = false;
  Explain explain = Explain::None;
  std::string marked;
  std::string cutTemplate;
  std::optional<cv::Point> at;
  bool quiet = false;
  int threads = 0;  // 0: OpenCV's own choice
  std::optional<ColourBox> colour;  // none: the window's box
  bool teachColour = false;         // teach a box from the picture SOURCE
  bool lockCamera = false;
  bool track = false;
  // --serve [HOST:]PORT: the web page.
  std::optional<ListenAddress> serve;
  std::string token;      // asked of every request; empty for none
  std::string tokenFile;  // the token's first line, read at the start
  int streamFps = 15;
  int streamQuality = 80;
};

// What the command line asks: run with the options, or end at once with a
// status (after --help, --version or a usage error, already printed).
struct ParsedCommandLine {
  std::optional<DetectOptions> options;
  int status = 0;
};

ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

// The manual page --help prints.
std::string helpText();

// "WxH", "X,Y", a fourcc of one to four characters, "HOST:PORT": the
// values the options take, nullopt when the text is not one.
std::optional<cv::Size> parseSize(const std::string& text);
std::optional<cv::Point> parsePoint(const std::string& text);
std::optional<std::uint32_t> parseFourcc(const std::string& text);
std::optional<HostPort> parseHostPort(const std::string& text);
// "MIN:MAX" with 0 < MIN <= MAX, or the flag's own "any" for no limits.
std::optional<ScaleRange> parseScaleRange(const std::string& text);
// "[LABEL=]FILE": an existing file's whole name is a FILE, whatever it holds.
std::optional<TemplateChoice> parseTemplateChoice(const std::string& text);

}  // namespace quillo::detect
