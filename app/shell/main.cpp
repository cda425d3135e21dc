#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstring>

#include "app/core/CLogger.h"
#include "app/core/CRHandler.h"
#include "crash/wrecklog/KVExceptionController.h"

namespace {

// SIGINT and SIGTERM end the run through the event loop, so the program quits
// as it would from its menu.
int gQuitPipe[2] = {-1, -1};

void requestQuit(int) {
  const char byte = 'q';
  (void)!::write(gQuitPipe[1], &byte, 1);
}

bool installQuitSignals() {
  if (::pipe2(gQuitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action = {};
  action.sa_handler = requestQuit;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Velto5 %s\n", VELTO_VERSION);
      return 0;
    }
  }

  // First, on the main thread, before any other thread starts: the crash
  // path's helper is forked from the process as it is now.
  wrecklog::KVExceptionController::sharedExceptionController().enable();

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velto5"));
  QApplication::setApplicationVersion(QStringLiteral(VELTO_VERSION));
  velto::CRHandler::InitUserValues();

  if (!installQuitSignals()) {
    std::fprintf(stderr, "velto5: cannot install the quit signals: %s\n", std::strerror(errno));
    return 1;
  }
  QSocketNotifier quitNotifier(gQuitPipe[0], QSocketNotifier::Read);
  QObject::connect(&quitNotifier, &QSocketNotifier::activated, &app, [] {
    velto::CLogger::Log(QStringLiteral("Quit requested"));
    QApplication::quit();
  });

  velto::CLogger::Log(QStringLiteral("Velto5 %1 started").arg(QStringLiteral(VELTO_VERSION)));
  const int status = app.exec();
  velto::CLogger::Log(QStringLiteral("Velto5 quit"));
  return status;
}
