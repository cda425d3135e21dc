#include "testbed/appdemo/ScreenGrab.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>

namespace testbed {

ScreenGrab::ScreenGrab() {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) {
    // The X server's screen, whatever the session prefers; the programs the
    // demo starts later keep their own choice.
    const char* before = std::getenv("QT_QPA_PLATFORM");
    const std::string saved = before ? before : "";
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    mApp = std::make_unique<QGuiApplication>(mArgc, mArgv);
    if (before) ::setenv("QT_QPA_PLATFORM", saved.c_str(), 1);
    else ::unsetenv("QT_QPA_PLATFORM");
  }
}

ScreenGrab::~ScreenGrab() = default;

bool ScreenGrab::usable() const { return mApp && QGuiApplication::primaryScreen(); }

bool ScreenGrab::save(const std::string& path) {
  if (!usable()) return false;
  // Root window: every top-level window on the screen, as shown.
  const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
  return !picture.isNull() && picture.save(QString::fromStdString(path), "PNG");
}

bool ScreenGrab::showsAnything() {
  if (!usable()) return false;
  const QImage picture = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  if (picture.isNull()) return false;
  const QRgb first = picture.pixel(0, 0);
  // Every fourth pixel of every fourth line: a window's frame or text is wider.
  for (int y = 0; y < picture.height(); y += 4) {
    for (int x = 0; x < picture.width(); x += 4) {
      if (picture.pixel(x, y) != first) return true;
    }
  }
  return false;
}

}  // namespace testbed
