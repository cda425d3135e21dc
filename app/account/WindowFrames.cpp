#include "app/account/WindowFrames.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "app/desktop/Settings.h"

namespace velto {

void restoreWindowFrame(QWidget& window, const Settings& settings, const QString& key) {
  const QString frame = settings.stringValue(key);
  if (!frame.isEmpty() && window.restoreGeometry(QByteArray::fromBase64(frame.toLatin1()))) return;
  window.resize(window.size().expandedTo(window.sizeHint()));
  if (QScreen* screen = QGuiApplication::primaryScreen())
    window.move(screen->availableGeometry().center() - window.rect().center());
}

void saveWindowFrame(const QWidget& window, Settings& settings, const QString& key) {
  settings.setString(key, QString::fromLatin1(window.saveGeometry().toBase64()));
}

}  // namespace velto
