#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "app/core/lifecycle/BaseConnectionController.h"
#include "app/core/bridge/EngineEventTypes.h"

namespace velto {

class Settings;

class LoginSession;
class SIPController;

// The only path by which the application starts and shuts down the engine's
// user agents: SIP slot 0 (the login's account), SIP slot 1 (the secondary
// account) and the chat agent (slot 0). It takes the client events from
// EngineEvents (already on the main thread), routes them by event number and
// slot to the controller, and answers the timer's, the quit's and the
// logout's questions. Starts and shut-downs run as commands of the request
// runner (never dropped by a logout); their answers come back to the main
// thread.
//
// Differences from the design: a SIP start the engine refuses ends in a forced
// shut-down and state 4 (the chat agent's rule), so it can be started again and
// counts as shut down; each slot keeps its own registered flag and the
// session's SIP flag follows slot 0 only; only slot 0's registration starts
// the data chain; slot 1's start and registration failures reach the login
// window by secondaryStartFinished.
//
// Main thread only; lives as long as the SIPController it is given.
class UserAgentManager : public QObject {
  Q_OBJECT

 public:
  UserAgentManager(SIPController& controller, LoginSession& session, Settings& settings,
                   QObject* parent = nullptr);
  ~UserAgentManager() override;

  SIPConnectionController* GetSipUAById(int slot);
  XMPPConnectionController* GetXmppUAById(int slot);

  // Event delivery (main thread): events 2, 3, 5, 6, 8, 9, 10 to the SIP
  // controller of the slot, 4, 7 and 11 to the chat controller; others and
  // slots without a controller are ignored. clientEventHandled follows.
  void clientEvenHandle(const ClientEvent& event);

  void StartSipUA0(bool verbose) { StartSipUA(0, verbose); }
  void StartSipUA1(bool verbose) { StartSipUA(1, verbose); }
  void StartXmppUA0(bool verbose) { StartXmppUA(0, verbose); }
  void StartSipUA(int slot, bool verbose);
  void StartXmppUA(int slot, bool verbose);
  void StartPrimaryUserAgents(bool verbose, bool reInit = false);
  void ShutdownSipUA0();
  void ShutdownSipUA1();
  void ShutdownXmppUA0();
  void ShutdownPrimaryUserAgents();
  void ShutDownAllUserAgents() { ShutdownPrimaryUserAgents(); }
  bool AreAllUserAgentsShutDown() const;
  bool ArePrimaryUserAgentsRunning() const;
  bool AreUserAgentsStarting() const;

  SIPController& sipController() { return mController; }
  LoginSession& session() { return mSession; }
  Settings& settings() { return mSettings; }

 signals:
  // SIP slot 0 finished its shut-down (event 3): the logout and quit go on.
  void sipCleanupDone();
  // SIP slot 0 registered while not quitting: the login data chain starts.
  void primarySipRegistered();
  // The file-transfer service's start after the chat agent started and
  // connected (again after each reconnection) finished; nothing in the
  // application waits for it (a failure is logged), tests do.
  void fileTransferStartFinished(bool success, const QString& failure);
  // A verbose start failed: the shell shows an alert with this title and text
  // (plain text).
  void startFailureAlert(const QString& title, const QString& message);
  // The secondary account's start finished: success, or the failure text of
  // the start or of its registration (the login window's handler).
  void secondaryStartFinished(bool success, const QString& failure);
  // After every routed client event (the main window refreshes).
  void clientEventHandled(korvane::KORV_CLIENT_EVENT_TYPE event, int slot);

 private:
  SIPController& mController;
  LoginSession& mSession;
  Settings& mSettings;
  std::unique_ptr<SIPConnectionController> mSipUA0;
  std::unique_ptr<SIPConnectionController> mSipUA1;
  std::unique_ptr<XMPPConnectionController> mXmppUA0;
};

}  // namespace velto
