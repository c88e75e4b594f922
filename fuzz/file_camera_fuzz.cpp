// The file camera on arbitrary file contents: listing, open and the first
// grabs. Whatever the bytes, it gives 8-bit BGR frames of the asked size or
// a message that names the file, and it stops when asked.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "fuzz/fuzz_require.h"
#include "platform/camera/core/file_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillo::camera;
  // Most inputs are refused by a decoder, and each refusal is logged.
  static const bool quiet =
      (cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT), true);
  (void)quiet;
  // No extension: the file is judged by its contents alone.
  static const std::string path = "/tmp/quillo-camera-fuzz-" + std::to_string(getpid());
  FILE* file = std::fopen(path.c_str(), "wb");
  QUILLO_FUZZ_REQUIRE(file != nullptr);
  QUILLO_FUZZ_REQUIRE(std::fwrite(data, 1, size, file) == size);
  std::fclose(file);

  FileSource source(path);
  const cv::Size asked(48, 32);
  const std::string problem = source.open({asked.width, asked.height, 1000}).message;
  if (!problem.empty()) {
    QUILLO_FUZZ_REQUIRE(problem.find(path) != std::string::npos);
    return 0;
  }
  StopSignal stop;
  cv::Mat frame;
  for (int i = 0; i < 3; ++i) {
    const GrabResult grab = source.grab(frame, stop);
    if (grab.status == GrabStatus::Waiting) {  // a slow decode: the next grab waits on
      --i;
      continue;
    }
    if (grab.status == GrabStatus::Failed) {
      QUILLO_FUZZ_REQUIRE(grab.message.find(path) != std::string::npos);
      break;
    }
    QUILLO_FUZZ_REQUIRE(grab.status == GrabStatus::Frame);
    QUILLO_FUZZ_REQUIRE(frame.type() == CV_8UC3 && frame.size() == asked);
  }
  source.close();
  return 0;
}
