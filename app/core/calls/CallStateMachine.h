#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

#include "app/core/calls/CallPreferences.h"
#include "app/core/calls/CallRequests.h"
#include "app/core/calls/CallServices.h"
#include "app/core/calls/CurrentCall.h"
#include "app/core/bridge/EngineEventTypes.h"
#include "app/core/bridge/RequestRunner.h"
#include "app/core/session/ProgramState.h"
#include "app/core/session/SessionState.h"

namespace velto {

class SessionState;
class SIPController;
class SoundPlayer;

// The application's one current call: placing it, the engine's session-state
// events turned into the CurrentCall record, the incoming-call and call
// windows, sounds, the music player and the idle inhibitor, and the in-call
// controls (hold, mute, record, tones). Every request and result carries the
// call's token: a result or an event of another call never touches the
// record, and the record's reset() at the end drops everything of the call.
//
// Threads: main thread. Events reach it through EngineEvents, which moves the
// engine's notifications to the main thread in posting order.
class CallStateMachine : public QObject {
  Q_OBJECT

 public:
  using SecondaryAccount = velto::SecondaryAccount;
  struct Parts {
    SIPController* sip = nullptr;   // required
    CallWindows* windows = nullptr;  // required
    SoundPlayer* sounds = nullptr;
    CallMusic* music = nullptr;
    IdleInhibitor* inhibitor = nullptr;
    // Borrowed; events are handled only while it is logged in. The second
    // account, the call's contact name (the recording's name) and the plan's
    // interface (a toll call's mark then follows the number's call-out rate,
    // "0" is free) are read from it.
    const SessionState* session = nullptr;
    // Borrowed; whether the internet is reachable (calls need it). None:
    // taken as reachable.
    const ProgramState* program = nullptr;
    // The user's choices for calls (music, hold music, DTMF, recordings).
    const CallPreferences* preferences = nullptr;
    // Borrowed; a number's rate from the service (the toll mark), and the
    // stored microphone volume pushed at each connection (the call's channel
    // starts at the engine's own level). None: the engine's mark and level stand.
    CallRequests* requests = nullptr;
  };

  enum class PlaceResult { Placed, Refused, ChooseAccount };

  explicit CallStateMachine(Parts parts, QObject* parent = nullptr);
  ~CallStateMachine() override;

  const CurrentCall& call() const { return mCall; }

  // Places a call: every window's dialling ends here, so the speed-dial
  // shortcuts of the preferences are expanded here and nowhere else; the
  // expanded string is what the engine dials and the record shows.
  // userAgentId -1 asks for the account sheet (ChooseAccount: nothing
  // placed, the call kept as pendingCall()) unless the number is a SIP
  // address at the secondary account's server, which always goes out on
  // account 1. Refused (the record untouched) for an empty number, while no
  // call can be made, or while a call runs or rings.
  PlaceResult placeCall(const QString& number, const std::optional<QString>& subject, bool directToVoicemail,
                        int userAgentId, bool isVideoCall);
  // The call waiting for the account sheet, already expanded; a later
  // request for the sheet replaces it.
  struct PendingCall {
    QString number;
    std::optional<QString> subject;
    bool directToVoicemail = false;
    bool isVideoCall = false;
  };
  const std::optional<PendingCall>& pendingCall() const { return mPendingCall; }
  // The sheet's answer: the pending call on `userAgentId` (0 or 1), not
  // expanded again; Refused when none is pending or it cannot be placed now.
  PlaceResult placePendingCall(int userAgentId);
  void dropPendingCall() { mPendingCall.reset(); }
  // `number` as it is dialled: trimmed, the shortcuts expanded.
  QString dialString(const QString& number) const;
  // The account a number goes out on: 1 for a SIP address whose host is the
  // secondary server, else `asked`.
  static int accountForNumber(const QString& number, int asked, const std::optional<SecondaryAccount>& secondary);

  // The ringing call: answer or reject (false when nothing rings).
  bool answer();
  bool reject();
  // Ends the current call (false when none is followed).
  bool hangUp();

  // In-call controls, on the runner (false: refused at once, nothing
  // changed; the engine's refusal later is controlRefused). The record
  // follows the engine's answer.
  bool toggleHold();
  bool toggleMute();
  bool toggleRecording();
  // A wave file mixed into the running call (a sound emoticon).
  bool playIntoCall(const QString& path);
  // A dial-pad tone (KORV_DTMF: 0-9, 10 "*", 11 "#") into the running call.
  bool sendTone(int tone);
  // "dtmfTonesType" to the engine's method: 1 RFC 2833, 2 in band, else as
  // the peer offered.
  static int dtmfMethod(int dtmfTonesType);
  // Whole seconds as "%02d:%02d:%02d" (hours not limited).
  static QString formatDuration(qint64 seconds);

  // The engine's session-state event (from EngineEvents::sessionStateEvent).
  // The reads it needs from the engine run on the runner; later events and
  // status codes wait for their answer, so all act in the posting order.
  void handleSessionState(const SessionStateEvent& event);
  // An engine read of the call awaits its answer (events wait behind it).
  bool isReading() const { return mReading; }
  // A SIP final status (EngineEvents::sessionStatusCode): the peer's refusal
  // of the call being placed is kept until the call's end says it failed.
  void handleStatusCode(const SessionStatusCodeEvent& event);
  // The login ended: the record goes, the windows with it.
  void endSession();

 signals:
  // After every change of the record.
  void changed(const velto::CurrentCall& call);
  // The call ended (event 7 or a failed start).
  void callEnded();
  // The engine's answer to placing the current call (the record's token):
  // taken, or refused with its reason (the call then ends).
  void placeAnswered(quint64 token, bool success, const QString& error);
  // An answered incoming call on the primary account from a caller with a
  // known chat id ended: the shell may offer to add the caller.
  void offerAddCaller(const QString& chatId);
  // The call being placed ended unconnected, refused for a reason the user
  // can act on (in words for the user).
  void callFailed(const QString& reason);
  // The engine refused an in-call control taken earlier (hold, mute,
  // recording, a tone, a sound): nothing changed.
  void controlRefused();

 private:
  bool sameOrUnset(const SessionStateEvent& event) const;
  bool same(const SessionStateEvent& event) const;
  void connected(const SessionStateEvent& event);
  void ended();
  void setMarks();
  void finishCall();
  void notify();
  bool canControl() const;
  bool control(RequestRunner::Work work, RequestRunner::Completion answered);
  void readForCall(RequestRunner::Work work, RequestRunner::Completion apply);
  void actOnWaiting();
  // Calls that are over: their late events (a second end, say) never touch
  // the next call while its own id is not known yet.
  void rememberFinished(const std::optional<QString>& callId);
  bool isFinished(const std::optional<QString>& callId) const;
  PlaceResult place(const QString& target, const std::optional<QString>& subject, bool directToVoicemail,
                    int userAgentId, bool isVideoCall);

  Parts mParts;
  std::optional<PendingCall> mPendingCall;
  CurrentCall mCall;
  std::deque<QString> mFinishedCallIds;  // the newest last
  quint64 mHangUpToken = 0;  // the call the user hung up
  bool mPausedMusic = false;
  bool mInhibiting = false;
  bool mControlPending = false;  // a hold, mute or recording awaits the engine
  // An incoming call's reads, made together on the runner.
  struct IncomingRead {
    std::optional<QString> user, host;
    bool quiet = false;  // Do Not Disturb or auto answer: no incoming window
  };
  bool mRingsQuietly = false;  // the ringing call's IncomingRead::quiet
  bool mReading = false;  // a read of the call awaits the engine
  std::deque<std::function<void()>> mWaiting;  // events behind the read, oldest first
};

}  // namespace velto
