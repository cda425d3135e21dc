#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "app/account/VersionCheck.h"
#include "engine/core/KorvaneEventTypes.h"

namespace velto {

// A provisioning reply as key and value texts (login, account creation,
// security image). It counts as a success only when "Success" is exactly "1".
using ProvisioningReply = QHash<QString, QString>;
inline bool replySucceeded(const ProvisioningReply& reply) { return reply.value(QStringLiteral("Success")) == "1"; }

// What the account-creation panel sends.
struct AccountRequest {
  QString name;
  QString password;
  QString email;
  QString securityCode;
  QString sessionID;
};

// What the account windows need of the application core: the login and
// account requests, the user agents and the session. The shell connects it
// to the user-agent manager and the session; tests use a fake.
//
// Threads: main thread only. Every request answers exactly once, later (never
// inside the call), on the main thread, unless its receiver was deleted
// first (a null receiver always gets its answer). A request that fails
// without a reply answers {"Success": "0", "Failure": <the engine's text>}.
class LoginActions : public QObject {
  Q_OBJECT

 public:
  using ReplyDone = std::function<void(const ProvisioningReply& reply)>;
  // A login's reply with, after a successful one, the engine's
  // "fetch::ui::element::enableProfileEdit" (nothing when the engine reports
  // it missing), read right after the login.
  using LoginDone = std::function<void(const ProvisioningReply& reply, const std::optional<QString>& profileEdit)>;
  using ChangeDone = std::function<void(bool success, const QString& error)>;
  // `answered` false: the service gave no advisory (`error` says why).
  using VersionDone = std::function<void(bool answered, const VersionAdvisory& advisory, const QString& error)>;

  using QObject::QObject;
  ~LoginActions() override = default;

  // The login request (a new session epoch); cancelLogin() drops its answer.
  virtual void logIn(const QString& user, const QString& password, QObject* receiver, LoginDone done) = 0;
  virtual void cancelLogin() = 0;
  virtual void createAccount(const AccountRequest& request, QObject* receiver, ReplyDone done) = 0;
  // The security image's address ("registry:string:SecurityJPGURL") and the
  // identifier to send back ("memory:string:SessionId").
  virtual void fetchSecurityImageInfo(QObject* receiver, ReplyDone done) = 0;
  // Not tied to the session: the answer comes also after a logout, since the
  // server's password changed either way.
  virtual void changePassword(const QString& newPassword, QObject* receiver, ChangeDone done) = 0;
  // Fetches the account's web links again under the renewed login token.
  virtual void refreshWebLinks() = 0;
  // The service's update advisory for this build's version, asked before a
  // login.
  virtual void checkVersion(const QString& version, QObject* receiver, VersionDone done) = 0;

  // Session begin after a successful login, and the end of the logged-in
  // session before another login (the agents report their cleanup as client
  // events 3 and 11).
  virtual void beginSession() = 0;
  virtual void endSession() = 0;
  // Login as another user: the main window logs the current user out.
  virtual void logOutForNewLogin() = 0;

  // The secondary account is user agent 1; its start ends with
  // secondaryStartFinished, its registration with client event 5.
  virtual void startSecondaryUserAgent() = 0;
  virtual void shutdownSecondaryUserAgent() = 0;
  virtual void shutdownPrimaryUserAgents() = 0;

  virtual bool isInternetReachable() const = 0;
  // Start at login (the XDG autostart entry).
  virtual bool autoLaunch() const = 0;
  virtual void setAutoLaunch(bool on) = 0;

 signals:
  // The engine's client events (userAgentId -1 when the event carried none).
  void clientEvent(korvane::KORV_CLIENT_EVENT_TYPE event, int userAgentId);
  void secondaryStartFinished(bool success, const QString& failure);
};

}  // namespace velto
