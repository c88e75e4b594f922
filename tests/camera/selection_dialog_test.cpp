// The camera selection dialog: what it lists, how, and what the user picks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QHelpEvent>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/camera/qt/camera_entry_delegate.h"
#include "platform/camera/qt/camera_selection_dialog.h"
#include "test_media.h"
#include "tests/support/qt_keys.h"
#include "tests/support/qt_wait.h"

namespace quillo::camera {
namespace {

using namespace std::chrono_literals;
using quillo::testing::key;
using quillo::testing::keys;
using quillo::testing::waitWithEvents;
using quillo::testing::whenModal;

// Unusable entries around two usable ones, one of them first, as a
// broken file named in QUILLO_CAMERA_FILES comes before the demo clip.
const std::vector<CameraEntry> cameras{
    {"broken.png", "/tmp/broken.png", "Cannot read the picture /tmp/broken.png"},
    {"USB Camera", "/dev/video0", ""},
    {"clip.avi", "/tmp/clip.avi", ""},
    {"Webcam", "/dev/video2", "No permission to open /dev/video2"}};

// One run of the dialog over the shared cameras list. The user function acts on the open dialog
// and has to end by closing it; expected holds indexes into cameras, so {1, 2} means USB Camera
// and clip.avi, and {} means that nothing was taken.
struct SelectionCase {
  const char* name;
  std::function<void(QWidget*)> user;
  std::vector<int> expected;
};

// GoogleTest finds this by argument lookup and prints the case by name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.name; }

class SelectionDialogTest : public ::testing::TestWithParam<SelectionCase> {};

// Hands the user's actions to whenModal() first and only then calls choose(), which does not
// return until the dialog has been closed.
TEST_P(SelectionDialogTest, GivesWhatTheUserPicked) {
  QString title;
  // Copied out of the parameter so that the callback below owns its function. The title is
  // captured by reference instead, as it outlives the call to choose().
  std::function<void(QWidget*)> user = GetParam().user;
  whenModal([&title, user](QWidget* dialog) {
    title = dialog->windowTitle();
    user(dialog);
  });
  EXPECT_EQ(CameraSelectionDialog::choose(cameras), GetParam().expected);
  // Also proves that the callback ran: title starts empty and is filled in nowhere else.
  EXPECT_EQ(title, "Select camera");
}


// The cases lean on the layout of cameras: rows 0 and 3 are unusable, rows 1 and 2 usable, and the
// dialog starts on row 1. Case names become part of the test names, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, SelectionDialogTest,
    ::testing::Values(
        SelectionCase{"enterTakesTheFirstUsable",
                      [](QWidget* d) { keys(d, {}, Qt::Key_Return); }, {1}},
        SelectionCase{"escapeGivesNone", [](QWidget* d) { keys(d, {}, Qt::Key_Escape); }, {}},
        SelectionCase{"shiftDownTakesBothUsable",
                      [](QWidget* d) {
                        // The first press extends the selection from row 1 to row 2. Ahead of the
                        // second lies only unusable row 3, so the result has to stay {1, 2}.
                        key(d, Qt::Key_Down, Qt::ShiftModifier);
                        key(d, Qt::Key_Down, Qt::ShiftModifier);
                        keys(d, {}, Qt::Key_Return);
                      },
                      {1, 2}},
        SelectionCase{"arrowsStayOffUnusableEntries",
                      [](QWidget* d) {
                        // Traced by row from the start at 1: Down gives 2, Down stays at 2 because
                        // 3 is unusable, Up gives 1, Up stays at 1 because 0 is unusable, Down
                        // gives 2.
                        key(d, Qt::Key_Down);
                        key(d, Qt::Key_Down);
                        key(d, Qt::Key_Up);
                        key(d, Qt::Key_Up);
                        key(d, Qt::Key_Down);
                        // Key_Enter is the keypad's key and a different code from Key_Return, so
                        // this case covers the second way to accept.
                        keys(d, {}, Qt::Key_Enter);
                      },
                      {2}},
        SelectionCase{"clickOnAnUnusableEntryTakesNothing",
                      [](QWidget* d) {
                        auto* list = d->findChild<QListWidget*>("cameraList");
                        // The click goes to the viewport, since item views take mouse input there
                        // and visualItemRect() is given in viewport coordinates.
                        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                          list->visualItemRect(list->item(0)).center());
                        // Return after the click has to give the preselected row 1: the click may
                        // neither select row 0 nor clear the selection.
                        keys(d, {}, Qt::Key_Return);
                      },
                      {1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectionDialogListTest, GreysUnusableEntriesWithTheirFullReason) {
  CameraSelectionDialog dialog(cameras);
  auto* list = dialog.findChild<QListWidget*>("cameraList");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 4);
  // The two rows whose entries carry a problem text.
  for (int row : {0, 3}) {
    QListWidgetItem* item = list->item(row);
    EXPECT_FALSE(item->flags() & Qt::ItemIsEnabled) << row;
    EXPECT_FALSE(item->flags() & Qt::ItemIsSelectable) << row;
    const std::string tip = item->toolTip().toStdString();
    // Location and reason are looked for in full, because the line drawn in the list may be
    // shortened and the tip is then where the whole text can be read.
    EXPECT_NE(tip.find(cameras[std::size_t(row)].location), std::string::npos) << tip;
    EXPECT_NE(tip.find(cameras[std::size_t(row)].problem), std::string::npos) << tip;
  }
  EXPECT_TRUE(list->item(1)->flags() & Qt::ItemIsSelectable);
  // The first usable row is selected from the start, which is what lets a bare Return accept it.
  EXPECT_TRUE(list->item(1)->isSelected());

  // The tooltip comes for a greyed entry too.
  dialog.show();
  // The item rectangle used next is only dependable once the window has been shown and laid out.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const QPoint at = list->visualItemRect(list->item(0)).center();
  // Sent by hand instead of resting the mouse on the row, which would depend on the pointer and on
  // the tooltip delay. The event needs the position both within the viewport and on the screen.
  QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &help);
  EXPECT_TRUE(QToolTip::text().contains(QString::fromStdString(cameras[0].problem)))
      << QToolTip::text().toStdString();
  // No whenModal() callback is waiting here, so an empty camera list has to return at once; a
  // dialog opened for it would have nobody to close it.
  EXPECT_TRUE(CameraSelectionDialog::choose({}).empty());
}

// OK is off while nothing usable is selected, and Return then does not
// accept.
TEST(SelectionDialogListTest, OkOnlyWhileAUsableEntryIsSelected) {
  // Both entries have a problem, so there is no row to preselect and OK has to be off from the
  // start.
  CameraSelectionDialog none({cameras[0], cameras[3]});
  EXPECT_FALSE(none.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
  EXPECT_TRUE(none.selected().empty());

  CameraSelectionDialog dialog(cameras);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  EXPECT_TRUE(ok->isEnabled());
  // Ctrl+Space toggles the current row without moving off it. Row 1 was preselected, so this
  // leaves the dialog with a current row but no selection.
  QTest::keyClick(dialog.focusWidget(), Qt::Key_Space, Qt::ControlModifier);
  EXPECT_FALSE(ok->isEnabled());
  QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  // Checked besides visibility, since a dialog could record acceptance in its result and still be
  // on screen.
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  QTest::keyClick(dialog.focusWidget(), Qt::Key_Space, Qt::ControlModifier);
  EXPECT_TRUE(ok->isEnabled());
}

TEST(SelectionDialogListTest, LongPathsAreElidedInTheMiddleAndReasonsWrapped) {
  // The path has 14 + 200 + 9 = 223 characters, far more than a row of the dialog is meant to
  // hold, so shortening is forced.
  const std::string path = "/home/someone/" + std::string(200, 'd') + "/clip.mkv";
  const std::string reason = "Cannot open the video " + path + ": it has no frames";
  CameraSelectionDialog dialog({{"clip.mkv", path, ""}, {"clip.mkv", path, reason}});
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* list = dialog.findChild<QListWidget*>("cameraList");
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());

  const QFontMetrics metrics(list->font());
  const int width = list->viewport()->width();
  // Called with the list's own font and viewport width, so the line is measured under the same
  // limits as a row on screen.
  const QString line = entryLine("clip.mkv", QString::fromStdString(path), metrics, width);
  EXPECT_LE(metrics.horizontalAdvance(line), width);
  // Start and end both have to survive, with the ellipsis (U+2026) between them: the end holds the
  // file name, which tells apart files in one deep folder.
  EXPECT_TRUE(line.startsWith("clip.mkv  (/home/someone/")) << line.toStdString();
  EXPECT_TRUE(line.endsWith("/clip.mkv)")) << line.toStdString();
  EXPECT_TRUE(line.contains(QChar(0x2026))) << line.toStdString();
  // A short path is left whole.
  EXPECT_EQ(entryLine("cam", "/dev/video0", metrics, width), "cam  (/dev/video0)");

  // The reason gets lines of its own, as many as it needs, within the width.
  const QRect usable = list->visualItemRect(list->item(0));
  const QRect broken = list->visualItemRect(list->item(1));
  // The reason repeats the 223-character path, so it cannot fit on one line; at least two lines
  // more than the usable entry are expected.
  EXPECT_GE(broken.height(), usable.height() + 2 * metrics.lineSpacing());
  EXPECT_LE(broken.width(), list->viewport()->width());
}

// A line break or tab in a file name would hide the rest of the entry.
TEST(SelectionDialogListTest, ControlCharactersInANameAreShownEscaped) {
  // raw is the name as it is on disk, shown the same name with the control character spelled out:
  // a newline becomes a backslash and an n, two visible characters.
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
    // The same name appears in a usable and in a broken entry. The broken one repeats the path in
    // its reason, so the reason has to be escaped as well.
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
      // Covers what is drawn and what is hovered. Characters below 0x20 are the control
      // characters, so even a plain line break inside the tooltip would fail here.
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
  // The fourth field is the note. The third, the problem, stays empty, which keeps the entry
  // selectable.
  CameraSelectionDialog dialog(
      {{"cam", "/dev/video0", ""},
       {"quillo-demo.mkv", "/usr/share/quillo/quillo-demo.mkv", "", "the demo clip"}});
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* list = dialog.findChild<QListWidget*>("cameraList");
  const QFontMetrics metrics(list->font());
  EXPECT_GE(list->visualItemRect(list->item(1)).height(),
            list->visualItemRect(list->item(0)).height() + metrics.lineSpacing());
  EXPECT_TRUE(list->item(1)->toolTip().contains("the demo clip"));
  // Typing searches by the start of the item's text, so the note must not come before the name
  // there. Row 0 is preselected; ending on row 1 shows that the search found the entry.
  QTest::keyClicks(list, "quillo-demo.mkv");
  EXPECT_EQ(dialog.selected(), std::vector<int>{1});
}

// How the end-to-end tests pick their file camera on a machine whose first
// entry is a working camera: typing the file's name selects that entry.
TEST(SelectionDialogKeysTest, TypingAnEntrysNameTakesItOverTheFirstCamera) {
  // The two demo names share the start "quillo-demo" and part at the next character, "." or "-",
  // so the search has to follow the whole typed name to tell row 1 from row 2.
  const std::vector<CameraEntry> entries{
      {"USB Camera", "/dev/video0", ""},
      {"quillo-demo.mkv", "/share/quillo/quillo-demo.mkv", ""},
      {"quillo-demo-still.png", "/share/quillo/quillo-demo-still.png", ""}};
  for (const auto& [typed, row] : {std::pair{"quillo-demo-still.png", 2},
                                   std::pair{"quillo-demo.mkv", 1}}) {
    SCOPED_TRACE(typed);
    // The new capture makes a QString of the name; C++17 does not let a lambda capture a
    // structured binding directly.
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
  // The last argument pairs a function that gives the current cameras with the folders to watch.
  // The function reads now by reference, so assigning to now changes what the next listing finds.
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
  // Creating the file is the signal to list again. now has to be changed before it, or the dialog
  // could list the old cameras and get no further signal.
  std::ofstream(folder.file("video2")) << "";
  ASSERT_TRUE(quillo::testing::waitWithEvents([&] { return location(0) == "/dev/video1"; }));
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(location(1), "/dev/video2");
  // Cam B moved from row 1 to row 0, so the expected index changes although the chosen camera does
  // not: the selection follows the camera, not the row.
  EXPECT_EQ(dialog.selected(), (std::vector<int>{0}));

  // Everything gone: nothing to take.
  now = {};
  std::filesystem::remove(folder.file("video2"));
  ASSERT_TRUE(quillo::testing::waitWithEvents([&] { return list->count() == 0; }));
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
           // Counts listings that include the camera, and spoils the first of them. The two-entry
           // listings do not count, because the size is tested before relists is raised.
           if (listed.size() == 3 && relists++ == 0)
             listed[0].problem = "Camera not found: /dev/video0 (unplugged?)";
           return listed;
         },
         {QString::fromStdString(folder.file(""))}});
    auto* list = dialog.findChild<QListWidget*>("cameraList");
    ASSERT_EQ(dialog.selected(), (std::vector<int>{0}));
    // Moves the choice from the clip in row 0 to the still in row 1; this key press is what makes
    // the choice the user's own.
    if (userChose) QTest::keyClick(list, Qt::Key_Down);
    now = {camera, clip, still};
    std::ofstream(folder.file("video0")) << "";
    // More than one listing with the camera is needed, as the first reports it missing. The file
    // is created just once, so the dialog has to look again after a camera that failed to open.
    ASSERT_TRUE(waitWithEvents([&] { return relists > 1; }));
    ASSERT_EQ(list->count(), 3);
    // With the camera now in row 0, an untouched dialog has to move to it, while a chosen still
    // has to be followed from row 1 to row 2.
    EXPECT_EQ(dialog.selected(), (std::vector<int>{userChose ? 2 : 0}));
  }
}

}  // namespace
}  // namespace quillo::camera
