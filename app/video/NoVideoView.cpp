/*
 * Paints a black panel with wrapped text along its bottom edge and keeps the image as the icon of
 * a child button at the top. The text doubles as the accessible name.
 */
#include "app/video/NoVideoView.h"

#include <QFontDatabase>
#include <QPainter>
#include <QToolButton>

NoVideoView::NoVideoView(QWidget* parent) : QWidget(parent), mButton(new QToolButton(this)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  mText = tr("Receive incoming video?");
  setAccessibleName(mText);
  mButton->setAutoRaise(true);
  mButton->setIconSize(QSize(64, 64));
  mButton->setFixedSize(64, 64);
  mButton->setFocusPolicy(Qt::NoFocus);
  mButton->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
  mButton->hide();
}

void NoVideoView::setImage(const QImage& image) {
  // copy() makes a deep copy, so an image wrapped around a caller's buffer stays valid here after
  // that buffer goes.
  mImage = image.copy();
  mButton->setIcon(QIcon(QPixmap::fromImage(mImage)));
  mButton->setVisible(!mImage.isNull());
  update();
}

void NoVideoView::setStringValue(const QString& text) {
  mText = text;
  setAccessibleName(text);
  update();
}

void NoVideoView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // 32 is half the button's fixed width: a panel 320 pixels wide puts it at x = 128.
  mButton->move(width() / 2 - 32, 0);
}

void NoVideoView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(event->rect(), Qt::black);
  if (mText.isEmpty()) return;
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(16);
  p.setFont(font);
  p.setPen(Qt::white);
  const int flags = Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap;
  p.drawText(rect(), flags, mText);
}
