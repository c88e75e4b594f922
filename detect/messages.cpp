/*
 * Prints the program's own messages and can part them from what libraries write to descriptor 2.
 * The printing functions all ask messageStream for their stream, which is stderr until
 * quietLibraries has set own. Each message is flushed as soon as it is written.
 */
#include "detect/messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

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
  std::fprintf(out, "%s: %s\n", kProgram, message.c_str());
  std::fflush(out);
}

int usageError(const std::string& message) {
  std::FILE* out = messageStream();
  std::fprintf(out, "%s: %s (see %s --help)\n", kProgram, message.c_str(), kProgram);
  std::fflush(out);
  return 2;
}

void sayMilliseconds(const std::string& what, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  // Picks a sorted sample without interpolating: of 10 samples the median is index 5, the sixth
  // smallest, and 99% is index 9. The min keeps the index inside the list.
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size())))]; };
  char text[160];
  std::snprintf(text, sizeof text, ": median %.3f ms, 99%% %.3f ms, max %.3f ms (%zu frames)", at(0.5), at(0.99),
                ms.back(), ms.size());
  say(what + text);
}

void quietLibraries() {
  if (own) return;
  // Anything stderr still buffers has to leave before descriptor 2 changes, or it would end in
  // /dev/null.
  std::fflush(stderr);
  // Numbered 3 or above, so the copy cannot land on a standard descriptor that happens to be
  // closed.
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
  // Without a stream for the copy, descriptor 2 is put back and messages go on through stderr.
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
