/*
 * Checks the main window from start-up to shut-down: the order of the camera calls, early ends,
 * keys, layout and icon. The fake service, the message boxes and the recognition step write into
 * one call list, so a single comparison covers their order among each other. Some tests build a
 * form and call FormCreate themselves; others run the whole program. Before each test init renews
 * the service and installs a filter that counts how often the main window is shown, and cleanup
 * removes the filter.
 */
#include "app/tfrm_vistrel.h"

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/message_boxes.h"
#include "tests/support/recorded_boxes.h"
#include "app/program.h"
#include "capture/capture_control.h"
#include "tests/app/program_run.h"
#include "tests/support/fake_camera_service.h"

// Failed comparisons of call lists print both lists.
namespace QTest {
template <>
char* toString(const std::vector<std::string>& calls) {
  std::string all;
  for (const std::string& c : calls) all += "\n      " + c;
  // QTest releases the text with delete[], so it must be a qstrdup copy and not a pointer into the
  // local string.
  return qstrdup(all.c_str());
}
}  // namespace QTest

namespace quillo {
namespace {

using Calls = std::vector<std::string>;

using testing::mainWindow;

// Records, at the exit call, whether the window was hidden and its video
// panel still had its native window: the service must go while its render
// window exists.
class Service : public testing::FakeCameraService {
 public:
  // A main window that no longer exists is logged as hidden and no-native, the same as one whose
  // panel never got a handle.
  bool exit() override {
    TfrmVistrel* w = mainWindow();
    const bool hidden = w == nullptr || !w->isVisible();
    // These two queries only look. Asking winId() instead would create the native window and so
    // make the check come true by itself.
    const bool native = w != nullptr &&
                        w->Panel1->testAttribute(Qt::WA_WState_Created) &&
                        w->Panel1->internalWinId() != 0;
    calls.push_back(std::string("exit") + (hidden ? " hidden" : " shown") +
                    (native ? " native" : " no-native"));
    return true;
  }
};

// Message boxes and recognition steps log into the service's calls, so one
// list shows the order of everything start-up does.
std::string shownNote() {
  // The expected lists hold the bare box texts, so a box that comes up over the visible window
  // makes the comparison fail.
  TfrmVistrel* w = mainWindow();
  return w != nullptr && w->isVisible() ? " over the shown window" : "";
}

// Counts the main window's show events, however short-lived.
class ShowWatch : public QObject {
 public:
  int shown = 0;
  // Installed on the application, it sees the events of other widgets too, hence the name check.
  // Returning false lets each event go on to its receiver.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && o->objectName() == "frmVistrel") ++shown;
    return false;
  }
};

// Only a text that steps() hands back as the failure; no file is looked for at this path.
const std::string kTemplateError =
    "Cannot read the template /opt/quillo/sagomaBase.png: no such file";

Calls withoutSets(const Calls& calls) {
  Calls kept;
  for (const std::string& c : calls) {
    // With position 0, rfind can match only at the start, so this is a prefix test.
    if (c.rfind("set ", 0) != 0) kept.push_back(c);
  }
  return kept;
}

// Gives what follows the first mark: {"init", "start", "exit"} with "start" yields {"exit"}. The
// result is empty both when the mark comes last and when it is missing.
Calls after(const Calls& calls, const std::string& mark) {
  Calls rest;
  bool seen = false;
  for (const std::string& c : calls) {
    if (seen) rest.push_back(c);
    seen = seen || c == mark;
  }
  return rest;
}

}  // namespace

class TfrmVistrelTest : public QObject {
  Q_OBJECT

  Service service;
  // Logs into service.calls, so service must be declared before it. Later tests assign to service
  // instead of replacing the object, which keeps the list where the boxes expect it.
  testing::RecordedBoxes boxes{service.calls, shownNote};
  bool templateLoads = true;
  ShowWatch showWatch;

  StartUpSteps steps() {
    // templateLoads is read when the step runs, not when steps() is called.
    return {[this] {
      service.calls.push_back("PrepareRecognition");
      return templateLoads ? TemplateStatus{true, ""} : TemplateStatus{false, kTemplateError};
    }};
  }

  int runWith(std::function<void(TfrmVistrel&)> action) {
    return testing::runProgramWith(boxes, steps(), std::move(action));
  }

 private slots:
  void init() {
    service = Service();
    service.selection = {0};
    templateLoads = true;
    UseCameraService(service);
    qApp->installEventFilter(&showWatch);
    showWatch.shown = 0;
  }

  // QTest runs this after a failed test as well, so the filter does not stay installed.
  void cleanup() { qApp->removeEventFilter(&showWatch); }

  // FormCreate alone has to complete this sequence; showing the window is left to its caller.
  void startUpOrderBeforeTheWindowShows() {
    TfrmVistrel form(boxes, steps());
    QVERIFY(form.FormCreate());
    QCOMPARE(withoutSets(service.calls),
             (Calls{"count", "select", "init",
                    "information Keys: ESC - quit program",
                    "PrepareRecognition", "start"}));
    QCOMPARE(showWatch.shown, 0);
  }

  void earlyEnd_data() {
    QTest::addColumn<bool>("camera");
    QTest::addColumn<bool>("templateOk");
    // Without a camera the program ends with 0, with a failed template with 1. The service is told
    // to exit in both cases.
    QTest::addColumn<int>("status");
    QTest::addColumn<Calls>("expected");
    QTest::newRow("no camera") << false << true << 0
                               << Calls{"count", "select",
                                        "error No camera present!!",
                                        // the handle is asked for only
                                        // after a camera was selected
                                        "exit hidden no-native"};
    // A program that cannot recognise anything must not look as if it ran.
    QTest::newRow("template fails")
        << true << false << 1
        << Calls{"count", "select", "init",
                 "information Keys: ESC - quit program", "PrepareRecognition",
                 "error " + kTemplateError,
                 "exit hidden native"};
  }

  void earlyEnd() {
    QFETCH(bool, camera);
    QFETCH(bool, templateOk);
    QFETCH(int, status);
    QFETCH(Calls, expected);
    if (!camera) service.selection.clear();
    templateLoads = templateOk;

    // Not started through runWith, whose action needs a window that becomes active; here none may
    // be shown, not even briefly.
    QCOMPARE(runProgram(boxes, steps()), status);

    QCOMPARE(withoutSets(service.calls), expected);
    QCOMPARE(showWatch.shown, 0);
    QVERIFY(mainWindow() == nullptr);
  }

  void endsOnEscOrClose_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("ESC on the focused button") << false;
    QTest::newRow("window closed") << true;
  }

  void endsOnEscOrClose() {
    QFETCH(bool, close);
    bool buttonHadFocus = false;
    const int status = runWith([&](TfrmVistrel& w) {
      // Noted before the window closes, as the focus is gone afterwards. It also proves that ESC
      // works while the button holds the focus.
      buttonHadFocus = QApplication::focusWidget() == w.btSettings;
      if (close) {
        w.close();
      } else {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
      }
    });

    QCOMPARE(status, 0);
    QVERIFY(buttonHadFocus);
    QCOMPARE(showWatch.shown, 1);
    // Capture runs until the window goes; then the service is shut down.
    QCOMPARE(after(service.calls, "start"), Calls{"exit hidden native"});
  }

  void keysOnTheButton_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("settings");
    QTest::newRow("Return") << int(Qt::Key_Return) << true;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << true;
    QTest::newRow("Space") << int(Qt::Key_Space) << true;
    QTest::newRow("letter") << int(Qt::Key_Q) << false;
    QTest::newRow("F4") << int(Qt::Key_F4) << false;
  }

  void keysOnTheButton() {
    QFETCH(int, key);
    QFETCH(bool, settings);
    TfrmVistrel form(boxes, steps());
    QVERIFY(form.FormCreate());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), form.btSettings);
    // Drops the calls of start-up, so the list holds only what the key sets off.
    service.calls.clear();

    QTest::keyClick(form.btSettings, Qt::Key(key));

    const Calls settingsAction{"stop", "get 0 video_pp", "get 0 camera_pp",
                               "start"};
    QCOMPARE(service.calls, settings ? settingsAction : Calls{});
    QVERIFY(form.isVisible());
  }

  // The key goes to a second top-level window of the same program. Handling ESC for the whole
  // application would wrongly react to it.
  void escInAnotherWindowIsNotOurs() {
    TfrmVistrel form(boxes, steps());
    QVERIFY(form.FormCreate());
    form.show();
    QWidget other;
    other.show();
    service.calls.clear();

    QTest::keyClick(&other, Qt::Key_Escape);

    QCOMPARE(service.calls, Calls{});
    QVERIFY(form.isVisible());
  }

  void layout_data() {
    QTest::addColumn<QSize>("client");
    QTest::newRow("design size") << QSize(640, 529);
    QTest::newRow("larger") << QSize(1000, 760);
    QTest::newRow("smaller") << QSize(400, 300);
  }

  void layout() {
    QFETCH(QSize, client);
    TfrmVistrel form(boxes, steps());
    form.show();
    form.resize(client);
    // The window system may apply the new size later, so the comparison is retried until it holds
    // or times out.
    QTRY_COMPARE(form.size(), client);

    // The upper panel keeps its height of 49 and the lower one takes the rest: at 640 by 529 it
    // starts at row 49 and is 480 high. The button does not move with the size.
    QCOMPARE(form.Panel2->geometry(), QRect(0, 0, client.width(), 49));
    QCOMPARE(form.Panel1->geometry(),
             QRect(0, 49, client.width(), client.height() - 49));
    QCOMPARE(form.btSettings->geometry(), QRect(48, 8, 89, 33));
  }

  // Window lists and task bars show Quillo's own icon, at every size asked.
  void windowIcon() {
    TfrmVistrel form(boxes, steps());
    for (const int size : {48, 64, 256}) {
      const QImage icon = form.windowIcon().pixmap(size).toImage();
      QCOMPARE(icon.size(), QSize(size, size));
      // Colour at a point of the 64-unit drawing, within what smoothing blends.
      const auto near = [&](double x, double y, QColor expected) {
        // Scales the drawing's units to pixels and cuts off the fraction: at size 48, the point
        // (22, 32) falls on pixel (16, 24).
        const QColor c = icon.pixelColor(int(x * size / 64), int(y * size / 64));
        // Each colour channel may differ by up to 23, but alpha must match exactly, so a
        // half-transparent pixel fails.
        return std::abs(c.red() - expected.red()) < 24 && std::abs(c.green() - expected.green()) < 24 &&
               std::abs(c.blue() - expected.blue()) < 24 && c.alpha() == expected.alpha();
      };
      QVERIFY(near(22, 32, QColor(0, 0xe0, 0)));        // the green arrow
      QVERIFY(near(30, 16, QColor(0, 0xe5, 0xff)));     // its cyan box
      QVERIFY(near(30, 10, QColor(0x4a, 0x55, 0x62)));  // the grey ground
      QVERIFY(near(0.5, 0.5, QColor(0, 0, 0, 0)));      // a rounded corner
    }
  }
};

}  // namespace quillo

// A plain QApplication is enough here, since the service in these tests does not throw.
QTEST_MAIN(quillo::TfrmVistrelTest)
#include "tfrm_vistrel_test.moc"
