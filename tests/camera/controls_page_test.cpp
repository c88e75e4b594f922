// The camera controls page, built from the controls a camera describes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "platform/camera/qt/camera_controls_page.h"
#include "tests/support/qt_wait.h"

namespace quillo::camera {
namespace {

using quillo::testing::waitWithEvents;

// Controls as a driver with auto exposure describes them: manual exposure
// is inactive until auto exposure is switched off.
class FakeControls final : public CameraControls {
 public:
  // The ids the page hands back to setValue() and takes in widgetFor(). The enum is unscoped, so
  // the same names also serve as keys of `values`.
  enum : std::uint32_t { heading = 1, brightness, autoExposure, exposure, backlight, reset };
  // What the camera holds now, read by the tests to see what the page wrote. Backlight starts at 0
  // although its default is 1.
  std::map<std::uint32_t, std::int64_t> values{
      {brightness, 128}, {autoExposure, 3}, {exposure, 250}, {backlight, 0}};
  int resets = 0;

  // Leaves `menu`, `updatesOthers` and `inactive` untouched; list() sets them on the controls that
  // need them.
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

  // Built anew at each call, so a page that asks again sees what follows from the current
  // `values`.
  std::vector<ControlInfo> list() override {
    ControlInfo h = info(heading, ControlType::Heading, "User Controls", 0, 0, 0);
    ControlInfo b = info(brightness, ControlType::Integer, "Brightness", 0, 255, 128);
    ControlInfo a = info(autoExposure, ControlType::Menu, "Auto Exposure", 1, 3, 3);
    // The values skip 2, so a menu index is not a value: index 0 stands for 1 and index 1 for 3.
    a.menu = {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}};
    a.updatesOthers = true;
    ControlInfo e = info(exposure, ControlType::Integer, "Exposure", 3, 2047, 250);
    // At 3 the exposure is inactive; once 1 has been written, the next list() gives it as active.
    e.inactive = values[autoExposure] != 1;
    ControlInfo l = info(backlight, ControlType::Boolean, "Backlight", 0, 1, 1);
    ControlInfo r = info(reset, ControlType::Button, "Reset Pan/Tilt", 0, 0, 0);
    return {h, b, a, e, l, r};
  }
  // An id without an entry reads as 0 and gains one, so the optional is never empty.
  std::optional<std::int64_t> value(std::uint32_t id) override { return values[id]; }
  bool connected() override { return present; }
  bool present = true;
  bool setValue(std::uint32_t id, std::int64_t v) override {
    if (!present) return false;
    // A button has no value to keep: a press is counted and `v` is ignored.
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
    // Loses the camera under an open page in the second round; in the first it was already gone.
    controls.present = false;
    auto* gone = page.findChild<QLabel*>("cameraGone");
    ASSERT_NE(gone, nullptr);
    // Events run during the wait, which lets an open page notice the loss by itself.
    ASSERT_TRUE(waitWithEvents([&] { return gone->isVisible(); }));
    EXPECT_EQ(gone->text(), "Camera disconnected: plug it in again, then open this page again.");
    EXPECT_EQ(page.findChild<QLabel*>("noControls"), nullptr);
    // A page opened without a camera may have built no widgets, so a missing one passes; one that
    // exists must be disabled.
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
  auto* slider = qobject_cast<QSlider*>(page.widgetFor(FakeControls::brightness));
  auto* menu = qobject_cast<QComboBox*>(page.widgetFor(FakeControls::autoExposure));
  auto* exposure = qobject_cast<QSlider*>(page.widgetFor(FakeControls::exposure));
  auto* check = qobject_cast<QCheckBox*>(page.widgetFor(FakeControls::backlight));
  auto* button = qobject_cast<QPushButton*>(page.widgetFor(FakeControls::reset));
  // qobject_cast gives null for another class as well as for no widget, so this checks both
  // presence and type.
  ASSERT_TRUE(slider && menu && exposure && check && button);
  EXPECT_TRUE(qobject_cast<QLabel*>(page.widgetFor(FakeControls::heading)));
  EXPECT_EQ(slider->minimum(), 0);
  EXPECT_EQ(slider->maximum(), 255);
  EXPECT_EQ(slider->value(), 128);
  EXPECT_EQ(menu->count(), 2);
  EXPECT_EQ(menu->currentText(), "Aperture Priority Mode");
  EXPECT_FALSE(exposure->isEnabled());
  EXPECT_TRUE(slider->isEnabled());

  // Applied live; a control flagged for update re-reads the others.
  slider->setValue(200);
  EXPECT_EQ(controls.values[FakeControls::brightness], 200);
  menu->setCurrentIndex(0);
  // QComboBox emits activated() only for a user's choice, not for setCurrentIndex(), so the test
  // emits it by hand.
  emit menu->activated(0);
  EXPECT_EQ(controls.values[FakeControls::autoExposure], 1);
  // Writing 1 made the exposure active, and the page has to list the controls again to learn it.
  EXPECT_TRUE(exposure->isEnabled());
  check->setChecked(true);
  EXPECT_EQ(controls.values[FakeControls::backlight], 1);
  button->click();
  EXPECT_EQ(controls.resets, 1);

  auto* restore = page.findChild<QPushButton*>("restoreDefaults");
  ASSERT_NE(restore, nullptr);
  restore->click();
  EXPECT_EQ(controls.values[FakeControls::brightness], 128);
  EXPECT_EQ(controls.values[FakeControls::autoExposure], 3);
  EXPECT_EQ(controls.values[FakeControls::backlight], 1);
  EXPECT_EQ(slider->value(), 128);
  EXPECT_FALSE(exposure->isEnabled());
  // Still the one press from above: restoring defaults must not press buttons.
  EXPECT_EQ(controls.resets, 1);
}

}  // namespace
}  // namespace quillo::camera
