#pragma once

// The web page as a sink of a run: its settings, which the frame pass takes
// up between frames, and its server.

#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>

#include "detect/detect_options.h"
#include "detect/detect_sink.h"
#include "detect/core/frame_report.h"
#include "detect/core/tolerant_matcher.h"
#include "detect/frame_json.h"
#include "detect/serve/recognition_settings.h"
#include "detect/serve/web_server.h"

namespace quillo::detect {

class ServedRun {
 public:
  // The settings start from the options and the templates of the run: the
  // one template, or each --template with its label.
  ServedRun(const DetectOptions& options, const Template& tmpl, const std::vector<LabelledTemplate>& templates);

  // Reads the token file, if any, and listens; a message for the user and
  // the exit status on failure.
  std::string start(int& status);
  // "http://127.0.0.1:8080/", the port as listened on.
  std::string address() const;

  // Before each frame: true when the settings changed since the last call,
  // with the threshold table filled for their colour box.
  bool takeChange(RecognitionSettings& current, ThresholdTable& table);
  void frameDone(long index, cv::Mat source, cv::Mat marked, std::string line) {
    server_->frameDone(index, std::move(source), std::move(marked), std::move(line));
  }
  void stop() {
    if (server_) server_->stop();
  }
  WebServer& server() { return *server_; }

 private:
  DetectOptions options_;
  LiveSettings settings_;
  std::uint64_t seen_ = 0;
  std::unique_ptr<WebServer> server_;
};

// What the frame pass's reporter takes from the settings.
ReportOptions reportOptionsOf(const RecognitionSettings& settings);
std::vector<LabelledTemplate> labelledTemplates(const RecognitionSettings& settings);

// The page's sink: each frame's pictures and line to the server, which
// never waits for a viewer. A viewer may miss frames of a file too.
class ServeSink final : public DetectSink {
 public:
  ServeSink(ServedRun& run, LineOptions options) : run_(run), options_(options) {}
  bool everyFrame() const override { return false; }
  Verdict take(const DetectedFrame& frame, long missed) override {
    FrameHeader header = frame.header;
    header.dropped += missed;
    run_.frameDone(header.index, frame.source, frame.marked,
                   frameLine(header, frame.report, frame.lines.value_or(options_)));
    return Verdict::Going;
  }

 private:
  ServedRun& run_;
  LineOptions options_;
};

}  // namespace quillo::detect
