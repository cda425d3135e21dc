#pragma once

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

// Window tests need an X server. Outside scripts/ci-env without one they
// skip; inside it (VELTO_CI_ENV set) a missing display is a failure, so a
// broken Xvfb cannot pass the suite by skipping every window.
namespace windowtests {

inline bool haveWindows() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// The main of a window-test program.
inline int run(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<QApplication> app;
  if (qEnvironmentVariableIsSet("DISPLAY")) {
    app = std::make_unique<QApplication>(argc, argv);
    app->setQuitOnLastWindowClosed(false);
  } else if (qEnvironmentVariableIsSet("VELTO_CI_ENV")) {
    std::fprintf(stderr, "window tests: VELTO_CI_ENV is set but there is no X display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}

}  // namespace windowtests

#define VELTO_REQUIRE_WINDOWS() \
  do { \
    if (!windowtests::haveWindows()) GTEST_SKIP() << "no X display (run under scripts/ci-env)"; \
  } while (0)
