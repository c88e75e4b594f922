#pragma once

#include <map>
#include <vector>

#include <QDialog>

#include "platform/camera/core/camera_controls.h"

class QLabel;
class QPushButton;

namespace quillo::camera {

// The camera's controls as its driver describes them, one widget per
// control type, applied as they change. Inactive controls are greyed; a
// change to a control flagged for update re-reads them all.
class CameraControlsPage final : public QDialog {
 public:
  // controls may be null: the page says the camera has none. A camera
  // that goes while the page is open is said to be gone.
  CameraControlsPage(const QString& camera, CameraControls* controls,
                     QWidget* parent = nullptr);

  // The widget of a control, by id; null when it has none.
  QWidget* widgetFor(std::uint32_t id) const;
  void restoreDefaults();
  // Re-reads every control's state and value from the camera.
  void refresh();

 private:
  struct Row {
    ControlInfo info;
    QWidget* widget = nullptr;
    QLabel* valueLabel = nullptr;  // beside sliders
  };
  QWidget* makeWidget(Row& row);
  void apply(const Row& row, std::int64_t value);
  void showValue(Row& row, std::int64_t value);
  // The camera went: said on the page, every change disabled.
  void showGone();

  CameraControls* controls_;
  std::map<std::uint32_t, Row> rows_;
  QLabel* gone_ = nullptr;
  QPushButton* restore_ = nullptr;
};

}  // namespace quillo::camera
