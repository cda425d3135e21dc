/*
 * Turns what the account windows ask into work for the core and the engine, and the engine's
 * results into the replies those windows read. Requests on the facade are handed to the
 * controller's runner as a lambda, and their results come back through a wrapper that drops them
 * if the asking window is gone. A login takes two such requests in a row, the second for a
 * property of the session just opened. The remaining methods pass straight on to the parts given
 * at construction, which are not owned and must outlive this object.
 */
#include "app/shell/CoreLoginActions.h"

#include <QPointer>
#include <QVariantMap>

#include <memory>

#include "app/core/services/CLogger.h"
#include "app/core/bridge/EngineFacade.h"
#include "app/core/lifecycle/LoginDataRetrieval.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "app/core/bridge/ValueVariant.h"
#include "app/desktop/Autostart.h"

namespace velto {

namespace {

// The provisioning reply's keys as texts; a failure without a reply carries
// the engine's text.
ProvisioningReply toReply(const RequestResult& result) {
  // A response that is absent or not a dictionary leaves the reply empty, and values that have no
  // text form, such as a nested dictionary, become empty texts.
  ProvisioningReply reply;
  if (result.response && result.response->isDict()) {
    const QVariantMap map = toVariant(*result.response).toMap();
    for (auto it = map.begin(); it != map.end(); ++it) reply.insert(it.key(), it.value().toString());
  }
  // A refusal that brings its own Failure text is kept as it came. Otherwise one is made up in the
  // same form: a failed request with no response and the error "timeout" gives Success "0" and
  // Failure "timeout", so the windows read both cases alike.
  if (!result.success && reply.value(QStringLiteral("Failure")).isEmpty()) {
    reply.insert(QStringLiteral("Success"), QStringLiteral("0"));
    reply.insert(QStringLiteral("Failure"), result.error);
  }
  return reply;
}

// Delivers to `receiver` unless it was deleted; a null receiver always gets it.
template <typename Done>
auto guarded(QObject* receiver, Done done) {
  // A null QPointer alone can't tell a receiver that was deleted from one that was never given, so
  // whether there was one is noted at the start.
  return [held = QPointer<QObject>(receiver), hadReceiver = receiver != nullptr, done = std::move(done)](
             const RequestResult& result) {
    if (hadReceiver && !held) return;
    done(result);
  };
}

}  // namespace

// The parts are moved into the member first, so the connections must use mParts and not the
// emptied parameter. The controller and the user agents are used at once and must not be null.
CoreLoginActions::CoreLoginActions(Parts parts, QObject* parent) : LoginActions(parent), mParts(std::move(parts)) {
  connect(&mParts.controller->events(), &EngineEvents::clientEvent, this,
          [this](const ClientEvent& e) { emit clientEvent(e.event, e.userAgentId); });
  connect(mParts.userAgents, &UserAgentManager::secondaryStartFinished, this, &LoginActions::secondaryStartFinished);
}

// A failed login calls done with the reply and no property. After a successful one, done waits for
// the property request, and if just that fails, the login still counts and the property is left
// out.
void CoreLoginActions::logIn(const QString& user, const QString& password, QObject* receiver, LoginDone done) {
  mParts.controller->beginLogin();
  // The runner delivers to this object; the window's own lifetime is checked
  // when the answer comes.
  mParts.controller->login(
      user, password, korvane::Value(), this,
      guarded(receiver, [this, receiver, done = std::move(done)](const RequestResult& r) {
        const ProvisioningReply reply = toReply(r);
        // The verdict is read from the reply's texts and not from r.success, so what the service
        // answered decides.
        if (!replySucceeded(reply)) {
          done(reply, std::nullopt);
          return;
        }
        // Of the same session: a cancelled login drops it with the login.
        auto value = std::make_shared<QString>();
        // The work writes the string and the answer reads it, and the shared pointer keeps it
        // alive for both. The raw receiver can be wrapped again because the outer guard has just
        // found it alive.
        mParts.controller->runner().runSession(
            RequestRunner::Lane::Pool, this,
            [value](EngineFacade& facade) {
              return RequestResult::from(
                  facade.getPropertyValue(QStringLiteral("fetch::ui::element::enableProfileEdit"), *value));
            },
            guarded(receiver, [reply, value, done](const RequestResult& property) {
              done(reply, property.success ? std::optional<QString>(*value) : std::nullopt);
            }));
      }));
}

// Unlike endSession, this goes to the controller, on which logIn called beginLogin, and not to the
// core.
void CoreLoginActions::cancelLogin() { mParts.controller->endSession(); }

// The work may run after the caller has returned, so it must hold copies of what it needs, as
// createAccount does with its request.
void CoreLoginActions::runReplyCommand(std::function<EngineReply(EngineFacade&, korvane::Value*)> work,
                                       QObject* receiver, ReplyDone done) {
  mParts.controller->runner().runCommand(
      RequestRunner::Lane::Pool, this,
      [work = std::move(work)](EngineFacade& facade) {
        korvane::Value response;
        const EngineReply reply = work(facade, &response);
        RequestResult result;
        result.success = reply.success;
        result.error = reply.error;
        // A null response is left out of the result, so that toReply fills in the engine's error
        // text when the request failed.
        if (!response.isNull()) result.response = std::move(response);
        return result;
      },
      guarded(receiver, [done = std::move(done)](const RequestResult& r) { done(toReply(r)); }));
}

void CoreLoginActions::checkVersion(const QString& version, QObject* receiver, VersionDone done) {
  // Filled by the work and read by the answer afterwards; both lambdas share it, as neither may
  // rely on the other's lifetime.
  auto answer = std::make_shared<EngineUpdateAdvisory>();
  mParts.controller->runner().runCommand(
      RequestRunner::Lane::Pool, this,
      [version, answer](EngineFacade& facade) { return RequestResult::from(facade.getUpdateAdvisory(version, *answer)); },
      guarded(receiver, [answer, done = std::move(done)](const RequestResult& r) {
        // The advisory is handed over after a failure as well, so the receiver must look at the
        // success flag first.
        VersionAdvisory advisory;
        advisory.advisory = answer->code;
        advisory.version = answer->availableVersion;
        advisory.url = answer->downloadUrl;
        advisory.releaseNotesURL = answer->releaseNotesUrl;
        done(r.success, advisory, r.error);
      }));
}

void CoreLoginActions::createAccount(const AccountRequest& request, QObject* receiver, ReplyDone done) {
  runReplyCommand(
      [request](EngineFacade& facade, korvane::Value* response) {
        return facade.accountCreate(request.sessionID, request.securityCode, request.name, request.password,
                                    request.email, true, response);
      },
      receiver, std::move(done));
}

void CoreLoginActions::fetchSecurityImageInfo(QObject* receiver, ReplyDone done) {
  runReplyCommand([](EngineFacade& facade, korvane::Value* response) { return facade.getSecurityImageUrl(response); },
                  receiver, std::move(done));
}

void CoreLoginActions::changePassword(const QString& newPassword, QObject* receiver, ChangeDone done) {
  // A command: its answer comes also after a logout.
  mParts.requests->changePassword(newPassword, this,
                                  [held = QPointer<QObject>(receiver), hadReceiver = receiver != nullptr,
                                   done = std::move(done)](bool success, const QString& error) {
                                    if (hadReceiver && !held) return;
                                    done(success, error);
                                  });
}

void CoreLoginActions::refreshWebLinks() { mParts.retrieval->downloadWebLinks(0); }

void CoreLoginActions::beginSession() { mParts.core->beginSession(); }

void CoreLoginActions::endSession() {
  // Outside a session this does nothing, so a second call does no harm.
  if (mParts.core->inSession()) mParts.core->endSession();
}

void CoreLoginActions::logOutForNewLogin() {
  if (mParts.logOutForNewLogin) mParts.logOutForNewLogin();
}

void CoreLoginActions::startSecondaryUserAgent() { mParts.userAgents->StartSipUA1(true); }
void CoreLoginActions::shutdownSecondaryUserAgent() { mParts.userAgents->ShutdownSipUA1(); }
void CoreLoginActions::shutdownPrimaryUserAgents() { mParts.userAgents->ShutdownPrimaryUserAgents(); }

bool CoreLoginActions::isInternetReachable() const {
  // Without a check to ask, the network counts as reachable, so a login is not held back.
  return !mParts.internetReachable || mParts.internetReachable();
}

bool CoreLoginActions::autoLaunch() const { return mParts.autostart && mParts.autostart->autoLaunch(); }

void CoreLoginActions::setAutoLaunch(bool on) {
  // Where there is no autostart the wish is dropped, and autoLaunch keeps answering false. A
  // failure goes to the log alone, so a caller who needs the outcome must ask autoLaunch
  // afterwards.
  if (!mParts.autostart) return;
  QString error;
  if (!mParts.autostart->setAutoLaunch(on, &error)) CLogger::Log(QStringLiteral("Start at login: %1").arg(error));
}

}  // namespace velto
