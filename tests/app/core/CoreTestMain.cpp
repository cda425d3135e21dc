#include <QGuiApplication>

#include <gtest/gtest.h>

// Core tests run queued signals and timers on this application's event loop.
// Core draws images (avatars, notice pictures) but opens no window, so the
// offscreen platform serves with or without a display.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
