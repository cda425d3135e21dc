#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "engine/core/KorvaneEventTypes.h"

namespace velto {

// What the chat and room windows send: messages, chat states and the leave
// of a room. The session's requests run them on the request runner; window
// tests give a fake that records them. Main thread.
class ChatRequests {
 public:
  using Done = std::function<void(bool success, const QString& error)>;

  virtual ~ChatRequests() = default;

  // To a user, or (without one) to the room. Always answered to `receiver`
  // while it lives.
  virtual void sendMessage(const QString& message, const std::optional<QString>& userId,
                           const std::optional<QString>& groupChatId, QObject* receiver, Done done) = 0;
  // Sent in the order of the calls.
  virtual void sendChatState(korvane::KORV_PRESENCE_CHAT_STATE state, const std::optional<QString>& userId,
                             const std::optional<QString>& groupChatId) = 0;
  virtual void leaveMultiUserChat(const QString& roomId, QObject* receiver, std::function<void()> done) = 0;

 protected:
  ChatRequests() = default;
  ChatRequests(const ChatRequests&) = default;
  ChatRequests& operator=(const ChatRequests&) = default;
};

}  // namespace velto
