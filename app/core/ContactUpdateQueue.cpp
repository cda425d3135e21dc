/*
 * Callers fill two queues, and timer ticks drain them through the handlers given at construction.
 * Both ticks call loggedIn() before they look at mMayRun, and that call is also what clears the
 * queues, so a logout empties them even while runs are held back. Stopping the timers leaves
 * queued entries in place.
 */
#include "app/core/ContactUpdateQueue.h"

#include <algorithm>

#include "app/core/SessionLog.h"
#include "app/core/SessionState.h"

namespace velto {

ContactUpdateQueue::ContactUpdateQueue(Handlers handlers, QObject* parent)
    : QObject(parent), mHandlers(std::move(handlers)) {
  mSyncTimer.setInterval(kSyncIntervalMs);
  mProfileTimer.setInterval(kProfileIntervalMs);
  connect(&mSyncTimer, &QTimer::timeout, this, &ContactUpdateQueue::SyncContactsTimer);
  connect(&mProfileTimer, &QTimer::timeout, this, &ContactUpdateQueue::UpdateProfilesTimer);
}

ContactUpdateQueue::~ContactUpdateQueue() { StopQueueTimers(); }

void ContactUpdateQueue::AddToSyncContactQueue(bool notify) {
  if (int(mSyncQueue.size()) >= kMaxSyncQueued) return;
  mSyncQueue.push_back(notify);
  mMostSyncQueued = std::max(mMostSyncQueued, int(mSyncQueue.size()));
}

void ContactUpdateQueue::AddToProfileUpdateQueue(const QVariantMap& pair) {
  const QString chatId =
      pair.value(QStringLiteral("profile")).toMap().value(QStringLiteral("jabber_id")).toString();
  if (chatId.isEmpty()) {
    qCInfo(lcContacts) << "a profile pair without a chat id: dropped";
    return;
  }
  // Ids are compared without regard to case, so a pair for "Ann@host" replaces the one waiting for
  // "ann@host".
  for (ProfileElement& waiting : mProfileQueue) {
    if (waiting.chatId.compare(chatId, Qt::CaseInsensitive) == 0) {
      waiting.pair = pair;  // the newer answer wins; its place stays
      return;
    }
  }
  mProfileQueue.push_back(ProfileElement{chatId, pair});
}

void ContactUpdateQueue::StartQueueTimers() {
  StopQueueTimers();
  mSyncTimer.start();
  mProfileTimer.start();
}

void ContactUpdateQueue::StopQueueTimers() {
  mSyncTimer.stop();
  mProfileTimer.stop();
}

bool ContactUpdateQueue::loggedIn() {
  if (mHandlers.session && mHandlers.session->isLoggedIn()) return true;
  mSyncQueue.clear();
  mProfileQueue.clear();
  return false;
}

void ContactUpdateQueue::SyncContactsTimer() {
  // Counted before the checks, so ticks that run nothing count too.
  ++mSyncTicks;
  if (!loggedIn() || !mMayRun || mSyncQueue.empty()) return;
  // The request leaves the queue before the handler runs, so the handler may queue another.
  const bool notify = mSyncQueue.front();
  mSyncQueue.pop_front();
  ++mSyncsRun;
  if (mHandlers.syncPresence) mHandlers.syncPresence(notify);
}

void ContactUpdateQueue::UpdateProfilesTimer() {
  if (!loggedIn() || !mMayRun) return;
  // With seven pairs waiting, one tick hands out five and the next two.
  for (int n = 0; n < kProfilesPerTick && !mProfileQueue.empty(); ++n) {
    // Taken off first: the handler may queue again.
    const QVariantMap pair = std::move(mProfileQueue.front().pair);
    mProfileQueue.pop_front();
    if (mHandlers.profile) mHandlers.profile(pair);
    // The handler may have cleared may-run; the remaining pairs then wait.
    if (!mMayRun) break;
  }
}

}  // namespace velto
