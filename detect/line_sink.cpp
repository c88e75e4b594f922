#include "detect/line_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "detect/messages.h"

namespace quillo::detect {

LineSink::LineSink(LineOptions options) : LineSink(1, "the output", options) { own_ = false; }

LineSink::LineSink(int fd, std::string name, LineOptions options)
    : fd_(fd),
      own_(true),
      name_(std::move(name)),
      options_(options),
      cancelled_(::eventfd(0, EFD_CLOEXEC)),
      timed_(std::getenv("QUILLO_DETECT_LATENCY") != nullptr) {
  struct stat st {};
  regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

std::unique_ptr<LineSink> LineSink::openFile(const std::string& path, LineOptions options, std::string& problem) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    problem = "cannot write " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<LineSink>(new LineSink(fd, path, options));
}

LineSink::~LineSink() {
  if (own_) ::close(fd_);
  if (cancelled_ >= 0) ::close(cancelled_);
}

DetectSink::Verdict LineSink::take(const DetectedFrame& frame, long missed) {
  if (latest_) {
    pollfd ready{fd_, POLLOUT, 0};
    if (::poll(&ready, 1, 0) == 0) {
      ++passedOver_;
      return Verdict::Going;
    }
  }
  FrameHeader header = frame.header;
  header.dropped += missed + passedOver_;
  const Verdict verdict = write(frameLine(header, frame.report, frame.lines.value_or(options_)) + '\n');
  if (timed_)
    latencyMs_.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frame.passEnded).count());
  return verdict;
}

DetectSink::Verdict LineSink::note(const StreamRecord& record) { return write(record.line + '\n'); }

DetectSink::Verdict LineSink::write(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // Waits for room with an eye on cancel: a reader that does not read
    // must not hold a signal's end up for good. Once there is room, a pipe
    // takes PIPE_BUF bytes without blocking.
    // A file on disk never waits for a reader: the line goes in one write.
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {cancelled_, POLLIN, 0}};
    if (!regular_ && ::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failure_ = "cannot write " + name_ + ": " + std::strerror(errno);
      return Verdict::Failed;
    }
    if (!regular_ && fds[1].revents) return Verdict::ReaderGone;
    const std::size_t most = regular_ ? text.size() - done : std::min<std::size_t>(text.size() - done, PIPE_BUF);
    const ssize_t n = ::write(fd_, text.data() + done, most);
    if (n >= 0) {
      done += std::size_t(n);
      continue;
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == EPIPE) return Verdict::ReaderGone;
    failure_ = "cannot write " + name_ + ": " + std::strerror(errno);
    return Verdict::Failed;
  }
  return Verdict::Going;
}

DetectSink::Verdict LineSink::finish() {
  if (timed_) sayMilliseconds("line written after the frame pass", latencyMs_);
  if (!own_) return Verdict::Going;
  own_ = false;
  // A file system that writes late (NFS, a quota) says so at the close.
  if (::close(fd_) != 0) {
    failure_ = "cannot write " + name_ + ": " + std::strerror(errno);
    return Verdict::Failed;
  }
  return Verdict::Going;
}

void LineSink::cancel() {
  const std::uint64_t one = 1;
  (void)!::write(cancelled_, &one, sizeof one);
}

}  // namespace quillo::detect
