/*
 * Queues first messages by sender in arrival order and hands whole conversations back through
 * take. A sender who already waits is looked up before the sender bound applies, so a full queue
 * still accepts that sender's next messages.
 */
#include "app/core/chat/PendingChats.h"

#include <algorithm>

#include "app/core/chat/ChatObject.h"

namespace velto {

PendingChats::Added PendingChats::add(const QString& uid, const QString& resource, Message message) {
  const auto it = std::find_if(mChats.begin(), mChats.end(), [&](const Chat& c) { return ChatObject::sameId(c.uid, uid); });
  if (it != mChats.end()) {
    // An empty resource keeps the last known one; a new one is stored even if the message itself
    // is then dropped.
    if (!resource.isEmpty()) it->resource = resource;
    if (static_cast<int>(it->messages.size()) >= kMaxMessagesPerSender) {
      ++it->dropped;
      return Added::Dropped;
    }
    it->messages.push_back(std::move(message));
    return Added::Queued;
  }
  if (senderCount() >= kMaxSenders) {
    ++mDroppedSenders;
    return Added::Dropped;
  }
  mChats.push_back(Chat{uid, resource, {std::move(message)}, 0});
  return Added::NewSender;
}

bool PendingChats::contains(const QString& uid) const {
  return std::any_of(mChats.begin(), mChats.end(), [&](const Chat& c) { return ChatObject::sameId(c.uid, uid); });
}

std::optional<PendingChats::Chat> PendingChats::take(const QString& uid) {
  auto it = mChats.begin();
  if (!uid.isEmpty()) {
    it = std::find_if(mChats.begin(), mChats.end(), [&](const Chat& c) { return ChatObject::sameId(c.uid, uid); });
  }
  // Covers both an unknown id and an empty queue, where begin() equals end().
  if (it == mChats.end()) return std::nullopt;
  Chat chat = std::move(*it);
  mChats.erase(it);
  return chat;
}

void PendingChats::clear() {
  mChats.clear();
  mDroppedSenders = 0;
}

}  // namespace velto
