/*
 * Stands in for the login service in tests. Requests that expect a reply are stored with their
 * callbacks, and a test later runs the newest callback through an answer method, inside that call
 * and without the event loop. A version check is the exception: it replies at once while a preset
 * answer is there. Requests without a reply only raise a counter or set a flag. The answer methods
 * take the last stored element unchecked, so a test must first make sure that the request has come
 * in.
 */
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <functional>
#include <optional>
#include <vector>

#include "app/account/LoginActions.h"
#include "tests/app/core/EventLoopWait.h"

namespace velto::test {

// LoginActions for window tests: every request recorded and held until the
// test answers it.
class FakeLoginActions : public LoginActions {
 public:
  // A null QPointer alone can't tell a request made without a receiver from one whose receiver has
  // since been destroyed, so hasReceiver keeps what was passed at the time of the call.
  struct Pending {
    QPointer<QObject> receiver;
    bool hasReceiver = false;
    ReplyDone done;
  };
  struct Login {
    QString user;
    QString password;
    QPointer<QObject> receiver;
    bool hasReceiver = false;
    LoginDone done;
  };
  struct Change {
    QString password;
    QPointer<QObject> receiver;
    bool hasReceiver = false;
    ChangeDone done;
  };

  void logIn(const QString& user, const QString& password, QObject* receiver, LoginDone done) override {
    logins.push_back({user, password, receiver, receiver != nullptr, std::move(done)});
  }
  void cancelLogin() override { ++cancels; }
  void createAccount(const AccountRequest& request, QObject* receiver, ReplyDone done) override {
    // Both vectors grow in the same call, so creations[i] is the request that createReplies[i]
    // answers.
    creations.push_back(request);
    createReplies.push_back({receiver, receiver != nullptr, std::move(done)});
  }
  void fetchSecurityImageInfo(QObject* receiver, ReplyDone done) override {
    imageReplies.push_back({receiver, receiver != nullptr, std::move(done)});
  }
  void changePassword(const QString& newPassword, QObject* receiver, ChangeDone done) override {
    changes.push_back({newPassword, receiver, receiver != nullptr, std::move(done)});
  }
  void refreshWebLinks() override { ++webLinkRefreshes; }
  // Answered inside the call with `versionAnswer` (no advisory by default),
  // so a login goes straight on; held for the test without one.
  void checkVersion(const QString& version, QObject* receiver, VersionDone done) override {
    // Recorded ahead of the early return, so versionChecks counts the checks answered at once as
    // well, while versionReplies holds just those left for the test.
    versionChecks.push_back(version);
    if (versionAnswer) {
      done(true, *versionAnswer, QString());
      return;
    }
    versionReplies.push_back({receiver, receiver != nullptr, std::move(done)});
  }
  struct PendingVersion {
    QPointer<QObject> receiver;
    bool hasReceiver = false;
    VersionDone done;
  };
  // The entry stays in the vector after the answer, so the number of held checks keeps counting up
  // and back() stays the newest one.
  void answerVersion(bool answered, const VersionAdvisory& advisory, const QString& error = {}) {
    PendingVersion& pending = versionReplies.back();
    // A receiver that died before the answer gets no callback, as its lambda may point into the
    // destroyed object. A request made without a receiver is still answered.
    if (pending.hasReceiver && !pending.receiver) return;
    pending.done(answered, advisory, error);
  }
  void beginSession() override { ++sessionsBegun; }
  void endSession() override { ++sessionsEnded; }
  void logOutForNewLogin() override { ++logouts; }
  void startSecondaryUserAgent() override { ++secondaryStarts; }
  void shutdownSecondaryUserAgent() override { ++secondaryShutdowns; }
  void shutdownPrimaryUserAgents() override { ++primaryShutdowns; }
  bool isInternetReachable() const override { return reachable; }
  bool autoLaunch() const override { return autoLaunchOn; }
  void setAutoLaunch(bool on) override { autoLaunchOn = on; }

  static void answer(Pending& pending, const ProvisioningReply& reply) {
    if (pending.hasReceiver && !pending.receiver) return;
    pending.done(reply);
  }
  // A successful login comes with `profileEdit`, the property read after it.
  void answerLogin(const ProvisioningReply& reply) {
    Login& login = logins.back();
    if (login.hasReceiver && !login.receiver) return;
    // A refused reply passes nullopt even when the test has set profileEdit.
    login.done(reply, replySucceeded(reply) ? profileEdit : std::nullopt);
  }
  void answerCreate(const ProvisioningReply& reply) { answer(createReplies.back(), reply); }
  void answerImage(const ProvisioningReply& reply) { answer(imageReplies.back(), reply); }
  void answerChange(bool success, const QString& error) {
    Change& c = changes.back();
    if (c.hasReceiver && !c.receiver) return;
    c.done(success, error);
  }

  std::vector<Login> logins;
  std::vector<AccountRequest> creations;
  std::vector<Pending> createReplies;
  std::vector<Pending> imageReplies;
  std::vector<Change> changes;
  std::vector<QString> versionChecks;
  std::vector<PendingVersion> versionReplies;
  // Call reset() on it to have version checks held until answerVersion().
  std::optional<VersionAdvisory> versionAnswer = VersionAdvisory{};
  std::optional<QString> profileEdit;
  int cancels = 0, webLinkRefreshes = 0, sessionsBegun = 0, sessionsEnded = 0, logouts = 0;
  int secondaryStarts = 0, secondaryShutdowns = 0, primaryShutdowns = 0;
  bool reachable = true;
  bool autoLaunchOn = false;
};

}  // namespace velto::test
