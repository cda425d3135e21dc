#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QMessageBox>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/chat/TranscriptScheme.h"
#include "app/core/CLogger.h"
#include "app/core/CRHandler.h"
#include "app/core/LoginSession.h"
#include "app/desktop/ControlSocket.h"
#include "app/desktop/LogindSleep.h"
#include "app/desktop/Settings.h"
#include "app/shell/AppController.h"
#include "app/shell/AppMenus.h"
#include "app/shell/StartOptions.h"
#include "app/shell/ShellSession.h"
#include "app/core/Keychain.h"
#include "app/core/KorvaneEngineFacade.h"
#include "app/core/SafeOpener.h"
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
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velto5"));
  QApplication::setApplicationVersion(QStringLiteral(VELTO_VERSION));

  const velto::StartOptions options = velto::StartOptions::parse(QApplication::arguments().mid(1));
  if (!options.error.isEmpty()) {
    std::fprintf(stderr, "velto5: %s\n", qPrintable(options.error));
    return 2;
  }
  // A second start hands its command to the running instance and ends.
  const QString controlPath = velto::ControlSocket::defaultPath();
  if (const std::optional<QString> reply = velto::ControlSocket::send(controlPath, options.controlLine, 2000)) {
    const bool ok = reply->startsWith(QStringLiteral("ok"));
    std::fprintf(ok ? stdout : stderr, "velto5: %s\n", qPrintable(*reply));
    return ok ? 0 : 1;
  }

  velto::CRHandler::InitUserValues();
  if (!installQuitSignals()) {
    std::fprintf(stderr, "velto5: cannot install the quit signals: %s\n", std::strerror(errno));
    return 1;
  }

  velto::Settings settings(platform::standardPreferences());
  velto::LoginSession session(platform::standardPreferences());
  const velto::ServiceEndpointChoice endpoint = velto::chooseServiceEndpoint(options, settings);

  // The engine and the session's core, once per run.
  velto::DesktopSafeOpener opener;
  velto::ShellSession::Options shellOptions;
  shellOptions.reachabilityHost = endpoint.reachabilityHost;
  shellOptions.login.shortVersion = QStringLiteral(VELTO_VERSION);
  shellOptions.login.builtInVersion = QStringLiteral(VELTO_VERSION);
  // The security image's links name the host alone.
  shellOptions.login.serviceHost = velto::serviceHostName(endpoint.serviceHost);
  shellOptions.assistantsAtLogin = true;
  velto::ShellSession shell(settings, platform::standardPreferences(), session,
                            velto::KorvaneEngineFacade::create(velto::shellEngineIdentity()),
                            std::shared_ptr<velto::Keychain>(velto::Keychain::defaultKeyChain()), opener, shellOptions);

  velto::AppController::Dependencies dependencies = shell.dependencies();
  dependencies.confirm = [](const QString& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Velto5"), text, QMessageBox::Ok | QMessageBox::Cancel);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
  };
  dependencies.exit = [](int status) { QApplication::exit(status); };
  velto::AppController::Options controllerOptions;
  controllerOptions.serviceHost = endpoint.serviceHost;
  controllerOptions.caFile = endpoint.caFile;
  controllerOptions.reachabilityHost = endpoint.reachabilityHost;
  controllerOptions.chatCaFile = endpoint.chatCaFile;
  velto::AppController controller(std::move(dependencies), controllerOptions);

  velto::LogindSleep sleep(QDBusConnection::systemBus());
  sleep.start();
  shell.attach(controller);
  controller.launch(&sleep);
  QObject::connect(&shell, &velto::ShellSession::quitRequested, &controller, [&controller] { controller.requestQuit(); });

  // The menus and the tray icon; the windows connect their commands to the
  // controller as they come.
  velto::AppMenus::Dependencies menuDependencies;
  menuDependencies.controller = &controller;
  menuDependencies.session = &session;
  menuDependencies.settings = &settings;
  menuDependencies.opener = &opener;
  menuDependencies.logOut = [&shell] { shell.logOut(); };
  menuDependencies.changePassword = [&shell] { shell.openChangePasswordWindow(); };
  velto::AppMenus::Options menuOptions = velto::AppMenus::buildOptions(settings);
  menuOptions.about.shortVersion = QStringLiteral(VELTO_VERSION);
  menuOptions.about.buildVersion = QStringLiteral(VELTO_BUILD_VERSION);
  menuOptions.about.copyright = QStringLiteral(VELTO_COPYRIGHT);
  velto::AppMenus menus(std::move(menuDependencies), menuOptions);
  shell.attachMenus(menus);
  menus.addShortcutsTo(&shell.loginWindow());
  menus.tray().setupSystemMenu();
  shell.start();

  velto::ControlSocket control(controlPath);
  QString controlError;
  if (control.listen(&controlError)) {
    control.setLoggedIn([&session] { return session.clientStatus() == 1; });
    QObject::connect(&control, &velto::ControlSocket::commandReceived, &controller,
                     &velto::AppController::handleCommand, Qt::QueuedConnection);
  } else {
    velto::CLogger::Log(QStringLiteral("No control socket: %1").arg(controlError));
  }

  // A link or script command given to the first start is handled as if it
  // had come through the socket.
  if (options.controlLine != QStringLiteral("show")) {
    const bool link = options.controlLine.startsWith(QStringLiteral("open "));
    const velto::AppCommand command = link ? velto::parseUrlCommand(options.controlLine.mid(5))
                                           : velto::parseScriptCommand(options.controlLine.mid(7));
    QMetaObject::invokeMethod(&controller, [&controller, command] { controller.handleCommand(command); },
                              Qt::QueuedConnection);
  }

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
