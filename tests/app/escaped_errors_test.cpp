/*
 * Checks that an error thrown by a camera service call inside a handler of the main window reaches
 * a message box and that the program then carries on or ends in order. A fake service throws once
 * from a chosen call. Two tests drive a form directly and act on the real modal box; the other two
 * run the whole program and compare the recorded boxes. The Application made in main has to exist
 * before a form is built, and init renews the service before each test.
 */
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/application.h"
#include "app/message_boxes.h"
#include "app/program.h"
#include "app/tfrm_vistrel.h"
#include "capture/capture_control.h"
#include "tests/app/program_run.h"
#include "tests/support/fake_camera_service.h"
#include "tests/support/qt_wait.h"
#include "tests/support/recorded_boxes.h"

namespace quillo {
namespace {

using Calls = std::vector<std::string>;

// Throws from the call named in throwIn, once: a std::runtime_error with
// the text in what, or an int when what is empty.
class ThrowingService : public testing::FakeCameraService {
 public:
  // Compared with the names select, stop and exit; while it is empty, the service behaves as the
  // plain fake.
  std::string throwIn;
  std::string what;

  int selectCamera(const int** indices) override {
    maybeThrow("select");
    return FakeCameraService::selectCamera(indices);
  }
  bool stop() override {
    maybeThrow("stop");
    return FakeCameraService::stop();
  }
  bool exit() override {
    maybeThrow("exit");
    return FakeCameraService::exit();
  }

 private:
  void maybeThrow(const std::string& call) {
    if (call != throwIn) return;
    // Cleared before the throw, so the same call succeeds the next time and a test can show that
    // the program goes on.
    throwIn.clear();
    if (what.empty()) throw 7;
    throw std::runtime_error(what);
  }
};

using testing::RecordedBoxes;
using testing::mainWindow;

// Runs act on the next message box once it is up, as a user would.
void whenModal(std::function<void(QMessageBox*)> act) {
  // What act captures by reference must live until the box has closed. A modal widget of another
  // kind is passed over without running act.
  testing::whenModal([act](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) act(box);
  });
}

const StartUpSteps noRecognition{[] { return TemplateStatus{true, ""}; }};

}  // namespace

class EscapedErrorsTest : public QObject {
  Q_OBJECT

  ThrowingService service;
  RecordedBoxes boxes;

  int runWith(std::function<void(TfrmVistrel&)> action) {
    return testing::runProgramWith(boxes, noRecognition, std::move(action));
  }

 private slots:
  // QTest calls this before each test function and each data row, so a throwIn that was never used
  // up cannot leak into the next one.
  void init() {
    service = ThrowingService();
    service.selection = {0};
    boxes.shown.clear();
    UseCameraService(service);
  }

  // The application's own boxes are real: the user sees an "Error" box.
  void handlerErrorIsShownAndTheProgramGoesOn_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("text");
    QTest::newRow("std::exception") << "Camera went away" << "Camera went away";
    QTest::newRow("anything else") << "" << "Unknown error";
  }

  void handlerErrorIsShownAndTheProgramGoesOn() {
    QFETCH(QString, what);
    QFETCH(QString, text);
    TfrmVistrel form(boxes, noRecognition);
    QVERIFY(form.FormCreate());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Set only after FormCreate, so the error arises in the button's handler and not during
    // start-up.
    service.throwIn = "stop";
    service.what = what.toStdString();
    QString caption, shownText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Has to be arranged before the key click: the click does not return until the modal box is
    // closed, which the Return key below does.
    whenModal([&](QMessageBox* box) {
      caption = box->windowTitle();
      shownText = box->text();
      icon = box->icon();
      const QString shots = qEnvironmentVariable("QUILLO_TEST_SHOTS");
      if (!shots.isEmpty() && !what.isEmpty())
        box->grab().save(shots + "/escaped-error.png");
      QTest::keyClick(box, Qt::Key_Return);
    });

    QTest::keyClick(form.btSettings, Qt::Key_Space);

    QCOMPARE(caption, QStringLiteral("Error"));
    QCOMPARE(shownText, text);
    QCOMPARE(icon, QMessageBox::Critical);
    QVERIFY(form.isVisible());
    // Goes on: the next click runs the whole settings action.
    service.calls.clear();
    QTest::keyClick(form.btSettings, Qt::Key_Space);
    QCOMPARE(service.calls,
             (Calls{"stop", "get 0 video_pp", "get 0 camera_pp", "start"}));
  }

  // An error while the box is open (a handler failing on every event) must
  // not open boxes without end.
  void errorWhileTheBoxIsOpenOpensNoSecondBox() {
    TfrmVistrel form(boxes, noRecognition);
    QVERIFY(form.FormCreate());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    service.throwIn = "stop";
    service.what = "first";
    int boxesOpen = 0;
    whenModal([&](QMessageBox* box) {
      QTimer::singleShot(0, [] { throw std::runtime_error("second"); });
      // Turns the event loop while the first box is open, so the timer fires and a second box
      // would have time to appear before the count.
      QTest::qWait(50);
      for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible()) ++boxesOpen;
      QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::keyClick(form.btSettings, Qt::Key_Space);
    QCOMPARE(boxesOpen, 1);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  void errorInTheCreationHandlerIsShownAndTheWindowOpens() {
    service.throwIn = "select";
    service.what = "No access to /dev/video0";
    bool shown = false;
    const int status = runWith([&](TfrmVistrel& w) {
      shown = w.isVisible();
      w.close();
    });
    QCOMPARE(status, 0);
    QVERIFY(shown);
    // The information box about the keys is missing here because the throw leaves the creation
    // handler before reaching it.
    QCOMPARE(boxes.shown, Calls{"error No access to /dev/video0"});
  }

  // ESC must still end the program when the destruction handler throws.
  void errorInTheDestructionHandlerStillEndsTheProgram() {
    const int status = runWith([&](TfrmVistrel&) {
      service.throwIn = "exit";
      service.what = "Device busy";
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    QCOMPARE(status, 0);
    QVERIFY(mainWindow() == nullptr);
    QCOMPARE(boxes.shown,
             (Calls{"information Keys: ESC - quit program", "error Device busy"}));
  }
};

}  // namespace quillo

// QTEST_MAIN would create a plain QApplication, but these tests need Application with its real
// boxes. The boxes are declared first so that they outlive it.
int main(int argc, char** argv) {
  quillo::QtMessageBoxes boxes;
  quillo::Application app(argc, argv, boxes);
  quillo::EscapedErrorsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "escaped_errors_test.moc"
