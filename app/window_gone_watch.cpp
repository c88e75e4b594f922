#include "app/window_gone_watch.h"

#include <QCoreApplication>
#include <QWidget>
#include <cstdint>

namespace quillo {
namespace {

// The X protocol's DestroyNotify event, as XCB delivers it; spelt out here
// so that the program needs no X development headers.
constexpr std::uint8_t kDestroyNotify = 17;
struct DestroyNotify {
  std::uint8_t responseType;
  std::uint8_t pad;
  std::uint16_t sequence;
  std::uint32_t event;
  std::uint32_t window;
};

}  // namespace

WindowGoneWatch::WindowGoneWatch(const QWidget& window, std::function<void()> gone)
    : window_(window), gone_(std::move(gone)) {
  QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowGoneWatch::~WindowGoneWatch() {
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowGoneWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
  const auto* event = static_cast<const DestroyNotify*>(message);
  // The high bit marks an event another client sent.
  if ((event->responseType & 0x7F) != kDestroyNotify) return false;
  if (!window_.testAttribute(Qt::WA_WState_Created) ||
      event->window != std::uint32_t(window_.internalWinId()))
    return false;
  if (gone_) gone_();
  return false;
}

}  // namespace quillo
