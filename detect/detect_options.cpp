#include "detect/detect_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <CLI/CLI.hpp>

#include "detect/serve/request_checks.h"

namespace quillo::detect {
namespace {

constexpr const char* kProgram = "quillo-detect";

int usageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, message.c_str(), kProgram);
  return 2;
}

bool parseInt(const std::string& text, long low, long high, long& out) {
  if (text.empty() || text.size() > 9) return false;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || value < low || value > high) return false;
  out = value;
  return true;
}

// "--explain=text" is one word for CLI11, which would take the value of
// a flag as its count; the two forms become two flags of their own.
std::vector<std::string> normalised(int argc, const char* const* argv, std::string& bad) {
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (!optionsEnded && word == "--") optionsEnded = true;
    if (!optionsEnded && word.rfind("--explain=", 0) == 0) {
      const std::string value = word.substr(10);
      if (value == "text") word = "--explain-text";
      else if (value == "json") word = "--explain";
      else if (bad.empty()) bad = "--explain: '" + value + "' is neither text nor json";
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

std::optional<cv::Size> parseSize(const std::string& text) {
  const std::size_t x = text.find_first_of("xX");
  long width = 0, height = 0;
  if (x == std::string::npos || !parseInt(text.substr(0, x), 1, 65535, width) ||
      !parseInt(text.substr(x + 1), 1, 65535, height))
    return std::nullopt;
  return cv::Size(int(width), int(height));
}

std::optional<cv::Point> parsePoint(const std::string& text) {
  const std::size_t comma = text.find(',');
  long x = 0, y = 0;
  if (comma == std::string::npos || !parseInt(text.substr(0, comma), 0, 1 << 20, x) ||
      !parseInt(text.substr(comma + 1), 0, 1 << 20, y))
    return std::nullopt;
  return cv::Point(int(x), int(y));
}

std::optional<std::uint32_t> parseFourcc(const std::string& text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  std::uint32_t code = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Shorter codes are padded with spaces, as V4L2 writes "Y16 ".
    const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
    if (c < 0x20 || c > 0x7e) return std::nullopt;
    code |= std::uint32_t(c) << (8 * i);
  }
  return code;
}

namespace {

// --serve and what goes with it; a message when they do not fit together.
std::string checkServeOptions(DetectOptions& o, const std::string& fps, const std::string& quality) {
  const bool streamOptions = !fps.empty() || !quality.empty();
  if (o.serve.empty()) {
    if (!o.token.empty() || !o.tokenFile.empty() || streamOptions)
      return "--token, --token-file, --stream-fps and --stream-quality go with --serve";
    return {};
  }
  if (!o.token.empty() && !o.tokenFile.empty()) return "--token and --token-file: give one of them";
  std::string problem;
  const std::optional<ListenAddress> address = parseListenAddress(o.serve, problem);
  if (!address) return problem;
  if (!address->loopback() && o.token.empty() && o.tokenFile.empty())
    return "--serve " + o.serve + " is reachable from other machines: give a --token or --token-file";
  long value = 0;
  if (!fps.empty()) {
    if (!parseInt(fps, 1, 120, value)) return "--stream-fps: '" + fps + "' is not a rate from 1 to 120";
    o.streamFps = int(value);
  }
  if (!quality.empty()) {
    if (!parseInt(quality, 1, 100, value)) return "--stream-quality: '" + quality + "' is not a quality from 1 to 100";
    o.streamQuality = int(value);
  }
  return {};
}

}  // namespace

ParsedCommandLine parseCommandLine(int argc, const char* const* argv) {
  std::string bad;
  std::vector<std::string> words = normalised(argc, argv, bad);
  if (!bad.empty()) return {std::nullopt, usageError(bad)};

  DetectOptions o;
  std::string size, rate, pixelFormat, at, threads, streamFps, streamQuality;
  std::vector<std::string> controls;
  bool help = false, version = false, explain = false, explainText = false;

  CLI::App app{"quillo-detect", kProgram};
  app.set_help_flag();
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.add_option("--size", size);
  app.add_option("--rate", rate);
  app.add_option("--pixel-format", pixelFormat);
  app.add_option("--control", controls)->allow_extra_args(false);
  app.add_flag("--realtime", o.realtime);
  app.add_option("--template", o.templatePath);
  app.add_option("--output", o.output);
  app.add_option("--udp", o.udp);
  app.add_flag("--any-turn", o.anyTurn);
  app.add_flag("--explain", explain);
  app.add_flag("--explain-text", explainText);
  app.add_option("--marked", o.marked);
  app.add_option("--cut-template", o.cutTemplate);
  app.add_option("--at", at);
  app.add_flag("-q,--quiet", o.quiet);
  app.add_option("--threads", threads);
  app.add_option("--serve", o.serve);
  app.add_option("--token", o.token);
  app.add_option("--token-file", o.tokenFile);
  app.add_option("--stream-fps", streamFps);
  app.add_option("--stream-quality", streamQuality);
  app.add_option("SOURCE", o.source);

  std::reverse(words.begin(), words.end());  // CLI11 takes them last first
  try {
    app.parse(words);
  } catch (const CLI::ParseError& e) {
    std::string message = e.what();
    if (message.rfind("The following argument was not expected: ", 0) == 0)
      message = "unknown option or extra argument: " + message.substr(41);
    return {std::nullopt, usageError(message)};
  }
  if (help) {
    std::fputs(helpText().c_str(), stdout);
    return {std::nullopt, 0};
  }
  if (version) {
    std::printf("%s %s\n", kProgram, QUILLO_VERSION);
    return {std::nullopt, 0};
  }

  if (o.source.empty())
    return {std::nullopt, usageError(o.cutTemplate.empty() ? "no SOURCE given" : "no PICTURE given")};
  if (!size.empty()) {
    o.size = parseSize(size);
    if (!o.size) return {std::nullopt, usageError("--size: '" + size + "' is not WIDTHxHEIGHT, such as 640x480")};
  }
  if (!rate.empty()) {
    char* end = nullptr;
    const double value = std::strtod(rate.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value) || value <= 0 || value > 10000)
      return {std::nullopt, usageError("--rate: '" + rate + "' is not a frame rate, such as 25 or 29.97")};
    o.rate = value;
  }
  if (!pixelFormat.empty()) {
    o.pixelFormat = parseFourcc(pixelFormat);
    if (!o.pixelFormat)
      return {std::nullopt, usageError("--pixel-format: '" + pixelFormat + "' is not a four-character code, such as YUYV")};
  }
  for (const std::string& control : controls) {
    const std::size_t equals = control.find('=');
    if (equals == 0 || equals == std::string::npos || equals + 1 == control.size())
      return {std::nullopt, usageError("--control: '" + control + "' is not NAME=VALUE")};
    o.controls.emplace_back(control.substr(0, equals), control.substr(equals + 1));
  }
  if (!at.empty()) {
    if (o.cutTemplate.empty()) return {std::nullopt, usageError("--at goes with --cut-template")};
    o.at = parsePoint(at);
    if (!o.at) return {std::nullopt, usageError("--at: '" + at + "' is not X,Y, such as 120,80")};
  }
  if (!threads.empty()) {
    long count = 0;
    if (!parseInt(threads, 1, 1024, count))
      return {std::nullopt, usageError("--threads: '" + threads + "' is not a count from 1 to 1024")};
    o.threads = int(count);
  }
  if (!o.udp.empty() && o.udp.rfind(':') == std::string::npos)
    return {std::nullopt, usageError("--udp: '" + o.udp + "' is not HOST:PORT")};
  if (std::string problem = checkServeOptions(o, streamFps, streamQuality); !problem.empty())
    return {std::nullopt, usageError(problem)};
  o.explain = explainText ? Explain::Text : explain ? Explain::Json : Explain::None;
  return {std::move(o), 0};
}

std::string helpText() {
  return R"(NAME
    quillo-detect - red shapes matching Quillo's template, as JSON Lines

SYNOPSIS
    quillo-detect [OPTIONS] SOURCE
    quillo-detect --cut-template OUT.png [--at X,Y] PICTURE

DESCRIPTION
    Runs Quillo's recognition on every frame of SOURCE and writes one JSON
    object per frame: the regions Quillo marks, with their boxes, sizes,
    shape figures and the direction they point in. The matches and the
    marked pixels are those of the quillo program for the same frames.

    SOURCE is a V4L2 camera (/dev/videoN or a /dev/v4l/by-id/... link), a
    video file (Matroska/WebM, AVI, MP4/QuickTime), a still picture (PNG,
    JPEG, BMP; one frame), or numbered pictures such as shot_%03d.png. A
    file is read once, every frame, as fast as the machine allows; a camera
    until SIGINT or SIGTERM.

OPTIONS
    --size WxH           camera frame size (default 640x480); the nearest
                         the camera offers is taken
    --rate R             camera frame rate (default 25); the nearest offered
    --pixel-format FOURCC
                         the camera's own pixel format, such as YUYV or MJPG
    --control NAME=VALUE set a camera control before capture (repeatable);
                         NAME as v4l2-ctl writes it (brightness,
                         white_balance_automatic) or as the driver does;
                         VALUE a number, a menu entry's name, true or false
    --realtime           play a file at its own frame rate
    --template FILE      the template silhouette (default: sagomaBase.png
                         beside the program)
    --output FILE        write the JSON Lines to FILE instead of stdout
    --udp HOST:PORT      also send each frame's object as one UDP datagram;
                         best effort: nothing waits for or resends a datagram
    --any-turn           also match regions whose box has the template's
                         aspect turned a quarter turn (arrows pointing up or
                         down); such matches carry "quarter_turn": true
    --explain[=json|text]
                         add "regions": every red region, matched or not,
                         and the first check it failed; =text also prints a
                         summary per frame on stderr
    --marked FILE        write the marked video, lossless (HuffYUV in
                         Matroska): each frame as Quillo's panel shows it
    --cut-template OUT.png
                         cut the red region under --at X,Y (or the largest)
                         out of PICTURE as a template, and check it
    --at X,Y             a pixel of the region to cut
    --threads N          threads for the frame pass (default: all cores);
                         the output is the same for any N
    --serve [HOST:]PORT  also serve a web page of the run on HOST (default
                         127.0.0.1; 0.0.0.0 for every address) at PORT (0:
                         any free port, said on stderr): the live marked
                         picture, the matches, the settings and teaching
                         by a click; see the README
    --token TOKEN, --token-file FILE
                         with --serve: every request must carry the token
                         (Authorization: Bearer TOKEN, or ?token=TOKEN in
                         the page's address); needed for any address other
                         than loopback. A token file keeps it out of the
                         process list: its first line is the token
    --stream-fps N       with --serve: the live picture's frame rate cap
                         (default 15)
    --stream-quality Q   with --serve: its JPEG quality, 1-100 (default 80)
    -q, --quiet          no progress line, no format report, no notices
    -h, --help           this text
    --version            the program's version

OUTPUT
    One line per frame, a JSON object, as the JSON Schema
    quillo-detect.schema.json (installed in share/quillo) writes it down:
      frame     index from 0 (a camera's dropped frames leave gaps)
      time      seconds: a file's presentation time, or the capture time
                from a camera's first frame
      width, height
                the frame's size in pixels
      dropped   frames dropped so far because the reader was slower than
                the camera
      matches   in the order the marks are painted; each with box
                [x, y, width, height], centroid [x, y], area (pixels),
                distance (shape distance x1000), signature (difference
                from the template's), orientation (principal axis,
                degrees) and direction (turn from the template, degrees
                0-360, null when the shape has no sense of direction)
      regions   with --explain: box, area, aspect, distance, signature,
                marked, failed (the first check failed, in words)
    A progress line goes to stderr for a file when stderr is a terminal.

EXIT STATUS
    0   done: the end of a file, SIGINT or SIGTERM, or a reader that closed
        the pipe
    1   the source, the template or an output cannot be used
    2   an unknown option or a bad value
    3   --cut-template: the cut template has a warning

EXAMPLES
    quillo-detect clip.mkv | jq -c '[.frame, (.matches | length)]'
    quillo-detect --size 1280x720 --rate 30 /dev/video0
    quillo-detect --explain=text --quiet scene.png > /dev/null
    quillo-detect --udp 127.0.0.1:5005 /dev/video0
    quillo-detect --cut-template arrow.png --at 320,240 photo.png
)";
}

}  // namespace quillo::detect
