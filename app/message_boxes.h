#pragma once

#include <QString>

namespace quillo {

// The window's two modal messages. The program shows real message boxes;
// tests hand in their own so that no modal loop blocks them.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Caption "Error", error icon, a single "OK"; returns when closed.
  virtual void error(const QString& text) = 0;
  // Caption "Information", information icon, a single "OK".
  virtual void information(const QString& text) = 0;
};

// Modal QMessageBox, centred on the screen.
class QtMessageBoxes : public MessageBoxes {
 public:
  void error(const QString& text) override;
  void information(const QString& text) override;
};

}  // namespace quillo
