#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/chat/TranscriptRenderer.h"
#include "engine/core/KorvaneEventTypes.h"

namespace velto {

// The user's own typing announcements of one conversation, on a clock the
// caller passes in (milliseconds of a steady clock): composing at the first
// keystroke, paused 5 s after the last one (active when the field was
// emptied), inactive 29 s after the pause; a sent message resets it. Each
// call returns the chat states to send, in order (active, composing, paused
// or inactive). Pure; the window runs a timer to `nextDeadline`.
class ChatTypingState {
 public:
  static constexpr qint64 kPauseMs = 5000;
  static constexpr qint64 kInactiveMs = 29000;
  using States = std::vector<korvane::KORV_PRESENCE_CHAT_STATE>;

  States textChanged(qint64 nowMs);
  // Fires what is due at `nowMs`; `fieldHasText` is the input field's state.
  // `pauseFired` (when given) says the pause step ran (the peer's
  // shown state may then be reset).
  States advance(qint64 nowMs, bool fieldHasText, bool* pauseFired = nullptr);
  void messageSent();
  void cleanup();
  std::optional<qint64> nextDeadline() const;

 private:
  std::optional<qint64> mPauseAt;
  std::optional<qint64> mInactiveAt;
  bool mShouldAnnounce = true;
};

// One conversation of the chat window, without its views: who it is with,
// read and selected state, the peer's typing state, the transcript's
// grouping and day line, and the user's typing announcements. One-to-one
// chats only here; group and SMS chats build on it later.
class ChatObject {
 public:
  ChatObject(QString uid, QDateTime born) : mUid(std::move(uid)), mBorn(std::move(born)) {}

  const QString& uid() const { return mUid; }
  const QString& resource() const { return mResource; }
  void setResource(const QString& resource) { mResource = resource; }
  // "uid/resource", or the uid alone when there is no resource.
  QString fullUid() const { return mResource.isEmpty() ? mUid : mUid + QLatin1Char('/') + mResource; }
  const QString& displayName() const { return mDisplayName; }
  void setDisplayName(const QString& name) { mDisplayName = name; }
  const QDateTime& bornDate() const { return mBorn; }

  bool isSelected() const { return mSelected; }
  void setSelected(bool selected) { mSelected = selected; }
  bool isUnread() const { return mUnread; }
  void setUnread(bool unread) { mUnread = unread; }

  // Inactive at creation.
  korvane::KORV_PRESENCE_CHAT_STATE peerChatState() const { return mPeerState; }
  void setPeerChatState(korvane::KORV_PRESENCE_CHAT_STATE state, qint64 nowMs) { mPeerState = state, mPeerStateAt = nowMs; }
  qint64 peerChatStateAt() const { return mPeerStateAt; }
  // After the user's own pause: a peer shown composing, or paused for two
  // minutes or more, is shown active again.
  void resetPeerAfterPause(qint64 nowMs);

  TranscriptGrouping& grouping() { return mGrouping; }
  // True (and the date remembered) when a day line is due for `day`.
  bool takeDayLine(const QDate& day);
  void resetDayLine() { mLastDay.reset(); }

  // What the transcript shows, as text (day lines aside), so that a new
  // style can show it again; the newest kMaxShownEntries.
  struct ShownEntry {
    QString text;
    QString sender;
    QDateTime when;
    bool own = false;
    bool historical = false;
    bool admin = false;
  };
  static constexpr std::size_t kMaxShownEntries = 2000;
  void recordShown(ShownEntry entry);
  // Hands the record over and starts a new one.
  std::deque<ShownEntry> takeShown() { return std::exchange(mShown, {}); }
  const std::deque<ShownEntry>& shown() const { return mShown; }
  ChatTypingState& typing() { return mTyping; }

  // A chat id compared without regard to case.
  static bool sameId(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

 private:
  QString mUid;
  QString mResource;
  QString mDisplayName;
  QDateTime mBorn;
  bool mSelected = false;
  bool mUnread = false;
  korvane::KORV_PRESENCE_CHAT_STATE mPeerState = korvane::KORVCS_INACTIVE;
  qint64 mPeerStateAt = 0;
  TranscriptGrouping mGrouping;
  std::optional<QDate> mLastDay;
  ChatTypingState mTyping;
  std::deque<ShownEntry> mShown;
};

}  // namespace velto
