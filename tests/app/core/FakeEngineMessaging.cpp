/*
 * Records presence, chat, contact, profile and SMS calls and answers them from the script, without
 * keeping any messaging state of its own. All but the SMS price request hand a dictionary of
 * arguments to command(), which records the call, waits out a hold and reduces the reply to
 * success and error. Nothing is checked against earlier calls, so leaving a room that was never
 * joined succeeds unless a script says otherwise. Tests judge the order of such calls from the
 * record.
 */
#include "tests/app/core/FakeEngineMessaging.h"

namespace velto::test {

using korvane::Value;

EngineReply FakeEngineMessaging::setPresenceState(int state, const std::optional<QString>& note) {
  return command("setPresenceState", Value::Dict{{"state", state}, {"note", text(note)}});
}
EngineReply FakeEngineMessaging::sendMessage(const QString& message, const std::optional<QString>& userId,
                                             const std::optional<QString>& groupChatId) {
  // Both addressees are recorded under their own keys even when absent, so a test can check which
  // one was given and that the other was not.
  return command("sendMessage",
                 Value::Dict{{"message", text(message)}, {"userId", text(userId)}, {"groupChatId", text(groupChatId)}});
}
EngineReply FakeEngineMessaging::sendChatState(korvane::KORV_PRESENCE_CHAT_STATE state,
                                               const std::optional<QString>& userId,
                                               const std::optional<QString>& groupChatId) {
  // The enum is stored as its integer value, so a test compares "state" with int(...) of the
  // expected constant.
  return command("sendChatState",
                 Value::Dict{{"state", int(state)}, {"userId", text(userId)}, {"groupChatId", text(groupChatId)}});
}
EngineReply FakeEngineMessaging::joinMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) {
  return command("joinMultiUserChat", Value::Dict{{"roomId", text(roomId)}, {"nickname", text(nickname)}});
}
EngineReply FakeEngineMessaging::leaveMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) {
  return command("leaveMultiUserChat", Value::Dict{{"roomId", text(roomId)}, {"nickname", text(nickname)}});
}
EngineReply FakeEngineMessaging::inviteToMultiUserChat(const QString& roomId, const QString& invitee,
                                                       const std::optional<QString>& reason) {
  return command("inviteToMultiUserChat",
                 Value::Dict{{"roomId", text(roomId)}, {"invitee", text(invitee)}, {"reason", text(reason)}});
}
EngineReply FakeEngineMessaging::createMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) {
  return command("createMultiUserChat", Value::Dict{{"roomId", text(roomId)}, {"nickname", text(nickname)}});
}
EngineReply FakeEngineMessaging::addContact(const QString& jid, const std::optional<QString>& nickName,
                                            const Value& groups, bool inResponseToAddRequest) {
  // Text goes through text() to become a Value, while "groups" already is one and is recorded in
  // the form the caller gave.
  return command("addContact", Value::Dict{{"jid", text(jid)},
                                           {"nickName", text(nickName)},
                                           {"groups", groups},
                                           {"inResponseToAddRequest", inResponseToAddRequest}});
}
EngineReply FakeEngineMessaging::updateContact(const QString& jid, const std::optional<QString>& nickName,
                                               const Value& groups) {
  return command("updateContact", Value::Dict{{"jid", text(jid)}, {"nickName", text(nickName)}, {"groups", groups}});
}
EngineReply FakeEngineMessaging::removeContact(const QString& jid) {
  return command("removeContact", Value::Dict{{"jid", text(jid)}});
}
EngineReply FakeEngineMessaging::presenceSubscribe(const QString& userId) {
  return command("presenceSubscribe", Value::Dict{{"userId", text(userId)}});
}
EngineReply FakeEngineMessaging::presenceRejectSubscribeRequest(const QString& userId) {
  return command("presenceRejectSubscribeRequest", Value::Dict{{"userId", text(userId)}});
}
EngineReply FakeEngineMessaging::downloadProfile(const QString& jid) {
  return command("downloadProfile", Value::Dict{{"jid", text(jid)}});
}
EngineReply FakeEngineMessaging::updateProfile(const Value& profile, const QString& jid) {
  return command("updateProfile", Value::Dict{{"profile", profile}, {"jid", text(jid)}});
}
// The script's "price" entries are copied into the dictionary.
EngineReply FakeEngineMessaging::retrieveSmsPrice(Value& priceDict) {
  // This calls invoke() instead of command(), because command() would reduce the reply to success
  // and error and lose "price".
  Value r = invoke("retrieveSmsPrice", Value::Dict{{"dict", priceDict}}, Value::Dict{{"success", true}});
  // A reply without "price", such as the default one, or with a "price" that is not a dictionary,
  // leaves priceDict as it was.
  if (const Value* price = r.find("price"); price && price->isDict()) {
    // Entries are set key by key, so others already in priceDict stay: {"a": 1} with a scripted
    // "price" of {"b": 2} ends as both. This happens before "success" is read, so a failing reply
    // can fill in prices too.
    for (const auto& [key, value] : price->toDict()) priceDict.set(key, value);
  }
  // A script that names only "price" still counts as success.
  const Value* success = r.find("success");
  return EngineReply{success ? success->toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineMessaging::sendSms(const QString& fromName, const QString& toNumber, const QString& message,
                                         const QString& toJid) {
  // The keys for the sender and the number are "from" and "to", not the parameter names, and tests
  // must look them up that way.
  return command(
      "sendSms",
      Value::Dict{
          {"from", text(fromName)}, {"to", text(toNumber)}, {"message", text(message)}, {"toJid", text(toJid)}});
}

}  // namespace velto::test
