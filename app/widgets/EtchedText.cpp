/*
 * Paints labels and a separator by hand in place of the stock look. The three label classes let
 * QLabel hold and measure the text, then replace its painting with drawLabelText(), adding their
 * own shadow or background first. Drawing order matters throughout: the main text goes last so
 * that it covers its shadow or stands on its background.
 */
#include "app/widgets/EtchedText.h"

#include "app/widgets/Palette.h"
#include "app/widgets/Paths.h"

#include <QPainter>
#include <QStyle>

namespace {

// Passes the label's alignment and word wrap on as drawText() flags, since the label's own
// painting, which would apply them, is bypassed.
void drawLabelText(QPainter& painter, const QLabel& label, const QRect& rect, const QColor& color) {
  painter.setPen(color);
  painter.drawText(rect, static_cast<int>(label.alignment()) | (label.wordWrap() ? Qt::TextWordWrap : 0), label.text());
}

}  // namespace

EtchedTextField::EtchedTextField(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
}

// One extra pixel of height makes room for the light copy drawn 1 lower.
QSize EtchedTextField::sizeHint() const { return QLabel::sizeHint() + QSize(0, 1); }

void EtchedTextField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect box = contentsRect();
  drawLabelText(painter, *this, box.translated(0, 1), widgets::palette::white(0.95, 0.9));
  drawLabelText(painter, *this, box, isEnabled() ? QColor(Qt::black) : palette().color(QPalette::Disabled, QPalette::WindowText));
}

EtchedTextCell::EtchedTextCell(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
}

// An invalid colour turns the shadow off again, as paintEvent() tests isValid().
void EtchedTextCell::setShadowColor(const QColor& color) {
  mShadowColor = color;
  update();
}

QSize EtchedTextCell::sizeHint() const { return QLabel::sizeHint() + QSize(0, 1); }

void EtchedTextCell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect box = contentsRect();
  if (mShadowColor.isValid()) {
    // A soft shadow: the text 1 point down, with a faint halo for the blur.
    QColor halo = mShadowColor;
    halo.setAlphaF(halo.alphaF() * 0.3f);
    drawLabelText(painter, *this, box.translated(0, 1), mShadowColor);
    painter.save();
    // The shift is made on the painter because a QRect holds whole numbers and cannot carry 0.3.
    // The halo has 0.3 of the shadow's alpha, so 0.5 becomes 0.15.
    painter.translate(0.3, 0);
    drawLabelText(painter, *this, box.translated(0, 1), halo);
    painter.restore();
  }
  // Uses the active group even when the window is inactive, so the text does not change colour as
  // the window loses focus.
  drawLabelText(painter, *this, box, palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
}

EtchedLineView::EtchedLineView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Measured from the bottom, so in a view taller than the 2 pixels of its size hint the lines still
// lie on the lower edge.
void EtchedLineView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int h = height();
  painter.fillRect(QRect(0, h - 2, width(), 1), widgets::palette::white(0.4));
  painter.fillRect(QRect(0, h - 1, width(), 1), widgets::palette::white(0.83));
}

OvalTextField::OvalTextField(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  setText(text);
}

// Adds half the height at each end, the radius of the round ends, to keep text off the curves:
// text of 30x16 gives 50x20.
QSize OvalTextField::sizeHint() const {
  const QSize text = QLabel::sizeHint();
  const int height = text.height() + 4;
  return QSize(text.width() + height, height);
}

void OvalTextField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF frame = rect();
  painter.fillPath(widgets::paths::bezierPathWithRoundedRect(frame, frame.height() / 2), widgets::palette::grayColor());
  QColor textColor(Qt::white);
  if (!isEnabled()) textColor.setAlphaF(0.6f);
  drawLabelText(painter, *this, contentsRect(), textColor);
}
