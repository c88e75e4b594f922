#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>

class QWidget;

namespace quillo {

// Tells when the window system destroys a top-level window itself (as
// `xdotool windowclose` does): Qt gets no close for it and would go on
// with a window that is no more.
class WindowGoneWatch : public QAbstractNativeEventFilter {
 public:
  WindowGoneWatch(const QWidget& window, std::function<void()> gone);
  ~WindowGoneWatch() override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  const QWidget& window_;
  std::function<void()> gone_;
};

}  // namespace quillo
