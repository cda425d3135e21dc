#pragma once

#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <deque>
#include <functional>

namespace velto {

class SessionState;

// Paces the work that presence and profile bursts cause on the whole contact
// list: presence synchronisations are queued and run one per 1.5 s tick,
// downloaded profile pairs up to five per 1 s tick. The timers run on the main
// thread between the session's begin and end (StartQueueTimers,
// StopQueueTimers). A tick that finds the client not logged in empties both
// queues; while may-run is cleared (the display list is being rebuilt) a tick
// runs and removes nothing.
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
  bool timersRunning() const { return mSyncTimer.isActive(); }
  void SetCanRun(bool canRun) { mMayRun = canRun; }
  bool CanRun() const { return mMayRun; }

  // One tick of each timer (the timers call them; tests too).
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
  bool loggedIn();

  Handlers mHandlers;
  std::deque<bool> mSyncQueue;  // the notify flag of each request
  std::deque<ProfileElement> mProfileQueue;
  QTimer mSyncTimer;
  QTimer mProfileTimer;
  bool mMayRun = true;
  int mSyncTicks = 0;
  int mSyncsRun = 0;
  int mMostSyncQueued = 0;
};

}  // namespace velto
