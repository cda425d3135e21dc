#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace velto {

// Which way the followed call goes: placed by the user, or offered and
// ringing, or offered and answered.
enum class CallType { Outgoing, IncomingRinging, IncomingAnswered };

// The one call the application follows at a time. Every field goes back to
// its start value in reset(), so no call inherits anything of the one before.
struct CurrentCall {
  // The call's token (RequestRunner's); 0 while no call is followed. Results
  // and events of another token never reach this record.
  quint64 token = 0;
  bool isCallActive = false;  // being placed or connected
  bool incomingCallPending = false;  // offered, its window not yet shown
  bool incomingWindowShown = false;
  std::optional<QString> callID;
  int callUserAgent = 0;
  std::optional<QString> callNumber;
  std::optional<QString> callSubject;
  CallType callType = CallType::Outgoing;
  bool isVideoCall = false;
  bool callMapAvailable = false;
  bool callEncrypted = false;
  bool isTollCall = false;
  bool peerQualityAvailable = false;
  bool videoSupported = false;
  // The sound from the peer, as the engine's media monitor reports it once
  // connected: stopped (the link is down or the peer went quiet) and back.
  enum MediaState { MediaFlowing = 0, MediaLost = 1, MediaBack = 2 };
  int mediaState = MediaFlowing;
  std::optional<QString> callXmppUser;
  std::optional<QString> callXmppDomain;
  // In-call controls.
  bool isRecordingCall = false;
  bool isHoldAndMute = false;  // on hold: mute again when taken off hold
  bool onHold = false;
  bool muted = false;
  std::optional<QDateTime> connectedAt;
  // Why the peer refused the call being placed, in the user's words.
  std::optional<QString> failureReason;

  void reset() { *this = CurrentCall(); }
  bool followsCall() const { return token != 0; }
  // user@domain, or null while either part is unknown.
  std::optional<QString> callJabberId() const;
  // The subject between curly quotation marks, or "no subject".
  QString subjectLine() const;
};

}  // namespace velto
