#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/bridge/EngineEvents.h"
#include "app/core/bridge/EngineFacade.h"
#include "app/core/bridge/RequestRunner.h"
#include "base/Clock.h"

namespace velto {

// The application's one bridge to the engine. It owns the facade (through
// EngineFacade) for the whole run, the RequestRunner that makes every
// blocking engine call off the main thread, and EngineEvents, through which
// the engine's notifications arrive as signals on the main thread.
//
// Sessions are told apart by the runner's epoch: beginLogin() and
// endSession() each start a new one, so a result of an earlier login (even of
// the same user) or of a session that ended is dropped. Call requests carry
// the call's token and are dropped once the call is closed; otherwise command
// results reach their sender also after a logout. Senders are held by QPointer.
//
// Threads: main thread only. Cleanup() (at quit) stops the events, drains the
// runner, and only then lets the facade go.
class SIPController : public QObject {
  Q_OBJECT

 public:
  using Completion = RequestRunner::Completion;
  using CallToken = RequestRunner::CallToken;
  static constexpr CallToken kNoCall = 0;

  SIPController(std::unique_ptr<EngineFacade> facade, const base::Clock& clock,
                RequestRunner::Options options = RequestRunner::Options(), QObject* parent = nullptr);
  ~SIPController() override;

  // The facade, for quick calls on the main thread; null after Cleanup().
  EngineFacade* korvane() { return mFacade.get(); }
  RequestRunner& runner() { return *mRunner; }
  EngineEvents& events() { return *mEvents; }

  // --- sessions ---

  // A login begins a new epoch; the login request itself belongs to it.
  RequestRunner::Epoch beginLogin() { return mRunner->advanceEpoch(); }
  // Logout: every result still on its way for the session is dropped.
  void endSession() { mRunner->advanceEpoch(); }

  // Logs in through the runner; the result's `response` holds the
  // provisioning reply (also for a refused login).
  bool login(const QString& user, const QString& password, const korvane::Value& auxiliaryData, QObject* receiver,
             Completion done);
  // A download of the session (dropped when the session changes first).
  bool download(RequestRunner::Lane lane, QObject* receiver, std::function<WebReply(EngineFacade&)> operation,
                Completion done);

  // --- calls (a call token from runner().openCall(), or kNoCall) ---

  // A null subject goes as "".
  bool makeCall(const QString& destination, const std::optional<QString>& subject, bool directToVoicemail,
                unsigned userAgentId, CallToken call, QObject* sender, Completion done);
  // An empty call id lets the engine act on the call it has in focus.
  bool answerCall(const QString& callId, unsigned userAgentId, CallToken call, QObject* sender, Completion done);
  bool rejectCall(const QString& callId, unsigned userAgentId, CallToken call, QObject* sender, Completion done);
  bool terminateCall(const QString& callId, unsigned userAgentId, CallToken call, QObject* sender,
                     Completion done);

  // --- dial strings ---

  // Unchanged when it begins with "sip:" (any case); else only ASCII letters,
  // digits, "*", "#", "_" and "+" stay. A null text gives a null text.
  static QString cleanupDialNumber(const QString& number);
  // Digits, and "+" only before anything else was kept.
  static QString cleanupNumericString(const QString& text);

  // Stops the events, drains the runner for at most `deadline` and lets the
  // facade go. False when a worker was still in the engine at the deadline:
  // that worker then frees the facade when it returns, so the caller should
  // end the process without running static destructors.
  bool Cleanup(std::chrono::milliseconds deadline);

 private:
  bool callRequest(CallToken call, QObject* sender, RequestRunner::Work work, Completion done);

  std::shared_ptr<EngineFacade> mFacade;
  std::unique_ptr<RequestRunner> mRunner;
  std::unique_ptr<EngineEvents> mEvents;
  bool mCleanedUp = false;
};

}  // namespace velto
