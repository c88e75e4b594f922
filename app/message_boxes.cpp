#include "app/message_boxes.h"

#include <QMessageBox>
#include <QScreen>

namespace quillo {
namespace {

// Qt places a dialog for the frame it guesses a window manager adds (10 by
// 40 pixels when there is none to ask), so the box would sit off the
// middle; once shown, its real frame is known and it is centred on that.
class CentredBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    const QScreen* on = screen();
    if (on == nullptr) return;
    const QRect area = on->geometry();
    const QSize frame = frameGeometry().size();
    move(area.x() + (area.width() - frame.width()) / 2,
         area.y() + (area.height() - frame.height()) / 2);
  }
};

void showBox(QMessageBox::Icon icon, const QString& caption,
             const QString& text) {
  // No parent: the main window may not be shown yet.
  CentredBox box(icon, caption, text, QMessageBox::Ok);
  box.exec();
}

}  // namespace

void QtMessageBoxes::error(const QString& text) {
  showBox(QMessageBox::Critical, QStringLiteral("Error"), text);
}

void QtMessageBoxes::information(const QString& text) {
  showBox(QMessageBox::Information, QStringLiteral("Information"), text);
}

}  // namespace quillo
