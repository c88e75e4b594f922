#include "app/application.h"

#include <cstdio>
#include <exception>

#include "app/message_boxes.h"

namespace quillo {
namespace {

QString currentErrorText() {
  try {
    throw;
  } catch (const std::exception& e) {
    const QString text = QString::fromLocal8Bit(e.what());
    return text.isEmpty() ? QStringLiteral("Unknown error") : text;
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

}  // namespace

void showEscapedError(MessageBoxes& boxes) {
  const QString text = currentErrorText();
  // The box runs its own event loop: a handler that throws on every event
  // would otherwise open boxes without end. UI thread only.
  static bool showing = false;
  if (showing) {
    std::fprintf(stderr, "quillo: error: %s\n", text.toLocal8Bit().constData());
    return;
  }
  struct Showing {
    Showing() { showing = true; }
    ~Showing() { showing = false; }
  } box;
  boxes.error(text);
}

Application::Application(int& argc, char** argv, MessageBoxes& boxes)
    : QApplication(argc, argv), boxes_(boxes) {
  // Window lists match the window to quillo.desktop, for its name and icon.
  setDesktopFileName(QStringLiteral("quillo"));
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    showEscapedError(boxes_);
    return false;
  }
}

}  // namespace quillo
