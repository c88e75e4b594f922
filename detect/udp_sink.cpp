#include "detect/udp_sink.h"

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillo::detect {

std::unique_ptr<UdpSink> UdpSink::open(const HostPort& target, LineOptions options, std::string& problem) {
  const std::string named = "--udp " + target.host + ":" + std::to_string(target.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int error = ::getaddrinfo(target.host.empty() ? nullptr : target.host.c_str(),
                                  std::to_string(target.port).c_str(), &hints, &found);
  if (error != 0) {
    problem = named + ": " + ::gai_strerror(error);
    return nullptr;
  }
  std::unique_ptr<UdpSink> sink;
  problem = named + ": no address to send to";
  for (addrinfo* a = found; a && !sink; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      problem = named + ": " + std::strerror(errno);
      continue;
    }
    sink.reset(new UdpSink(fd, a->ai_addr, a->ai_addrlen, options));
    problem.clear();
  }
  ::freeaddrinfo(found);
  return sink;
}

UdpSink::UdpSink(int fd, const sockaddr* peer, socklen_t length, LineOptions options)
    : fd_(fd), peerLength_(length), options_(options) {
  std::memcpy(&peer_, peer, length);
}

UdpSink::~UdpSink() { ::close(fd_); }

DetectSink::Verdict UdpSink::take(const DetectedFrame& frame, long missed) {
  FrameHeader header = frame.header;
  header.dropped += missed;
  send(frameLine(header, frame.report, frame.lines.value_or(options_)) + '\n');
  return Verdict::Going;
}

DetectSink::Verdict UdpSink::note(const StreamRecord& record) {
  send(record.line + '\n');
  return Verdict::Going;
}

void UdpSink::send(const std::string& datagram) {
  // Best effort: a full socket buffer, an unreachable port or a datagram
  // too large costs that datagram, never the run.
  (void)::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer_),
                 peerLength_);
}

}  // namespace quillo::detect
