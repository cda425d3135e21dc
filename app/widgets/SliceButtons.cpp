/*
 * Paints two kinds of push button by hand on top of QPushButton, which still handles clicks, keys
 * and the pressed state. Both paint handlers follow the same path: pick three colours from the
 * button's state, draw the bezel with the shared helper, lay out icon and title inside it, then
 * add the focus frame. The size hints reserve room for the same caps, gaps and shifts that the
 * paint handlers use, so a change to one side's spacing needs the same change on the other.
 */
#include "app/widgets/SliceButtons.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace velto {

namespace {

struct BezelColours {
  QColor top;
  QColor bottom;
  QColor border;
};

// The bezel artwork: caps of `cap` pixels with rounded ends around a middle
// stretched to fill `r`. Painted at the device's resolution, so it stays
// sharp at any scale.
void paintBezel(QPainter& painter, const QRectF& r, qreal cap, const BezelColours& colours) {
  // The radius stays below the cap width and below half the height, so the corners fit on flat
  // buttons: with a cap of 6, a height of 20 gives min(4.5, 9.5) = 4.5, and a height of 8 gives
  // 3.5.
  const qreal radius = std::min(cap - 1.5, r.height() / 2 - 0.5);
  QPainterPath shape;
  // Moving the outline in by half a pixel puts the middle of the 1-pixel border on pixel centres,
  // which keeps it crisp and inside `r` at scale 1.
  const QRectF outline = r.adjusted(0.5, 0.5, -0.5, -0.5);
  shape.addRoundedRect(outline, radius, radius);
  QLinearGradient fill(0, r.top(), 0, r.bottom());
  fill.setColorAt(0, colours.top);
  fill.setColorAt(1, colours.bottom);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(shape, fill);
  painter.setPen(QPen(colours.border, 1));
  painter.drawPath(shape);
  painter.restore();
}

// The order of the tests matters: disabled wins over pressed. The pressed gradient is darker at
// the top than at the bottom, the reverse of the normal one, so the button looks pushed in.
BezelColours greyColours(bool pressed, bool enabled) {
  if (!enabled) return {QColor(246, 246, 246), QColor(232, 232, 232), QColor(190, 190, 190)};
  if (pressed) return {QColor(168, 168, 168), QColor(196, 196, 196), QColor(110, 110, 110)};
  return {QColor(250, 250, 250), QColor(214, 214, 214), QColor(140, 140, 140)};
}

// Tested in order of priority: a pressed button keeps its pressed colours even in an inactive
// window, and a disabled one looks the same in both.
BezelColours toolColours(bool pressed, bool enabled, bool active) {
  if (!enabled) return {QColor(244, 244, 246), QColor(232, 232, 236), QColor(196, 196, 200)};
  if (pressed) return {QColor(150, 160, 176), QColor(186, 194, 206), QColor(96, 104, 120)};
  if (!active) return {QColor(246, 246, 246), QColor(226, 226, 226), QColor(170, 170, 170)};
  return {QColor(252, 252, 254), QColor(206, 212, 222), QColor(128, 136, 150)};
}

void paintFocus(QStylePainter& painter, QWidget& button, const QRect& r) {
  if (!button.hasFocus()) return;
  QStyleOptionFocusRect focus;
  focus.initFrom(&button);
  focus.rect = r;
  painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
}

}  // namespace

GreyButton::GreyButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setFlat(true);
  // Scales the inherited point size, so a 10-point font becomes 8.5 points.
  QFont small = font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  setFont(small);
}

void GreyButton::setAlternateText(const QString& text) {
  mAlternateText = text;
  update();
}

void GreyButton::setAlternateIcon(const QIcon& icon) {
  mAlternateIcon = icon;
  update();
}

// An empty alternate title counts as not set, so the normal title stays while pressed.
QString GreyButton::shownText() const { return isDown() && !mAlternateText.isEmpty() ? mAlternateText : text(); }

QSize GreyButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // Measures both titles and keeps the wider, so pressing needs no other width: titles of 40 and
  // 52 pixels without an icon give 12 + 5 + 52 + 8 = 77.
  const int title = std::max(metrics.horizontalAdvance(text()), metrics.horizontalAdvance(mAlternateText));
  const int image = icon().isNull() ? 0 : iconSize().width() + 4;
  return QSize(2 * kCapWidth + kTitleShift + title + image + 8, std::max(kBezelHeight, metrics.height() + 4));
}

void GreyButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  const bool down = isDown();
  paintBezel(painter, QRectF(rect()), kCapWidth, greyColours(down, isEnabled()));
  QRect content = rect().adjusted(kCapWidth + kTitleShift, 0, -kCapWidth, 0);
  const QIcon shownIcon = down && !mAlternateIcon.isNull() ? mAlternateIcon : icon();
  const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
  if (!shownIcon.isNull()) {
    const QSize side = iconSize();
    const QRect at(content.left(), (height() - side.height()) / 2, side.width(), side.height());
    shownIcon.paint(&painter, at, Qt::AlignCenter, mode);
    // QRect::right() is the last pixel inside the rectangle, so + 5 leaves a 4-pixel gap, the same
    // 4 that sizeHint() adds to the icon width.
    content.setLeft(at.right() + 5);
  }
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  painter.drawText(content, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownText());
  paintFocus(painter, *this, rect().adjusted(2, 2, -2, -2));
}

VXToolsButton::VXToolsButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setFlat(true);
  QFont f = font();
  f.setPixelSize(13);
  setFont(f);
}

QSize VXToolsButton::sizeHint() const {
  const QFontMetrics metrics(font());
  const int image = icon().isNull() ? 0 : iconSize().width() + 4;
  // Three cap widths cover the two half-cap insets outside the bezel and a full cap of padding at
  // each end inside it. A 50-pixel title without an icon gives 18 + 50 + 12 = 80.
  return QSize(3 * kCapWidth + metrics.horizontalAdvance(text()) + image + 12, kBezelHeight + 4);
}

void VXToolsButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  // Bezel and title colours depend on whether the window is active, so without this repaint they
  // would keep the old state.
  if (event->type() == QEvent::ActivationChange) update();
}

void VXToolsButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  const qreal inset = kCapWidth / 2.0;
  // A button lower than the bezel shrinks it instead of clipping it; at a height of 26 the full 22
  // pixels start at y = 2.
  const qreal h = std::min<qreal>(kBezelHeight, height());
  const QRectF bezel(inset, (height() - h) / 2, width() - 2 * inset, h);
  const bool active = window()->isActiveWindow();
  paintBezel(painter, bezel, kCapWidth, toolColours(isDown(), isEnabled(), active));
  QRect content = bezel.toAlignedRect().adjusted(kCapWidth, 0, -kCapWidth, 0);
  const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
  const QString title = text();
  const QFontMetrics metrics(font());
  int total = metrics.horizontalAdvance(title);
  // The gap counts only when a title follows, so a lone icon is centred exactly.
  if (!icon().isNull()) total += iconSize().width() + (title.isEmpty() ? 0 : 4);
  // Centres icon and title as one group. When they are wider than the content, max() pins them to
  // the left edge, so the start of the title stays visible.
  int x = content.left() + std::max(0, (content.width() - total) / 2);
  if (!icon().isNull()) {
    const QRect at(x, (height() - iconSize().height()) / 2, iconSize().width(), iconSize().height());
    icon().paint(&painter, at, Qt::AlignCenter, mode);
    x = at.right() + 5;
  }
  const QPalette::ColorGroup group = !isEnabled() ? QPalette::Disabled : active ? QPalette::Active : QPalette::Inactive;
  painter.setPen(palette().color(group, QPalette::ButtonText));
  painter.drawText(QRect(x, content.top(), content.right() - x + 1, content.height()),
                   Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, title);
  paintFocus(painter, *this, bezel.toAlignedRect().adjusted(2, 2, -2, -2));
}

}  // namespace velto
