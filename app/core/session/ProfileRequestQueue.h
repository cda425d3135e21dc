#pragma once

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <deque>
#include <map>
#include <optional>

namespace velto {

// Which profile (vCard) downloads go out, and when. At log-in every contact
// asks for its profile at once: sent as they came, thousands of requests
// (two iq each) crowded the stream for minutes and the rows the user looks at
// waited behind the rest. Here a few are asked at a time (kMaxInFlight); the
// ids the views show in their viewports go first, the others in the order
// they were asked.
//
// An id is known once, whatever asks for it, case-insensitively: waiting,
// asked (holding a slot) or resting. A failed answer names no id, so it
// frees the slot of the oldest id asked; that id rests, without a slot,
// until its answer deadline, so a profile that is not there is not asked
// again and again. An answer frees its id at once; an id asked whose answer
// never comes frees its slot at its deadline.
// Logic only (no timers, no engine). Main thread only.
class ProfileRequestQueue {
 public:
  static constexpr int kMaxInFlight = 4;

  explicit ProfileRequestQueue(int maxInFlight = kMaxInFlight) : mMaxInFlight(maxInFlight > 0 ? maxInFlight : 1) {}

  // False when the id is known already (or empty).
  bool ask(const QString& chatId);
  // The ids the views show now, in their order: those waiting go first.
  void setVisible(const QStringList& chatIds);
  // The next id to send while a slot is free; it holds the slot from now.
  std::optional<QString> take();
  // The request of a taken id went out: its answer is due by `deadline`.
  void sent(const QString& chatId, const QDateTime& deadline);
  // The request could not go out: the id is forgotten, its slot freed.
  void refused(const QString& chatId);
  // Its answer came: forgotten, its slot freed.
  void answered(const QString& chatId);
  // An answer that names no id failed: the oldest sent id rests. Its id, or
  // nothing when none was sent.
  std::optional<QString> failedOne();
  // Forgets the ids whose deadline passed (asked or resting); returns them.
  QStringList expire(const QDateTime& now);
  // The session ended: nothing waits, nothing is asked.
  void clear();

  bool contains(const QString& chatId) const { return mKnown.contains(key(chatId)); }
  QStringList ids() const;  // every known id
  int inFlight() const { return mInFlight; }
  int waiting() const { return mWaitingCount; }
  int maxInFlight() const { return mMaxInFlight; }

 private:
  enum class State { Waiting, Asked, Resting };
  struct Known {
    QString chatId;  // as it was asked
    State state = State::Waiting;
    QDateTime deadline;  // Asked: invalid until sent
    quint64 sentOrder = 0;
  };
  static QString key(const QString& chatId) { return chatId.toCaseFolded(); }
  void release(Known& known);

  int mMaxInFlight;
  // By folded id. A tree: a roster of thousands arriving one contact at a
  // time made a hash table rehash every id at once as it doubled.
  QMap<QString, Known> mKnown;
  std::deque<QString> mOrder;    // folded ids in the order asked; stale entries are skipped
  // Sent ones by the order they went out, and sent or resting ones by their
  // deadline, so that neither a failure nor the expiry walks every id.
  std::map<quint64, QString> mSent;
  std::multimap<QDateTime, QString> mDeadlines;  // stale entries are skipped
  QStringList mVisible;          // folded
  int mInFlight = 0;
  int mWaitingCount = 0;
  quint64 mNextSent = 0;
};

}  // namespace velto
