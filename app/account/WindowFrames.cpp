#include "app/account/WindowFrames.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "platform/Preferences.h"

namespace velto {

void restoreWindowFrame(QWidget& window, const platform::Preferences& preferences, std::string_view key) {
  const std::string frame = preferences.stringValue(key);
  if (!frame.empty() && window.restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(frame)))) return;
  window.resize(window.size().expandedTo(window.sizeHint()));
  if (QScreen* screen = QGuiApplication::primaryScreen())
    window.move(screen->availableGeometry().center() - window.rect().center());
}

void saveWindowFrame(const QWidget& window, platform::Preferences& preferences, std::string_view key) {
  preferences.setValue(key, window.saveGeometry().toBase64().toStdString());
}

}  // namespace velto
