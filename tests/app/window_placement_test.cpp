/*
 * Checks fitOnScreen as a plain rectangle function against a table of frames, then checks a real
 * TfrmVistrel shown on this run's screen. The table cases share one fixed area and need no window.
 * The form test reads its geometry after the window is exposed and picks what to expect from
 * QUILLO_TEST_PLACEMENT, where a value other than kept or moved has to be shrunk or the test
 * fails.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QScreen>
#include <QTest>
#include <string>

#include "app/message_boxes.h"
#include "tests/support/recorded_boxes.h"
#include "app/screen_fit.h"
#include "app/tfrm_vistrel.h"

namespace quillo {
namespace {

struct FitCase {
  const char* name;
  QRect frame;
  QRect expected;
};

void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }

// A 1280x800 screen with a 24-pixel panel at the top.
const QRect kAvailable(0, 24, 1280, 776);

class FitOnScreenTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitOnScreenTest, KeepsWhatFitsAndMovesOrShrinksTheRest) {
  EXPECT_EQ(fitOnScreen(GetParam().frame, kAvailable), GetParam().expected);
}

// The area ends at x 1280 and y 24 + 776 = 800. So offTheRight moves to 1280 - 648 = 632, and
// offTheBottom to 800 - 563 = 237.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitOnScreenTest,
    ::testing::Values(
        FitCase{"fits", {288, 124, 648, 563}, {288, 124, 648, 563}},
        FitCase{"exactlyFills", {0, 24, 1280, 776}, {0, 24, 1280, 776}},
        FitCase{"offTheRight", {900, 124, 648, 563}, {632, 124, 648, 563}},
        FitCase{"offTheBottom", {288, 400, 648, 563}, {288, 237, 648, 563}},
        FitCase{"offTheTopLeft", {-50, 0, 648, 563}, {0, 24, 648, 563}},
        FitCase{"tallerThanTheArea", {288, 124, 648, 845}, {288, 24, 648, 776}},
        FitCase{"largerBothWays", {288, 124, 1500, 900}, {0, 24, 1280, 776}}),
    [](const auto& info) { return std::string(info.param.name); });

// A default QRect is empty, and shrinking to it would leave no window at all.
TEST(FitOnScreenTest, NoAreaLeavesTheWindowAlone) {
  EXPECT_EQ(fitOnScreen({288, 124, 648, 563}, QRect()), QRect(288, 124, 648, 563));
}


// What this run's screen (set by the test's environment) must do to the
// stated place: keep it, move the window, or move and shrink it.
const std::string expectedOutcome =
    qEnvironmentVariable("QUILLO_TEST_PLACEMENT").toStdString();

TEST(MainWindowPlacementTest, LiesOnTheScreenAndKeepsTheStatedPlaceWhereItFits) {
  testing::RecordedBoxes boxes;
  TfrmVistrel form(boxes, {[] { return TemplateStatus{true, ""}; }});
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QApplication::processEvents();
  const QRect available = form.screen()->availableGeometry();
  const QRect frame = form.frameGeometry();

  // frameGeometry includes the title bar and borders, so the whole decorated window must fit,
  // while size() below is the client area alone.
  EXPECT_TRUE(available.contains(frame))
      << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
      << frame.height() << " on " << available.width() << "x" << available.height();
  const QPoint stated(288, 124);
  const QSize statedClient(640, 529);
  if (expectedOutcome == "kept") {
    EXPECT_EQ(frame.topLeft(), stated);
    EXPECT_EQ(form.size(), statedClient);
  } else if (expectedOutcome == "moved") {
    EXPECT_NE(frame.topLeft(), stated);
    EXPECT_EQ(form.size(), statedClient);
  } else {
    ASSERT_EQ(expectedOutcome, "shrunk");
    EXPECT_LT(form.height(), statedClient.height());
    // Panel2 keeps its height; the video panel gives way.
    EXPECT_EQ(form.Panel2->height(), 49);
  }
}

}  // namespace
}  // namespace quillo
