#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/chat/TranscriptScheme.h"
#include "app/core/services/CLogger.h"
#include "app/core/services/CRHandler.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/Settings.h"
#include "app/desktop/ControlSocket.h"
#include "app/desktop/InstanceLock.h"
#include "app/shell/StartOptions.h"
#include "app/shell/VeltoProgram.h"
#include "app/core/services/Keychain.h"
#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/core/services/SafeOpener.h"
#include "crash/wrecklog/KVExceptionController.h"
#include "platform/Preferences.h"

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

// Chromium told to draw without a GPU (--disable-gpu in
// QTWEBENGINE_CHROMIUM_FLAGS) hands the web views finished software frames.
// Qt then composes them in software too and opens no GL context: the one
// WebEngine opens at start would load the GL driver (under Xvfb Mesa's
// llvmpipe and LLVM, some 90 MB resident with its heap) only to copy those
// frames. A choice the user made in the environment stays.
void composeWebViewsInSoftwareWithoutGpu() {
  if (!qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ').contains("--disable-gpu")) return;
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
  if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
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

  // The chat transcripts' own URL scheme exists only when made known first.
  velto::registerTranscriptScheme();
  composeWebViewsInSoftwareWithoutGpu();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velto5"));
  QApplication::setApplicationVersion(QStringLiteral(VELTO_VERSION));

  const velto::StartOptions options = velto::StartOptions::parse(QApplication::arguments().mid(1));
  if (!options.error.isEmpty()) {
    std::fprintf(stderr, "velto5: %s\n", qPrintable(options.error));
    return 2;
  }
  // One instance per user: whoever holds the lock is it. A second start
  // hands its command to it and ends, and never logs in itself, however long
  // the first takes to answer.
  const QString controlPath = velto::ControlSocket::defaultPath();
  velto::InstanceLock instance = velto::InstanceLock::acquire(velto::InstanceLock::pathFor(controlPath));
  if (instance.state() == velto::InstanceLock::State::Failed) {
    std::fprintf(stderr, "velto5: cannot tell whether another instance runs: %s\n", qPrintable(instance.error()));
    return 1;
  }
  if (!instance.ours()) {
    // The connection is quick when the instance lives; the answer may wait
    // for the user's answer to a question there.
    const std::optional<QString> reply = velto::ControlSocket::send(
        controlPath, options.controlLine, 2000, velto::ControlSocket::kClientReplyWaitMs);
    if (reply) {
      const bool ok = reply->startsWith(QStringLiteral("ok"));
      std::fprintf(ok ? stdout : stderr, "velto5: %s\n", qPrintable(*reply));
      return ok ? 0 : 1;
    }
    std::fprintf(stderr, "velto5: another instance is running but did not answer; this one ends\n");
    return 1;
  }

  // The process's preferences store, behind the one settings path. Read
  // before Wrecklog writes its crash information into the same file: damage
  // found here reaches the program's notice, not the library's copy.
  velto::Settings settings(platform::standardPreferences());
  (void)settings.has(velto::keys::kServiceHost);
  velto::CRHandler::InitUserValues();
  // Reports an earlier crash could not send are offered again by Wrecksend.
  if (wrecklog::KVExceptionController::sharedExceptionController().offerUnsentReports()) {
    velto::CLogger::Log(QStringLiteral("Started Wrecksend to offer the unsent crash reports"));
  }
  if (!installQuitSignals()) {
    std::fprintf(stderr, "velto5: cannot install the quit signals: %s\n", std::strerror(errno));
    return 1;
  }

  velto::LoginSession session(settings);
  const velto::ServiceEndpointChoice endpoint = velto::chooseServiceEndpoint(options, settings);

  velto::DesktopSafeOpener opener;
  velto::VeltoProgram::Options programOptions;
  programOptions.shell.reachabilityHost = endpoint.reachabilityHost;
  programOptions.shell.login.shortVersion = QStringLiteral(VELTO_VERSION);
  programOptions.shell.login.builtInVersion = QStringLiteral(VELTO_VERSION);
  // The security image's links name the host alone.
  programOptions.shell.login.serviceHost = velto::serviceHostName(endpoint.serviceHost);
  programOptions.shell.assistantsAtLogin = true;
  programOptions.controller.serviceHost = endpoint.serviceHost;
  programOptions.controller.caFile = endpoint.caFile;
  programOptions.controller.reachabilityHost = endpoint.reachabilityHost;
  programOptions.controller.chatCaFile = endpoint.chatCaFile;
  programOptions.menus = velto::AppMenus::buildOptions(settings);
  programOptions.menus.about.shortVersion = QStringLiteral(VELTO_VERSION);
  programOptions.menus.about.buildVersion = QStringLiteral(VELTO_BUILD_VERSION);
  programOptions.menus.about.copyright = QStringLiteral(VELTO_COPYRIGHT);
  programOptions.controlPath = controlPath;
  velto::VeltoProgram program(settings, session,
                              velto::KorvaneEngineFacade::create(velto::shellEngineIdentity()),
                              std::shared_ptr<velto::Keychain>(velto::Keychain::defaultKeyChain()), opener,
                              std::move(programOptions));
  QObject::connect(&program, &velto::VeltoProgram::finished, &app, [](int status) { QApplication::exit(status); });
  velto::AppController& controller = program.controller();
  program.start(options.controlLine);

  QSocketNotifier quitNotifier(gQuitPipe[0], QSocketNotifier::Read);
  QObject::connect(&quitNotifier, &QSocketNotifier::activated, &controller, [&controller] {
    // Take the signals' bytes: left in the pipe they wake this again and
    // again while the quit waits for the agents.
    char bytes[64];
    while (::read(gQuitPipe[0], bytes, sizeof bytes) > 0) {
    }
    velto::CLogger::Log(QStringLiteral("Quit requested"));
    controller.requestQuit();
  });

  velto::CLogger::Log(QStringLiteral("Velto5 %1 started").arg(QStringLiteral(VELTO_VERSION)));
  const int status = app.exec();
  velto::CLogger::Log(QStringLiteral("Velto5 quit"));
  if (status == velto::AppController::kForcedExitStatus) {
    // A request may still be inside the engine: no static destructors.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
