/*
 * Paints and edits the cells of the wizard's tables, draws the panel behind each step and keeps
 * the network icons. The icon store hands out images by network name; the network cell takes its
 * image from the index's decoration and draws it beside the name, leaving only the background to
 * the view's style. Painting and size hint repeat the same 4-point gaps, so they must change
 * together. The user-name and password cells replace single steps of the standard delegate.
 */
#include "app/assistants/FindFriendsWidgets.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>

namespace velto {

WizardBox::WizardBox(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::NoFrame);
  setContentsMargins(12, 12, 12, 12);
}

QRectF WizardBox::panelRect(const QRectF& bounds) {
  return QRectF(bounds.x() + 0.5, bounds.y() + 0.5, bounds.width() - 0.8, bounds.height() - 0.8);
}

void WizardBox::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    // A box 100 wide shrinks to 99.8 here and to 99 in panelRect, which starts it at 0.5. The
    // outline then runs from 0.5 to 99.5, and the one-pixel pen covers whole pixels.
    const QRectF panel = panelRect(QRectF(rect()).adjusted(0, 0, -0.2, -0.2));
    painter.fillRect(panel, QColor::fromRgbF(1, 1, 1, 0.8));
    painter.setPen(QPen(QColor::fromRgbF(0.572549, 0.572549, 0.572549, 1.0), 1.0));
    painter.drawRect(panel);
  }
  // The block above ends its painter first: QFrame's painting opens another one, and a widget
  // takes one active painter at a time.
  QFrame::paintEvent(event);
}

NetworkImageValueTransformer::NetworkImageValueTransformer() { add(QStringLiteral("AB"), addressBookImage()); }

void NetworkImageValueTransformer::add(const QString& network, const QImage& image) {
  const QString key = network.toUpper();
  // A null image is not stored, so it cannot block a later real icon of the same name, and
  // contains() is true only where there is a picture.
  if (key.isEmpty() || image.isNull() || mImages.contains(key)) return;
  mImages.insert(key, image);
}

QImage NetworkImageValueTransformer::transformedValue(const QString& network) const {
  return mImages.value(network.toUpper());
}

QImage NetworkImageValueTransformer::addressBookImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size / 24.0;
  // A bound book: a brown cover, white pages, a person on the cover.
  QPainterPath cover;
  cover.addRoundedRect(QRectF(4 * s, 2 * s, 16 * s, 20 * s), 2 * s, 2 * s);
  p.fillPath(cover, QColor(150, 96, 52));
  p.fillRect(QRectF(18 * s, 4 * s, 2.5 * s, 16 * s), QColor(245, 245, 240));
  p.fillRect(QRectF(4 * s, 2 * s, 2.5 * s, 20 * s), QColor(112, 68, 34));
  p.setBrush(QColor(250, 235, 210));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(12.5 * s, 9 * s), 3 * s, 3 * s);
  QPainterPath body;
  body.moveTo(7.5 * s, 18 * s);
  body.quadTo(12.5 * s, 9.5 * s, 17.5 * s, 18 * s);
  body.closeSubpath();
  p.drawPath(body);
  return image;
}

QRectF FindFriendsNetworkCell::textRect(const QRectF& frame, const QSizeF& iconSize, qreal textHeight) {
  // An empty size (no icon) is -1 wide: width 0.
  const qreal left = frame.x() + 4 + std::max<qreal>(0, iconSize.width()) + 4;
  // In a frame at 0, 38 high, with a 32-wide icon and text 16 high, the name starts at x 40 and y
  // 11. The height is the frame's; paint() uses the font's height instead.
  return QRectF(left, frame.y() + frame.height() / 2 - textHeight / 2, frame.right() - left, frame.height());
}

bool FindFriendsNetworkCell::drawsHighlighted(const QStyleOptionViewItem& option) {
  const QWidget* view = option.widget;
  return (option.state & QStyle::State_Selected) && view && view->window() == QApplication::activeWindow();
}

void FindFriendsNetworkCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  QStyleOptionViewItem background = option;
  initStyleOption(&background, index);
  // Emptied after initStyleOption has filled them, so that the style draws only the background and
  // selection. Otherwise the name and icon would be painted twice.
  background.text.clear();
  background.icon = QIcon();
  background.features &= ~QStyleOptionViewItem::HasDecoration;
  const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

  const QRectF frame = option.rect;
  const QImage icon = index.data(Qt::DecorationRole).value<QImage>();
  painter->save();
  if (!icon.isNull()) {
    const QSizeF size = icon.deviceIndependentSize();
    painter->drawImage(QPointF(frame.x() + 4, frame.y() + frame.height() / 2 - size.height() / 2), icon);
  }
  const QString name = index.data(Qt::DisplayRole).toString();
  const QFontMetricsF metrics(option.font);
  const QRectF text = textRect(frame, icon.isNull() ? QSizeF() : icon.deviceIndependentSize(), metrics.height());
  painter->setFont(option.font);
  painter->setPen(option.palette.color(drawsHighlighted(option) ? QPalette::HighlightedText : QPalette::Text));
  painter->drawText(QRectF(text.x(), text.y(), text.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    metrics.elidedText(name, Qt::ElideRight, text.width()));
  painter->restore();
}

QSize FindFriendsNetworkCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QImage icon = index.data(Qt::DecorationRole).value<QImage>();
  const QFontMetrics metrics(option.font);
  const int iconWidth = icon.isNull() ? 0 : int(icon.deviceIndependentSize().width());
  const int iconHeight = icon.isNull() ? 0 : int(icon.deviceIndependentSize().height());
  // A 32-point icon with a 60-point name asks for 4 + 32 + 4 + 60 + 4 = 104 wide and, with a lower
  // font, 32 + 6 = 38 high.
  return QSize(4 + iconWidth + 4 + metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 4,
               std::max(iconHeight, metrics.height()) + 6);
}

void FindFriendsUserNameCell::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  // Set after the base call, which can put the model's own foreground colour into the palette.
  option->palette.setColor(QPalette::Text, Qt::black);
  option->palette.setColor(QPalette::HighlightedText, Qt::black);
}

QWidget* FindFriendsPasswordCell::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const {
  (void)option;
  (void)index;
  auto* editor = new QLineEdit(parent);
  editor->setEchoMode(QLineEdit::Password);
  editor->setAccessibleName(tr("Password"));
  return editor;
}

// Replaces the inherited step, which would copy the model's edit value into the line.
void FindFriendsPasswordCell::setEditorData(QWidget* editor, const QModelIndex& index) const {
  (void)index;
  // Never the stored password: a new one is typed.
  if (auto* line = qobject_cast<QLineEdit*>(editor)) line->clear();
}

}  // namespace velto
