/*
 * Turns each find-friends call into a named entry in FakeEngineRecorder, with its arguments packed
 * into a dictionary under the keys tests look up. The operations that return a WebReply go through
 * web(), which hands the scripted reply on whole and turns a null one into no answer. The other
 * two call invoke() directly, because one returns nothing and the other a plain bool.
 */
#include "tests/app/core/FakeEngineFindFriends.h"

namespace velto::test {

using korvane::Value;

WebReply FakeEngineFindFriends::retrieveFindFriendsNetworks() {
  return web("retrieveFindFriendsNetworks", Value::Dict());
}
WebReply FakeEngineFindFriends::findFriendsOnNetwork(const QString& network) {
  return web("findFriendsOnNetwork", Value::Dict{{"network", text(network)}});
}
WebReply FakeEngineFindFriends::registerMetaImAccount(const QString& network, const QString& username,
                                                      const std::optional<QString>& password) {
  // An absent password is recorded as a default Value() and not as an empty string.
  return web("registerMetaImAccount",
             Value::Dict{{"network", text(network)}, {"username", text(username)}, {"password", text(password)}});
}
void FakeEngineFindFriends::unregisterMetaImAccount(const QString& network, const QString& username) {
  invoke("unregisterMetaImAccount", Value::Dict{{"network", text(network)}, {"username", text(username)}}, Value());
}
bool FakeEngineFindFriends::inviteFriends(const Value& invitations) {
  // The bool is read from the reply's "success": true when unscripted, false when the script
  // answers {"success", false}.
  return invoke("inviteFriends", Value::Dict{{"invitations", invitations}}, Value::Dict{{"success", true}})["success"]
      .toBool();
}
WebReply FakeEngineFindFriends::tellFriends(const Value& recipients, const QString& fromEmailAddress,
                                            const QString& subject, const QString& body, const QString& veltoName,
                                            const QString& fullName) {
  return web("tellFriends", Value::Dict{{"recipients", recipients},
                                        {"fromEmailAddress", text(fromEmailAddress)},
                                        {"subject", text(subject)},
                                        {"body", text(body)},
                                        {"veltoName", text(veltoName)},
                                        {"fullName", text(fullName)}});
}

}  // namespace velto::test
