#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "app/shell/AppController.h"
#include "app/shell/AppMenus.h"
#include "app/shell/ShellSession.h"

namespace velto {

class CommandRouting;
class ControlSocket;
class DamagedFilesNotice;
class EngineFacade;
class Keychain;
class LoginSession;
class LogindSleep;
class SafeOpener;
class Settings;

// The program as it ships, built once: the session's shell over the engine,
// the application controller, the menus with the tray, the control socket
// for a second start, sleep and wake. bin/velto5's main() and the test of
// the composed program build this same object; only the engine, the stores
// and the places differ. Main thread.
class VeltoProgram : public QObject {
  Q_OBJECT

 public:
  struct Options {
    ShellSession::Options shell;
    AppController::Options controller;
    AppMenus::Options menus;
    // The control socket's path; empty: none is opened.
    QString controlPath;
    // Follow logind's sleep and wake on the system bus.
    bool watchSleep = true;
    // Asks the user before a command from outside acts (a modal question
    // by default); the text is plain.
    std::function<bool(const QString& text)> confirm;
    SystemTray::TrayAvailable trayAvailable;
  };

  VeltoProgram(Settings& settings, LoginSession& session,
               std::unique_ptr<EngineFacade> facade, std::shared_ptr<Keychain> keychain, SafeOpener& opener,
               Options options, QObject* parent = nullptr);
  ~VeltoProgram() override;

  // Launches the controller, shows the login window and opens the control
  // socket; `firstCommand` ("show", "open <link>", "script <command>") is
  // then handled as if a second start had sent it.
  void start(const QString& firstCommand = QStringLiteral("show"));

  ShellSession& shell() { return *mShell; }
  AppController& controller() { return *mController; }
  AppMenus& menus() { return *mMenus; }
  LoginSession& session() { return mSession; }
  Settings& settings() { return mSettings; }
  DamagedFilesNotice& damagedFiles() { return *mDamagedFiles; }
  // Null when it could not listen (or none was asked for).
  ControlSocket* controlSocket() const { return mControl.get(); }

 signals:
  // The quit sequence ended: the event loop ends with this status.
  void finished(int status);

 private:
  Settings& mSettings;
  LoginSession& mSession;
  Options mOptions;
  std::unique_ptr<ShellSession> mShell;
  std::unique_ptr<AppController> mController;
  std::unique_ptr<LogindSleep> mSleep;
  std::unique_ptr<AppMenus> mMenus;
  std::unique_ptr<CommandRouting> mRouting;
  std::unique_ptr<ControlSocket> mControl;
  std::unique_ptr<DamagedFilesNotice> mDamagedFiles;
};

}  // namespace velto
