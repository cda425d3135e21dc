/*
 * Answers call operations from the recorder, with no call ever set up. Actions go through command,
 * or idCommand when an id must come back, and reads take their result from invoke's reply. No call
 * state links them: holding, muting or answering changes no later read, and a call id is recorded
 * without checking that such a call exists.
 */
#include "tests/app/core/FakeEngineCalls.h"

namespace velto::test {

using korvane::Value;

EngineIdReply FakeEngineCalls::makeCall(const QString& target, const QString& subject, bool directToVoicemail,
                                        unsigned userAgentId) {
  // idCommand is used in place of command because the caller gets an EngineIdReply, which the
  // other operations here don't return.
  return idCommand("makeCall", Value::Dict{{"target", text(target)},
                                           {"subject", text(subject)},
                                           {"directToVoicemail", directToVoicemail},
                                           {"userAgentId", userAgentId}});
}
EngineReply FakeEngineCalls::answerCall(const QString& callId, unsigned userAgentId) {
  return command("answerCall", Value::Dict{{"callId", text(callId)}, {"userAgentId", userAgentId}});
}
EngineReply FakeEngineCalls::rejectCall(const QString& callId, unsigned userAgentId) {
  return command("rejectCall", Value::Dict{{"callId", text(callId)}, {"userAgentId", userAgentId}});
}
EngineReply FakeEngineCalls::terminateCall(const QString& callId, unsigned userAgentId) {
  return command("terminateCall", Value::Dict{{"callId", text(callId)}, {"userAgentId", userAgentId}});
}
bool FakeEngineCalls::isUsingZavZur(unsigned userAgentId) {
  // The plain bool has no room for an outcome, so "success" and "error" in a scripted reply are
  // ignored. The other bool reads below work the same way.
  return invoke("isUsingZavZur", Value::Dict{{"userAgentId", userAgentId}}, Value::Dict{{"on", false}})["on"].toBool();
}
// Call controls: the status reads answer "on" (default false); the incoming
// call's reads answer "value" (and "host"), null by default.
EngineReply FakeEngineCalls::callOnHold(bool hold, const std::optional<QString>& holdMusic, unsigned userAgentId) {
  return command("callOnHold",
                 Value::Dict{{"hold", hold}, {"holdMusic", text(holdMusic)}, {"userAgentId", userAgentId}});
}
bool FakeEngineCalls::isCallOnHold(unsigned userAgentId) {
  // Stays false after callOnHold(true, ...) unless the script answers {"on": true}.
  return invoke("isCallOnHold", Value::Dict{{"userAgentId", userAgentId}}, Value::Dict{{"on", false}})["on"].toBool();
}
EngineReply FakeEngineCalls::setMute(bool mute, unsigned userAgentId) {
  return command("setMute", Value::Dict{{"mute", mute}, {"userAgentId", userAgentId}});
}
bool FakeEngineCalls::isCallMuted(unsigned userAgentId) {
  return invoke("isCallMuted", Value::Dict{{"userAgentId", userAgentId}}, Value::Dict{{"on", false}})["on"].toBool();
}
EngineReply FakeEngineCalls::sendDtmf(int digit, int method, unsigned userAgentId) {
  return command("sendDtmf", Value::Dict{{"digit", digit}, {"method", method}, {"userAgentId", userAgentId}});
}
EngineReply FakeEngineCalls::playWaveFile(const QString& path, float scale) {
  // The float is widened to double for the record. A scale of 0.5 is kept exactly, but 0.1f
  // becomes about 0.1000000015, so comparing the recorded value with the double 0.1 fails.
  return command("playWaveFile", Value::Dict{{"path", text(path)}, {"scale", static_cast<double>(scale)}});
}
EngineReply FakeEngineCalls::startRecordingCall(const QString& path) {
  return command("startRecordingCall", Value::Dict{{"path", text(path)}});
}
EngineReply FakeEngineCalls::stopRecordingCall() { return command("stopRecordingCall", Value::Dict{}); }
EngineReply FakeEngineCalls::getIncomingSubject(const QString& callId, unsigned userAgentId,
                                                std::optional<QString>& subject) {
  Value r =
      invoke("getIncomingSubject", Value::Dict{{"callId", text(callId)}, {"userAgentId", userAgentId}}, Value::Dict{});
  subject = optionalText(r["value"]);
  // An unscripted read therefore succeeds with a null subject. A test of the failing path needs
  // "success": false, since an "error" text alone still counts as success.
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineCalls::getIncomingXmppId(const QString& callId, unsigned userAgentId,
                                               std::optional<QString>& xmppId) {
  Value r =
      invoke("getIncomingXmppId", Value::Dict{{"callId", text(callId)}, {"userAgentId", userAgentId}}, Value::Dict{});
  // Assigned before the outcome is known, so an id the caller held earlier is replaced even on
  // failure.
  xmppId = optionalText(r["value"]);
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineCalls::getCallerId(const QString& callId, unsigned userAgentId, std::optional<QString>& user,
                                         std::optional<QString>& host) {
  Value r = invoke("getCallerId", Value::Dict{{"callId", text(callId)}, {"userAgentId", userAgentId}}, Value::Dict{});
  // User and host are read from separate keys and can be missing independently: {"value": "ann"}
  // gives the user "ann" and a null host. The user's key is "value", not "user".
  user = optionalText(r["value"]);
  host = optionalText(r["host"]);
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineCalls::getLocationServiceValue(const QString& key, QString& value, unsigned userAgentId) {
  // The default is an empty string, not a missing key, because this output is a plain QString that
  // can't express absence as the optional ones above do. The user agent id is recorded as a signed
  // int here and in setDoNotDisturb, whereas the other methods pass it unsigned.
  Value r = invoke("getLocationServiceValue", Value::Dict{{"key", text(key)}, {"userAgentId", int(userAgentId)}},
                   Value::Dict{{"value", ""}});
  value = qtext(r["value"]);
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineCalls::setDoNotDisturb(bool on, unsigned userAgentId) {
  return command("setDoNotDisturb", Value::Dict{{"on", on}, {"userAgentId", int(userAgentId)}});
}
bool FakeEngineCalls::isDoNotDisturb(unsigned userAgentId) {
  // Answers from its own reply, so it reports false by default even after setDoNotDisturb(true,
  // ...).
  return invoke("isDoNotDisturb", Value::Dict{{"userAgentId", userAgentId}}, Value::Dict{{"on", false}})["on"].toBool();
}
EngineReply FakeEngineCalls::setAutoAnswer(bool on, unsigned userAgentId) {
  return command("setAutoAnswer", Value::Dict{{"on", on}, {"userAgentId", userAgentId}});
}
bool FakeEngineCalls::isAutoAnswer(unsigned userAgentId) {
  // Like the do-not-disturb read, this needs {"on": true} in the script before code under test
  // sees auto-answer as enabled, whichever user agent id is asked about.
  return invoke("isAutoAnswer", Value::Dict{{"userAgentId", userAgentId}}, Value::Dict{{"on", false}})["on"].toBool();
}

}  // namespace velto::test
