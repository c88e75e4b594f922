#include "app/message_boxes.h"

#include <QMessageBox>

namespace quillo {
namespace {

void showBox(QMessageBox::Icon icon, const QString& caption,
             const QString& text) {
  // No parent: a parentless dialog is centred on the screen, and the main
  // window may not be shown yet.
  QMessageBox box(icon, caption, text, QMessageBox::Ok);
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
