#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

#include "app/core/CallServices.h"
#include "app/core/CurrentCall.h"
#include "app/core/EngineEventTypes.h"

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
  struct SecondaryAccount {
    QString userName;
    QString server;
  };
  struct Parts {
    SIPController* sip = nullptr;   // required
    CallWindows* windows = nullptr;  // required
    SoundPlayer* sounds = nullptr;
    CallMusic* music = nullptr;
    IdleInhibitor* inhibitor = nullptr;
    // Borrowed; events are handled only while it is logged in.
    const SessionState* session = nullptr;
    // Registered and the internet reachable.
    std::function<bool()> canMakeCalls;
    std::function<std::optional<SecondaryAccount>()> secondaryAccount;
    // The preference "pauseiTunesForCall".
    std::function<bool()> pauseMusicForCall;
    // The hold music as a path, or null for none.
    std::function<std::optional<QString>()> holdMusic;
    // "dtmfTonesType".
    std::function<int()> dtmfTonesType;
    // The folder for recordings and the name to record under (the contact's
    // display name, or "" for the call's number).
    std::function<QString()> recordingFolder;
    std::function<QString(const CurrentCall&)> recordingName;
    // A cached call-out rate of a number, or null when none is cached.
    std::function<std::optional<QString>(const QString& number)> cachedCallOutRate;
    // The plan's interface is shown: a toll call's mark then follows the
    // number's call-out rate ("0" is free).
    std::function<bool()> planInterface;
    // Asks the service for a number's rate; `done` on the main thread with
    // the rate, or null when the service gave none.
    std::function<void(const QString& number, QObject* receiver, std::function<void(std::optional<QString> rate)> done)>
        downloadCallOutRate;
  };

  enum class PlaceResult { Placed, Refused, ChooseAccount };

  explicit CallStateMachine(Parts parts, QObject* parent = nullptr);
  ~CallStateMachine() override;

  const CurrentCall& call() const { return mCall; }

  // Places a call. userAgentId -1 asks for the account sheet (ChooseAccount,
  // nothing placed) unless the number is a SIP address at the secondary
  // account's server, which always goes out on account 1. Refused (the
  // record untouched) for an empty number, while no call can be made, or
  // while a call runs or rings.
  PlaceResult placeCall(const QString& number, const std::optional<QString>& subject, bool directToVoicemail,
                        int userAgentId, bool isVideoCall);
  // The account a number goes out on: 1 for a SIP address whose host is the
  // secondary server, else `asked`.
  static int accountForNumber(const QString& number, int asked, const std::optional<SecondaryAccount>& secondary);

  // The ringing call: answer or reject (false when nothing rings).
  bool answer();
  bool reject();
  // Ends the current call (false when none is followed).
  bool hangUp();

  // In-call controls (false: refused, nothing changed).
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
  void handleSessionState(const SessionStateEvent& event);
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

 private:
  bool sameOrUnset(const SessionStateEvent& event) const;
  bool same(const SessionStateEvent& event) const;
  void connected(const SessionStateEvent& event);
  void ended();
  void setMarks();
  void finishCall();
  void notify();
  // Calls that are over: their late events (a second end, say) never touch
  // the next call while its own id is not known yet.
  void rememberFinished(const std::optional<QString>& callId);
  bool isFinished(const std::optional<QString>& callId) const;

  Parts mParts;
  CurrentCall mCall;
  std::deque<QString> mFinishedCallIds;  // the newest last
  quint64 mHangUpToken = 0;  // the call the user hung up
  bool mPausedMusic = false;
  bool mInhibiting = false;
};

}  // namespace velto
