/*
 * Draws a list entry in two parts, a first line with name and location and an indented, wrapped
 * block beneath, and tells the view how tall that will be. sizeHint measures the text that paint
 * later draws, so both must use the same font, margins, indent and text flags, or text is cut off
 * or space left empty. The strings come from the model's item roles, not from its display text.
 */
#include "platform/camera/qt/camera_entry_delegate.h"

#include <algorithm>
#include <climits>

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStringList>

namespace quillo::camera {
namespace {

constexpr int kMargin = 4;
// The reason is indented under the name.
constexpr int kIndent = 16;
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

// The lines under the name: the note, then the reason it cannot be used.
QString beneath(const QModelIndex& index) {
  // Empty when neither role holds text, and then both callers leave the block out. The line break
  // between the two survives because kTextFlags does not ask for a single line.
  QStringList lines;
  for (const int role : {CameraEntryDelegate::kNoteRole, CameraEntryDelegate::kProblemRole})
    if (QString line = index.data(role).toString(); !line.isEmpty()) lines << line;
  return lines.join('\n');
}

}  // namespace

QString entryLine(const QString& name, const QString& location,
                  const QFontMetrics& metrics, int width) {
  const QString whole = name + "  (" + location + ")";
  if (metrics.horizontalAdvance(whole) <= width) return whole;
  const QString head = name + "  (";
  // The brackets and name are paid for first: if the width is 200 and they take 80, the location
  // is elided to 120.
  const int room = width - metrics.horizontalAdvance(head + ")");
  return head + metrics.elidedText(location, Qt::ElideMiddle, std::max(room, 0)) + ")";
}

CameraEntryDelegate::CameraEntryDelegate(QWidget* parent)
    : QStyledItemDelegate(parent) {}

int CameraEntryDelegate::textWidth(const QStyleOptionViewItem& option) const {
  int width = option.rect.width();
  // The viewport gives the width because an item's rectangle is laid out from its size hint and
  // cannot be relied on yet. A viewport of 300 leaves 292 for text.
  if (const auto* view = qobject_cast<const QAbstractItemView*>(parent()))
    width = view->viewport()->width();
  return std::max(width - 2 * kMargin, 1);
}

void CameraEntryDelegate::paint(QPainter* painter,
                                const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // The style would otherwise draw the item's display text under the lines painted below.
  opt.text.clear();
  const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
  // Background, selection and focus as the style draws them.
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

  const bool enabled = opt.state & QStyle::State_Enabled;
  const QPalette::ColorGroup group = enabled ? QPalette::Normal : QPalette::Disabled;
  const QPalette::ColorRole role =
      opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text;
  painter->save();
  painter->setFont(opt.font);
  painter->setPen(opt.palette.color(group, role));
  const QFontMetrics metrics(opt.font);
  const QRect text = opt.rect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
  painter->drawText(text, Qt::AlignLeft | Qt::AlignTop,
                    entryLine(index.data(kNameRole).toString(),
                              index.data(kLocationRole).toString(), metrics,
                              text.width()));
  const QString under = beneath(index);
  if (!under.isEmpty())
    painter->drawText(text.adjusted(kIndent, metrics.lineSpacing(), 0, 0),
                      kTextFlags, under);
  painter->restore();
}

QSize CameraEntryDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QFontMetrics metrics(opt.font);
  const int width = textWidth(opt);
  // With a line spacing of 16 and a block 32 high, the entry comes to 48, plus 8 for the margins.
  int height = metrics.lineSpacing();
  const QString under = beneath(index);
  if (!under.isEmpty())
    height += metrics
                  .boundingRect(QRect(0, 0, std::max(width - kIndent, 1), INT_MAX),
                                kTextFlags, under)
                  .height();
  // Adding the margins back gives the viewport's own width, 292 + 8 = 300, so an entry does not
  // ask for sideways scrolling.
  return {width + 2 * kMargin, height + 2 * kMargin};
}

}  // namespace quillo::camera
