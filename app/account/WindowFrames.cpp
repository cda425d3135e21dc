/*
 * Puts a window back where its saved geometry says, or gives it a sensible size and centres it.
 */
#include "app/account/WindowFrames.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "app/core/services/Settings.h"

namespace velto {

void restoreWindowFrame(QWidget& window, const Settings& settings, const QString& key) {
  const QByteArray frame = settings.frame(key);
  // restoreGeometry() returns false for data it cannot use, which leads to the default placement.
  if (!frame.isEmpty() && window.restoreGeometry(frame)) return;
  // Resized before the move, because the centring uses the window's final size.
  window.resize(window.size().expandedTo(window.sizeHint()));
  if (QScreen* screen = QGuiApplication::primaryScreen())
    window.move(screen->availableGeometry().center() - window.rect().center());
}

void saveWindowFrame(const QWidget& window, Settings& settings, const QString& key) {
  settings.setFrame(key, window.saveGeometry());
}

}  // namespace velto
