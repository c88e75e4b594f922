#pragma once

#include <memory>
#include <string>

#include <sys/socket.h>

#include "detect/detect_options.h"
#include "detect/detect_sink.h"
#include "detect/frame_json.h"

namespace quillo::detect {

// Each frame's object as one UDP datagram, best effort: nothing waits for
// the receiver and a datagram that cannot go costs that datagram only.
class UdpSink : public DetectSink {
 public:
  // Null, with a message for the user, when there is no address to send to.
  static std::unique_ptr<UdpSink> open(const HostPort& target, LineOptions options, std::string& problem);
  ~UdpSink() override;

  Verdict take(const DetectedFrame& frame, long missed) override;
  Verdict note(const StreamRecord& record) override;

 private:
  UdpSink(int fd, const sockaddr* peer, socklen_t length, LineOptions options);
  void send(const std::string& datagram);

  int fd_;
  sockaddr_storage peer_{};
  socklen_t peerLength_ = 0;
  LineOptions options_;
};

}  // namespace quillo::detect
