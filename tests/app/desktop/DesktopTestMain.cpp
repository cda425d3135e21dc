#include <QCoreApplication>

#include <gtest/gtest.h>

// The desktop services run their sockets, timers and D-Bus replies on this
// application's event loop.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
