#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>

#include "app/core/session/ContactEntry.h"

namespace velto {

// Roster pushes come one contact at a time, and a peer (another resource of
// the user's own account) may send thousands in a burst. Applied one by one
// as they came, each was a list change, a write of the whole contact file
// and a presence synchronisation, and the main thread stood still for
// seconds. Here they wait in order, a newer change of a contact replacing
// its waiting one in place, and are applied off the event loop in slices of
// at most kSliceMs. Once the queue ran empty the list is settled (saved,
// synchronised, told), kSettleDelayMs later, so a burst that trickles in is
// settled a few times a second at most, not after every push.
// Main thread only.
class RosterChangeQueue : public QObject {
  Q_OBJECT

 public:
  struct Target {
    std::function<void(const ContactEntry& entry)> apply;  // add or update, nothing else
    std::function<void(const QString& chatId)> remove;     // remove, nothing else
    std::function<void()> settle;                          // after the last change of a burst
  };

  static constexpr int kSliceMs = 8;
  static constexpr int kSettleDelayMs = 300;

  explicit RosterChangeQueue(Target target, QObject* parent = nullptr);

  void add(const ContactEntry& entry);
  void remove(const QString& chatId);
  // Forgets what waits (the whole roster came, or the session ended).
  void clear();

  int pending() const { return int(mOrder.size()); }
  // Counters for tests and logs.
  int slices() const { return mSlices; }
  int applied() const { return mApplied; }
  int settles() const { return mSettles; }

  // One slice now (the timer calls it; tests too).
  void runSlice();

 signals:
  // The queue ran empty and the list was settled.
  void settled();

 private:
  struct Change {
    std::optional<ContactEntry> entry;  // none: a removal
  };
  struct Waiting {
    QString chatId;
    Change change;
  };
  void enqueue(const QString& chatId, Change change);
  void settle();

  Target mTarget;
  // The changes in order. A deque's elements stay where they are while it
  // grows at its ends, so the index holds pointers: grown as a table of
  // whole entries, each rehash moved thousands of them at once.
  std::deque<Waiting> mOrder;
  QHash<QString, Waiting*> mWaiting;
  QTimer mTimer;
  QTimer mSettleTimer;
  int mSlices = 0;
  int mApplied = 0;
  int mSettles = 0;
};

}  // namespace velto
