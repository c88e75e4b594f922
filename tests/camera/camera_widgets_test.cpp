/*
 * Drives the camera dialogs, settings pages and panel painting through real widgets with synthetic
 * keys and clicks. A modal dialog blocks its caller, so a test first queues the user's steps with
 * whenModal, then makes the call that opens the dialog, and checks the result once it returns.
 * Frames and notices from capture reach the view through the event loop, which is why tests wait
 * for them with waitWithEvents. The selection, controls and format tests use hand-written data,
 * while the service tests render file or scripted cameras into a panel and share the global
 * callback log.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHelpEvent>
#include <QToolTip>
#include <QScrollBar>
#include <QLabel>
#include <QPainter>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/camera/qt/camera_controls_page.h"
#include "platform/camera/qt/camera_entry_delegate.h"
#include "platform/camera/qt/camera_selection_dialog.h"
#include "platform/camera/core/file_source.h"
#include "platform/camera/qt/panel_renderer.h"
#include "platform/camera/qt/system_camera_service.h"
#include "platform/camera/qt/video_format_page.h"
#include "callback_log.h"
#include "scripted_source.h"
#include "test_media.h"
#include "tests/support/file_camera_service.h"
#include "tests/support/open_camera.h"
#include "tests/support/qt_wait.h"

namespace quillo::camera {
namespace {

using namespace std::chrono_literals;
using quillo::testing::waitWithEvents;

using quillo::testing::whenModal;

// Types where the focus is, as a user would, or into the dialog itself if nothing has it. The
// target is taken once, so the last key goes to the same widget as the text.
void keys(QWidget* dialog, const QString& text, Qt::Key last) {
  QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
  if (!text.isEmpty()) QTest::keyClicks(target, text);
  QTest::keyClick(target, last);
}

// Unusable entries around two usable ones, one of them first, as a
// broken file named in QUILLO_CAMERA_FILES comes before the demo clip.
const std::vector<CameraEntry> cameras{
    {"broken.png", "/tmp/broken.png", "Cannot read the picture /tmp/broken.png"},
    {"USB Camera", "/dev/video0", ""},
    {"clip.avi", "/tmp/clip.avi", ""},
    {"Webcam", "/dev/video2", "No permission to open /dev/video2"}};

// The expected indices count the unusable entries too, so the first usable camera is 1, not 0.
struct SelectionCase {
  const char* name;
  std::function<void(QWidget*)> user;
  std::vector<int> expected;
};

void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.name; }

class SelectionDialogTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionDialogTest, GivesWhatTheUserPicked) {
  QString title;
  std::function<void(QWidget*)> user = GetParam().user;
  // The step runs inside choose below, while title is still in scope, so it can be captured by
  // reference.
  whenModal([&title, user](QWidget* dialog) {
    title = dialog->windowTitle();
    user(dialog);
  });
  EXPECT_EQ(CameraSelectionDialog::choose(cameras), GetParam().expected);
  EXPECT_EQ(title, "Select camera");
}

// Looks up the focus again for each key and needs a focused widget; unlike keys, it has no
// fallback to the dialog.
void key(QWidget* dialog, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QTest::keyClick(dialog->focusWidget(), k, mods);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SelectionDialogTest,
    ::testing::Values(
        SelectionCase{"enterTakesTheFirstUsable",
                      [](QWidget* d) { keys(d, {}, Qt::Key_Return); }, {1}},
        SelectionCase{"escapeGivesNone", [](QWidget* d) { keys(d, {}, Qt::Key_Escape); }, {}},
        SelectionCase{"shiftDownTakesBothUsable",
                      [](QWidget* d) {
                        // The selection starts on row 1. The first Shift+Down adds row 2; the
                        // second finds only the disabled row 3 below and changes nothing.
                        key(d, Qt::Key_Down, Qt::ShiftModifier);
                        key(d, Qt::Key_Down, Qt::ShiftModifier);
                        keys(d, {}, Qt::Key_Return);
                      },
                      {1, 2}},
        SelectionCase{"arrowsStayOffUnusableEntries",
                      [](QWidget* d) {
                        // The current row goes 1, 2, 2, 1, 1, 2: rows 0 and 3 are disabled, so the
                        // second Down and the second Up have nowhere to go.
                        key(d, Qt::Key_Down);
                        key(d, Qt::Key_Down);
                        key(d, Qt::Key_Up);
                        key(d, Qt::Key_Up);
                        key(d, Qt::Key_Down);
                        keys(d, {}, Qt::Key_Enter);
                      },
                      {2}},
        SelectionCase{"clickOnAnUnusableEntryTakesNothing",
                      [](QWidget* d) {
                        auto* list = d->findChild<QListWidget*>("cameraList");
                        // Clicks the middle of row 0, which is disabled, so row 1 must stay
                        // selected for the Return that follows.
                        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                          list->visualItemRect(list->item(0)).center());
                        keys(d, {}, Qt::Key_Return);
                      },
                      {1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectionDialogListTest, GreysUnusableEntriesWithTheirFullReason) {
  CameraSelectionDialog dialog(cameras);
  auto* list = dialog.findChild<QListWidget*>("cameraList");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 4);
  // The two entries with a problem text; both flags have to be off, so that neither keys nor
  // clicks can pick them.
  for (int row : {0, 3}) {
    QListWidgetItem* item = list->item(row);
    EXPECT_FALSE(item->flags() & Qt::ItemIsEnabled) << row;
    EXPECT_FALSE(item->flags() & Qt::ItemIsSelectable) << row;
    const std::string tip = item->toolTip().toStdString();
    EXPECT_NE(tip.find(cameras[std::size_t(row)].location), std::string::npos) << tip;
    EXPECT_NE(tip.find(cameras[std::size_t(row)].problem), std::string::npos) << tip;
  }
  EXPECT_TRUE(list->item(1)->flags() & Qt::ItemIsSelectable);
  EXPECT_TRUE(list->item(1)->isSelected());

  // The tooltip comes for a greyed entry too.
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const QPoint at = list->visualItemRect(list->item(0)).center();
  // Sent straight to the viewport, which handles tooltips for an item view, instead of waiting for
  // the hover delay. The position is in viewport coordinates, the second one in screen
  // coordinates.
  QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &help);
  EXPECT_TRUE(QToolTip::text().contains(QString::fromStdString(cameras[0].problem)))
      << QToolTip::text().toStdString();
  // No user step is queued, so an empty list must return by itself; a dialog opened here would
  // have nobody to close it.
  EXPECT_TRUE(CameraSelectionDialog::choose({}).empty());
}

// OK is off while nothing usable is selected, and Return then does not
// accept.
TEST(SelectionDialogListTest, OkOnlyWhileAUsableEntryIsSelected) {
  // Both entries have a problem, so there is no row to preselect.
  CameraSelectionDialog none({cameras[0], cameras[3]});
  EXPECT_FALSE(none.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
  EXPECT_TRUE(none.selected().empty());

  CameraSelectionDialog dialog(cameras);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  EXPECT_TRUE(ok->isEnabled());
  // Ctrl+Space toggles the current row without moving, which leaves row 1 current but nothing
  // selected.
  QTest::keyClick(dialog.focusWidget(), Qt::Key_Space, Qt::ControlModifier);
  EXPECT_FALSE(ok->isEnabled());
  QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  // The dialog must be still open and also not marked accepted; a check of visibility alone would
  // miss the second.
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  QTest::keyClick(dialog.focusWidget(), Qt::Key_Space, Qt::ControlModifier);
  EXPECT_TRUE(ok->isEnabled());
}

TEST(SelectionDialogListTest, LongPathsAreElidedInTheMiddleAndReasonsWrapped) {
  // 200 letters without a space make the path wider than the list, and leave word wrapping no
  // place to break it.
  const std::string path = "/home/someone/" + std::string(200, 'd') + "/clip.mkv";
  const std::string reason = "Cannot open the video " + path + ": it has no frames";
  // The same clip twice, once usable and once with a reason, so that the two row heights can be
  // compared.
  CameraSelectionDialog dialog({{"clip.mkv", path, ""}, {"clip.mkv", path, reason}});
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* list = dialog.findChild<QListWidget*>("cameraList");
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());

  const QFontMetrics metrics(list->font());
  const int width = list->viewport()->width();
  // Asks for the text at the list's real width. Both ends of the path must survive, since the
  // start tells the folder and the end the file; the ellipsis, U+2026, stands between them.
  const QString line = entryLine("clip.mkv", QString::fromStdString(path), metrics, width);
  EXPECT_LE(metrics.horizontalAdvance(line), width);
  EXPECT_TRUE(line.startsWith("clip.mkv  (/home/someone/")) << line.toStdString();
  EXPECT_TRUE(line.endsWith("/clip.mkv)")) << line.toStdString();
  EXPECT_TRUE(line.contains(QChar(0x2026))) << line.toStdString();
  // A short path is left whole.
  EXPECT_EQ(entryLine("cam", "/dev/video0", metrics, width), "cam  (/dev/video0)");

  // The reason gets lines of its own, as many as it needs, within the width.
  const QRect usable = list->visualItemRect(list->item(0));
  const QRect broken = list->visualItemRect(list->item(1));
  // The reason contains the long path, so it needs at least two more lines than the usable entry.
  EXPECT_GE(broken.height(), usable.height() + 2 * metrics.lineSpacing());
  EXPECT_LE(broken.width(), list->viewport()->width());
}

// A line break or tab in a file name would hide the rest of the entry.
TEST(SelectionDialogListTest, ControlCharactersInANameAreShownEscaped) {
  // raw holds the real control character, shown the visible text: the single newline becomes a
  // backslash and an n, and the escape character becomes \x1b.
  const struct {
    const char* name;
    std::string raw;
    const char* shown;
  } cases[] = {
      {"newline", "two\nlines.png", "two\\nlines.png"},
      {"tab", "a\tb.png", "a\\tb.png"},
      {"escape", "x\x1b[2J.png", "x\\x1b[2J.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/tmp/" + c.raw;
    // The second entry repeats the path in its problem text, so that the reason has to be escaped
    // as well.
    CameraSelectionDialog dialog({{c.raw, path, ""}, {c.raw, path, "Empty file: " + path}});
    auto* list = dialog.findChild<QListWidget*>("cameraList");
    ASSERT_EQ(list->count(), 2);
    for (int row = 0; row < 2; ++row) {
      QListWidgetItem* item = list->item(row);
      const QString name = item->data(CameraEntryDelegate::kNameRole).toString();
      const QString location = item->data(CameraEntryDelegate::kLocationRole).toString();
      const QString problem = item->data(CameraEntryDelegate::kProblemRole).toString();
      EXPECT_EQ(name, c.shown);
      EXPECT_EQ(location, QString("/tmp/") + c.shown);
      // Goes through all five texts of the row. Even a plain line break between the parts of the
      // tooltip would fail here.
      for (const QString& text : {name, location, problem, item->text(), item->toolTip()})
        for (const QChar ch : text) EXPECT_GE(ch.unicode(), 0x20) << text.toStdString();
    }
    EXPECT_TRUE(list->item(1)->data(CameraEntryDelegate::kProblemRole).toString().contains(
        QString("/tmp/") + c.shown));
  }
}

// The note goes beneath the name, and the entry stays usable and first
// in line for its name.
TEST(SelectionDialogListTest, NoteIsShownBeneathTheName) {
  CameraSelectionDialog dialog(
      {{"cam", "/dev/video0", ""},
       {"quillo-demo.mkv", "/usr/share/quillo/quillo-demo.mkv", "", "the demo clip"}});
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* list = dialog.findChild<QListWidget*>("cameraList");
  const QFontMetrics metrics(list->font());
  // The note needs at least one line more than the entry without one.
  EXPECT_GE(list->visualItemRect(list->item(1)).height(),
            list->visualItemRect(list->item(0)).height() + metrics.lineSpacing());
  EXPECT_TRUE(list->item(1)->toolTip().contains("the demo clip"));
  // Typing searches for rows whose text starts with the keys, so the note must not come before the
  // name.
  QTest::keyClicks(list, "quillo-demo.mkv");
  EXPECT_EQ(dialog.selected(), std::vector<int>{1});
}

// How the end-to-end tests pick their file camera on a machine whose first
// entry is a working camera: typing the file's name selects that entry.
TEST(SelectionDialogKeysTest, TypingAnEntrysNameTakesItOverTheFirstCamera) {
  // Both file names start with quillo-demo and part only at the next character, a dot or a hyphen,
  // so the search has to use the whole typed text.
  const std::vector<CameraEntry> entries{
      {"USB Camera", "/dev/video0", ""},
      {"quillo-demo.mkv", "/share/quillo/quillo-demo.mkv", ""},
      {"quillo-demo-still.png", "/share/quillo/quillo-demo-still.png", ""}};
  for (const auto& [typed, row] : {std::pair{"quillo-demo-still.png", 2},
                                   std::pair{"quillo-demo.mkv", 1}}) {
    SCOPED_TRACE(typed);
    // The init-capture makes a QString copy, which outlives the loop's binding; C++17 also does
    // not let a lambda capture a structured binding by its plain name.
    whenModal([typed = QString(typed)](QWidget* d) { keys(d, typed, Qt::Key_Return); });
    EXPECT_EQ(CameraSelectionDialog::choose(entries), std::vector<int>{row});
  }
}

// Cameras come and go while the dialog is open; the folder the dialog
// watches stands in for /dev.
TEST(SelectionDialogListTest, ListsCamerasPluggedInOrRemovedWhileOpen) {
  testing::TempFolder folder;
  const CameraEntry first{"Cam A", "/dev/video0", ""}, second{"Cam B", "/dev/video1", ""},
      third{"Cam C", "/dev/video2", ""};
  std::vector<CameraEntry> now{first, second};
  // The last argument gives the dialog a function that lists the cameras and the folders to watch.
  // The function returns now as it stands at the time of the call.
  CameraSelectionDialog dialog(now, nullptr,
                               {[&now] { return now; }, {QString::fromStdString(folder.file(""))}});
  auto* list = dialog.findChild<QListWidget*>("cameraList");
  auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  list->setCurrentRow(1);
  ASSERT_EQ(dialog.selected(), (std::vector<int>{1}));
  const auto location = [list](int row) {
    return list->item(row)->data(CameraEntryDelegate::kLocationRole).toString();
  };

  // Cam A unplugged, Cam C plugged in: the choice stays on Cam B.
  now = {second, third};
  // The new file only triggers the watch; its name and content do not matter to the listing. now
  // is changed first, because the dialog may relist as soon as the file appears.
  std::ofstream(folder.file("video2")) << "";
  ASSERT_TRUE(quillo::testing::waitWithEvents([&] { return location(0) == "/dev/video1"; }));
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(location(1), "/dev/video2");
  // Cam B was row 1 and is now row 0, so the selection follows the camera and not the row number.
  EXPECT_EQ(dialog.selected(), (std::vector<int>{0}));

  // Everything gone: nothing to take.
  now = {};
  std::filesystem::remove(folder.file("video2"));
  ASSERT_TRUE(quillo::testing::waitWithEvents([&] { return list->count() == 0; }));
  // With the list empty there is no selection, and OK has to go off without any user action.
  EXPECT_FALSE(ok->isEnabled());
}

// Enter takes a working camera before any file: one plugged in while the
// dialog is open takes the selection, unless the user has chosen already,
// also when it opens only a moment after its node appeared.
TEST(SelectionDialogListTest, ACameraPluggedInTakesTheSelectionUnlessTheUserChose) {
  const CameraEntry camera{"USB Camera", "/dev/video0", ""},
      clip{"quillo-demo.mkv", "/share/quillo/quillo-demo.mkv", ""},
      still{"quillo-demo-still.png", "/share/quillo/quillo-demo-still.png", ""};
  for (const bool userChose : {false, true}) {
    SCOPED_TRACE(userChose ? "the user chose the still" : "the user chose nothing");
    testing::TempFolder folder;
    std::vector<CameraEntry> now{clip, still};
    // A node may be there a moment before its camera opens.
    int relists = 0;
    CameraSelectionDialog dialog(
        now, nullptr,
        {[&] {
           std::vector<CameraEntry> listed = now;
           // The counter moves only for listings of three entries, because && stops at a false
           // left side. The first of them reports the camera as not found, later ones as usable.
           if (listed.size() == 3 && relists++ == 0)
             listed[0].problem = "Camera not found: /dev/video0 (unplugged?)";
           return listed;
         },
         {QString::fromStdString(folder.file(""))}});
    auto* list = dialog.findChild<QListWidget*>("cameraList");
    ASSERT_EQ(dialog.selected(), (std::vector<int>{0}));
    // Moves from the clip at row 0 to the still at row 1, which counts as the user's own choice.
    if (userChose) QTest::keyClick(list, Qt::Key_Down);
    now = {camera, clip, still};
    std::ofstream(folder.file("video0")) << "";
    // One file was created but two listings are awaited, so the dialog has to try again by itself
    // while a camera is not ready.
    ASSERT_TRUE(waitWithEvents([&] { return relists > 1; }));
    ASSERT_EQ(list->count(), 3);
    // The camera is inserted at row 0. A chosen still moves from 1 to 2 and stays selected;
    // without a choice the camera takes over.
    EXPECT_EQ(dialog.selected(), (std::vector<int>{userChose ? 2 : 0}));
  }
}

// Controls as a driver with auto exposure describes them: manual exposure
// is inactive until auto exposure is switched off.
class FakeControls final : public CameraControls {
 public:
  // Unscoped, so the names convert to the plain ids that ControlInfo and widgetFor take. They run
  // from 1 for heading to 6 for reset.
  enum : std::uint32_t { heading = 1, brightness, autoExposure, exposure, backlight, reset };
  // The heading and the button hold no value and are left out. backlight starts at 0 although its
  // default is 1, so it differs from its default before a test touches it.
  std::map<std::uint32_t, std::int64_t> values{
      {brightness, 128}, {autoExposure, 3}, {exposure, 250}, {backlight, 0}};
  // Counts presses of the button apart from the values, so a test can tell whether restoring
  // defaults pressed it.
  int resets = 0;

  static ControlInfo info(std::uint32_t id, ControlType type, const char* name,
                          std::int64_t min, std::int64_t max, std::int64_t def) {
    ControlInfo c;
    c.id = id;
    c.type = type;
    c.name = name;
    c.minimum = min;
    c.maximum = max;
    c.defaultValue = def;
    return c;
  }

  // Builds the descriptions anew from the current values, so a page that lists again sees which
  // controls have become active.
  std::vector<ControlInfo> list() override {
    ControlInfo h = info(heading, ControlType::Heading, "User Controls", 0, 0, 0);
    ControlInfo b = info(brightness, ControlType::Integer, "Brightness", 0, 255, 128);
    ControlInfo a = info(autoExposure, ControlType::Menu, "Auto Exposure", 1, 3, 3);
    // The menu values are 1 and 3 with a gap, so row 1 of the combo box means 3. A page that wrote
    // the row number would set the wrong value.
    a.menu = {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}};
    // Tells the page to read the other controls again after this one changes; without it the
    // exposure slider would keep its old state.
    a.updatesOthers = true;
    ControlInfo e = info(exposure, ControlType::Integer, "Exposure", 3, 2047, 250);
    // Only the value 1, manual mode, frees the exposure; the initial 3 leaves it inactive.
    e.inactive = values[autoExposure] != 1;
    ControlInfo l = info(backlight, ControlType::Boolean, "Backlight", 0, 1, 1);
    ControlInfo r = info(reset, ControlType::Button, "Reset Pan/Tilt", 0, 0, 0);
    return {h, b, a, e, l, r};
  }
  // Looks the id up with operator[], so an id without a stored value gives 0 and not an empty
  // optional.
  std::optional<std::int64_t> value(std::uint32_t id) override { return values[id]; }
  bool connected() override { return present; }
  bool present = true;
  bool setValue(std::uint32_t id, std::int64_t v) override {
    // A camera that is gone refuses the write and keeps its old values.
    if (!present) return false;
    if (id == reset) ++resets;
    else values[id] = v;
    return true;
  }
};

// A camera gone before the page opens, or while it is open: the page says
// so, instead of that it has no controls, and takes no more changes.
TEST(ControlsPageTest, SaysTheCameraIsGoneAndTakesNoChanges) {
  for (const bool goneBeforeOpen : {true, false}) {
    SCOPED_TRACE(goneBeforeOpen ? "gone before the page opened" : "gone while it is open");
    FakeControls controls;
    controls.present = !goneBeforeOpen;
    CameraControlsPage page("cam", &controls);
    page.show();
    // Clears the flag after the page is shown and tells the page nothing, so in the second round
    // the page has to find out by itself.
    controls.present = false;
    auto* gone = page.findChild<QLabel*>("cameraGone");
    ASSERT_NE(gone, nullptr);
    ASSERT_TRUE(waitWithEvents([&] { return gone->isVisible(); }));
    EXPECT_EQ(gone->text(), "Camera disconnected: plug it in again, then open this page again.");
    EXPECT_EQ(page.findChild<QLabel*>("noControls"), nullptr);
    // A page opened without its camera may have no widgets for these ids, so a missing one is
    // accepted; those that exist must be disabled.
    for (const std::uint32_t id : {FakeControls::brightness, FakeControls::autoExposure,
                                   FakeControls::backlight, FakeControls::reset})
      if (QWidget* widget = page.widgetFor(id)) {
        EXPECT_FALSE(widget->isEnabled()) << id;
      }
    if (auto* restore = page.findChild<QPushButton*>("restoreDefaults")) {
      EXPECT_FALSE(restore->isEnabled());
    }
  }
}

TEST(ControlsPageTest, BuildsAWidgetPerControlTypeAndGreysInactiveOnes) {
  FakeControls controls;
  CameraControlsPage page("cam", &controls);
  EXPECT_EQ(page.windowTitle(), "Camera controls");
  // qobject_cast gives null for another widget class, so the assertion below checks the type of
  // each widget as well as its presence.
  auto* slider = qobject_cast<QSlider*>(page.widgetFor(FakeControls::brightness));
  auto* menu = qobject_cast<QComboBox*>(page.widgetFor(FakeControls::autoExposure));
  auto* exposure = qobject_cast<QSlider*>(page.widgetFor(FakeControls::exposure));
  auto* check = qobject_cast<QCheckBox*>(page.widgetFor(FakeControls::backlight));
  auto* button = qobject_cast<QPushButton*>(page.widgetFor(FakeControls::reset));
  ASSERT_TRUE(slider && menu && exposure && check && button);
  EXPECT_TRUE(qobject_cast<QLabel*>(page.widgetFor(FakeControls::heading)));
  EXPECT_EQ(slider->minimum(), 0);
  EXPECT_EQ(slider->maximum(), 255);
  EXPECT_EQ(slider->value(), 128);
  EXPECT_EQ(menu->count(), 2);
  // The stored value 3 belongs to the second menu entry.
  EXPECT_EQ(menu->currentText(), "Aperture Priority Mode");
  EXPECT_FALSE(exposure->isEnabled());
  EXPECT_TRUE(slider->isEnabled());

  // Applied live; a control flagged for update re-reads the others.
  slider->setValue(200);
  EXPECT_EQ(controls.values[FakeControls::brightness], 200);
  menu->setCurrentIndex(0);
  // Changing the index from code does not emit activated, which Qt keeps for a choice by the user,
  // so the test emits it.
  emit menu->activated(0);
  EXPECT_EQ(controls.values[FakeControls::autoExposure], 1);
  // The exposure became active because auto exposure is now 1 and the page read the controls
  // again.
  EXPECT_TRUE(exposure->isEnabled());
  check->setChecked(true);
  EXPECT_EQ(controls.values[FakeControls::backlight], 1);
  button->click();
  EXPECT_EQ(controls.resets, 1);

  auto* restore = page.findChild<QPushButton*>("restoreDefaults");
  ASSERT_NE(restore, nullptr);
  // Brightness goes from 200 back to 128 and auto exposure from 1 to 3, which greys the exposure
  // again. backlight was already at its default of 1.
  restore->click();
  EXPECT_EQ(controls.values[FakeControls::brightness], 128);
  EXPECT_EQ(controls.values[FakeControls::autoExposure], 3);
  EXPECT_EQ(controls.values[FakeControls::backlight], 1);
  EXPECT_EQ(slider->value(), 128);
  EXPECT_FALSE(exposure->isEnabled());
  // Still the one press from above: restoring defaults must not press buttons, which would move
  // the camera.
  EXPECT_EQ(controls.resets, 1);
}

// Opens the first camera as capture control does, to render into panel.
void setUpFirstCamera(SystemCameraService& service, QWidget& panel, VideoFormat format) {
  // Passing the panel gives the camera a view, which the tests then fetch with view(0).
  const auto opened =
      quillo::testing::openCameras(service, &testing::recordingCallback, format, &panel);
  EXPECT_EQ(opened.cameras, std::vector<int>{0});
}

// The service as capture control drives it, rendering into a real panel.
class RenderedServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files = {testing::writeStill(folder.file("red.png"),
                                 cv::Mat(120, 160, CV_8UC3, cv::Scalar(0, 0, 255)))};
    panel.resize(160, 120);
    panel.show();
    testing::callbackLog = &log;
  }
  void TearDown() override {
    // Needs the service, so each test of this fixture has to call open. Exit comes before the log
    // pointer is cleared, because callbacks use it.
    service->exit();
    testing::callbackLog = nullptr;
  }

  SystemCameraService& open(VideoFormat format) {
    service = quillo::testing::fileCameraService(files);
    setUpFirstCamera(*service, panel, format);
    return *service;
  }

  testing::TempFolder folder;
  std::vector<std::string> files;
  QWidget panel;
  testing::CallbackLog log;
  // Declared last, so it is destroyed before the panel it renders into and the log its callback
  // fills.
  std::unique_ptr<SystemCameraService> service;
};

TEST_F(RenderedServiceTest, PaintsFramesOneToOneOrScaledWithAspectKept) {
  SystemCameraService& s = open({160, 120, 50});
  ASSERT_TRUE(s.start());
  VideoView* view = s.view(0);
  ASSERT_NE(view, nullptr);
  // Frames are handed over from the capture thread, so the view stays empty until this thread
  // handles events.
  ASSERT_TRUE(waitWithEvents([&] { return !view->frame().isNull(); }));
  // What is painted is the frame as the callback left it.
  EXPECT_EQ(view->frame().pixelColor(80, 60), QColor(7, 7, 7));
  EXPECT_EQ(view->frameRect(), QRect(0, 0, 160, 120));
  panel.resize(400, 120);
  ASSERT_TRUE(waitWithEvents([&] { return view->width() == 400; }));
  // The height of 120 limits the scale to 1, and the spare width is split: (400 - 160) / 2 = 120.
  EXPECT_EQ(view->frameRect(), QRect(120, 0, 160, 120));
  panel.resize(320, 480);
  ASSERT_TRUE(waitWithEvents([&] { return view->height() == 480; }));
  // The width now limits the scale to 320 / 160 = 2, so the picture is 240 high and starts at (480
  // - 240) / 2 = 120.
  EXPECT_EQ(view->frameRect(), QRect(0, 120, 320, 240));
  s.stop();
  // The last frame stays up while capture is stopped.
  QApplication::processEvents();
  EXPECT_FALSE(view->frame().isNull());
}

TEST_F(RenderedServiceTest, VideoPageSizeTypedByKeysAppliesAtTheNextStart) {
  // Replaces the fixture's still before open, which makes the service from files.
  files[0] = testing::writeStill(folder.file("vga.png"),
                                 cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 255)));
  SystemCameraService& s = open({640, 480, 50});
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(waitWithEvents([&] { return log.calls.load() > 0; }));
  s.stop();
  EXPECT_EQ(log.width.load(), 640);

  // Escape leaves the format alone.
  whenModal([](QWidget* page) { keys(page, "320x240", Qt::Key_Escape); });
  // Reading this property opens the page and returns when it closes; it gives true for a cancelled
  // page too, so the format has to be checked separately.
  ASSERT_TRUE(s.getProperty(0, "video_pp", nullptr));
  VideoFormat format{};
  s.getProperty(0, "set_video_format", &format);
  EXPECT_EQ(format.width, 640);

  QString title;
  whenModal([&title](QWidget* page) {
    title = page->windowTitle();
    // The typed size selects a row only if the list has the focus when the page opens. A failed
    // ASSERT here leaves just the lambda, not the test.
    ASSERT_EQ(page->focusWidget(), page->findChild<QListWidget*>("sizeList"));
    keys(page, "320x240", Qt::Key_Return);
  });
  ASSERT_TRUE(s.getProperty(0, "video_pp", nullptr));
  EXPECT_EQ(title, "Video format");

  // A file camera has no controls; Enter closes the page.
  QString says;
  whenModal([&says](QWidget* page) {
    if (auto* none = page->findChild<QLabel*>("noControls")) says = none->text();
    keys(page, {}, Qt::Key_Return);
  });
  ASSERT_TRUE(s.getProperty(0, "camera_pp", nullptr));
  EXPECT_EQ(says, "This camera has no controls.");

  // Taken while capture is stopped, so the width read below comes from a frame of the new run.
  const int before = log.calls.load();
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(waitWithEvents([&] { return log.calls.load() > before; }));
  s.stop();
  EXPECT_EQ(log.width.load(), 320);
}

TEST_F(RenderedServiceTest, FailedCameraKeepsItsLastFrameWithANotice) {
  files[0] = folder.file("clip.avi");
  if (!testing::writeClip(files[0], 3, {32, 24})) GTEST_SKIP() << "no FFV1 writer";
  SystemCameraService& s = open({32, 24, 100});
  ASSERT_TRUE(s.start());
  VideoView* view = s.view(0);
  ASSERT_TRUE(waitWithEvents([&] { return !view->frame().isNull(); }));
  std::filesystem::remove(files[0]);
  // A slow reopen may first show the stall notice; the failure replaces it.
  ASSERT_TRUE(waitWithEvents([&] { return view->notice().startsWith("Camera disconnected"); }));
  EXPECT_FALSE(view->frame().isNull());
  s.stop();
  // The failure outlasts the stop: the file is still missing, so there is nothing to start.
  EXPECT_FALSE(s.start());
}

TEST_F(RenderedServiceTest, MissingFileShowsItsProblemInThePanel) {
  files[0] = folder.file("missing.mkv");
  SystemCameraService& s = open({640, 480, 25});
  // Start reports failure, but the view must exist all the same, since it is where the user reads
  // the reason.
  EXPECT_FALSE(s.start());
  VideoView* view = s.view(0);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitWithEvents([&] { return !view->notice().isEmpty(); }));
  EXPECT_TRUE(view->notice().contains("missing.mkv"));
  EXPECT_TRUE(view->frame().isNull());
}

// A scripted camera rendering into a panel, with a short stall time.
class StallNoticeTest : public ::testing::Test {
 protected:
  static constexpr const char* kStall = "No frames from the camera";

  void SetUp() override {
    panel.resize(60, 40);
    panel.show();
    testing::callbackLog = &log;
  }
  void TearDown() override {
    // A test that fails before calling start leaves service null.
    if (service) service->exit();
    testing::callbackLog = nullptr;
  }

  // Makes a service whose one camera is scripted with a 5 ms step and whose stall time is 100 ms,
  // far enough apart that normal frames do not look like a stall. failAfter is passed on to the
  // source; a test that wants a failure gives a count.
  VideoView* start(int failAfter = -1) {
    service = std::make_unique<SystemCameraService>(
        [this, failAfter] {
          auto scripted = std::make_unique<testing::ScriptedSource>(5ms, failAfter);
          // Keeps a plain pointer before ownership passes to the service, so that the test can
          // pause the source. It is valid only while the service holds that source.
          source = scripted.get();
          std::vector<std::unique_ptr<CameraSource>> sources;
          sources.push_back(std::move(scripted));
          return sources;
        },
        [](const std::vector<CameraEntry>&) { return std::vector<int>{0}; }, 100ms);
    setUpFirstCamera(*service, panel, {640, 480, 25});
    EXPECT_TRUE(service->start());
    return service->view(0);
  }

  QWidget panel;
  testing::CallbackLog log;
  std::unique_ptr<SystemCameraService> service;
  testing::ScriptedSource* source = nullptr;
};

TEST_F(StallNoticeTest, ShownWhileNoFrameComesAndClearedByTheNextOne) {
  VideoView* view = start();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitWithEvents([&] { return !view->frame().isNull(); }));
  source->paused = true;
  ASSERT_TRUE(waitWithEvents([&] { return view->notice() == kStall; }));
  EXPECT_FALSE(view->frame().isNull());  // the last frame stays under it

  // Read during the stall. Together with the later check it shows that the notice went away
  // because a frame came, not because time passed.
  const int before = log.calls.load();
  source->paused = false;
  ASSERT_TRUE(waitWithEvents([&] { return view->notice().isEmpty(); }));
  EXPECT_GT(log.calls.load(), before);

  // Stop ends a stalled wait; stopped is not stalled.
  source->paused = true;
  ASSERT_TRUE(waitWithEvents([&] { return view->notice() == kStall; }));
  service->stop();
  // Checked without handling events first, so stop itself has to clear the notice before it
  // returns.
  EXPECT_TRUE(view->notice().isEmpty());
  // And the next start watches again.
  ASSERT_TRUE(service->start());
  // The source is still paused, so this run may not see a single frame; the stall time has to
  // count from the start and not from a first frame.
  ASSERT_TRUE(waitWithEvents([&] { return view->notice() == kStall; }));
}

TEST_F(StallNoticeTest, FailureNoticeIsNotReplaced) {
  VideoView* view = start(3);
  // Waits for any notice and then checks its text, so a stall notice shown first would fail the
  // test.
  ASSERT_TRUE(waitWithEvents([&] { return !view->notice().isEmpty(); }));
  ASSERT_EQ(view->notice(), "Camera disconnected");
  // Well past the stall time: the failure still says what happened.
  const auto until = std::chrono::steady_clock::now() + 500ms;
  // Used only to keep the event loop running for 500 ms, five times the stall time, so its result
  // is ignored.
  waitWithEvents([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(view->notice(), "Camera disconnected");
}

TEST(PanelRendererTest, LatestFrameWinsAndAStoppedRendererPaintsNothingLate) {
  QWidget panel;
  panel.resize(8, 8);
  PanelRenderer renderer(&panel);
  auto frame = [](int value) {
    return Image{cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(value)), Origin::TopLeft};
  };
  std::thread capture([&] {
    // This thread is blocked in join meanwhile and handles no events, so all three frames arrive
    // before one can be painted, and the last has to replace the others.
    for (int v = 1; v <= 3; ++v) renderer.showFrame(frame(v));
  });
  capture.join();
  QApplication::processEvents();
  EXPECT_EQ(renderer.view()->frame().pixelColor(0, 0), QColor(3, 3, 3));

  // A frame stored just before stop is shown by the stop itself; the
  // repaint it posted must not bring anything back after the view moved on.
  std::thread last([&] { renderer.showFrame(frame(9)); });
  last.join();
  // No events are handled between the join and this call, so freeze itself must put the waiting
  // frame into the view.
  renderer.freeze();
  EXPECT_EQ(renderer.view()->frame().pixelColor(0, 0), QColor(9, 9, 9));
  // Empties the view while the repaint posted by showFrame may still be queued; handling it below
  // must not bring the frame back.
  renderer.view()->setFrame(QImage());
  QApplication::processEvents();
  EXPECT_TRUE(renderer.view()->frame().isNull());
}

TEST(VideoFormatPageTest, PixelFormatChoiceListsThatFormatsSizes) {
  const auto sizesFor = [](std::uint32_t fourcc) {
    // Automatic and MJPG offer 1280x720, YUYV tops out at 640x480.
    std::vector<SizeOption> sizes{{640, 480, {15, 30}}, {320, 240, {30}}};
    // Only format 1 lacks the largest size, so changing to it forces the page to give up the
    // selected 1280x720.
    if (fourcc != 1) sizes.insert(sizes.begin(), {1280, 720, {30}});
    return sizes;
  };
  // Starts on format 2. The page puts its automatic entry first, so YUYV, the first one passed in,
  // is at index 1.
  VideoFormatPage page("cam", sizesFor, {1280, 720, 30},
                       {{1, "YUYV (YUYV 4:2:2)"}, {2, "MJPG (Motion-JPEG)"}}, 2);
  auto* formats = page.findChild<QComboBox*>("pixelFormatList");
  auto* list = page.findChild<QListWidget*>("sizeList");
  ASSERT_TRUE(formats && list);
  EXPECT_EQ(formats->currentText(), "MJPG (Motion-JPEG)");
  EXPECT_EQ(list->currentItem()->text(), "1280x720");
  formats->setCurrentIndex(1);  // YUYV
  ASSERT_EQ(list->count(), 2);
  // 1280x720 is gone from the list, and 640x480 is the nearest size left.
  EXPECT_EQ(list->currentItem()->text(), "640x480");
  EXPECT_EQ(page.chosenPixelFormat(), 1u);
  const VideoFormat chosen = page.chosen();
  EXPECT_EQ(chosen.width, 640);
  EXPECT_EQ(chosen.fps, 30);
}

// The page shows the size the camera would open at: on a tie the larger,
// in whatever order the driver lists its sizes.
TEST(VideoFormatPageTest, NearestSizeOnATieIsTheLargerInEitherOrder) {
  // Both widths are 40 away from the wanted 640 and the heights are equal, so distance alone
  // cannot decide.
  const std::vector<SizeOption> listings[] = {
      {{600, 480, {30}}, {680, 480, {30}}},
      {{680, 480, {30}}, {600, 480, {30}}},
  };
  for (const std::vector<SizeOption>& sizes : listings) {
    VideoFormatPage page("cam", [&](std::uint32_t) { return sizes; }, {640, 480, 30});
    EXPECT_EQ(page.chosen().width, 680) << "listed first: " << sizes[0].width;
  }
}

// 1280x720 at 25 fps is not to be had: the page says what rate it gives
// instead, and stops saying so once the user picks a rate.
TEST(VideoFormatPageTest, SizeThatForcesAnotherRateSaysSo) {
  const auto sizesFor = [](std::uint32_t) {
    // The wanted 25 fps exists only at 640x480. At 1280x720 the nearest rate is 12.5, which is
    // 12.5 away, against 15 for 10.
    return std::vector<SizeOption>{{640, 480, {25, 30}}, {1280, 720, {10, 12.5}}};
  };
  VideoFormatPage page("cam", sizesFor, {640, 480, 25});
  page.show();
  auto* list = page.findChild<QListWidget*>("sizeList");
  auto* rates = page.findChild<QComboBox*>("rateList");
  auto* note = page.findChild<QLabel*>("rateNote");
  ASSERT_TRUE(list && rates && note);
  EXPECT_FALSE(note->isVisible());

  list->setCurrentRow(1);
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text(), "The camera offers no 25 fps at 1280x720: it will run at 12.5 fps.");
  EXPECT_EQ(page.chosen().fps, 12.5);

  // Up moves from 12.5 to the rate listed before it. This is the user's own choice, so there is
  // nothing left to explain.
  QTest::keyClick(rates, Qt::Key_Up);
  EXPECT_EQ(page.chosen().fps, 10);
  EXPECT_FALSE(note->isVisible());

  list->setCurrentRow(0);
  EXPECT_FALSE(note->isVisible());
  EXPECT_EQ(page.chosen().fps, 25);
}

// An unplugged camera offers nothing; OK must not undo earlier choices.
TEST(VideoFormatPageTest, PageWithNothingToOfferKeepsEveryEarlierChoice) {
  // Stands for a camera that lists no sizes; the page has no row to read a choice from and must
  // fall back on what it was given.
  const auto nothing = [](std::uint32_t) { return std::vector<SizeOption>{}; };
  VideoFormatPage page("cam", nothing, {1280, 720, 30}, {}, 2);
  const VideoFormat chosen = page.chosen();
  EXPECT_EQ(chosen.width, 1280);
  EXPECT_EQ(chosen.height, 720);
  EXPECT_EQ(chosen.fps, 30);
  // Format 2 is not in the empty list of formats either, yet it must be given back and not
  // replaced by automatic.
  EXPECT_EQ(page.chosenPixelFormat(), 2u);
}

TEST(DisplayImageTest, CopiesColoursPutsTheTopRowFirstAndReusesItsPixels) {
  // OpenCV stores blue first, so this fills the picture with blue, and the next line makes the top
  // row red. A mix-up of channels or rows would show in the colours below.
  cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(255, 0, 0));
  bgr.row(0).setTo(cv::Scalar(0, 0, 255));
  Image frame{bgr, Origin::TopLeft};
  QImage shown;
  cv::Mat scratch;
  toDisplayImage(frame, {}, shown, scratch);
  // constBits does not detach the image, so this address can tell later whether the same pixels
  // were reused.
  const uchar* pixels = shown.constBits();
  bgr.setTo(cv::Scalar(0, 255, 0));  // the capture buffer is reused
  EXPECT_EQ(shown.pixelColor(1, 0), QColor(255, 0, 0));
  EXPECT_EQ(shown.pixelColor(1, 1), QColor(0, 0, 255));
  // Row 0 of the matrix is now the bottom line, so the red put there has to appear at y = 1 and
  // the green at y = 0.
  frame.origin = Origin::BottomLeft;
  bgr.row(0).setTo(cv::Scalar(0, 0, 255));
  toDisplayImage(frame, {}, shown, scratch);
  EXPECT_EQ(shown.pixelColor(1, 1), QColor(255, 0, 0));
  EXPECT_EQ(shown.pixelColor(1, 0), QColor(0, 255, 0));
  EXPECT_EQ(shown.constBits(), pixels);  // no image made anew

  // Pixels the UI thread still holds are left alone.
  const QImage held = shown;
  // held shares its pixels with shown, as copies of a QImage do until one is written. Reusing them
  // for the new frame would change held too, so shown needs pixels of its own.
  bgr.setTo(cv::Scalar(9, 9, 9));
  toDisplayImage(frame, {}, shown, scratch);
  EXPECT_EQ(held.pixelColor(1, 1), QColor(255, 0, 0));
  EXPECT_EQ(shown.pixelColor(1, 1), QColor(9, 9, 9));
}

// Colour blocks over two gradients: what a camera shows, with edges.
cv::Mat testPicture(cv::Size size) {
  cv::Mat bgr(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      // Squares of 16 pixels alternate like a chessboard: at x 16, y 0 the sum is 1, which is odd,
      // so red is 30 instead of 220.
      const bool block = (x / 16 + y / 16) % 2 == 0;
      // Blue grows to the right and green downwards, so a shifted or mirrored picture differs
      // almost everywhere.
      bgr.at<cv::Vec3b>(y, x) = {uchar(255 * x / size.width), uchar(255 * y / size.height),
                                 uchar(block ? 220 : 30)};
    }
  return bgr;
}

// The view gets each frame scaled once on its way; what it paints keeps the
// place, size, borders and look of Qt's own smooth painting of the frame.
TEST(VideoPictureTest, ScaledOnceWithItsAspectAndBordersAsQtPaintsIt) {
  struct Case {
    QSize frame, panel;
  } const cases[] = {
      {{64, 48}, {64, 48}},    // 1:1
      {{256, 144}, {64, 48}},  // a quarter, bars above and below
      {{120, 48}, {70, 70}},   // down, bars above and below
      {{32, 48}, {90, 60}},    // up, bars left and right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.frame.width()) + "x" +
                 ::testing::PrintToString(c.frame.height()) + " in " +
                 ::testing::PrintToString(c.panel.width()) + "x" +
                 ::testing::PrintToString(c.panel.height()));
    const cv::Mat bgr = testPicture({c.frame.width(), c.frame.height()});
    QWidget panel;
    panel.resize(c.panel);
    panel.show();
    PanelRenderer renderer(&panel);
    renderer.showFrame(Image{bgr, Origin::TopLeft});
    QApplication::processEvents();
    VideoView* view = renderer.view();
    const QRect target = view->frameRect();
    // The stored frame already has the size it is painted at, which shows that scaling is done
    // before painting.
    ASSERT_EQ(view->frame().size(), target.size());

    QImage expected(c.panel, QImage::Format_RGB32);
    expected.fill(Qt::black);
    {
      // The inner block ends the painter before expected is read.
      QPainter painter(&expected);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      // The QImage wraps the matrix's pixels without copying them, and is given the row step
      // because OpenCV rows may be padded.
      painter.drawImage(target, QImage(bgr.data, bgr.cols, bgr.rows, int(bgr.step),
                                       QImage::Format_BGR888));
    }
    // For 256x144 in 64x48 the width limits the scale to a quarter: 64x36, with bars of 6 rows
    // above and below. 32x48 in 90x60 gives 40x60 with bars of 25 columns.
    EXPECT_EQ(target.size(), VideoView::fittedSize(c.frame, c.panel));
    EXPECT_EQ(target.center(), QRect(QPoint(), c.panel).center());
    // Renders the widget as it would be painted, then converts to the format of expected so that
    // pixels compare directly.
    const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), c.panel);
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < c.panel.height(); ++y)
      for (int x = 0; x < c.panel.width(); ++x) {
        const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
        // Outside the picture black must be exact, and these pixels are kept out of the sum, since
        // they would pull the average down.
        if (!target.contains(x, y)) {
          ASSERT_EQ(a, qRgb(0, 0, 0)) << "border at " << x << "," << y;
          continue;
        }
        // Compares the channels one by one, so that an error in one colour is not hidden by the
        // others.
        for (const int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
          sum += std::abs(d);
          worst = std::max(worst, std::abs(d));
        }
      }
    // Dividing by three channels times the picture's area gives the mean error per channel value.
    // The two scalers may round differently, so a mean below 1 and a worst case of 8 out of 255
    // are allowed; a shift at the block edges, where red jumps by 190, would exceed that.
    EXPECT_LT(sum / (3.0 * target.width() * target.height()), 1.0);
    EXPECT_LE(worst, 8);
  }
}

}  // namespace
}  // namespace quillo::camera
