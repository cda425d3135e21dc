#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <string>

// Window tests save a picture of each state they reach, for a person to look
// at (never compared by pixels). They go to $VELTO_SCREENSHOT_DIR, else to the
// build tree's screenshots/ folder (ctest names the build tree; a test run by
// hand uses the folder of its executable), as <group>/<name>.png, replaced on
// each run. Never into the source tree.
namespace screenshots {

inline QString folder(const QString& group) {
  const char* chosen = std::getenv("VELTO_SCREENSHOT_DIR");
  const char* build = std::getenv("VELTO_BINARY_DIR");
  QString base = chosen && chosen[0] ? QString::fromLocal8Bit(chosen)
                 : build && build[0] ? QString::fromLocal8Bit(build) + "/screenshots"
                                     : QCoreApplication::applicationDirPath() + "/screenshots";
  return base + "/" + group;
}

// The path written, or empty when the picture could not be saved.
inline QString save(QWidget* window, const QString& group, const QString& name) {
  const QString dir = folder(group);
  if (!window || !QDir().mkpath(dir)) return {};
  const QString path = dir + "/" + name + ".png";
  return window->grab().save(path, "PNG") ? path : QString();
}

}  // namespace screenshots
