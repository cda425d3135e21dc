#include <QGuiApplication>

#include <gtest/gtest.h>

// Painting needs a GUI application; the offscreen platform unless a display is
// asked for. D-Bus replies and timers run on its event loop.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
