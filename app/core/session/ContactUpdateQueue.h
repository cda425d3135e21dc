#pragma once

#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "base/Clock.h"

namespace velto {

class SessionState;

// Paces the work that presence and profile bursts cause on the whole contact
// list: presence synchronisations are queued and run one per 1.5 s tick,
// downloaded profile pairs up to five per 1 s tick. The ticks keep the grid of
// repeating timers started at the session's begin (StartQueueTimers) and run
// until its end (StopQueueTimers), but a timer only wakes the main thread
// while its queue holds work: an empty queue has no tick to miss. A tick that
// finds the client not logged in empties both queues; while may-run is
// cleared (the display list is being rebuilt) a tick runs and removes nothing.
// The sync queue holds at most eleven requests (each synchronisation applies
// every presence record, so a dropped request loses nothing). The profile
// queue holds one pair per chat id: a newer pair of an id still waiting
// replaces it in place.
// Main thread only.
class ContactUpdateQueue : public QObject {
  Q_OBJECT

 public:
  struct Handlers {
    std::function<void(bool notify)> syncPresence;         // runs one synchronisation
    std::function<void(const QVariantMap& pair)> profile;  // hands a pair to the profile cache
    const SessionState* session = nullptr;  // borrowed; none: never logged in
    const base::Clock* clock = nullptr;     // borrowed; none: the steady clock
  };

  static constexpr int kSyncIntervalMs = 1500;
  static constexpr int kProfileIntervalMs = 1000;
  static constexpr int kMaxSyncQueued = 11;
  static constexpr int kProfilesPerTick = 5;

  explicit ContactUpdateQueue(Handlers handlers, QObject* parent = nullptr);
  ~ContactUpdateQueue() override;

  void AddToSyncContactQueue(bool notify);
  // A pair {"profile", "shadowProfile"}; one without a profile chat id is dropped.
  void AddToProfileUpdateQueue(const QVariantMap& pair);

  void StartQueueTimers();
  void StopQueueTimers();
  // Between StartQueueTimers and StopQueueTimers.
  bool timersRunning() const { return mRunning; }
  // The next tick's wake-up, in ms from when it was set; nothing while the
  // queue is empty or the timers are stopped.
  std::optional<int> nextSyncTickInMs() const;
  std::optional<int> nextProfileTickInMs() const;
  void SetCanRun(bool canRun) { mMayRun = canRun; }
  bool CanRun() const { return mMayRun; }

  // One tick of each timer (the timers call them; tests too). A tick that
  // leaves its queue empty lets its timer sleep.
  void SyncContactsTimer();
  void UpdateProfilesTimer();

  int syncQueued() const { return int(mSyncQueue.size()); }
  int profilesQueued() const { return int(mProfileQueue.size()); }
  // Counters for tests and logs: sync ticks so far, synchronisations run, the
  // most sync requests ever waiting.
  int syncTicks() const { return mSyncTicks; }
  int syncsRun() const { return mSyncsRun; }
  int mostSyncQueued() const { return mMostSyncQueued; }

 private:
  struct ProfileElement {
    QString chatId;
    QVariantMap pair;
  };
  // A timer on the grid of period `periodMs` from the start: it wakes only
  // while its queue holds work.
  struct Tick {
    QTimer timer;
    std::uint64_t periodMs = 0;
    std::uint64_t dueMs = 0;  // the grid time it is set for
  };
  bool loggedIn();
  std::uint64_t nowMs() const;
  // Sets the tick for the first grid time after now, unless it is set or
  // there is no work; stops it when there is none.
  void schedule(Tick& tick, bool hasWork);
  // The timer fired: set for the grid time after this one, then the tick.
  void fired(Tick& tick, void (ContactUpdateQueue::*run)());
  void setFor(Tick& tick, std::uint64_t dueMs);

  Handlers mHandlers;
  std::deque<bool> mSyncQueue;  // the notify flag of each request
  std::deque<ProfileElement> mProfileQueue;
  Tick mSync;
  Tick mProfile;
  std::uint64_t mStartMs = 0;
  bool mRunning = false;
  bool mMayRun = true;
  int mSyncTicks = 0;
  int mSyncsRun = 0;
  int mMostSyncQueued = 0;
};

}  // namespace velto
