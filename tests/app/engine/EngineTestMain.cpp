#include <QCoreApplication>

#include <gtest/gtest.h>

// The application core against the real facade: completions and signals run
// on this application's event loop.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
