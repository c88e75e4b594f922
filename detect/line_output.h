#pragma once

#include <string>

#include <sys/socket.h>

namespace quillo::detect {

// Where the frame lines go: a file descriptor (stdout or --output), and
// perhaps a UDP peer that gets each line as one datagram.
class LineOutput {
 public:
  LineOutput() = default;
  ~LineOutput();
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  // Empty path: standard output. A message for the user on failure.
  std::string openFile(const std::string& path);
  // HOST:PORT, numeric or a name; a message on failure.
  std::string openUdp(const std::string& hostPort);

  enum class Written { Ok, Closed, Failed };
  // The line whole, newline added; Closed when the reader has gone.
  Written write(const std::string& line);
  // Why the last write failed.
  const std::string& failure() const { return failure_; }

 private:
  int fd_ = 1;
  bool ownFd_ = false;
  int udp_ = -1;
  sockaddr_storage peer_{};
  socklen_t peerLength_ = 0;
  std::string failure_;
};

}  // namespace quillo::detect
