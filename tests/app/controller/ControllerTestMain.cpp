#include <QCoreApplication>

#include <gtest/gtest.h>

// The controller's timers and queued calls run on this event loop.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
