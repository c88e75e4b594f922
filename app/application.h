#pragma once

#include <QApplication>

namespace quillo {

class MessageBoxes;

// Shows the exception being handled in an "Error" box; call it only in a
// catch block. An error that comes while such a box is open goes to
// standard error instead of stacking boxes.
void showEscapedError(MessageBoxes& boxes);

// The program's application object. An exception that escapes an event
// handler is shown in an "Error" box and the program goes on, instead of
// unwinding through Qt's event loop and ending the process.
class Application : public QApplication {
 public:
  // boxes must outlive the application.
  Application(int& argc, char** argv, MessageBoxes& boxes);
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  MessageBoxes& boxes_;
};

}  // namespace quillo
