/*
 * Replaces the drawing of a combo box with a pill, an optional item icon, the current text and an
 * arrow, while the list and the selection stay QComboBox's. layout() computes the rectangles from
 * the current item, font and size, and paintEvent only fills them in, so positions belong in
 * layout(). The enter, leave and change handlers keep mMouseInside up to date, which picks the lit
 * colours and arrow.
 */
#include "app/widgets/RolloverPopupButton.h"

#include "app/widgets/Artwork.h"
#include "app/widgets/Fonts.h"
#include "app/widgets/Palette.h"
#include "app/widgets/Paths.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

QSizeF arrowSize() { return Artwork::shared().size(QStringLiteral("DownArrow")); }

}  // namespace

RolloverPopupButton::RolloverPopupButton(QWidget* parent) : QComboBox(parent) {
  setFont(widgets::fonts::smallSystemFont());
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void RolloverPopupButton::setTexturedAppearance(bool textured) { mTexturedAppearance = textured; }

RolloverPopupButton::Layout RolloverPopupButton::layout() const {
  Layout parts;
  const QString title = currentText();
  // With nothing selected or an empty title the rectangles stay empty, and paintEvent draws
  // nothing at all.
  if (currentIndex() < 0 || title.isEmpty()) return parts;
  const QFontMetricsF metrics(font());
  const QSizeF text(metrics.horizontalAdvance(title), metrics.height());
  const QSizeF arrow = arrowSize();
  const qreal w = width(), h = height();

  const bool hasImage = !itemIcon(currentIndex()).isNull();
  const QSizeF image = hasImage ? QSizeF(iconSize()) : QSizeF();
  // The icon's width plus the gap of 6 behind it: a 16 wide icon starts at 6 and moves the text
  // from 6 to 28.
  const qreal imageOffset = hasImage ? image.width() + 6 : 0;

  if (mTexturedAppearance) {
    // Here the pill hugs its contents. Text 60 wide, an arrow of 8 and a 16 wide icon give 60 + 18
    // + 8 + 22 = 108; the arrow runs from 94 to 102 and leaves 6 at the end.
    const qreal length = std::min(text.width() + 18 + arrow.width() + imageOffset, w);
    parts.pill = QRectF(0, (h - text.height()) / 2, length, text.height());
  } else {
    // Without the textured look the pill spans the whole button, and the arrow sits 6 from its
    // right end however short the text is.
    parts.pill = QRectF(0, (h - text.height() - 2) / 2, w, text.height() + 2);
  }
  // Rounding down keeps the icon on a whole row: one 16 high in a button 25 high starts at 4, not
  // 4.5. The text and arrow are placed the same way.
  if (hasImage) parts.image = QRectF(QPointF(6, std::floor((h - image.height()) / 2)), image);
  const qreal textWidth = std::min(w - arrow.width() - 18, text.width());
  parts.text = QRectF(6 + imageOffset, std::floor((h - text.height()) / 2), std::max<qreal>(0, textWidth), text.height());
  const qreal arrowX = mTexturedAppearance ? 12 + imageOffset + textWidth : w - arrow.width() - 6;
  parts.arrow = QRectF(QPointF(arrowX, std::floor((h - arrow.height()) / 2)), arrow);
  return parts;
}

QSize RolloverPopupButton::sizeHint() const {
  const QFontMetrics metrics(font());
  int widest = 0;
  // Measures every item and not just the current one, so the hint stays the same when the
  // selection changes.
  for (int i = 0; i < count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
  // Room for an icon is kept even if no item has one.
  const int image = iconSize().width() + 6;
  return QSize(widest + image + 18 + static_cast<int>(std::ceil(arrowSize().width())) + 6,
               std::max(metrics.height() + 6, iconSize().height() + 2));
}

QSize RolloverPopupButton::minimumSizeHint() const {
  return QSize(18 + static_cast<int>(std::ceil(arrowSize().width())) + 12, QFontMetrics(font()).height() + 6);
}

void RolloverPopupButton::enterEvent(QEnterEvent* event) {
  QComboBox::enterEvent(event);
  mMouseInside = isEnabled();  // a disabled button never lights up
  update();
}

void RolloverPopupButton::leaveEvent(QEvent* event) {
  QComboBox::leaveEvent(event);
  mMouseInside = false;
  update();
}

void RolloverPopupButton::changeEvent(QEvent* event) {
  QComboBox::changeEvent(event);
  // The pointer may still be inside when the button is disabled, so the flag cannot wait for a
  // leave event. Enabling the button does not bring it back; the next enterEvent does.
  if (event->type() == QEvent::EnabledChange && !isEnabled()) {
    mMouseInside = false;
    update();
  }
}

void RolloverPopupButton::paintEvent(QPaintEvent*) {
  const Layout parts = layout();
  if (parts.pill.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPainterPath pill = widgets::paths::pillInRect(parts.pill);
  // A textured button without the pointer inside gets no background at all, only its contents.
  if (mMouseInside) {
    painter.fillPath(pill, widgets::palette::grayColor());
  } else if (!mTexturedAppearance) {
    painter.fillPath(pill, QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.3f));
    QColor line = widgets::palette::grayColor();
    line.setAlphaF(0.4f);
    widgets::paths::strokeInside(painter, pill, QPen(line, 1.0));
  }
  if (!parts.image.isEmpty()) {
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    itemIcon(currentIndex()).paint(&painter, parts.image.toRect(), Qt::AlignCenter, mode);
  }
  painter.setFont(font());
  const QString title = currentText();
  const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
  painter.save();
  // The 2 extra on the right and below make room for the shadow's offset of 1.1; longer text is
  // cut off here.
  painter.setClipRect(parts.text.adjusted(0, -2, 2, 2));
  if (mTexturedAppearance) {
    // The design's shadow: 1.1 points right and down, barely blurred.
    painter.setPen(mMouseInside ? widgets::palette::white(0.2, 0.6) : widgets::palette::white(1.0, 0.6));
    painter.drawText(parts.text.translated(1.1, 1.1), flags, title);
  }
  QColor textColor = mMouseInside ? QColor(Qt::white) : palette().color(QPalette::WindowText);
  // Comes after the hover choice so that the disabled colour wins.
  if (!isEnabled()) textColor = palette().color(QPalette::Disabled, QPalette::WindowText);
  painter.setPen(textColor);
  painter.drawText(parts.text, flags, title);
  painter.restore();
  const QString arrow = mMouseInside ? QStringLiteral("DownArrowSelected") : QStringLiteral("DownArrow");
  painter.save();
  // The save and restore around the arrow keep this opacity from reaching the focus ring.
  if (!isEnabled()) painter.setOpacity(0.4);
  Artwork::shared().draw(painter, arrow, parts.arrow);
  painter.restore();
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.setBrush(Qt::NoBrush);
    // Half the 1.5 pen is taken off each side, so the ring stays inside the pill's edge.
    painter.drawPath(widgets::paths::pillInRect(parts.pill.adjusted(0.75, 0.75, -0.75, -0.75)));
  }
}
