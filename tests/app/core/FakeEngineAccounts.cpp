/*
 * Answers account, login and property operations from the recorder instead of a real engine.
 * Operations with nothing to return but an outcome go through command; those with an output value
 * call invoke with a default reply, copy the output from what comes back and build the EngineReply
 * by hand. No state is kept here, so a setter has no effect on what a getter reports.
 */
#include "tests/app/core/FakeEngineAccounts.h"

namespace velto::test {

using korvane::Value;

EngineReply FakeEngineAccounts::userLogin(const QString& user, const QString& password, const Value& auxiliaryData,
                                          Value* response) {
  // The third argument is the reply used when nothing is scripted: success, no error, and a
  // response of {"Success": "1"}. The password is recorded as plain text, so a test can compare
  // it.
  Value r = invoke("userLogin", Value::Dict{{"user", text(user)}, {"password", text(password)}, {"aux", auxiliaryData}},
                   Value::Dict{{"success", true}, {"error", ""}, {"response", Value::Dict{{"Success", "1"}}}});
  // Callers may pass null when they don't want the response. It is filled on failure too, because
  // success is looked at only afterwards.
  if (response) *response = r["response"];
  const Value* success = r.find("success");
  // A reply without "success" counts as success, so {"error": "busy"} alone gives true with the
  // text "busy". A test that wants a failure has to put "success": false in the reply.
  return EngineReply{success ? success->toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineAccounts::startSipUserAgent(quint16 sipPort, quint16 rtpAudioPort, quint16 rtpVideoPort,
                                                  unsigned userAgentId) {
  return command("startSipUserAgent", Value::Dict{{"sipPort", sipPort},
                                                  {"rtpAudioPort", rtpAudioPort},
                                                  {"rtpVideoPort", rtpVideoPort},
                                                  {"userAgentId", userAgentId}});
}
// Recorded under "startSipUserAgent" too, with the account added.
EngineReply FakeEngineAccounts::startSipUserAgentWithAccount(quint16 sipPort, quint16 rtpAudioPort,
                                                             quint16 rtpVideoPort, unsigned userAgentId,
                                                             const std::optional<QString>& name,
                                                             const std::optional<QString>& password,
                                                             const std::optional<QString>& realm) {
  // The operation name is the same as in the variant without an account, so a test tells the two
  // apart by the "name", "password" and "realm" arguments.
  return command("startSipUserAgent", Value::Dict{{"sipPort", sipPort},
                                                  {"rtpAudioPort", rtpAudioPort},
                                                  {"rtpVideoPort", rtpVideoPort},
                                                  {"userAgentId", userAgentId},
                                                  {"name", text(name)},
                                                  {"password", text(password)},
                                                  {"realm", text(realm)}});
}
EngineReply FakeEngineAccounts::shutdownSipUserAgent(unsigned userAgentId) {
  return command("shutdownSipUserAgent", Value::Dict{{"userAgentId", userAgentId}});
}
EngineReply FakeEngineAccounts::startXmppUserAgent(int state, const std::optional<QString>& note) {
  return command("startXmppUserAgent", Value::Dict{{"state", state}, {"note", text(note)}});
}
EngineReply FakeEngineAccounts::shutdownXmppUserAgent() { return command("shutdownXmppUserAgent", Value::Dict()); }
EngineReply FakeEngineAccounts::changePassword(const QString& newPassword) {
  return command("changePassword", Value::Dict{{"password", text(newPassword)}});
}
QString FakeEngineAccounts::getUniqueNonJabberId() {
  // The default is a bare string, not a dictionary like the other replies, so a scripted answer
  // must be a bare string as well. Repeated calls get the same "nonjabber-1" unless scripted
  // otherwise.
  return qtext(invoke("getUniqueNonJabberId", Value::Dict(), Value("nonjabber-1")));
}
EngineReply FakeEngineAccounts::accountCreate(const QString& sessionId, const QString& securityCode,
                                              const QString& user, const QString& password, const QString& email,
                                              bool hasAgreedToEula, Value* response) {
  // The inputs are recorded, not judged: "agreed" being false or an empty security code still
  // gives success by default. A refusal has to come from the script.
  Value r = invoke("accountCreate",
                   Value::Dict{{"sessionId", text(sessionId)},
                               {"securityCode", text(securityCode)},
                               {"user", text(user)},
                               {"password", text(password)},
                               {"email", text(email)},
                               {"agreed", hasAgreedToEula}},
                   Value::Dict{{"success", true}, {"error", ""}, {"response", Value::Dict{{"Success", "1"}}}});
  if (response) *response = r["response"];
  const Value* success = r.find("success");
  return EngineReply{success ? success->toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineAccounts::getSecurityImageUrl(Value* response) {
  // Shares the default response of userLogin and accountCreate, which holds no image address; a
  // test that needs one must script it inside "response".
  Value r = invoke("getSecurityImageUrl", Value::Dict(),
                   Value::Dict{{"success", true}, {"error", ""}, {"response", Value::Dict{{"Success", "1"}}}});
  if (response) *response = r["response"];
  const Value* success = r.find("success");
  return EngineReply{success ? success->toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineAccounts::setPropertyValue(const QString& key, const QString& value) {
  return command("setPropertyValue", Value::Dict{{"key", text(key)}, {"value", text(value)}});
}
EngineReply FakeEngineAccounts::getPropertyValue(const QString& key, QString& value) {
  // The value comes from the reply alone. After setPropertyValue("a", "1"), reading "a" still
  // gives "" unless the script says otherwise.
  Value r = invoke("getPropertyValue", Value::Dict{{"key", text(key)}}, Value::Dict{{"value", ""}});
  value = qtext(r["value"]);
  // The default reply has no "success" key, and its absence is read as true. The out value has
  // already been overwritten by then, even when the reply reports a failure.
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineAccounts::getUpdateAdvisory(const QString& version, EngineUpdateAdvisory& advisory) {
  // Only "code" is in the default reply, so the version and both addresses are read from missing
  // keys unless scripted. All four fields are assigned, so nothing the caller left in the advisory
  // survives.
  Value r = invoke("getUpdateAdvisory", Value::Dict{{"version", text(version)}}, Value::Dict{{"code", 0}});
  advisory.code = static_cast<int>(r["code"].toInt());
  advisory.availableVersion = qtext(r["version"]);
  advisory.downloadUrl = qtext(r["download"]);
  advisory.releaseNotesUrl = qtext(r["notes"]);
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineAccounts::setForceUseZavZur(bool force, unsigned userAgentId) {
  return command("setForceUseZavZur", Value::Dict{{"force", force}, {"userAgentId", userAgentId}});
}
EngineReply FakeEngineAccounts::setForceSymmNatType(bool force, unsigned userAgentId) {
  return command("setForceSymmNatType", Value::Dict{{"force", force}, {"userAgentId", userAgentId}});
}

}  // namespace velto::test
