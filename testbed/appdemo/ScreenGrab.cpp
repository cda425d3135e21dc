#include "testbed/appdemo/ScreenGrab.h"

#include <QGuiApplication>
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

}  // namespace testbed
