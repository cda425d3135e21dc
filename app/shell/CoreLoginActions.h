#pragma once

#include <functional>

#include "app/account/LoginActions.h"
#include "app/core/bridge/EngineFacade.h"
#include "engine/facade/Value.h"

namespace velto {

class Autostart;
class LoginDataRetrieval;
class LoginSession;
class SIPController;
class SessionRequests;
class UserAgentManager;
class VeltoCore;

// The account windows' LoginActions over the application core: the login
// and the profile-editing property after it through the SIPController's
// runner (a new session epoch), account
// creation and the security image as runner commands on the facade,
// the password change through SessionRequests, the session frame through
// VeltoCore and the agents through the UserAgentManager. Main thread.
class CoreLoginActions : public LoginActions {
  Q_OBJECT

 public:
  struct Parts {
    SIPController* controller = nullptr;
    LoginSession* session = nullptr;
    UserAgentManager* userAgents = nullptr;
    LoginDataRetrieval* retrieval = nullptr;
    SessionRequests* requests = nullptr;
    VeltoCore* core = nullptr;
    Autostart* autostart = nullptr;
    std::function<bool()> internetReachable;
    // The main window's logout before a login as another user.
    std::function<void()> logOutForNewLogin;
  };

  explicit CoreLoginActions(Parts parts, QObject* parent = nullptr);

  void logIn(const QString& user, const QString& password, QObject* receiver, LoginDone done) override;
  void cancelLogin() override;
  void createAccount(const AccountRequest& request, QObject* receiver, ReplyDone done) override;
  void fetchSecurityImageInfo(QObject* receiver, ReplyDone done) override;
  void changePassword(const QString& newPassword, QObject* receiver, ChangeDone done) override;
  void refreshWebLinks() override;
  void checkVersion(const QString& version, QObject* receiver, VersionDone done) override;
  void beginSession() override;
  void endSession() override;
  void logOutForNewLogin() override;
  void startSecondaryUserAgent() override;
  void shutdownSecondaryUserAgent() override;
  void shutdownPrimaryUserAgents() override;
  bool isInternetReachable() const override;
  bool autoLaunch() const override;
  void setAutoLaunch(bool on) override;

 private:
  // Runs a provisioning request on the facade as a runner command and hands
  // its reply to the receiver.
  void runReplyCommand(std::function<EngineReply(EngineFacade&, korvane::Value*)> work,
                       QObject* receiver, ReplyDone done);

  Parts mParts;
};

}  // namespace velto
