/*
 * Draws a history list row by hand: the style supplies only the background, then the picture and
 * the name go on top. sizeHint, pictureRect and textRect rely on matching fixed offsets, so a
 * change to one has to be checked against the others.
 */
#include "app/chat/ChatHistoryContactCell.h"

#include <QApplication>
#include <QPainter>

#include "app/core/services/PeerText.h"
#include "app/widgets/Fonts.h"

namespace velto {

QRect ChatHistoryContactCell::pictureRect(Kind kind, const QRect& row) {
  // Both sizes share a centre 12 points in and 10 down (4 + 8 or 6 + 6, and 2 + 8 or 4 + 6), so
  // pictures in mixed rows line up.
  return kind == Kind::Person ? QRect(row.x() + 4, row.y() + 2, 16, 16) : QRect(row.x() + 6, row.y() + 4, 12, 12);
}

QRect ChatHistoryContactCell::textRect(const QRect& row, int textHeight) {
  // The name starts at 26 and stops one point before the right edge: a row 60 wide leaves 33. A
  // row under 27 wide gives width 0, not a negative one.
  return QRect(row.x() + 26, row.y() + (row.height() - textHeight) / 2, std::max(0, row.width() - 27), textHeight);
}

QSize ChatHistoryContactCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  Q_UNUSED(option);
  Q_UNUSED(index);
  // As wide as the least list: a row takes the list's width and cuts its name.
  const int text = QFontMetrics(widgets::fonts::smallSystemFont()).height();
  // 20 holds the 16-point picture with 2 above and below; text taller than 16 makes the row grow.
  return {60, std::max(20, text + 4)};
}

void ChatHistoryContactCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QWidget* widget = opt.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  // The row's background and selection as the style draws them, nothing else.
  opt.text.clear();
  opt.icon = QIcon();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

  painter->save();
  painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter->setOpacity(1.0);
  // A row with no kind reads as 0, which is Kind::All, and gets the small picture.
  const Kind kind = static_cast<Kind>(index.data(kKindRole).toInt());
  const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
  if (!icon.isNull()) {
    const QRect target = pictureRect(kind, option.rect);
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(target, icon.pixmap(target.size(), dpr));
  }
  const QFont font = widgets::fonts::smallSystemFont();
  const QFontMetrics metrics(font);
  const QRect text = textRect(option.rect, metrics.height());
  const bool highlighted = option.state & QStyle::State_Selected;
  const QPalette::ColorGroup group = option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
  painter->setFont(font);
  painter->setPen(option.palette.color(group, highlighted ? QPalette::HighlightedText : QPalette::Text));
  // Names are plain text on one line, by the peer-text rule, cut at the tail.
  const QString name = PeerText::oneLine(index.data(Qt::DisplayRole).toString());
  painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    metrics.elidedText(name, Qt::ElideRight, text.width()));
  painter->restore();
}

}  // namespace velto
