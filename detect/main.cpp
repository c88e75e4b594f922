// quillo-detect: Quillo's recognition on a camera or a file, as JSON Lines.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <opencv2/core/utils/logger.hpp>

#include "detect/detect_options.h"
#include "detect/detect_session.h"
#include "detect/messages.h"
#include "detect/standard_streams.h"

int main(int argc, char** argv) {
  quillo::detect::reserveStandardStreams();
  // Our own messages say what went wrong with a file; the libraries' notes
  // on the same would only be noise on the tool's stderr.
  if (!std::getenv("OPENCV_LOG_LEVEL"))
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);  // FFmpeg's AV_LOG_QUIET
  const quillo::detect::ParsedCommandLine parsed = quillo::detect::parseCommandLine(argc, argv);
  if (!parsed.options) return parsed.status;
  try {
    return quillo::detect::runDetect(*parsed.options);
  } catch (const std::exception& e) {
    quillo::detect::say(e.what());
    return 1;
  }
}
