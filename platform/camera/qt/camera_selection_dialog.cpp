#include "platform/camera/qt/camera_selection_dialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillo::camera {

CameraSelectionDialog::CameraSelectionDialog(
    const std::vector<CameraEntry>& cameras, QWidget* parent)
    : QDialog(parent), list_(new QListWidget(this)) {
  setObjectName("cameraSelectionDialog");
  setWindowTitle(tr("Select camera"));
  setModal(true);

  list_->setObjectName("cameraList");
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (const CameraEntry& camera : cameras) {
    QString text = QString::fromStdString(camera.name) + "  (" +
                   QString::fromStdString(camera.location) + ")";
    // Still listed, so the user sees why it cannot be used.
    if (!camera.problem.empty())
      text += "  " + tr("unavailable: %1").arg(QString::fromStdString(camera.problem));
    list_->addItem(text);
  }
  if (list_->count() > 0) list_->setCurrentRow(0);
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);

  auto* buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName("cameraSelectionButtons");
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Camera:"), this));
  layout->addWidget(list_);
  layout->addWidget(buttons);
  list_->setFocus();
  resize(480, 260);
}

std::vector<int> CameraSelectionDialog::selected() const {
  std::vector<int> rows;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows())
    rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<int> CameraSelectionDialog::choose(
    const std::vector<CameraEntry>& cameras, QWidget* parent) {
  if (cameras.empty()) return {};
  CameraSelectionDialog dialog(cameras, parent);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selected();
}

}  // namespace quillo::camera
