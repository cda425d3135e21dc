/*
 * Covers its area with the window's colour and thins the cover out by timer: reset() starts the
 * timer, fade() lowers mAlpha, paintEvent() applies it.
 */
#include "app/widgets/FadeView.h"

#include <QPainter>

FadeView::FadeView(QWidget* parent) : QWidget(parent) {
  mTimer.setInterval(50);
  connect(&mTimer, &QTimer::timeout, this, &FadeView::fade);
  hide();
}

void FadeView::reset() {
  if (mTimer.isActive()) return;
  mAlpha = 1.0;
  show();
  raise();
  mTimer.start();
  update();
}

// Five ticks take the alpha from 1.0 to about 0; the sixth hides the view.
void FadeView::fade() {
  if (mAlpha >= 0.1) {
    mAlpha -= 0.2;
    update();
    return;
  }
  mTimer.stop();
  hide();
}

void FadeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(std::max<qreal>(0, mAlpha));
  const QWidget* top = window();
  painter.fillRect(rect(), top ? top->palette().color(QPalette::Window) : palette().color(QPalette::Window));
}
