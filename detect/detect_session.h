#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "detect/bounded_queue.h"
#include "detect/detect_options.h"
#include "detect/detect_sink.h"
#include "detect/frame_pool.h"
#include "detect/sink_runner.h"
#include "detect/source_frame.h"
#include "platform/camera/core/file_reader.h"
#include "platform/camera/core/stop_signal.h"
#include "platform/runlength/run_length.h"
#include "detect/core/tolerant_matcher.h"
#include "recognition/template_loader.h"

namespace quillo::detect {

class LiveCamera;

// The exit status of a run whose file ended short of its declared length
// (damaged or cut short), every frame up to there written.
inline constexpr int kDamagedStatus = 4;
class ServedRun;

// One run of quillo-detect over one source: the source (a file read on a
// thread of its own, or a camera on the camera core's), the frame pass on
// a thread of its own, and the sinks, each behind its own queue.
class DetectSession {
 public:
  explicit DetectSession(const DetectOptions& options);
  ~DetectSession();
  DetectSession(const DetectSession&) = delete;
  DetectSession& operator=(const DetectSession&) = delete;

  // The whole run; gives the exit status.
  int run();

 private:
  // Each gives 0 to go on, or the status to end with (said already).
  int loadTemplate();
  int openSource();
  int openSinks();
  void addSink(std::unique_ptr<DetectSink> sink);
  void startStages();
  // Until the input ends, a sink ends the run, a signal, or a camera fails.
  // True on a signal.
  bool waitForEnd();
  void stopStages(bool signalled);
  int status() const;

  void decodeFile();
  // One source of several: reads it through, then marks its end.
  void decodeOne(std::size_t index);
  void passFrames();
  // The name a source has in the stream.
  const std::string& sourceName(std::size_t index) const;
  void deliver(std::shared_ptr<const StreamRecord> record);
  void sinkEnded(DetectSink& sink, DetectSink::Verdict verdict);
  void fail(const std::string& message);
  void abortAll();
  void wake();

  const DetectOptions& options_;
  Template template_;
  std::vector<LabelledTemplate> templates_;  // with --template: each, labelled
  std::unique_ptr<ThresholdTable> thresholds_;
  std::unique_ptr<camera::FileReader> file_;
  std::unique_ptr<LiveCamera> live_;
  std::unique_ptr<ServedRun> served_;  // --serve
  double fps_ = 25.0;
  long declaredFrames_ = 0;
  BoundedQueue<SourceFrame> frames_;
  // A file's picture buffers, back from the frames done with them; shared
  // with the frames, which may outlive the session's stages.
  std::shared_ptr<FramePool> pool_;
  std::vector<std::unique_ptr<SinkRunner>> sinks_;
  camera::StopSignal stop_;
  int signals_ = -1;  // SIGINT, SIGTERM, SIGHUP
  int wake_ = -1;     // an eventfd: a stage ended
  std::thread decoder_, pass_;
  std::atomic<bool> decoderEnded_{false};
  std::atomic<bool> readerGone_{false};
  std::vector<std::string> sources_;  // read one after another
  bool nameSources_ = false;          // lines say their source
  std::atomic<bool> signalled_{false};
  std::atomic<bool> damaged_{false};  // a file ended short: status 4
  std::atomic<int> sinksFinished_{0};
  mutable std::mutex failureLock_;
  std::string failure_;  // the first failure decides the status
};

// quillo-detect with parsed options: a session, or --cut-template.
int runDetect(const DetectOptions& options);

}  // namespace quillo::detect
