#pragma once

#include <unistd.h>

#include <QApplication>
#include <QByteArray>

#include <benchmark/benchmark.h>

#include "bench/support/BenchRun.h"

namespace velto::bench {

// Where the benchmarks' widgets are shown.
enum class QtBenchScreen {
  Offscreen,  // painting only: no screen needed
  WebEngine,  // as the chat window tests: WebEngine as root, on the virtual display when there is one
};

inline void prepareQtBenchScreen(QtBenchScreen screen) {
  if (screen == QtBenchScreen::Offscreen) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return;
  }
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing");
  }
  if (!qEnvironmentVariableIsSet("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt Quick (under WebEngine's view) keeps no shader cache on disk: runs leave nothing behind.
  if (!qEnvironmentVariableIsSet("QT_DISABLE_SHADER_DISK_CACHE")) qputenv("QT_DISABLE_SHADER_DISK_CACHE", "1");
}

// The main of a benchmark program whose benchmarks need widgets: the chosen
// benchmarks run inside one QApplication, which lives for the whole run and
// goes before the program ends. beforeApplication runs once the environment
// is set and before the application is made (URL schemes are registered then).
template <typename BeforeApplication>
int runInQApplication(int argc, char** argv, const char* name, QtBenchScreen screen,
                      BeforeApplication beforeApplication) {
  initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  prepareQtBenchScreen(screen);
  beforeApplication();
  QByteArray programName(name);
  int qtArgc = 1;
  char* qtArgv[] = {programName.data(), nullptr};
  int status = 0;
  {
    QApplication application(qtArgc, qtArgv);
    status = runBenchmarks();
  }
  benchmark::Shutdown();
  return status;
}

inline int runInQApplication(int argc, char** argv, const char* name, QtBenchScreen screen) {
  return runInQApplication(argc, argv, name, screen, [] {});
}

}  // namespace velto::bench
