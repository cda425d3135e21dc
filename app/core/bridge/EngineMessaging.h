#pragma once

// The windows reach the engine through the request runner and the core's
// requests interfaces, never through the facade (nor block on its locks).
#ifdef VELTO_WINDOW_LIBRARY
#error "a window library does not include EngineMessaging.h: ask the core's requests"
#endif

#include <QString>

#include <optional>

#include "app/core/bridge/EngineReplies.h"
#include "engine/core/KorvaneEventTypes.h"
#include "engine/facade/Value.h"

namespace velto {

// The XMPP side of the session (primary slot): presence, messages and chat
// states, group chat, contacts and their subscriptions, profiles, and SMS.
// Threads and conventions: as EngineFacade.
class EngineMessaging {
 public:
  virtual ~EngineMessaging() = default;

  // --- presence, messages, group chat (primary slot) ---

  virtual EngineReply setPresenceState(int state, const std::optional<QString>& note) = 0;
  virtual EngineReply sendMessage(const QString& message, const std::optional<QString>& userId,
                                  const std::optional<QString>& groupChatId) = 0;
  virtual EngineReply sendChatState(korvane::KORV_PRESENCE_CHAT_STATE state, const std::optional<QString>& userId,
                                    const std::optional<QString>& groupChatId) = 0;
  virtual EngineReply joinMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) = 0;
  virtual EngineReply leaveMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) = 0;
  virtual EngineReply inviteToMultiUserChat(const QString& roomId, const QString& invitee,
                                            const std::optional<QString>& reason) = 0;
  // Joins; a room the server makes for us is opened to others at once.
  virtual EngineReply createMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) {
    return joinMultiUserChat(roomId, nickname);
  }

  // --- contacts and presence subscriptions ---

  virtual EngineReply addContact(const QString& jid, const std::optional<QString>& nickName,
                                 const korvane::Value& groups, bool inResponseToAddRequest) = 0;
  virtual EngineReply updateContact(const QString& jid, const std::optional<QString>& nickName,
                                    const korvane::Value& groups) = 0;
  virtual EngineReply removeContact(const QString& jid) = 0;
  virtual EngineReply presenceSubscribe(const QString& userId) = 0;
  virtual EngineReply presenceRejectSubscribeRequest(const QString& userId) = 0;

  // --- profiles (answers come as KorvaneProfilePairNotification) ---

  virtual EngineReply downloadProfile(const QString& jid) = 0;
  virtual EngineReply updateProfile(const korvane::Value& profile, const QString& jid) = 0;

  // --- SMS ---

  // Reads "sms_number"; fills "sms_error" and, on success, "sms_formatted_number",
  // "country_iso_code" and "sms_price" into `priceDict`.
  virtual EngineReply retrieveSmsPrice(korvane::Value& priceDict) = 0;
  virtual EngineReply sendSms(const QString& fromName, const QString& toNumber, const QString& message,
                              const QString& toJid) = 0;
};

}  // namespace velto
