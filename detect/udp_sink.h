#pragma once

#include <memory>
#include <set>
#include <string>

#include <sys/socket.h>

#include "detect/detect_options.h"
#include "detect/detect_sink.h"
#include "detect/frame_json.h"

namespace quillo::detect {

// Each frame's object as one UDP datagram, best effort: nothing waits for
// the receiver and a datagram that cannot go costs that datagram only. Each
// kind of failure is said once, the datagrams lost are counted and said at
// the end. A frame too big for a datagram goes without its regions,
// marked "cut".
class UdpSink : public DetectSink {
 public:
  // Null, with a message for the user, when there is no address to send to.
  static std::unique_ptr<UdpSink> open(const HostPort& target, LineOptions options, std::string& problem);
  ~UdpSink() override;

  Verdict take(const DetectedFrame& frame, long missed) override;
  Verdict note(const StreamRecord& record) override;
  Verdict finish() override;

 private:
  UdpSink(int fd, std::string named, const sockaddr* peer, socklen_t length, LineOptions options);
  // 0 when sent, else errno.
  int send(const std::string& datagram);
  void sayOnce(int kind, const std::string& message);

  int fd_;
  sockaddr_storage peer_{};
  socklen_t peerLength_ = 0;
  std::string named_;  // "--udp HOST:PORT"
  LineOptions options_;
  long frames_ = 0;
  long lost_ = 0;
  std::set<int> said_;  // the failures said, by errno
};

}  // namespace quillo::detect
