#include "platform/camera/qt/camera_selection_dialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/camera/qt/camera_entry_delegate.h"

namespace quillo::camera {

CameraSelectionDialog::CameraSelectionDialog(
    const std::vector<CameraEntry>& cameras, QWidget* parent, CameraListing listing)
    : QDialog(parent), list_(new QListWidget(this)), listing_(std::move(listing)) {
  setObjectName("cameraSelectionDialog");
  setWindowTitle(tr("Select camera"));
  setModal(true);

  list_->setObjectName("cameraList");
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setItemDelegate(new CameraEntryDelegate(list_));
  // Entries fit the width instead: long paths are elided, reasons wrapped.
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setResizeMode(QListView::Adjust);
  setCameras(cameras);
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { userChose_ = userChose_ || !relisting_; });
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);

  auto* buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName("cameraSelectionButtons");
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setDefault(true);
  // Only a usable camera can be taken; unusable ones cannot be selected.
  const auto updateOk = [this, ok] { ok->setEnabled(!selected().empty()); };
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          updateOk);
  updateOk();
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  if (listing_.relist && !listing_.folders.isEmpty()) {
    watcher_ = new QFileSystemWatcher(listing_.folders, this);
    settle_.setSingleShot(true);
    settle_.setInterval(150);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this,
            [this] { settle_.start(); });
    connect(&settle_, &QTimer::timeout, this, [this] {
      setCameras(listing_.relist());
      recheck_.start();
    });
    // A node can be there a moment before its camera opens (the kernel
    // makes it before the device is ready; udev sets its permissions
    // after): look once more.
    recheck_.setSingleShot(true);
    recheck_.setInterval(1000);
    connect(&recheck_, &QTimer::timeout, this, [this] { setCameras(listing_.relist()); });
  }

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Camera:"), this));
  layout->addWidget(list_);
  layout->addWidget(buttons);
  list_->setFocus();
  resize(480, 260);
}

namespace {

// A file name may hold line breaks and other control characters; shown as
// they are, only the first line would be seen. They are shown escaped.
QString shown(const std::string& text) {
  QString out;
  for (const QChar c : QString::fromStdString(text)) {
    const char16_t u = c.unicode();
    if (u == '\n') out += QStringLiteral("\\n");
    else if (u == '\t') out += QStringLiteral("\\t");
    else if (u == '\r') out += QStringLiteral("\\r");
    else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
      out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
    else out += c;
  }
  return out;
}

}  // namespace

void CameraSelectionDialog::setCameras(const std::vector<CameraEntry>& cameras) {
  relisting_ = true;
  QStringList wasSelected;
  // Until the user chooses, the first usable entry is selected: a camera
  // plugged in comes before the files.
  if (userChose_)
    for (const int row : selected())
      wasSelected << list_->item(row)->data(CameraEntryDelegate::kLocationRole).toString();
  list_->clear();
  for (const CameraEntry& camera : cameras) {
    const QString name = shown(camera.name);
    const QString location = shown(camera.location);
    const QString problem =
        camera.problem.empty() ? QString() : tr("unavailable: %1").arg(shown(camera.problem));
    auto* item = new QListWidgetItem(name + "  (" + location + ")", list_);
    item->setData(CameraEntryDelegate::kNameRole, name);
    item->setData(CameraEntryDelegate::kLocationRole, location);
    item->setData(CameraEntryDelegate::kProblemRole, problem);
    const QString note = shown(camera.note);
    item->setData(CameraEntryDelegate::kNoteRole, note);
    QString tip = "<b>" + name.toHtmlEscaped() + "</b><br>" + location.toHtmlEscaped();
    if (!note.isEmpty()) tip += "<p>" + note.toHtmlEscaped() + "</p>";
    if (!problem.isEmpty()) tip += "<p>" + problem.toHtmlEscaped() + "</p>";
    item->setToolTip(tip);
    // Still listed, greyed, so the user sees why it cannot be used.
    if (!problem.isEmpty())
      item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
  }
  for (int row = 0; row < list_->count(); ++row) {
    QListWidgetItem* item = list_->item(row);
    if ((item->flags() & Qt::ItemIsSelectable) &&
        wasSelected.contains(item->data(CameraEntryDelegate::kLocationRole).toString())) {
      if (list_->selectedItems().isEmpty()) list_->setCurrentItem(item);
      item->setSelected(true);
    }
  }
  if (list_->selectedItems().isEmpty()) {
    for (int row = 0; row < list_->count(); ++row) {
      if (list_->item(row)->flags() & Qt::ItemIsEnabled) {
        list_->setCurrentRow(row);
        break;
      }
    }
  }
  relisting_ = false;
}

std::vector<int> CameraSelectionDialog::selected() const {
  std::vector<int> rows;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows())
    if (list_->item(index.row())->flags() & Qt::ItemIsSelectable)
      rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<int> CameraSelectionDialog::choose(
    const std::vector<CameraEntry>& cameras, QWidget* parent, CameraListing listing) {
  if (cameras.empty()) return {};
  CameraSelectionDialog dialog(cameras, parent, std::move(listing));
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selected();
}

}  // namespace quillo::camera
