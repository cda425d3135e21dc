/*
 * Holds two queues, presence synchronisations and profile pairs, and drains each from its own
 * single-shot timer. An add puts work in its queue and arms the timer through schedule; when the
 * timer fires, fired sets the next grid time and then runs the tick method, which stops the timer
 * again if its queue came out empty. Adds are accepted while the timers are stopped, and
 * StartQueueTimers arms them for what is already waiting.
 */
#include "app/core/session/ContactUpdateQueue.h"

#include <algorithm>

#include "app/core/services/SessionLog.h"
#include "app/core/session/SessionState.h"

namespace velto {

ContactUpdateQueue::ContactUpdateQueue(Handlers handlers, QObject* parent)
    : QObject(parent), mHandlers(std::move(handlers)) {
  mSync.periodMs = kSyncIntervalMs;
  mProfile.periodMs = kProfileIntervalMs;
  for (Tick* tick : {&mSync, &mProfile}) {
    tick->timer.setSingleShot(true);
    // Never early: an early wake would find its grid time still ahead.
    tick->timer.setTimerType(Qt::PreciseTimer);
  }
  connect(&mSync.timer, &QTimer::timeout, this, [this] { fired(mSync, &ContactUpdateQueue::SyncContactsTimer); });
  connect(&mProfile.timer, &QTimer::timeout, this,
          [this] { fired(mProfile, &ContactUpdateQueue::UpdateProfilesTimer); });
}

ContactUpdateQueue::~ContactUpdateQueue() { StopQueueTimers(); }

std::uint64_t ContactUpdateQueue::nowMs() const {
  return (mHandlers.clock ? *mHandlers.clock : base::SteadyClock::instance()).nowMs();
}

void ContactUpdateQueue::AddToSyncContactQueue(bool notify) {
  if (int(mSyncQueue.size()) >= kMaxSyncQueued) return;
  mSyncQueue.push_back(notify);
  mMostSyncQueued = std::max(mMostSyncQueued, int(mSyncQueue.size()));
  schedule(mSync, true);
}

void ContactUpdateQueue::AddToProfileUpdateQueue(const QVariantMap& pair) {
  const QString chatId =
      pair.value(QStringLiteral("profile")).toMap().value(QStringLiteral("jabber_id")).toString();
  if (chatId.isEmpty()) {
    qCInfo(lcContacts) << "a profile pair without a chat id: dropped";
    return;
  }
  // Ids are matched without case, and the element keeps the spelling it was first queued under. No
  // schedule is needed here: while the timers run, a queue that holds work already has its timer
  // set.
  for (ProfileElement& waiting : mProfileQueue) {
    if (waiting.chatId.compare(chatId, Qt::CaseInsensitive) == 0) {
      waiting.pair = pair;  // the newer answer wins; its place stays
      return;
    }
  }
  mProfileQueue.push_back(ProfileElement{chatId, pair});
  schedule(mProfile, true);
}

void ContactUpdateQueue::StartQueueTimers() {
  // Stopped first, because schedule leaves an active timer alone and it would keep its place on
  // the old grid.
  StopQueueTimers();
  mRunning = true;
  mStartMs = nowMs();
  schedule(mSync, !mSyncQueue.empty());
  schedule(mProfile, !mProfileQueue.empty());
}

void ContactUpdateQueue::StopQueueTimers() {
  mRunning = false;
  mSync.timer.stop();
  mProfile.timer.stop();
}

std::optional<int> ContactUpdateQueue::nextSyncTickInMs() const {
  if (!mSync.timer.isActive()) return std::nullopt;
  return mSync.timer.interval();
}

std::optional<int> ContactUpdateQueue::nextProfileTickInMs() const {
  if (!mProfile.timer.isActive()) return std::nullopt;
  return mProfile.timer.interval();
}

void ContactUpdateQueue::setFor(Tick& tick, std::uint64_t dueMs) {
  const std::uint64_t now = nowMs();
  tick.dueMs = dueMs;
  // The times are unsigned, so a due time already past must not be subtracted; it becomes a wait
  // of 0.
  tick.timer.start(int(dueMs > now ? dueMs - now : 0));
}

void ContactUpdateQueue::schedule(Tick& tick, bool hasWork) {
  if (!mRunning || !hasWork) {
    tick.timer.stop();
    return;
  }
  if (tick.timer.isActive()) return;
  const std::uint64_t elapsed = nowMs() - mStartMs;
  // Rounds up to the first grid time strictly after now. With a period of 1500 and 3200 ms
  // elapsed, 3200 / 1500 = 2, so the tick is due at start + 4500; at exactly 3000 elapsed it is
  // also 4500.
  setFor(tick, mStartMs + (elapsed / tick.periodMs + 1) * tick.periodMs);
}

void ContactUpdateQueue::fired(Tick& tick, void (ContactUpdateQueue::*run)()) {
  // The next grid time after this one (later ones when this tick came late).
  std::uint64_t next = tick.dueMs + tick.periodMs;
  const std::uint64_t now = nowMs();
  // Missed grid times are skipped, not made up. Counted from the start: due 1500, period 1500, now
  // 5000 gives next = 3000, then 2000 / 1500 + 1 = 2 periods more, so 6000.
  if (next <= now) next += ((now - next) / tick.periodMs + 1) * tick.periodMs;
  // Armed before the tick runs, so a slow handler does not shift the grid, and a stop made inside
  // the tick still wins.
  setFor(tick, next);
  (this->*run)();
}

bool ContactUpdateQueue::loggedIn() {
  if (mHandlers.session && mHandlers.session->isLoggedIn()) return true;
  mSyncQueue.clear();
  mProfileQueue.clear();
  // Both timers sleep, whichever of them ticked; mRunning stays set, so a later add arms its timer
  // again.
  schedule(mSync, false);
  schedule(mProfile, false);
  return false;
}

void ContactUpdateQueue::SyncContactsTimer() {
  ++mSyncTicks;
  // loggedIn comes first because it empties the queues even while may-run is cleared.
  if (loggedIn() && mMayRun && !mSyncQueue.empty()) {
    const bool notify = mSyncQueue.front();
    mSyncQueue.pop_front();
    ++mSyncsRun;
    if (mHandlers.syncPresence) mHandlers.syncPresence(notify);
  }
  schedule(mSync, !mSyncQueue.empty());
}

void ContactUpdateQueue::UpdateProfilesTimer() {
  if (loggedIn() && mMayRun) {
    for (int n = 0; n < kProfilesPerTick && !mProfileQueue.empty(); ++n) {
      // Taken off first: the handler may queue again.
      const QVariantMap pair = std::move(mProfileQueue.front().pair);
      mProfileQueue.pop_front();
      if (mHandlers.profile) mHandlers.profile(pair);
      // The handler may have cleared may-run; the pairs left wait for a later tick.
      if (!mMayRun) break;
    }
  }
  schedule(mProfile, !mProfileQueue.empty());
}

}  // namespace velto
