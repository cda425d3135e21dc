/*
 * Lets a test stand in for the engine's messaging, script its answers and inspect what was sent
 * through it. Calls arrive through the EngineMessaging interface, while the test steers the same
 * object through the FakeEngineRecorder base. Both bases are virtual, so a class that combines
 * several fakes still holds a single recorder.
 */
#pragma once

#include "app/core/bridge/EngineMessaging.h"
#include "tests/app/core/FakeEngineRecorder.h"

namespace velto::test {

// A recording EngineMessaging (presence, messages, rooms, contacts, profiles,
// SMS): FakeEngineRecorder records each operation and answers what the script
// says. Alone it has a record of its own; in FakeEngineFacade every feature
// shares one.
// Threads: thread-safe.
class FakeEngineMessaging : public virtual EngineMessaging, public virtual FakeEngineRecorder {
 public:
  EngineReply setPresenceState(int state, const std::optional<QString>& note) override;
  // Giving both addressees, or neither, is not rejected: the call is recorded and answered all the
  // same.
  EngineReply sendMessage(const QString& message, const std::optional<QString>& userId,
                          const std::optional<QString>& groupChatId) override;
  // The state is recorded as an integer.
  EngineReply sendChatState(korvane::KORV_PRESENCE_CHAT_STATE state, const std::optional<QString>& userId,
                            const std::optional<QString>& groupChatId) override;
  EngineReply joinMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) override;
  EngineReply leaveMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) override;
  EngineReply inviteToMultiUserChat(const QString& roomId, const QString& invitee,
                                    const std::optional<QString>& reason) override;
  EngineReply createMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) override;
  // The "success" in the reply comes from the script alone; no contact list is kept that a later
  // call could consult.
  EngineReply addContact(const QString& jid, const std::optional<QString>& nickName, const korvane::Value& groups,
                         bool inResponseToAddRequest) override;
  EngineReply updateContact(const QString& jid, const std::optional<QString>& nickName,
                            const korvane::Value& groups) override;
  EngineReply removeContact(const QString& jid) override;
  EngineReply presenceSubscribe(const QString& userId) override;
  EngineReply presenceRejectSubscribeRequest(const QString& userId) override;
  EngineReply downloadProfile(const QString& jid) override;
  EngineReply updateProfile(const korvane::Value& profile, const QString& jid) override;
  // priceDict is both input and output: it is recorded as the argument, then the entries of a
  // scripted "price" dictionary are set in it.
  EngineReply retrieveSmsPrice(korvane::Value& priceDict) override;
  EngineReply sendSms(const QString& fromName, const QString& toNumber, const QString& message,
                      const QString& toJid) override;
};

}  // namespace velto::test
