/*
 * Puts the call operations of the engine interface on top of the recorder, so that a test can
 * script their answers and later look up what was asked. Both bases are inherited virtually: an
 * object that combines this class with others built the same way holds one EngineCalls and one
 * FakeEngineRecorder, and its most derived class constructs them.
 */
#pragma once

#include "app/core/bridge/EngineCalls.h"
#include "tests/app/core/FakeEngineRecorder.h"

namespace velto::test {

// A recording EngineCalls (calls, their controls, the slots' answering):
// FakeEngineRecorder records each operation and answers what the script says.
// Alone it has a record of its own; in FakeEngineFacade every feature shares
// one.
// Threads: thread-safe.
class FakeEngineCalls : public virtual EngineCalls, public virtual FakeEngineRecorder {
 public:
  EngineIdReply makeCall(const QString& target, const QString& subject, bool directToVoicemail,
                         unsigned userAgentId) override;
  EngineReply answerCall(const QString& callId, unsigned userAgentId) override;
  EngineReply rejectCall(const QString& callId, unsigned userAgentId) override;
  EngineReply terminateCall(const QString& callId, unsigned userAgentId) override;
  // The status reads return a bare bool, which leaves no room to report a failure as an
  // EngineReply would.
  bool isUsingZavZur(unsigned userAgentId) override;
  EngineReply callOnHold(bool hold, const std::optional<QString>& holdMusic, unsigned userAgentId) override;
  bool isCallOnHold(unsigned userAgentId) override;
  EngineReply setMute(bool mute, unsigned userAgentId) override;
  bool isCallMuted(unsigned userAgentId) override;
  EngineReply sendDtmf(int digit, int method, unsigned userAgentId) override;
  EngineReply playWaveFile(const QString& path, float scale) override;
  EngineReply startRecordingCall(const QString& path) override;
  EngineReply stopRecordingCall() override;
  // The optional out-parameter keeps an absent subject apart from a present but empty one, and the
  // reply tells success separately from both.
  EngineReply getIncomingSubject(const QString& callId, unsigned userAgentId, std::optional<QString>& subject) override;
  EngineReply getIncomingXmppId(const QString& callId, unsigned userAgentId, std::optional<QString>& xmppId) override;
  EngineReply getCallerId(const QString& callId, unsigned userAgentId, std::optional<QString>& user,
                          std::optional<QString>& host) override;
  EngineReply getLocationServiceValue(const QString& key, QString& value, unsigned userAgentId) override;
  EngineReply setDoNotDisturb(bool on, unsigned userAgentId) override;
  bool isDoNotDisturb(unsigned userAgentId) override;
  EngineReply setAutoAnswer(bool on, unsigned userAgentId) override;
  bool isAutoAnswer(unsigned userAgentId) override;
};

}  // namespace velto::test
