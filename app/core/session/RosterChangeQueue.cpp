#include "app/core/session/RosterChangeQueue.h"

namespace velto {

RosterChangeQueue::RosterChangeQueue(Target target, QObject* parent) : QObject(parent), mTarget(std::move(target)) {
  // Zero: the next slice comes as soon as the events that waited meanwhile
  // (input, paint, the engine's next notifications) had their turn.
  mTimer.setSingleShot(true);
  mTimer.setInterval(0);
  connect(&mTimer, &QTimer::timeout, this, &RosterChangeQueue::runSlice);
  mSettleTimer.setSingleShot(true);
  mSettleTimer.setInterval(kSettleDelayMs);
  connect(&mSettleTimer, &QTimer::timeout, this, &RosterChangeQueue::settle);
}

void RosterChangeQueue::add(const ContactEntry& entry) {
  if (entry.jabberId.isEmpty()) return;
  enqueue(entry.jabberId, Change{entry});
}

void RosterChangeQueue::remove(const QString& chatId) {
  if (chatId.isEmpty()) return;
  enqueue(chatId, Change{std::nullopt});
}

void RosterChangeQueue::enqueue(const QString& chatId, Change change) {
  const auto waiting = mWaiting.constFind(chatId);
  if (waiting != mWaiting.constEnd()) {
    (*waiting)->change = std::move(change);  // the newer change wins; its place stays
  } else {
    mOrder.push_back(Waiting{chatId, std::move(change)});
    mWaiting.insert(chatId, &mOrder.back());
  }
  if (!mTimer.isActive()) mTimer.start();
}

void RosterChangeQueue::clear() {
  mOrder.clear();
  mWaiting.clear();
  mTimer.stop();
  mSettleTimer.stop();
}

void RosterChangeQueue::runSlice() {
  if (mOrder.empty()) return;
  ++mSlices;
  QElapsedTimer spent;
  spent.start();
  // At least one change per slice, so a slow change cannot stall the queue.
  do {
    const Waiting next = std::move(mOrder.front());
    mWaiting.remove(next.chatId);
    mOrder.pop_front();
    const QString& chatId = next.chatId;
    const Change& change = next.change;
    ++mApplied;
    if (change.entry) {
      if (mTarget.apply) mTarget.apply(*change.entry);
    } else if (mTarget.remove) {
      mTarget.remove(chatId);
    }
  } while (!mOrder.empty() && spent.elapsed() < kSliceMs);
  if (!mOrder.empty()) {
    mTimer.start();
    return;
  }
  // Not restarted by later drains: settled at least every kSettleDelayMs.
  if (!mSettleTimer.isActive()) mSettleTimer.start();
}

void RosterChangeQueue::settle() {
  ++mSettles;
  if (mTarget.settle) mTarget.settle();
  emit settled();
}

}  // namespace velto
