/*
 * Builds a modal dialog from the controls a camera lists, writes each change straight to the
 * camera and reads values back from it. The map rows_ ties a control's id to its description and
 * widget, and the signal handlers keep only the id and look the row up again. A user's change goes
 * from the widget through apply to the camera; refresh goes the other way through showValue, which
 * mutes the widget so that a value just read is not written back. Once the gone_ label is shown,
 * apply drops further changes.
 */
#include "platform/camera/qt/camera_controls_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace quillo::camera {

CameraControlsPage::CameraControlsPage(const QString& camera,
                                       CameraControls* controls,
                                       QWidget* parent)
    : QDialog(parent), controls_(controls) {
  setObjectName("cameraControlsPage");
  setWindowTitle(tr("Camera controls"));
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(camera, this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  QPushButton* close = buttons->button(QDialogButtonBox::Close);
  close->setObjectName("closeControls");

  const bool gone = controls_ && !controls_->connected();
  gone_ = new QLabel(tr("Camera disconnected: plug it in again, then open this page again."), this);
  gone_->setObjectName("cameraGone");
  gone_->setWordWrap(true);
  gone_->setVisible(gone);
  layout->addWidget(gone_);
  // A camera already gone is not asked for its list, and null controls also give an empty one, so
  // neither case builds rows or starts the timer.
  const std::vector<ControlInfo> list =
      controls_ && !gone ? controls_->list() : std::vector<ControlInfo>{};
  if (gone) {
    // Said above; nothing to change.
  } else if (list.empty()) {
    auto* none = new QLabel(tr("This camera has no controls."), this);
    none->setObjectName("noControls");
    layout->addWidget(none);
  } else {
    auto* area = new QScrollArea(this);
    auto* inner = new QWidget(area);
    auto* form = new QFormLayout(inner);
    for (const ControlInfo& info : list) {
      // Elements of a std::map stay in place as others are added, so this reference holds.
      // row.info must be filled in before makeWidget reads it.
      Row& row = rows_[info.id];
      row.info = info;
      QWidget* widget = makeWidget(row);
      if (info.type == ControlType::Heading)
        form->addRow(widget);
      else if (info.type == ControlType::Button)
        form->addRow(QString(), widget);
      else
        form->addRow(QString::fromStdString(info.name) + ":", widget);
    }
    area->setWidget(inner);
    area->setWidgetResizable(true);
    layout->addWidget(area);
    QPushButton* restore =
        buttons->addButton(tr("Restore defaults"), QDialogButtonBox::ResetRole);
    restore->setObjectName("restoreDefaults");
    restore->setAutoDefault(false);
    connect(restore, &QPushButton::clicked, this, [this] { restoreDefaults(); });
    restore_ = restore;
    // The widgets show no camera values until this first read. The handlers are already connected,
    // but showValue keeps them quiet.
    refresh();
    // Nothing tells a page that its camera went: it looks.
    auto* watch = new QTimer(this);
    watch->setInterval(500);
    // controls_ cannot be null here, since a list with entries came from it. A loss shows within
    // about half a second even if the user touches nothing.
    connect(watch, &QTimer::timeout, this, [this, watch] {
      if (controls_->connected()) return;
      watch->stop();
      showGone();
    });
    watch->start();
  }
  // Enter and Escape both close the page.
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(buttons);
  resize(460, list.empty() ? 140 : 520);
}

// Returns what goes into the form, while row.widget is the part that is enabled, named and given
// values. They differ only for an integer, whose slider sits in a box with its label. Each case
// must set row.widget, because the other methods use it without a null check.
QWidget* CameraControlsPage::makeWidget(Row& row) {
  const ControlInfo& info = row.info;
  const QString name = QString::fromStdString(info.name);
  switch (info.type) {
    case ControlType::Heading: {
      auto* label = new QLabel("<b>" + name.toHtmlEscaped() + "</b>", this);
      row.widget = label;
      break;
    }
    case ControlType::Integer: {
      auto* box = new QWidget(this);
      auto* line = new QHBoxLayout(box);
      line->setContentsMargins(0, 0, 0, 0);
      auto* slider = new QSlider(Qt::Horizontal, box);
      // The range is set before the handler is connected: a minimum above 0 moves the slider from
      // its initial 0, and that move must not reach the camera.
      slider->setRange(int(info.minimum), int(info.maximum));
      slider->setSingleStep(int(info.step));
      // A tenth of the range, rounded down to whole steps but never under one step: 0 to 255 by 4
      // gives 25, then 24; 0 to 50 by 8 gives 5, then 0, so 8 is used.
      slider->setPageStep(int(std::max<std::int64_t>(
          info.step, (info.maximum - info.minimum) / 10 / info.step * info.step)));
      row.valueLabel = new QLabel(box);
      row.valueLabel->setMinimumWidth(48);
      line->addWidget(slider);
      line->addWidget(row.valueLabel);
      const std::uint32_t id = info.id;
      connect(slider, &QSlider::valueChanged, this, [this, id](int value) {
        Row& r = rows_[id];
        // Keep to the driver's step.
        const std::int64_t step = r.info.step;
        // Rounds to the nearest step counted from the minimum, not from 0: with minimum -10 and
        // step 4, a value of 1 gives (11 + 2) / 4 = 3 steps, so 2.
        const std::int64_t snapped =
            r.info.minimum + (value - r.info.minimum + step / 2) / step * step;
        r.valueLabel->setNum(int(snapped));
        apply(r, snapped);
      });
      slider->setObjectName(QString("control_%1").arg(info.id));
      row.widget = slider;
      return box;
    }
    case ControlType::Boolean: {
      auto* check = new QCheckBox(this);
      const std::uint32_t id = info.id;
      connect(check, &QCheckBox::toggled, this,
              [this, id](bool on) { apply(rows_[id], on ? 1 : 0); });
      row.widget = check;
      break;
    }
    case ControlType::Menu:
    case ControlType::IntegerMenu: {
      auto* combo = new QComboBox(this);
      for (const ControlMenuItem& item : info.menu)
        combo->addItem(QString::fromStdString(item.name),
                       QVariant::fromValue<qlonglong>(item.value));
      const std::uint32_t id = info.id;
      // Unlike currentIndexChanged, activated is sent only when the user picks an entry.
      connect(combo, &QComboBox::activated, this, [this, id, combo](int index) {
        apply(rows_[id], combo->itemData(index).toLongLong());
      });
      row.widget = combo;
      break;
    }
    case ControlType::Button: {
      auto* button = new QPushButton(name, this);
      button->setAutoDefault(false);
      const std::uint32_t id = info.id;
      connect(button, &QPushButton::clicked, this,
              [this, id] { apply(rows_[id], 1); });
      row.widget = button;
      break;
    }
  }
  row.widget->setObjectName(QString("control_%1").arg(info.id));
  return row.widget;
}

QWidget* CameraControlsPage::widgetFor(std::uint32_t id) const {
  const auto found = rows_.find(id);
  return found == rows_.end() ? nullptr : found->second.widget;
}

void CameraControlsPage::apply(const Row& row, std::int64_t value) {
  // isHidden tells whether the label itself was hidden, so this test also works while the page is
  // not on screen, when isVisible would be false for everything.
  if (!controls_ || !gone_->isHidden()) return;
  if (!controls_->setValue(row.info.id, value) && !controls_->connected()) {
    showGone();
    return;
  }
  // The row passed in stays valid through this, as refresh updates rows in place and removes none.
  if (row.info.updatesOthers) refresh();
}

void CameraControlsPage::showGone() {
  gone_->show();
  for (auto& [id, row] : rows_) row.widget->setEnabled(false);
  if (restore_) restore_->setEnabled(false);
}

void CameraControlsPage::showValue(Row& row, std::int64_t value) {
  // Without the blocker, setting the widget would call apply, write the value back and, for a
  // control with updatesOthers, start another refresh.
  const QSignalBlocker blocker(row.widget);
  if (auto* slider = qobject_cast<QSlider*>(row.widget)) {
    slider->setValue(int(value));
    // The slider's own handler is muted here, so the label has to be set by hand.
    row.valueLabel->setNum(int(value));
  } else if (auto* check = qobject_cast<QCheckBox*>(row.widget)) {
    check->setChecked(value != 0);
  } else if (auto* combo = qobject_cast<QComboBox*>(row.widget)) {
    // The value is wrapped as qlonglong, just as the items were stored. One that is not in the
    // menu gives index -1, which leaves the box with no choice shown.
    combo->setCurrentIndex(combo->findData(QVariant::fromValue<qlonglong>(value)));
  }
}

void CameraControlsPage::refresh() {
  if (!controls_) return;
  for (const ControlInfo& info : controls_->list()) {
    const auto found = rows_.find(info.id);
    // Rows are made only in the constructor, so a control that first appears in a later list is
    // passed over. Of a known one, only the two flags and the value are updated.
    if (found == rows_.end()) continue;
    Row& row = found->second;
    row.info.inactive = info.inactive;
    row.info.readOnly = info.readOnly;
    if (info.type == ControlType::Heading) continue;
    // Greyed, not hidden: the user sees what another setting switched off.
    row.widget->setEnabled(!info.inactive && !info.readOnly);
    if (row.valueLabel) row.valueLabel->setEnabled(row.widget->isEnabled());
    if (info.type != ControlType::Button)
      if (const auto value = controls_->value(info.id)) showValue(row, *value);
  }
}

void CameraControlsPage::restoreDefaults() {
  if (!controls_) return;
  // Written directly rather than through apply, so the page is read again once at the end and not
  // after each control that updates others. Inactive controls are written too.
  for (const auto& [id, row] : rows_) {
    if (row.info.type == ControlType::Heading ||
        row.info.type == ControlType::Button || row.info.readOnly)
      continue;
    controls_->setValue(id, row.info.defaultValue);
  }
  refresh();
}

}  // namespace quillo::camera
