/*
 * Restores a saved window geometry and then corrects it against the screens present now. Qt
 * applies the saved bytes first; clampToVisibleScreen then picks a screen by overlap, shrinks the
 * rectangle to it and shifts it inside.
 */
#include "app/calls/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace velto::calls {

QRect clampToVisibleScreen(const QRect& frame) {
  QScreen* best = nullptr;
  qint64 bestArea = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect common = screen->availableGeometry().intersected(frame);
    const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
    if (area > bestArea) {
      bestArea = area;
      best = screen;
    }
  }
  if (!best) best = QGuiApplication::primaryScreen();
  if (!best) return frame;
  const QRect area = best->availableGeometry();
  QRect r = frame;
  r.setWidth(qMin(r.width(), area.width()));
  r.setHeight(qMin(r.height(), area.height()));
  // With no overlap the old position means nothing on the primary screen, so the frame is centred
  // there.
  if (bestArea == 0) r.moveCenter(area.center());
  // The size already fits the area, so pulling in one edge cannot push the opposite one out.
  if (r.right() > area.right()) r.moveRight(area.right());
  if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
  if (r.left() < area.left()) r.moveLeft(area.left());
  if (r.top() < area.top()) r.moveTop(area.top());
  return r;
}

bool restoreOnVisibleScreen(QWidget* window, const QByteArray& savedGeometry) {
  if (savedGeometry.isEmpty() || !window->restoreGeometry(savedGeometry)) return false;
  const QRect clamped = clampToVisibleScreen(window->geometry());
  if (clamped != window->geometry()) window->setGeometry(clamped);
  return true;
}

}  // namespace velto::calls
