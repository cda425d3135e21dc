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

std::optional<QString> nonEmpty(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

CallStateMachine::CallStateMachine(Parts parts, QObject* parent) : QObject(parent), mParts(std::move(parts)) {}

CallStateMachine::~CallStateMachine() {
  if (mInhibiting && mParts.inhibitor) mParts.inhibitor->release();
}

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

QString CallStateMachine::dialString(const QString& number) const {
  const QString trimmed = number.trimmed();
  if (!mParts.preferences) return trimmed;
  return expandDialString(trimmed, mParts.preferences->dialShortcuts()).trimmed();
}

CallStateMachine::PlaceResult CallStateMachine::placeCall(const QString& number, const std::optional<QString>& subject,
                                                          bool directToVoicemail, int userAgentId, bool isVideoCall) {
  return place(dialString(number), subject, directToVoicemail, userAgentId, isVideoCall);
}

CallStateMachine::PlaceResult CallStateMachine::placePendingCall(int userAgentId) {
  if (!mPendingCall || userAgentId < 0) return PlaceResult::Refused;
  const PendingCall pending = *mPendingCall;
  mPendingCall.reset();
  return place(pending.number, pending.subject, pending.directToVoicemail, userAgentId, pending.isVideoCall);
}

CallStateMachine::PlaceResult CallStateMachine::place(const QString& target, const std::optional<QString>& subject,
                                                      bool directToVoicemail, int userAgentId, bool isVideoCall) {
  if (target.isEmpty() || !mParts.session || !canMakeCalls(*mParts.session, mParts.program) || mCall.isCallActive ||
      mCall.followsCall())
    return PlaceResult::Refused;
  const int account =
      accountForNumber(target, userAgentId, mParts.session ? mParts.session->secondaryAccount() : std::nullopt);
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
  const quint64 token = mCall.token;
  mParts.sip->makeCall(target, subjectSent, directToVoicemail, static_cast<unsigned>(account), token, this,
                       [this, token](const RequestResult& result) {
                         if (token != mCall.token) {
                           // An earlier call's answer: that call is over.
                           if (result.success && !result.id.isEmpty()) rememberFinished(result.id);
                           return;
                         }
                         if (result.success) {
                           if (!mCall.callID && !result.id.isEmpty()) {
                             mCall.callID = result.id;
                             notify();
                           }
                           emit placeAnswered(token, true, QString());
                           return;
                         }
                         CLogger::Log(QStringLiteral("makeCallComplete: failed: %1").arg(result.error));
                         emit placeAnswered(token, false, result.error);
                         finishCall();
                       });
  if (!mInhibiting && mParts.inhibitor) {
    mParts.inhibitor->hold(QStringLiteral("A call is running"));
    mInhibiting = true;
  }
  mParts.windows->showCallWindow(mCall);
  notify();
  return PlaceResult::Placed;
}

bool CallStateMachine::answer() {
  if (!mCall.followsCall() || mCall.callType != CallType::IncomingRinging || mCall.isCallActive) return false;
  mParts.sip->answerCall(mCall.callID.value_or(QString()), static_cast<unsigned>(mCall.callUserAgent), mCall.token,
                         nullptr, {});
  mCall.incomingWindowShown = false;
  mParts.windows->disposeIncomingCall();
  notify();
  return true;
}

bool CallStateMachine::reject() {
  if (!mCall.followsCall() || mCall.callType != CallType::IncomingRinging || mCall.isCallActive) return false;
  mParts.sip->rejectCall(mCall.callID.value_or(QString()), static_cast<unsigned>(mCall.callUserAgent), mCall.token,
                         nullptr, {});
  mCall.incomingWindowShown = false;
  mParts.windows->disposeIncomingCall();
  notify();
  return true;
}

bool CallStateMachine::hangUp() {
  if (!mCall.followsCall()) return false;
  mHangUpToken = mCall.token;
  // The call's own id; empty only before the engine named it (its call in focus then).
  mParts.sip->terminateCall(mCall.callID.value_or(QString()), static_cast<unsigned>(mCall.callUserAgent),
                            mCall.token, this, [](const RequestResult&) {
                              CLogger::Log(QStringLiteral("terminateCallComplete:"));
                            });
  return true;
}

// --- in-call controls ---

bool CallStateMachine::toggleHold() {
  EngineCalls* engine = mParts.sip->korvane();
  if (!engine || !mCall.isCallActive || !mCall.connectedAt) return false;
  const unsigned slot = static_cast<unsigned>(mCall.callUserAgent);
  const std::optional<QString> music = mParts.preferences ? mParts.preferences->holdMusic() : std::nullopt;
  if (engine->isCallOnHold(slot)) {
    engine->callOnHold(false, music, slot);
    mCall.onHold = false;
    if (mCall.isHoldAndMute) {
      mCall.muted = engine->setMute(true, slot).success;
      mCall.isHoldAndMute = false;
    }
    notify();
    return true;
  }
  const bool wasMuted = engine->isCallMuted(slot);
  // The engine would go on recording through the hold: stop it first.
  if (mCall.isRecordingCall) {
    engine->stopRecordingCall();
    mCall.isRecordingCall = false;
  }
  if (!engine->callOnHold(true, music, slot).success) {
    notify();
    return false;
  }
  mCall.onHold = true;
  mCall.isHoldAndMute = wasMuted;
  notify();
  return true;
}

bool CallStateMachine::toggleMute() {
  EngineCalls* engine = mParts.sip->korvane();
  if (!engine || !mCall.isCallActive || !mCall.connectedAt) return false;
  const unsigned slot = static_cast<unsigned>(mCall.callUserAgent);
  if (mCall.onHold) {
    mCall.isHoldAndMute = !mCall.isHoldAndMute;
    notify();
    return true;
  }
  if (engine->isCallMuted(slot)) {
    engine->setMute(false, slot);
    mCall.muted = false;
  } else {
    if (!engine->setMute(true, slot).success) return false;
    mCall.muted = true;
  }
  notify();
  return true;
}

bool CallStateMachine::toggleRecording() {
  EngineCalls* engine = mParts.sip->korvane();
  if (!engine || !mCall.isCallActive || !mCall.connectedAt) return false;
  if (mCall.isRecordingCall) {
    engine->stopRecordingCall();
    mCall.isRecordingCall = false;
    notify();
    return true;
  }
  if (mCall.onHold) return false;
  // A call on the main account is named after its contact, if any.
  QString name = mParts.session && mCall.callUserAgent == 0 ? mParts.session->currentCallContactName() : QString();
  if (name.isEmpty()) name = mCall.callNumber.value_or(QString());
  const QString folder = mParts.preferences ? mParts.preferences->recordingFolder() : QString();
  QString error;
  const std::optional<QString> path = CallRecordingFile::create(folder, name, QDateTime::currentDateTime(), &error);
  if (!path) {
    CLogger::Log(QStringLiteral("recordCall: %1").arg(error));
    return false;
  }
  if (!engine->startRecordingCall(*path).success) {
    QFile::remove(*path);
    return false;
  }
  mCall.isRecordingCall = true;
  notify();
  return true;
}

bool CallStateMachine::playIntoCall(const QString& path) {
  EngineCalls* engine = mParts.sip->korvane();
  if (!engine || !mCall.isCallActive || !mCall.connectedAt || path.isEmpty()) return false;
  return engine->playWaveFile(path, 1.0f).success;
}

int CallStateMachine::dtmfMethod(int dtmfTonesType) {
  if (dtmfTonesType == 1) return 1;
  if (dtmfTonesType == 2) return 0;
  return 2;
}

bool CallStateMachine::sendTone(int tone) {
  EngineCalls* engine = mParts.sip->korvane();
  if (!engine || !mCall.isCallActive || tone < 0 || tone > 11) return false;
  const int method = dtmfMethod(mParts.preferences ? mParts.preferences->dtmfTonesType() : 0);
  return engine->sendDtmf(tone, method, static_cast<unsigned>(mCall.callUserAgent)).success;
}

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
  if (!mCall.callID) return !isFinished(event.callId);
  return event.callId && *event.callId == *mCall.callID;
}

void CallStateMachine::rememberFinished(const std::optional<QString>& callId) {
  if (!callId || callId->isEmpty() || isFinished(callId)) return;
  mFinishedCallIds.push_back(*callId);
  if (mFinishedCallIds.size() > kFinishedCallsKept) mFinishedCallIds.pop_front();
}

bool CallStateMachine::isFinished(const std::optional<QString>& callId) const {
  return callId && !callId->isEmpty() &&
         std::find(mFinishedCallIds.begin(), mFinishedCallIds.end(), *callId) != mFinishedCallIds.end();
}

bool CallStateMachine::same(const SessionStateEvent& event) const {
  return mCall.callID && event.callId && *event.callId == *mCall.callID;
}

void CallStateMachine::handleSessionState(const SessionStateEvent& event) {
  if (!mParts.session || !mParts.session->isLoggedIn()) return;
  EngineCalls* engine = mParts.sip->korvane();
  if (!engine) return;
  const unsigned slot = static_cast<unsigned>(event.userAgentId);
  switch (event.event) {
    case KORVSS_INCOMING_CALL: {
      if (mCall.followsCall() || mCall.callID || mCall.incomingCallPending || mCall.isCallActive) return;
      std::optional<QString> user, host;
      engine->getCallerId(event.callId.value_or(QString()), slot, user, host);
      mCall.reset();
      mCall.token = mParts.sip->runner().openCall();
      mCall.incomingCallPending = true;
      mCall.callID = event.callId;
      mCall.callUserAgent = event.userAgentId;
      mCall.callNumber = user;
      mCall.callType = CallType::IncomingRinging;
      notify();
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
        mCall.incomingCallPending = false;
        notify();
      }
      return;
    case KORVSS_CODEC_AGREED: {
      if (!mCall.followsCall() || !sameOrUnset(event) || !mCall.incomingCallPending) return;
      mCall.incomingCallPending = false;
      if (!engine->isDoNotDisturb(slot) && !engine->isAutoAnswer(slot)) {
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
      std::optional<QString> subject;
      const EngineReply read =
          engine->getIncomingSubject(*mCall.callID, static_cast<unsigned>(mCall.callUserAgent), subject);
      if (!read.success) CLogger::Log(QStringLiteral("call subject not read: %1").arg(read.error));
      if (!nonEmpty(subject)) return;
      mCall.callSubject = subject;
      if (mCall.incomingWindowShown) mParts.windows->incomingCallChanged(mCall);
      if (mCall.isCallActive) mParts.windows->callChanged(mCall);
      notify();
      return;
    }
    case KORVSS_JABBERID_RECEIVED: {
      if (!mCall.followsCall() || !mCall.callID || !sameOrUnset(event)) return;
      std::optional<QString> id;
      engine->getIncomingXmppId(*mCall.callID, static_cast<unsigned>(mCall.callUserAgent), id);
      if (!nonEmpty(id)) return;
      QString bare = *id;
      // The resource begins at the first "/" and may hold more of them.
      const int slash = bare.indexOf(QLatin1Char('/'));
      if (slash >= 0) bare.truncate(slash);
      const int at = bare.indexOf(QLatin1Char('@'));
      if (at < 0) return;
      mCall.callXmppUser = bare.left(at);
      mCall.callXmppDomain = bare.mid(at + 1);
      if (mCall.incomingWindowShown) mParts.windows->incomingCallChanged(mCall);
      if (mCall.isCallActive) mParts.windows->callChanged(mCall);
      notify();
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

void CallStateMachine::connected(const SessionStateEvent& event) {
  mCall.isCallActive = true;
  if (event.callId) mCall.callID = event.callId;
  mCall.callUserAgent = event.userAgentId;
  mCall.incomingCallPending = false;
  if (mCall.incomingWindowShown) {
    mCall.incomingWindowShown = false;
    mParts.windows->disposeIncomingCall();
  }
  if (mCall.callType == CallType::IncomingRinging) mCall.callType = CallType::IncomingAnswered;
  const bool firstConnect = !mCall.connectedAt;
  mCall.connectedAt = QDateTime::currentDateTimeUtc();
  if (firstConnect) {
    if (mParts.sounds) mParts.sounds->playSoundWithPrefsKey(keys::kCallSound);
    if (!mPausedMusic && mParts.music && mParts.preferences && mParts.preferences->pauseMusicForCall()) {
      mParts.music->pauseForCall();
      mPausedMusic = true;
    }
  }
  if (!mInhibiting && mParts.inhibitor) {
    mParts.inhibitor->hold(QStringLiteral("A call is running"));
    mInhibiting = true;
  }
  setMarks();
  mParts.windows->callConnected(mCall);
  if (mParts.requests) mParts.requests->SetInputVolume(mParts.preferences->inputVolume());
  notify();
}

void CallStateMachine::handleStatusCode(const SessionStatusCodeEvent& event) {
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
    mCall.isTollCall = *rate != QLatin1String("0");
    return;
  }
  if (!mParts.requests) return;
  mCall.isTollCall = false;
  const quint64 token = mCall.token;
  mParts.requests->downloadCallOutRate(number, this, [this, token, number](std::optional<QString> rate) {
    if (token != mCall.token || mCall.callNumber != number || !mCall.isCallActive || mCall.callEncrypted) return;
    mCall.isTollCall = !rate || *rate != QLatin1String("0");
    mParts.windows->callChanged(mCall);
    notify();
  });
}

void CallStateMachine::ended() {
  if (mCall.isCallActive && mParts.sounds) mParts.sounds->playSoundWithPrefsKey(keys::kHangupSound);
  const bool offer = mCall.callType == CallType::IncomingAnswered && mCall.callUserAgent == 0;
  const std::optional<QString> chatId = mCall.callJabberId();
  const std::optional<QString> failure = mCall.connectedAt ? std::nullopt : mCall.failureReason;
  finishCall();
  if (offer && chatId) emit offerAddCaller(*chatId);
  if (failure) emit callFailed(*failure);
}

// Back to no call: windows, music, inhibitor, the token and the record.
void CallStateMachine::finishCall() {
  EngineCalls* engine = mParts.sip->korvane();
  if (mCall.isRecordingCall && engine) engine->stopRecordingCall();
  if (mCall.token) mParts.sip->runner().closeCall(mCall.token);
  mParts.windows->disposeIncomingCall();
  if (mPausedMusic && mParts.music) mParts.music->resumeAfterCall();
  mPausedMusic = false;
  if (mInhibiting && mParts.inhibitor) mParts.inhibitor->release();
  mInhibiting = false;
  rememberFinished(mCall.callID);
  mCall.reset();
  mParts.windows->disposeCallWindow();
  notify();
  emit callEnded();
}

void CallStateMachine::endSession() {
  if (mCall.followsCall() || mCall.isCallActive) finishCall();
}

void CallStateMachine::notify() { emit changed(mCall); }

}  // namespace velto
