/*
 * Paints a call record as a picture with three lines of text beside it, in a row of fixed height.
 * paint() takes the record from the model's RecordRole, lets calllist::rowText() word it, and does
 * the layout and eliding itself.
 */
#include "app/mainwindow/CallListCell.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "app/core/calls/CallListModel.h"
#include "app/core/calls/CallListText.h"
#include "app/widgets/Artwork.h"
#include "app/widgets/Fonts.h"

namespace velto {

QSize CallListCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // Before the view has given a width, 280 stands in for it.
  return QSize(option.rect.width() > 0 ? option.rect.width() : 280, kRowHeight);
}

void CallListCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QVariantMap record = index.data(CallListModel::RecordRole).toMap();
  if (record.isEmpty() || !record.contains(QStringLiteral("type"))) return;
  const CallRowText text = calllist::rowText(record);
  const QRectF r = option.rect;
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& palette = option.palette;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  if (selected) painter->fillRect(r, palette.highlight());
  const QSizeF picture = Artwork::shared().size(text.picture);
  // Rounded down to a whole pixel: in a 48-pixel row a picture 17 high starts at 15, not 15.5.
  Artwork::shared().draw(*painter, text.picture,
                         QRectF(QPointF(r.x() + 10, r.y() + std::floor((r.height() - picture.height()) * 0.5)), picture));

  const QFont font = widgets::fonts::smallSystemFont();
  painter->setFont(font);
  const QFontMetricsF metrics(font);
  // The text starts 40 pixels in, clear of the picture at 10. Three lines fit while one is at most
  // 46 / 3, about 15.3 pixels high.
  const QRectF area = r.adjusted(40, 2, -2, 0);
  const qreal line = metrics.height();
  const QColor title = selected ? palette.highlightedText().color() : palette.text().color();
  const QColor sub = selected ? palette.highlightedText().color() : QColor(85, 85, 85);
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;

  // First line: the name, then the mark in the subtext colour.
  const qreal markWidth = metrics.horizontalAdvance(text.mark);
  // The mark's width is set aside first, so a long name is cut and not the mark: a 280-pixel row
  // leaves 238, and a mark of 18 leaves 220 for the name.
  const QString name = metrics.elidedText(text.title, Qt::ElideRight, std::max<qreal>(20, area.width() - markWidth));
  painter->setPen(title);
  painter->drawText(QRectF(area.x(), area.y(), area.width(), line), flags, name);
  painter->setPen(sub);
  // Placed by the width of the cut name, so the mark follows directly after what is drawn.
  painter->drawText(QRectF(area.x() + metrics.horizontalAdvance(name), area.y(), markWidth + 2, line), flags, text.mark);
  painter->drawText(QRectF(area.x(), area.y() + line, area.width(), line), flags,
                    metrics.elidedText(text.second, Qt::ElideRight, area.width()));
  painter->drawText(QRectF(area.x(), area.y() + 2 * line, area.width(), line), flags,
                    metrics.elidedText(text.third, Qt::ElideRight, area.width()));
  painter->restore();
}

}  // namespace velto
