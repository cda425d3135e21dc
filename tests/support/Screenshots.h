#pragma once

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdlib>

// Window tests save a picture of each state they reach, for a person to look
// at (never compared by pixels). They go to $VELTO_SCREENSHOT_DIR, else to the
// build tree's screenshots/ folder, as <group>/<name>.png, replaced on each
// run. The build tree's folder is fixed when the test is built (every test
// made by velto_add_test knows it), so a test run by hand saves where one run
// by ctest does. Never into the source tree.
#ifndef VELTO_SCREENSHOT_ROOT
#error "VELTO_SCREENSHOT_ROOT names the build tree's screenshots/ folder (velto_add_test defines it)"
#endif

namespace screenshots {

inline QString folder(const QString& group) {
  const char* chosen = std::getenv("VELTO_SCREENSHOT_DIR");
  const QString base = chosen && chosen[0] ? QString::fromLocal8Bit(chosen) : QStringLiteral(VELTO_SCREENSHOT_ROOT);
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
