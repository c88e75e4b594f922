#pragma once

#include <QStyledItemDelegate>

class QFontMetrics;

namespace quillo::camera {

// Paints a camera entry of the selection list: its name and path on one
// line, the path elided in the middle when the line is too narrow, and
// below it, wrapped, its note and, for a camera that cannot be used, the
// reason. The list never needs to scroll sideways.
class CameraEntryDelegate final : public QStyledItemDelegate {
 public:
  static constexpr int kNameRole = Qt::UserRole;
  static constexpr int kLocationRole = Qt::UserRole + 1;
  static constexpr int kProblemRole = Qt::UserRole + 2;
  static constexpr int kNoteRole = Qt::UserRole + 3;

  // parent: the list the entries are shown in; its width is theirs.
  explicit CameraEntryDelegate(QWidget* parent);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;

 private:
  int textWidth(const QStyleOptionViewItem& option) const;
};

// The entry's first line, at most width pixels wide: the name, then the
// path in brackets, its middle elided where the whole does not fit.
QString entryLine(const QString& name, const QString& location,
                  const QFontMetrics& metrics, int width);

}  // namespace quillo::camera
