#include "app/shell/VeltoProgram.h"

#include <QApplication>
#include <QDBusConnection>
#include <QMessageBox>

#include "app/core/services/CLogger.h"
#include "app/core/bridge/EngineFacade.h"
#include "app/core/services/Keychain.h"
#include "app/core/session/LoginSession.h"
#include "app/shell/DamagedFilesNotice.h"
#include "app/desktop/ControlSocket.h"
#include "app/desktop/LogindSleep.h"
#include "app/core/services/Settings.h"
#include "app/shell/CommandRouting.h"

namespace velto {

namespace {

bool askInDialog(const QString& text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Velto5"), text, QMessageBox::Ok | QMessageBox::Cancel);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Cancel);
  return box.exec() == QMessageBox::Ok;
}

}  // namespace

VeltoProgram::VeltoProgram(Settings& settings, LoginSession& session,
                           std::unique_ptr<EngineFacade> facade, std::shared_ptr<Keychain> keychain,
                           SafeOpener& opener, Options options, QObject* parent)
    : QObject(parent), mSettings(settings), mSession(session), mOptions(std::move(options)) {
  // First: the settings may already have been found damaged, the passwords soon will be.
  mDamagedFiles = std::make_unique<DamagedFilesNotice>();
  mShell = std::make_unique<ShellSession>(settings, session, std::move(facade), std::move(keychain),
                                          opener, mOptions.shell);
  AppController::Dependencies dependencies = mShell->dependencies();
  dependencies.confirm = mOptions.confirm ? mOptions.confirm : askInDialog;
  dependencies.exit = [this](int status) { emit finished(status); };
  mController = std::make_unique<AppController>(std::move(dependencies), mOptions.controller);
  mShell->attach(*mController);
  connect(mShell.get(), &ShellSession::quitRequested, mController.get(), [this] { mController->requestQuit(); });
  mRouting = std::make_unique<CommandRouting>(*mShell, session, *mController);

  // The menus and the tray icon; the windows connect their commands to the
  // controller as they come.
  AppMenus::Dependencies menus;
  menus.controller = mController.get();
  menus.session = &session;
  menus.settings = &settings;
  menus.opener = &opener;
  // As the main window's Log Out: its sheet asks first.
  menus.logOut = [this] {
    if (MainWindowController* window = mShell->mainWindow()) {
      window->showWindow();
      window->logout();
    }
  };
  menus.changePassword = [this] { mShell->openChangePasswordWindow(); };
  menus.trayAvailable = mOptions.trayAvailable;
  mMenus = std::make_unique<AppMenus>(std::move(menus), mOptions.menus);
  mShell->attachMenus(*mMenus);
  mMenus->adoptWindows();
  // Only the quit sequence ends the run: a closed main window may leave the
  // session in the tray, and a last window closing must not skip the
  // agents' shut-down.
  QApplication::setQuitOnLastWindowClosed(false);
}

VeltoProgram::~VeltoProgram() {
  // The socket and the menus go before the session they reach.
  mControl.reset();
  mRouting.reset();
  mMenus.reset();
}

void VeltoProgram::start(const QString& firstCommand) {
  if (mOptions.watchSleep) {
    mSleep = std::make_unique<LogindSleep>(QDBusConnection::systemBus());
    mSleep->start();
  }
  mController->launch(mSleep.get());
  mMenus->tray().setupSystemMenu();
  mShell->start();

  if (!mOptions.controlPath.isEmpty()) {
    auto control = std::make_unique<ControlSocket>(mOptions.controlPath);
    QString error;
    if (control->listen(&error)) {
      mRouting->attach(*control);
      mControl = std::move(control);
    } else {
      CLogger::Log(QStringLiteral("No control socket: %1").arg(error));
    }
  }

  // A link or script command given to the first start is handled as if it
  // had come through the socket.
  if (firstCommand != QStringLiteral("show")) mRouting->handleStartCommand(firstCommand);
}

}  // namespace velto
