#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "recognition/template_loader.h"

class QFrame;
class QPushButton;

namespace quillo {

class MessageBoxes;
class WindowGoneWatch;

// The recognition step of start-up (thresholds, then template), as a value
// so that tests can watch when it runs and make the template fail; the
// program uses the real one.
struct StartUpSteps {
  std::function<TemplateStatus()> prepareRecognition;

  static StartUpSteps real();
};

// The main window: a bar with the "Video settings" button above the video
// panel the camera service renders into.
class TfrmVistrel : public QWidget {
  Q_OBJECT

 public:
  TfrmVistrel(MessageBoxes& boxes, StartUpSteps steps,
              QWidget* parent = nullptr);
  ~TfrmVistrel() override;

  // Start-up, before the window is first shown. False when the program is
  // to end at once, with exitStatus().
  bool FormCreate();
  void FormDestroy();
  // Sees every key meant for this window before its controls do; true when
  // the key was taken.
  bool FormKeyPress(char key);
  void btSettingsClick();

  // Hides the window, runs FormDestroy, then destroys the native windows,
  // so the camera service is shut down while its render window still
  // exists. Only the first call does anything.
  void shutDown();
  int exitStatus() const { return exitStatus_; }

  QFrame* Panel2;
  QPushButton* btSettings;
  QWidget* Panel1;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  // Keeps the stated position and size where they fit on the screen,
  // otherwise moves and, if need be, shrinks the window onto it.
  void placeOnScreen();
  void fitOnceFramed();

  MessageBoxes& boxes_;
  StartUpSteps steps_;
  int exitStatus_ = 0;
  bool destroyed_ = false;
  bool framedFitDone_ = false;
  std::unique_ptr<WindowGoneWatch> goneWatch_;
};

}  // namespace quillo
