#include "detect/messages.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define QUILLO_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLO_SANITIZED 1
#endif
#ifdef QUILLO_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace quillo::detect {
namespace {

std::FILE* own = nullptr;

}  // namespace

std::FILE* messageStream() { return own ? own : stderr; }

void say(const std::string& message) {
  std::FILE* out = messageStream();
  std::fprintf(out, "quillo-detect: %s\n", message.c_str());
  std::fflush(out);
}

void quietLibraries() {
  if (own) return;
  std::fflush(stderr);
  const int kept = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (kept < 0 || nowhere < 0 || ::dup2(nowhere, 2) < 0) {
    // Then the libraries' lines stay, and so do ours.
    if (kept >= 0) ::close(kept);
    if (nowhere >= 0) ::close(nowhere);
    return;
  }
  ::close(nowhere);
  own = ::fdopen(kept, "w");
  if (!own) {
    ::dup2(kept, 2);
    ::close(kept);
    return;
  }
  std::setvbuf(own, nullptr, _IOLBF, 0);
#ifdef QUILLO_SANITIZED
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<long>(kept)));
#endif
}

}  // namespace quillo::detect
