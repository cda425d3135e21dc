/*
 * Turns logins, downloads and call operations into jobs for one RequestRunner, so blocking engine
 * work leaves the main thread. Each operation packs its arguments into a closure; the runner calls
 * it with the facade on a worker and later hands the result to the completion. Logins and
 * downloads are tied to the session, call operations to a call token or to nothing. The
 * dial-string helpers are static and touch no engine state.
 */
#include "app/core/bridge/SIPController.h"

#include <utility>

namespace velto {

// The facade arrives with a single owner and becomes shared here, because the runner's workers
// hold it too.
SIPController::SIPController(std::unique_ptr<EngineFacade> facade, const base::Clock& clock,
                             RequestRunner::Options options, QObject* parent)
    : QObject(parent), mFacade(std::move(facade)) {
  mRunner = std::make_unique<RequestRunner>(mFacade, clock, options);
  mEvents = std::make_unique<EngineEvents>(mFacade->notificationCenter(), mFacade->notificationSender());
}

SIPController::~SIPController() { Cleanup(std::chrono::milliseconds(0)); }

bool SIPController::login(const QString& user, const QString& password, const korvane::Value& auxiliaryData,
                          QObject* receiver, Completion done) {
  // The closure copies its arguments, since it runs on a worker when the caller's references may
  // be gone. The job takes the epoch of this moment, so beginLogin() must come first; called
  // afterwards, it would drop this login's own result.
  return mRunner->runSession(
      RequestRunner::Lane::Pool, receiver,
      [user, password, auxiliaryData](EngineFacade& facade) {
        korvane::Value response;
        RequestResult result = RequestResult::from(facade.userLogin(user, password, auxiliaryData, &response));
        // Success stays the login's own verdict, unlike a download, where having a reply is the
        // success.
        if (!response.isNull()) result.response = std::move(response);
        return result;
      },
      std::move(done));
}

bool SIPController::download(RequestRunner::Lane lane, QObject* receiver,
                             std::function<WebReply(EngineFacade&)> operation, Completion done) {
  return mRunner->runSession(
      lane, receiver,
      [operation = std::move(operation)](EngineFacade& facade) { return RequestResult::from(operation(facade)); },
      std::move(done));
}

bool SIPController::callRequest(CallToken call, QObject* sender, RequestRunner::Work work, Completion done) {
  // Without a token the request is a command, whose result survives a logout; with one, closing
  // the call drops it. Both need a living sender for delivery.
  if (call == kNoCall) {
    return mRunner->runCommand(RequestRunner::Lane::Pool, sender, std::move(work), std::move(done));
  }
  return mRunner->runCall(call, sender, std::move(work), std::move(done));
}

bool SIPController::makeCall(const QString& destination, const std::optional<QString>& subject,
                             bool directToVoicemail, unsigned userAgentId, CallToken call, QObject* sender,
                             Completion done) {
  const QString subjectText = subject.value_or(QString());
  return callRequest(
      call, sender,
      [destination, subjectText, directToVoicemail, userAgentId](EngineCalls& calls) {
        return RequestResult::from(calls.makeCall(destination, subjectText, directToVoicemail, userAgentId));
      },
      std::move(done));
}

bool SIPController::answerCall(const QString& callId, unsigned userAgentId, CallToken call, QObject* sender,
                               Completion done) {
  return callRequest(
      call, sender,
      [callId, userAgentId](EngineCalls& calls) { return RequestResult::from(calls.answerCall(callId, userAgentId)); },
      std::move(done));
}

bool SIPController::rejectCall(const QString& callId, unsigned userAgentId, CallToken call, QObject* sender,
                               Completion done) {
  return callRequest(
      call, sender,
      [callId, userAgentId](EngineCalls& calls) { return RequestResult::from(calls.rejectCall(callId, userAgentId)); },
      std::move(done));
}

bool SIPController::terminateCall(const QString& callId, unsigned userAgentId, CallToken call, QObject* sender,
                                  Completion done) {
  return callRequest(
      call, sender,
      [callId, userAgentId](EngineCalls& calls) {
        return RequestResult::from(calls.terminateCall(callId, userAgentId));
      },
      std::move(done));
}

QString SIPController::cleanupDialNumber(const QString& number) {
  if (number.isNull()) return QString();
  // A SIP address must pass whole, since the filter below would strip its ":", "@" and ".". Other
  // texts are filtered: "+49 (30) 12-3" becomes "+4930123".
  if (number.size() >= 4 && number.left(4).compare(QLatin1String("sip:"), Qt::CaseInsensitive) == 0) return number;
  QString out;
  for (QChar c : number) {
    const char16_t u = c.unicode();
    const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '*' ||
                      u == '#' || u == '_' || u == '+';
    if (keep) out += c;
  }
  return out;
}

QString SIPController::cleanupNumericString(const QString& text) {
  QString out = QLatin1String("");
  for (QChar c : text) {
    const char16_t u = c.unicode();
    // The "+" test looks at what was kept, not at the position: "(+49) 30" gives "+4930", but
    // "00+49" gives "0049".
    if (u >= '0' && u <= '9') {
      out += c;
    } else if (u == '+' && out.isEmpty()) {
      out += c;
    }
  }
  return out;
}

bool SIPController::Cleanup(std::chrono::milliseconds deadline) {
  // Later calls, the destructor's among them, return true at once, so only the first result tells
  // whether the workers finished in time.
  if (mCleanedUp) return true;
  mCleanedUp = true;
  // No engine thread may reach the events once the facade may go.
  mEvents->stop();
  const bool drained = mRunner->shutdown(deadline);
  mFacade.reset();
  return drained;
}

}  // namespace velto
