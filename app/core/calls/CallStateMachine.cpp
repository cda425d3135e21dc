/*
 * Keeps the record of the one current call, mCall, and moves it from placed or ringing through
 * connected and back to empty. Requests from the user interface and events from the engine both
 * act on that record; work for the engine goes to the runner under the call's token, and its
 * answers come back to update the record, the windows and the changed signal. While a read for the
 * call is running, events queue in mWaiting so that they act in order. An ended call, a failed
 * placement and a closed session all meet in finishCall, which gives back what the call held.
 */
#include "app/core/calls/CallStateMachine.h"

#include <algorithm>

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include "app/core/services/CLogger.h"
#include "app/core/calls/CallFailureReason.h"
#include "app/core/services/CallRatesCache.h"
#include "app/core/calls/CallRecordingFile.h"
#include "app/core/session/Notifier.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/session/SessionState.h"
#include "app/core/services/SettingKeys.h"

namespace velto {

using namespace korvane;

namespace {

// Enough for a burst of short calls whose late events are still on their way.
constexpr std::size_t kFinishedCallsKept = 16;
const QString kAnyCall = QStringLiteral("*");

// Folds an empty text into "no text", so callers have one case to test.
std::optional<QString> nonEmpty(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

CallStateMachine::CallStateMachine(Parts parts, QObject* parent) : QObject(parent), mParts(std::move(parts)) {}

// Gives back only the idle hold; endSession is what takes a running call through the whole of
// finishCall.
CallStateMachine::~CallStateMachine() {
  if (mInhibiting && mParts.inhibitor) mParts.inhibitor->release();
}

// Picks account 1 for a SIP address on the secondary account's server and leaves the asked account
// alone otherwise, even when it is negative. With "server" as that server, "sip:x@SERVER:5060"
// leaves "SERVER:5060" after the "@", is cut at ":" to "SERVER", and matches without regard to
// case.
int CallStateMachine::accountForNumber(const QString& number, int asked,
                                       const std::optional<SecondaryAccount>& secondary) {
  if (!secondary || secondary->userName.isEmpty() || secondary->server.isEmpty()) return asked;
  if (number.size() < 4 || number.left(4).compare(QLatin1String("sip:"), Qt::CaseInsensitive) != 0) return asked;
  // The host of the address, not any "@server" inside it: "sip:x@other;server" is no call to the server.
  const int at = number.lastIndexOf(QLatin1Char('@'));
  if (at < 0) return asked;
  QString host = number.mid(at + 1);
  const int end = host.indexOf(QRegularExpression(QStringLiteral("[;:?>]")));
  if (end >= 0) host.truncate(end);
  return host.compare(secondary->server, Qt::CaseInsensitive) == 0 ? 1 : asked;
}

// Trimmed again after the expansion, so one that yields only blanks ends up empty and is refused
// by place().
QString CallStateMachine::dialString(const QString& number) const {
  const QString trimmed = number.trimmed();
  if (!mParts.preferences) return trimmed;
  return expandDialString(trimmed, mParts.preferences->dialShortcuts()).trimmed();
}

CallStateMachine::PlaceResult CallStateMachine::placeCall(const QString& number, const std::optional<QString>& subject,
                                                          bool directToVoicemail, int userAgentId, bool isVideoCall) {
  return place(dialString(number), subject, directToVoicemail, userAgentId, isVideoCall);
}

// Goes straight to place() because the kept number was already expanded by placeCall; dialString
// would expand it a second time. A negative account leaves the pending call for another try, but
// once an account is given the pending call is used up, even if place() refuses it.
CallStateMachine::PlaceResult CallStateMachine::placePendingCall(int userAgentId) {
  if (!mPendingCall || userAgentId < 0) return PlaceResult::Refused;
  const PendingCall pending = *mPendingCall;
  mPendingCall.reset();
  return place(pending.number, pending.subject, pending.directToVoicemail, userAgentId, pending.isVideoCall);
}

// Refuses unless the session can make calls and no other call is in the record. An account still
// negative after accountForNumber stores the request for placePendingCall and touches nothing
// else. Otherwise the record is filled and marked active at once, long before the peer answers;
// connectedAt is what tells a connected call from one still being placed.
CallStateMachine::PlaceResult CallStateMachine::place(const QString& target, const std::optional<QString>& subject,
                                                      bool directToVoicemail, int userAgentId, bool isVideoCall) {
  if (target.isEmpty() || !mParts.session || !canMakeCalls(*mParts.session, mParts.program) || mCall.isCallActive ||
      mCall.followsCall())
    return PlaceResult::Refused;
  const int account =
      accountForNumber(target, userAgentId, mParts.session ? mParts.session->secondaryAccount() : std::nullopt);
  // An address on the secondary server already got account 1 here, so it is placed without asking
  // even when no account was chosen.
  if (account < 0) {
    mPendingCall = PendingCall{target, subject, directToVoicemail, isVideoCall};
    return PlaceResult::ChooseAccount;
  }

  const std::optional<QString> subjectSent = nonEmpty(subject);
  mCall.reset();
  mCall.token = mParts.sip->runner().openCall();
  mCall.isCallActive = true;
  mCall.callSubject = subjectSent;
  mCall.callNumber = target;
  mCall.callType = CallType::Outgoing;
  mCall.callUserAgent = account;
  mCall.isVideoCall = isVideoCall;
  // Copied for the answer below, which may arrive when mCall holds another call; comparing tokens
  // tells the two apart.
  const quint64 token = mCall.token;
  mParts.sip->makeCall(target, subjectSent, directToVoicemail, static_cast<unsigned>(account), token, this,
                       [this, token](const RequestResult& result) {
                         if (token != mCall.token) {
                           // An earlier call's answer: that call is over.
                           if (result.success && !result.id.isEmpty()) rememberFinished(result.id);
                           return;
                         }
                         if (result.success) {
                           // KORVSS_IN_PROGRESS may have supplied the id before this answer; the
                           // first one stays.
                           if (!mCall.callID && !result.id.isEmpty()) {
                             mCall.callID = result.id;
                             notify();
                           }
                           emit placeAnswered(token, true, QString());
                           return;
                         }
                         CLogger::Log(QStringLiteral("makeCallComplete: failed: %1").arg(result.error));
                         // Sent before finishCall, so the listener gets the error for this token
                         // before callEnded.
                         emit placeAnswered(token, false, result.error);
                         finishCall();
                       });
  // mInhibiting pairs each hold with one release: connected() tests it too, so an outgoing call
  // that connects does not hold twice.
  if (!mInhibiting && mParts.inhibitor) {
    mParts.inhibitor->hold(QStringLiteral("A call is running"));
    mInhibiting = true;
  }
  mParts.windows->showCallWindow(mCall);
  notify();
  return PlaceResult::Placed;
}

// Only asks the engine to answer. The record stays IncomingRinging and inactive until
// KORVSS_CONNECTED reaches connected(), which makes it an active call.
bool CallStateMachine::answer() {
  if (!mCall.followsCall() || mCall.callType != CallType::IncomingRinging || mCall.isCallActive) return false;
  mParts.sip->answerCall(mCall.callID.value_or(QString()), static_cast<unsigned>(mCall.callUserAgent), mCall.token,
                         nullptr, {});
  // Cleared along with closing the window, so connected() does not close it again and late subject
  // or chat id reads do not update it.
  mCall.incomingWindowShown = false;
  mParts.windows->disposeIncomingCall();
  notify();
  return true;
}

// Closes the window at once but keeps the record; the call leaves it when KORVSS_TERMINATED
// reaches ended().
bool CallStateMachine::reject() {
  if (!mCall.followsCall() || mCall.callType != CallType::IncomingRinging || mCall.isCallActive) return false;
  mParts.sip->rejectCall(mCall.callID.value_or(QString()), static_cast<unsigned>(mCall.callUserAgent), mCall.token,
                         nullptr, {});
  mCall.incomingWindowShown = false;
  mParts.windows->disposeIncomingCall();
  notify();
  return true;
}

// Asks the engine to end the call and leaves the record as it is. The answer is only logged; the
// clean-up waits for the engine's end event, which ended() handles.
bool CallStateMachine::hangUp() {
  if (!mCall.followsCall()) return false;
  // Lets sameOrUnset accept an end for "*" for this call only.
  mHangUpToken = mCall.token;
  // The call's own id; empty only before the engine named it (its call in focus then).
  mParts.sip->terminateCall(mCall.callID.value_or(QString()), static_cast<unsigned>(mCall.callUserAgent),
                            mCall.token, this, [](const RequestResult&) {
                              CLogger::Log(QStringLiteral("terminateCallComplete:"));
                            });
  return true;
}

// --- in-call controls ---
//
// Each goes to the engine on the runner's call-controls lane under the
// call's token: off the main thread, in the order made. Hold, mute and
// recording change the record when the engine answered, one at a time (one
// asked for meanwhile is refused); tones and sounds queue behind them.

namespace {

// A plain success for work whose findings travel in a shared object, or that has nothing to
// report.
RequestResult ranOk() { return RequestResult{true, {}, {}, {}, false}; }

}  // namespace

// connectedAt matters here because an outgoing call is active from the moment it is placed, while
// hold, mute, recording and sounds need a connected one.
bool CallStateMachine::canControl() const {
  return mParts.sip->korvane() && mCall.isCallActive && mCall.connectedAt && mCall.token;
}

bool CallStateMachine::control(RequestRunner::Work work, RequestRunner::Completion answered) {
  return mParts.sip->runner().runCall(mCall.token, this, std::move(work), std::move(answered),
                                      RequestRunner::Lane::CallControls);
}

// The engine, not the record, decides the direction: the work asks whether the slot is on hold and
// then does the opposite. Mute is carried through the hold in isHoldAndMute. A muted call put on
// hold sets wasMuted and so isHoldAndMute; on resuming, the work mutes the slot again, and the
// record takes the result as muted and clears the flag.
bool CallStateMachine::toggleHold() {
  if (!canControl() || mControlPending) return false;
  const unsigned slot = static_cast<unsigned>(mCall.callUserAgent);
  const std::optional<QString> music = mParts.preferences ? mParts.preferences->holdMusic() : std::nullopt;
  const bool stopRecording = mCall.isRecordingCall;
  const bool muteAgain = mCall.isHoldAndMute;
  struct Outcome {
    bool resumed = false;
    bool muted = false;     // the mute kept through the hold came back
    bool wasMuted = false;  // muted when the hold began
  };
  // Shared by the work, which fills it on the runner, and the completion, which reads it
  // afterwards; both outlive this function.
  auto out = std::make_shared<Outcome>();
  mControlPending = true;
  return control(
      [slot, music, stopRecording, muteAgain, out](EngineFacade& engine) {
        if (engine.isCallOnHold(slot)) {
          out->resumed = true;
          engine.callOnHold(false, music, slot);
          if (muteAgain) out->muted = engine.setMute(true, slot).success;
          return ranOk();
        }
        // Read before the hold, so it tells what the user had set and not what holding may do to
        // the microphone.
        out->wasMuted = engine.isCallMuted(slot);
        // The engine would go on recording through the hold: stop it first.
        if (stopRecording) engine.stopRecordingCall();
        return RequestResult::from(engine.callOnHold(true, music, slot));
      },
      [this, stopRecording, out](const RequestResult& result) {
        mControlPending = false;
        if (result.refused) return;  // the caller heard false
        if (out->resumed) {
          mCall.onHold = false;
          // Still the value muteAgain was copied from, because toggleMute refuses while
          // mControlPending is set.
          if (mCall.isHoldAndMute) {
            mCall.muted = out->muted;
            mCall.isHoldAndMute = false;
          }
          notify();
          return;
        }
        // Cleared even when the hold itself failed, as the work had already stopped the recording.
        if (stopRecording) mCall.isRecordingCall = false;
        if (result.success) {
          mCall.onHold = true;
          mCall.isHoldAndMute = out->wasMuted;
        }
        notify();
        if (!result.success) emit controlRefused();
      });
}

// On a running call it reverses the mute state the engine reports. On a held one it flips only
// isHoldAndMute, without the engine, and toggleHold applies that choice when the call resumes.
bool CallStateMachine::toggleMute() {
  if (!canControl() || mControlPending) return false;
  if (mCall.onHold) {
    mCall.isHoldAndMute = !mCall.isHoldAndMute;
    notify();
    return true;
  }
  const unsigned slot = static_cast<unsigned>(mCall.callUserAgent);
  auto wasMuted = std::make_shared<bool>(false);
  mControlPending = true;
  return control(
      [slot, wasMuted](EngineFacade& engine) {
        *wasMuted = engine.isCallMuted(slot);
        if (*wasMuted) {
          engine.setMute(false, slot);
          return ranOk();
        }
        return RequestResult::from(engine.setMute(true, slot));
      },
      [this, wasMuted](const RequestResult& result) {
        mControlPending = false;
        if (result.refused) return;
        // A refused mute leaves mCall.muted as it was.
        if (!*wasMuted && !result.success) {
          emit controlRefused();
          return;
        }
        // Follows what the engine reported before the change, not the old record, so a record that
        // had drifted is put right: wasMuted false gives muted true.
        mCall.muted = !*wasMuted;
        notify();
      });
}

// Stops a running recording, or makes a new file and has the engine record into it. The file is
// made here, before the engine is asked, so a missing folder or a failed create returns false with
// nothing queued.
bool CallStateMachine::toggleRecording() {
  if (!canControl() || mControlPending) return false;
  if (mCall.isRecordingCall) {
    mControlPending = true;
    return control(
        [](EngineFacade& engine) {
          engine.stopRecordingCall();
          return ranOk();
        },
        [this](const RequestResult& result) {
          mControlPending = false;
          if (result.refused) return;
          mCall.isRecordingCall = false;
          notify();
        });
  }
  // A hold stops the recording, so none may start while it lasts.
  if (mCall.onHold) return false;
  // A call on the main account is named after its contact, if any.
  QString name = mParts.session && mCall.callUserAgent == 0 ? mParts.session->currentCallContactName() : QString();
  // Without a number either, the name is empty and the file is called "call".
  if (name.isEmpty()) name = mCall.callNumber.value_or(QString());
  const QString folder = mParts.preferences ? mParts.preferences->recordingFolder() : QString();
  QString error;
  const std::optional<QString> path = CallRecordingFile::create(folder, name, QDateTime::currentDateTime(), &error);
  if (!path) {
    CLogger::Log(QStringLiteral("recordCall: %1").arg(error));
    return false;
  }
  // Set only once the file exists; the early returns above would otherwise leave the other
  // controls blocked.
  mControlPending = true;
  const QString file = *path;
  return control([file](EngineFacade& engine) { return RequestResult::from(engine.startRecordingCall(file)); },
                 [this, file](const RequestResult& result) {
                   mControlPending = false;
                   if (!result.success) {
                     // The file was created before the engine was asked, so a start that failed or
                     // was refused would leave an empty recording behind.
                     QFile::remove(file);
                     if (!result.refused) emit controlRefused();
                     return;
                   }
                   mCall.isRecordingCall = true;
                   notify();
                 });
}

// Changes nothing in the record, so it neither checks nor sets mControlPending and can queue
// behind a hold or another sound.
bool CallStateMachine::playIntoCall(const QString& path) {
  if (!canControl() || path.isEmpty()) return false;
  return control([path](EngineFacade& engine) { return RequestResult::from(engine.playWaveFile(path, 1.0f)); },
                 [this](const RequestResult& result) {
                   if (!result.success && !result.refused) emit controlRefused();
                 });
}

// The setting and the engine number the methods differently: 1 stays 1, 2 becomes 0, and anything
// else, such as the 0 used without preferences, becomes 2.
int CallStateMachine::dtmfMethod(int dtmfTonesType) {
  if (dtmfTonesType == 1) return 1;
  if (dtmfTonesType == 2) return 0;
  return 2;
}

// Takes tones 0 to 11. Unlike the other controls it does not ask for connectedAt, so tones can go
// out on a placed call before it connects.
bool CallStateMachine::sendTone(int tone) {
  if (!mParts.sip->korvane() || !mCall.isCallActive || !mCall.token || tone < 0 || tone > 11) return false;
  const int method = dtmfMethod(mParts.preferences ? mParts.preferences->dtmfTonesType() : 0);
  const unsigned slot = static_cast<unsigned>(mCall.callUserAgent);
  return control([tone, method, slot](EngineFacade& engine) { return RequestResult::from(engine.sendDtmf(tone, method, slot)); },
                 [this](const RequestResult& result) {
                   if (!result.success && !result.refused) emit controlRefused();
                 });
}

// 3725 seconds give "01:02:05". Hours do not wrap and may grow past two digits: 360000 seconds
// give "100:00:00". Negative values count as 0.
QString CallStateMachine::formatDuration(qint64 seconds) {
  if (seconds < 0) seconds = 0;
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
      .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// --- events ---

bool CallStateMachine::sameOrUnset(const SessionStateEvent& event) const {
  // The engine answers a hang-up by id with an end for "*" too, which may come
  // after the next call was placed: it is only the hung-up call's.
  if (event.callId == kAnyCall) return mCall.token != 0 && mHangUpToken == mCall.token;
  // Until the call has an id, an event is taken as its own, even one without an id, unless it
  // names a call that has already ended. Once the id is known, only an exact match counts.
  if (!mCall.callID) return !isFinished(event.callId);
  return event.callId && *event.callId == *mCall.callID;
}

// Repeated ids are skipped so that the places hold different calls; the 17th id pushes out the
// oldest.
void CallStateMachine::rememberFinished(const std::optional<QString>& callId) {
  if (!callId || callId->isEmpty() || isFinished(callId)) return;
  mFinishedCallIds.push_back(*callId);
  if (mFinishedCallIds.size() > kFinishedCallsKept) mFinishedCallIds.pop_front();
}

bool CallStateMachine::isFinished(const std::optional<QString>& callId) const {
  return callId && !callId->isEmpty() &&
         std::find(mFinishedCallIds.begin(), mFinishedCallIds.end(), *callId) != mFinishedCallIds.end();
}

// Stricter than sameOrUnset: a call without an id matches nothing, so an event of unclear origin
// cannot mark it encrypted.
bool CallStateMachine::same(const SessionStateEvent& event) const {
  return mCall.callID && event.callId && *event.callId == *mCall.callID;
}

// The engine's reads for a call (the caller id, Do Not Disturb and auto
// answer at an incoming call; a subject; a chat id) run on the runner under
// the call's token. Events and status codes that come meanwhile wait for
// the answer and then act in the order the engine posted them.
void CallStateMachine::readForCall(RequestRunner::Work work, RequestRunner::Completion apply) {
  // Set before the work is handed over, so an event that comes next already queues.
  mReading = true;
  mParts.sip->runner().runCall(mCall.token, this, std::move(work),
                               [this, apply = std::move(apply)](const RequestResult& result) {
                                 // Cleared before apply and the waiting events run, because
                                 // actOnWaiting stops at once while it is set.
                                 mReading = false;
                                 apply(result);
                                 actOnWaiting();
                               });
}

// Runs the waiting events until the queue is empty or one of them starts a new read. With a
// subject event and then a connect waiting, the subject starts a read and the connect stays queued
// until that read is answered.
void CallStateMachine::actOnWaiting() {
  while (!mReading && !mWaiting.empty()) {
    const std::function<void()> next = std::move(mWaiting.front());
    // Taken off the queue before it runs, since the handler may itself change mWaiting.
    mWaiting.pop_front();
    next();
  }
}

// Matches each event to the current call and updates the record. An incoming call is first read,
// then shown at KORVSS_CODEC_AGREED, and becomes active at KORVSS_CONNECTED. A queued event comes
// back through this same function, so the login and call checks are made again at the time it
// acts.
void CallStateMachine::handleSessionState(const SessionStateEvent& event) {
  if (!mParts.session || !mParts.session->isLoggedIn() || !mParts.sip->korvane()) return;
  if (mReading) {
    mWaiting.push_back([this, event] { handleSessionState(event); });
    return;
  }
  const unsigned slot = static_cast<unsigned>(event.userAgentId);
  switch (event.event) {
    case KORVSS_INCOMING_CALL: {
      // One call at a time: with a call in the record, another incoming one leaves it untouched.
      if (mCall.followsCall() || mCall.callID || mCall.incomingCallPending || mCall.isCallActive) return;
      mCall.reset();
      mCall.token = mParts.sip->runner().openCall();
      mCall.incomingCallPending = true;
      mCall.callID = event.callId;
      mCall.callUserAgent = event.userAgentId;
      mCall.callType = CallType::IncomingRinging;
      mRingsQuietly = false;
      // Told once the caller is known; the record already refuses another call.
      auto read = std::make_shared<IncomingRead>();
      readForCall(
          [read, callId = event.callId.value_or(QString()), slot](EngineFacade& engine) {
            engine.getCallerId(callId, slot, read->user, read->host);
            // With either setting on, the call is followed in the record but KORVSS_CODEC_AGREED
            // opens no window for it.
            read->quiet = engine.isDoNotDisturb(slot) || engine.isAutoAnswer(slot);
            return ranOk();
          },
          [this, read](const RequestResult&) {
            mCall.callNumber = read->user;
            mRingsQuietly = read->quiet;
            notify();
          });
      return;
    }
    case KORVSS_IN_PROGRESS:
      // Only our outgoing call learns its id this way.
      if (mCall.isCallActive && mCall.callType == CallType::Outgoing && !mCall.callID && event.callId &&
          !isFinished(event.callId)) {
        mCall.callID = event.callId;
        notify();
      }
      return;
    case KORVSS_MEDIA_NEGOTIATION_FAILED:
      if (mCall.followsCall() && sameOrUnset(event) && mCall.incomingCallPending) {
        // A later KORVSS_CODEC_AGREED then shows no window; the call itself stays in the record
        // until it ends.
        mCall.incomingCallPending = false;
        notify();
      }
      return;
    case KORVSS_CODEC_AGREED: {
      // The pending flag also makes this happen once: a repeated event for the same call finds it
      // cleared and stops here.
      if (!mCall.followsCall() || !sameOrUnset(event) || !mCall.incomingCallPending) return;
      mCall.incomingCallPending = false;
      if (!mRingsQuietly) {
        mCall.incomingWindowShown = true;
        mParts.windows->showIncomingCall(mCall);
      }
      notify();
      return;
    }
    case KORVSS_CONNECTED:
      if (mCall.followsCall() && sameOrUnset(event)) connected(event);
      return;
    case KORVSS_TERMINATED:
      if (mCall.followsCall() && sameOrUnset(event)) ended();
      return;
    case KORVSS_SUBJECT_RECEIVED: {
      if (!mCall.followsCall() || !mCall.callID || !sameOrUnset(event)) return;
      auto subject = std::make_shared<std::optional<QString>>();
      readForCall(
          [subject, callId = *mCall.callID, slot = static_cast<unsigned>(mCall.callUserAgent)](EngineFacade& engine) {
            return RequestResult::from(engine.getIncomingSubject(callId, slot, *subject));
          },
          [this, subject](const RequestResult& read) {
            if (!read.success) CLogger::Log(QStringLiteral("call subject not read: %1").arg(read.error));
            // An empty answer keeps the subject already in the record.
            if (!nonEmpty(*subject)) return;
            mCall.callSubject = *subject;
            // The ringing window and the call window are told separately, since the call may have
            // gone from one to the other.
            if (mCall.incomingWindowShown) mParts.windows->incomingCallChanged(mCall);
            if (mCall.isCallActive) mParts.windows->callChanged(mCall);
            notify();
          });
      return;
    }
    case KORVSS_JABBERID_RECEIVED: {
      if (!mCall.followsCall() || !mCall.callID || !sameOrUnset(event)) return;
      auto id = std::make_shared<std::optional<QString>>();
      readForCall(
          [id, callId = *mCall.callID, slot = static_cast<unsigned>(mCall.callUserAgent)](EngineFacade& engine) {
            return RequestResult::from(engine.getIncomingXmppId(callId, slot, *id));
          },
          [this, id](const RequestResult&) {
            if (!nonEmpty(*id)) return;
            QString bare = **id;
            // The resource begins at the first "/" and may hold more of them.
            const int slash = bare.indexOf(QLatin1Char('/'));
            // "user@host/desk/2" is cut to "user@host", which gives "user" and "host"; an id
            // without "@" is dropped.
            if (slash >= 0) bare.truncate(slash);
            const int at = bare.indexOf(QLatin1Char('@'));
            if (at < 0) return;
            mCall.callXmppUser = bare.left(at);
            mCall.callXmppDomain = bare.mid(at + 1);
            if (mCall.incomingWindowShown) mParts.windows->incomingCallChanged(mCall);
            if (mCall.isCallActive) mParts.windows->callChanged(mCall);
            notify();
          });
      return;
    }
    case KORVSS_REMOTEIP_RECEIVED:
      if (mCall.followsCall() && same(event)) {
        mCall.callMapAvailable = true;
        notify();
      }
      return;
    case KORVSS_CQBM_RECEIVED:
      if (mCall.followsCall() && sameOrUnset(event)) {
        mCall.peerQualityAvailable = true;
        notify();
      }
      return;
    case KORVSS_TOLL_CALL:
      if (mCall.followsCall() && sameOrUnset(event)) {
        mCall.isTollCall = true;
        notify();
      }
      return;
    case KORVSS_SRTP_ENABLED:
      if (mCall.followsCall() && same(event)) {
        mCall.callEncrypted = true;
        notify();
      }
      return;
    case KORVSS_VIDEO_SUPPORTED:
    case KORVSS_VIDEO_NOT_SUPPORTED:
      if (mCall.followsCall() && sameOrUnset(event)) {
        mCall.videoSupported = event.event == KORVSS_VIDEO_SUPPORTED;
        if (mCall.isCallActive) mParts.windows->callChanged(mCall);
        notify();
      }
      return;
    case KORVSS_AUDIO_RECV_RTP_STOPPED:
    case KORVSS_AUDIO_RECV_RTP_STARTED: {
      if (!mCall.followsCall() || !sameOrUnset(event) || !mCall.connectedAt) return;
      const bool stopped = event.event == KORVSS_AUDIO_RECV_RTP_STOPPED;
      // The first sound of a call is no news; only a return after a loss is.
      const int state = stopped ? CurrentCall::MediaLost
                                : (mCall.mediaState == CurrentCall::MediaLost ? CurrentCall::MediaBack : mCall.mediaState);
      // Repeated events are reported once. Stopped, stopped, started gives MediaLost, no change,
      // then MediaBack; a started event with no loss before it changes nothing.
      if (state == mCall.mediaState) return;
      mCall.mediaState = state;
      CLogger::Log(stopped ? QStringLiteral("Call media lost: no sound arrives from the peer")
                           : QStringLiteral("Call media back"));
      if (mCall.isCallActive) mParts.windows->callChanged(mCall);
      notify();
      return;
    }
    default:
      return;
  }
}

// Turns a ringing or placed call into a running one. It can run more than once for the same call,
// so the sound and the music pause are tied to the first connect, while connectedAt is set anew
// each time.
void CallStateMachine::connected(const SessionStateEvent& event) {
  mCall.isCallActive = true;
  if (event.callId) mCall.callID = event.callId;
  mCall.callUserAgent = event.userAgentId;
  mCall.incomingCallPending = false;
  // answer() has already closed the window; this covers a connect that came without it.
  if (mCall.incomingWindowShown) {
    mCall.incomingWindowShown = false;
    mParts.windows->disposeIncomingCall();
  }
  // ended() relies on this type to offer adding the caller only for calls that were answered.
  if (mCall.callType == CallType::IncomingRinging) mCall.callType = CallType::IncomingAnswered;
  const bool firstConnect = !mCall.connectedAt;
  mCall.connectedAt = QDateTime::currentDateTimeUtc();
  if (firstConnect) {
    if (mParts.sounds) mParts.sounds->playSoundWithPrefsKey(keys::kCallSound);
    if (!mPausedMusic && mParts.music && mParts.preferences && mParts.preferences->pauseMusicForCall()) {
      mParts.music->pauseForCall();
      // Remembers that this call paused the music, so finishCall resumes it only then.
      mPausedMusic = true;
    }
  }
  if (!mInhibiting && mParts.inhibitor) {
    mParts.inhibitor->hold(QStringLiteral("A call is running"));
    mInhibiting = true;
  }
  // Settled before callConnected, so the window opens with the right toll and encryption marks.
  setMarks();
  mParts.windows->callConnected(mCall);
  if (mParts.requests) mParts.requests->SetInputVolume(mParts.preferences->inputVolume());
  notify();
}

// Keeps the reason an outgoing call failed until ended() reports it. Codes below 300 are progress
// or success in SIP, so 180 is passed over while 486 is looked up; a code with no known reason
// leaves an earlier one in place.
void CallStateMachine::handleStatusCode(const SessionStatusCodeEvent& event) {
  if (mReading) {
    mWaiting.push_back([this, event] { handleStatusCode(event); });
    return;
  }
  if (!mCall.followsCall() || mCall.callType != CallType::Outgoing || mCall.connectedAt ||
      event.userAgentId != mCall.callUserAgent || event.code < 300)
    return;
  if (std::optional<QString> reason = CallFailureReason::forResponse(event.code, event.text)) {
    CLogger::Log(QStringLiteral("call refused: %1 %2").arg(event.code).arg(event.text));
    mCall.failureReason = reason;
  }
}

// Toll and encryption marks: an encrypted call is never marked toll. With
// the plan's interface a toll call's mark follows the number's rate: "0" is
// free; without a cached rate the mark waits for the service's answer, which
// counts only for this call (a failed lookup keeps the engine's mark).
void CallStateMachine::setMarks() {
  if (mCall.callEncrypted) {
    mCall.isTollCall = false;
    return;
  }
  if (!mCall.isTollCall || !mCall.callNumber || !mParts.session || !mParts.session->showZTLUserInterface()) return;
  const QString number = *mCall.callNumber;
  if (const std::optional<QString> rate = CallRatesCache::sharedInstance().callOutRateForNumber(number)) {
    // A cached "0" clears the mark, and any other text, such as "0.02", keeps it.
    mCall.isTollCall = *rate != QLatin1String("0");
    return;
  }
  if (!mParts.requests) return;
  // Taken off while the rate is unknown, so a free number is not shown as toll in the meantime.
  mCall.isTollCall = false;
  const quint64 token = mCall.token;
  mParts.requests->downloadCallOutRate(number, this, [this, token, number](std::optional<QString> rate) {
    // The answer may come after the call ended, gave way to another or became encrypted, so
    // everything it depends on is checked again.
    if (token != mCall.token || mCall.callNumber != number || !mCall.isCallActive || mCall.callEncrypted) return;
    mCall.isTollCall = !rate || *rate != QLatin1String("0");
    mParts.windows->callChanged(mCall);
    notify();
  });
}

// Reads what the signals need before finishCall empties the record, and sends them afterwards,
// when no call is left. An unconnected outgoing call also plays the hang-up sound, being active
// since it was placed.
void CallStateMachine::ended() {
  if (mCall.isCallActive && mParts.sounds) mParts.sounds->playSoundWithPrefsKey(keys::kHangupSound);
  const bool offer = mCall.callType == CallType::IncomingAnswered && mCall.callUserAgent == 0;
  const std::optional<QString> chatId = mCall.callJabberId();
  // A call that connected did not fail, whatever status code came before.
  const std::optional<QString> failure = mCall.connectedAt ? std::nullopt : mCall.failureReason;
  finishCall();
  if (offer && chatId) emit offerAddCaller(*chatId);
  if (failure) emit callFailed(*failure);
}

// Back to no call: windows, music, inhibitor, the token and the record.
void CallStateMachine::finishCall() {
  // A recording (or one starting) ends with the call, behind its other controls.
  if ((mCall.isRecordingCall || mControlPending) && mCall.token && mParts.sip->korvane())
    mParts.sip->runner().runCall(
        mCall.token, nullptr,
        [](EngineFacade& engine) {
          engine.stopRecordingCall();
          return ranOk();
        },
        {}, RequestRunner::Lane::CallControls);
  // The pending control's answer goes with the token; left set, this would make the next call
  // refuse hold, mute and recording.
  mControlPending = false;
  // A read still running is the call's own: closing the token drops its
  // answer, and the events behind it act afterwards.
  if (mReading) {
    // The dropped answer will not clear this. The waiting events are queued to the event loop and
    // not run here, so they meet the emptied record.
    mReading = false;
    QMetaObject::invokeMethod(this, [this] { actOnWaiting(); }, Qt::QueuedConnection);
  }
  // Closed only after the recording's stop was handed over, which goes out under this token.
  if (mCall.token) mParts.sip->runner().closeCall(mCall.token);
  mParts.windows->disposeIncomingCall();
  if (mPausedMusic && mParts.music) mParts.music->resumeAfterCall();
  mPausedMusic = false;
  if (mInhibiting && mParts.inhibitor) mParts.inhibitor->release();
  mInhibiting = false;
  // Must come before the reset, which loses the id; late events of this call are then not taken
  // for the next one's.
  rememberFinished(mCall.callID);
  // Emptied before the signals below, so a listener sees no call and can place a new one from
  // callEnded.
  mCall.reset();
  mParts.windows->disposeCallWindow();
  notify();
  emit callEnded();
}

// The queue is cleared first; otherwise finishCall could schedule the old session's events to act
// later.
void CallStateMachine::endSession() {
  mWaiting.clear();  // the ended session's events
  if (mCall.followsCall() || mCall.isCallActive) finishCall();
}

void CallStateMachine::notify() { emit changed(mCall); }

}  // namespace velto
