/*
 * Hands out ids under a limit on slots, with mKnown as the one record of each id's state. An id
 * normally passes through ask, take and sent, then leaves by answered, refused or expire;
 * failedOne parks it instead. mOrder and mDeadlines may hold entries that no longer apply, so take
 * and expire check them against mKnown, while mSent is trimmed as soon as a slot is freed.
 * mInFlight and mWaitingCount must follow each change of state, or take would stall or exceed the
 * limit.
 */
#include "app/core/session/ProfileRequestQueue.h"

namespace velto {

bool ProfileRequestQueue::ask(const QString& chatId) {
  if (chatId.isEmpty()) return false;
  const QString k = key(chatId);
  if (mKnown.contains(k)) return false;
  mKnown.insert(k, Known{chatId, State::Waiting, {}, 0});
  mOrder.push_back(k);
  ++mWaitingCount;
  return true;
}

void ProfileRequestQueue::setVisible(const QStringList& chatIds) {
  mVisible.clear();
  mVisible.reserve(chatIds.size());
  for (const QString& id : chatIds) mVisible.append(key(id));
}

std::optional<QString> ProfileRequestQueue::take() {
  if (mInFlight >= mMaxInFlight || mWaitingCount == 0) return std::nullopt;
  auto start = [this](Known& known) {
    known.state = State::Asked;
    known.deadline = {};
    --mWaitingCount;
    ++mInFlight;
    return known.chatId;
  };
  for (const QString& k : mVisible) {
    auto it = mKnown.find(k);
    if (it != mKnown.end() && it->state == State::Waiting) return start(*it);
  }
  while (!mOrder.empty()) {
    const QString k = std::move(mOrder.front());
    mOrder.pop_front();
    auto it = mKnown.find(k);
    // Gone, or taken ahead of its turn as a visible one.
    if (it != mKnown.end() && it->state == State::Waiting) return start(*it);
  }
  return std::nullopt;
}

void ProfileRequestQueue::sent(const QString& chatId, const QDateTime& deadline) {
  auto it = mKnown.find(key(chatId));
  if (it == mKnown.end() || it->state != State::Asked) return;
  it->deadline = deadline;
  it->sentOrder = ++mNextSent;
  mSent.emplace(it->sentOrder, it.key());
  if (deadline.isValid()) mDeadlines.emplace(deadline, it.key());
}

void ProfileRequestQueue::release(Known& known) {
  if (known.state == State::Asked) {
    --mInFlight;
    // An id taken but not yet sent has sentOrder 0, which mSent never holds because numbering
    // starts at 1, so nothing is erased.
    mSent.erase(known.sentOrder);
  }
  if (known.state == State::Waiting) --mWaitingCount;
}

void ProfileRequestQueue::refused(const QString& chatId) { answered(chatId); }

void ProfileRequestQueue::answered(const QString& chatId) {
  auto it = mKnown.find(key(chatId));
  if (it == mKnown.end()) return;
  release(*it);
  mKnown.erase(it);
}

std::optional<QString> ProfileRequestQueue::failedOne() {
  if (mSent.empty()) return std::nullopt;
  auto it = mKnown.find(mSent.begin()->second);
  if (it == mKnown.end()) {
    mSent.erase(mSent.begin());
    return failedOne();
  }
  // Runs before the state changes, since release frees the slot only of an id still marked Asked.
  // The deadline stays, so expire can drop the id later.
  release(*it);
  it->state = State::Resting;
  return it->chatId;
}

QStringList ProfileRequestQueue::expire(const QDateTime& now) {
  QStringList gone;
  while (!mDeadlines.empty() && mDeadlines.begin()->first < now) {
    // Copied, since the erase below destroys the pair. The loop's comparison is strict: a deadline
    // equal to now has not passed yet.
    const auto [deadline, k] = *mDeadlines.begin();
    mDeadlines.erase(mDeadlines.begin());
    auto it = mKnown.find(k);
    // Answered meanwhile, or asked anew since.
    if (it == mKnown.end() || it->state == State::Waiting || it->deadline != deadline) continue;
    gone.append(it->chatId);
    release(*it);
    mKnown.erase(it);
  }
  return gone;
}

void ProfileRequestQueue::clear() {
  mKnown.clear();
  mOrder.clear();
  mSent.clear();
  mDeadlines.clear();
  mVisible.clear();
  mInFlight = 0;
  mWaitingCount = 0;
}

QStringList ProfileRequestQueue::ids() const {
  QStringList out;
  out.reserve(mKnown.size());
  for (const Known& known : mKnown) out.append(known.chatId);
  return out;
}

}  // namespace velto
