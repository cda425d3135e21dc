/*
 * Draws a button's title as link text, measuring and painting with the same font. Size hint and
 * painting both hand over to the base class while the title is empty, so the two must keep the
 * same test.
 */
#include "app/widgets/VeltoLinkButton.h"

#include "app/widgets/Fonts.h"
#include "app/widgets/Palette.h"

#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace {
// Room on each side between the title and the focus frame, which is drawn around the full widget.
constexpr int kFocusMargin = 2;
}

VeltoLinkButton::VeltoLinkButton(QWidget* parent) : VeltoLinkButton(QString(), parent) {}

VeltoLinkButton::VeltoLinkButton(const QString& title, QWidget* parent)
    : NSButtonWithHand(title, parent), mFontSize(widgets::fonts::smallSystemFontSize()) {
  setFlat(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void VeltoLinkButton::setFontSize(qreal size) {
  mFontSize = size;
  // The size hint depends on the font, so the layout must ask again, not just repaint.
  updateGeometry();
  update();
}

void VeltoLinkButton::setIsBold(bool bold) {
  mIsBold = bold;
  updateGeometry();
  update();
}

QFont VeltoLinkButton::linkFont() const { return widgets::fonts::systemFont(mFontSize, mIsBold); }

QColor VeltoLinkButton::titleColor() const {
  return isDown() ? widgets::palette::linkActiveColor() : widgets::palette::linkColor();
}

QSize VeltoLinkButton::sizeHint() const {
  if (!hasLinkLook()) return NSButtonWithHand::sizeHint();
  const QFontMetrics metrics(linkFont());
  // Measured with the mnemonic flag used for drawing, so the "&" adds no width. A title 60 wide in
  // a font 14 high gives 64 by 18.
  const QSize textSize = metrics.size(Qt::TextSingleLine | Qt::TextShowMnemonic, text());
  return QSize(textSize.width() + 2 * kFocusMargin, metrics.height() + 2 * kFocusMargin);
}

void VeltoLinkButton::paintEvent(QPaintEvent* event) {
  if (!hasLinkLook()) {
    NSButtonWithHand::paintEvent(event);
    return;
  }
  QStylePainter painter(this);
  QColor color = titleColor();
  // Replaces the colour's own alpha rather than scaling it.
  if (!isEnabled()) color.setAlphaF(0.4f);
  painter.setFont(linkFont());
  painter.setPen(color);
  const QRect inner = rect().adjusted(kFocusMargin, kFocusMargin, -kFocusMargin, -kFocusMargin);
  painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
                   text());
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}
