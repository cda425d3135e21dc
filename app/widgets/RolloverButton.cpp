/*
 * Draws a text label with an arrow and opens a borrowed menu straight from the mouse or key press,
 * without going through the base class's click handling. Entering and leaving set mMouseInside and
 * ask for a repaint, and rolloverPath() turns that flag into the pill. The size hints, the pill
 * and the painting share the same spacing, so a change to one must be made in the others.
 */
#include "app/widgets/RolloverButton.h"

#include "app/widgets/Artwork.h"
#include "app/widgets/Palette.h"
#include "app/widgets/Paths.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace {

QSizeF arrowSize() { return Artwork::shared().size(QStringLiteral("DownArrow")); }

}  // namespace

RolloverButton::RolloverButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void RolloverButton::setMenu(QMenu* menu) { mMenu = menu; }

int RolloverButton::textWidth() const {
  // Measured with the flags that paintEvent draws with, so the "&" of a shortcut mark takes no
  // room.
  return fontMetrics().size(Qt::TextSingleLine | Qt::TextShowMnemonic, text()).width();
}

QPainterPath RolloverButton::rolloverPath() const {
  if (!mMouseInside) return {};
  // The 18 is three gaps of 6: before the text, between text and arrow, and after the arrow. With
  // text 60 wide and an arrow of 8 the pill is 86 long, or as long as the button if that is
  // shorter.
  const qreal length = std::min<qreal>(textWidth() + 18 + arrowSize().width(), width());
  return widgets::paths::pillInRect(QRectF(0, 0, length, height()));
}

QSize RolloverButton::sizeHint() const {
  return QSize(textWidth() + 18 + static_cast<int>(std::ceil(arrowSize().width())) + 6, fontMetrics().height() + 4);
}

QSize RolloverButton::minimumSizeHint() const {
  // Leaves the text out altogether, so a layout may shrink the button until little more than the
  // arrow is left; paintEvent then clips the text.
  return QSize(18 + static_cast<int>(std::ceil(arrowSize().width())) + 6, fontMetrics().height() + 4);
}

void RolloverButton::showMenu() {
  // The QPointer also reads as null once the menu has been deleted by its owner.
  if (!mMenu || !isEnabled()) return;
  // At the label's left edge, just below it.
  mMenu->popup(mapToGlobal(QPoint(5, height() + 4)));
}

void RolloverButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  mMouseInside = true;
  update();
}

void RolloverButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  mMouseInside = false;
  update();
}

void RolloverButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractButton::mousePressEvent(event);
    return;
  }
  setDown(true);
  // popup() does not wait for the menu to close, so the down state lasts only for this call.
  showMenu();
  setDown(false);
  event->accept();
}

// The press has already opened the menu, so the release is swallowed and the base class makes no
// click of it.
void RolloverButton::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void RolloverButton::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
      showMenu();
      event->accept();
      return;
    default:
      QAbstractButton::keyPressEvent(event);
  }
}

void RolloverButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QSizeF arrow = arrowSize();
  const qreal w = width(), h = height();
  QColor textColor = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
  const QPainterPath pill = rolloverPath();
  // A disabled button may still have the pointer inside, so the path alone is not enough to light
  // it.
  const bool lit = !pill.isEmpty() && isEnabled();
  if (lit) {
    painter.fillPath(pill, widgets::palette::grayColor());
    textColor = Qt::white;
  }
  const QRectF textRect(6, 0, std::max<qreal>(0, w - arrow.width() - 18), h);
  painter.save();
  painter.setClipRect(textRect);
  painter.setPen(textColor);
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text());
  painter.restore();
  // Puts the arrow right behind a short text, or at the end of the room for a long one. At width
  // 50 with an arrow of 8 the text gets 24, and the arrow runs from 36 to 44.
  const qreal textEnd = std::min<qreal>(w - arrow.width() - 18, textWidth());
  const QRectF arrowRect(12 + textEnd, (h - arrow.height()) / 2, arrow.width(), arrow.height());
  const QString name = lit ? QStringLiteral("DownArrowSelected") : QStringLiteral("DownArrow");
  painter.save();
  if (!isEnabled()) painter.setOpacity(0.4);
  Artwork::shared().draw(painter, name, arrowRect);
  painter.restore();
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.setBrush(Qt::NoBrush);
    // The ring is as long as the hover pill but does not need the pointer inside. The inset of
    // 0.75 is half the pen, which keeps the stroke within the button.
    painter.drawPath(widgets::paths::pillInRect(QRectF(0.75, 0.75, std::min<qreal>(textWidth() + 18 + arrow.width(), w) - 1.5, h - 1.5)));
  }
}
