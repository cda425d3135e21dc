#pragma once

#include <QDateTime>
#include <QString>

#include <deque>
#include <optional>
#include <vector>

namespace velto {

// Conversations from new senders that arrived while the window already had
// as many tabs as it opens on its own: each tab is a web view, so a flood of
// first messages from many senders waits here, oldest sender first, instead
// of opening one view each. Bounded in senders and in messages per sender;
// what does not fit is counted as dropped (the history keeps it). Ids are
// compared without regard to case. Main thread.
class PendingChats {
 public:
  struct Message {
    QString text;
    QDateTime when;
  };
  struct Chat {
    QString uid;       // bare id
    QString resource;  // the last resource heard from
    std::vector<Message> messages;
    int dropped = 0;   // messages past the bound
  };
  enum class Added { NewSender, Queued, Dropped };

  static constexpr int kMaxSenders = 200;
  static constexpr int kMaxMessagesPerSender = 50;

  Added add(const QString& uid, const QString& resource, Message message);
  bool contains(const QString& uid) const;
  // Takes the waiting conversation with `uid`, or the oldest when empty.
  std::optional<Chat> take(const QString& uid = QString());
  int senderCount() const { return static_cast<int>(mChats.size()); }
  int droppedSenders() const { return mDroppedSenders; }
  void clear();

 private:
  std::deque<Chat> mChats;
  int mDroppedSenders = 0;
};

}  // namespace velto
