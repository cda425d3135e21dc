#pragma once

// The windows reach the engine through the request runner and the core's
// requests interfaces, never through the facade (nor block on its locks).
#ifdef VELTO_WINDOW_LIBRARY
#error "a window library does not include EngineCalls.h: ask the core's requests"
#endif

#include <QString>

#include <optional>

#include "app/core/bridge/EngineReplies.h"

namespace velto {

// The calls of the SIP slots: placing and answering, the running call's
// controls, the incoming call's details and the slot's answering settings.
// Threads and conventions: as EngineFacade.
class EngineCalls {
 public:
  virtual ~EngineCalls() = default;

  // --- calls ---

  virtual EngineIdReply makeCall(const QString& target, const QString& subject, bool directToVoicemail,
                                 unsigned userAgentId) = 0;
  // An empty call id lets the engine pick the call in focus.
  virtual EngineReply answerCall(const QString& callId, unsigned userAgentId) = 0;
  virtual EngineReply rejectCall(const QString& callId, unsigned userAgentId) = 0;
  virtual EngineReply terminateCall(const QString& callId, unsigned userAgentId) = 0;
  // Whether the SIP link and media of the slot go through the relays (TCP).
  virtual bool isUsingZavZur(unsigned userAgentId) = 0;

  // --- the running call's controls and the incoming call's details (the call panel's) ---

  // Hold, mute, tones, wave files and recording act on the slot's call in
  // focus. `holdMusic` is a wave file played to the peer while on hold.
  virtual EngineReply callOnHold(bool hold, const std::optional<QString>& holdMusic, unsigned userAgentId) = 0;
  virtual bool isCallOnHold(unsigned userAgentId) = 0;
  virtual EngineReply setMute(bool mute, unsigned userAgentId) = 0;
  virtual bool isCallMuted(unsigned userAgentId) = 0;
  // method: 0 in band, 1 as RFC 2833 telephone events, 2 as the peer's offer allows.
  virtual EngineReply sendDtmf(int digit, int method, unsigned userAgentId) = 0;
  virtual EngineReply playWaveFile(const QString& path, float scale) = 0;
  virtual EngineReply startRecordingCall(const QString& path) = 0;
  virtual EngineReply stopRecordingCall() = 0;
  // The incoming call's values (null when the engine had none).
  virtual EngineReply getIncomingSubject(const QString& callId, unsigned userAgentId,
                                         std::optional<QString>& subject) = 0;
  virtual EngineReply getIncomingXmppId(const QString& callId, unsigned userAgentId,
                                        std::optional<QString>& xmppId) = 0;
  virtual EngineReply getCallerId(const QString& callId, unsigned userAgentId, std::optional<QString>& user,
                                  std::optional<QString>& host) = 0;
  // A location-service value for the call in focus on a slot ("" for an
  // unknown key); the call map's address.
  virtual EngineReply getLocationServiceValue(const QString& key, QString& value, unsigned userAgentId) = 0;

  // --- the slot's answering ---

  virtual EngineReply setDoNotDisturb(bool on, unsigned userAgentId) = 0;
  virtual bool isDoNotDisturb(unsigned userAgentId) = 0;
  virtual EngineReply setAutoAnswer(bool on, unsigned userAgentId) = 0;
  virtual bool isAutoAnswer(unsigned userAgentId) = 0;
};

}  // namespace velto
