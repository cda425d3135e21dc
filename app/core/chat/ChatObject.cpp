/*
 * Turns keystrokes and passing time into the chat states to announce, and keeps the peer's shown
 * state, the record of shown lines and the day-line date. A keystroke sets the pause deadline;
 * once that passes, advance() allows composing to be announced again and, if the field still holds
 * text, sets the inactive deadline.
 */
#include "app/core/chat/ChatObject.h"

namespace velto {

ChatTypingState::States ChatTypingState::textChanged(qint64 nowMs) {
  mPauseAt = nowMs + kPauseMs;
  mInactiveAt.reset();
  if (!mShouldAnnounce) return {};
  mShouldAnnounce = false;
  return {korvane::KORVCS_COMPOSING};
}

ChatTypingState::States ChatTypingState::advance(qint64 nowMs, bool fieldHasText, bool* pauseFired) {
  States states;
  if (pauseFired) *pauseFired = false;
  if (mPauseAt && nowMs >= *mPauseAt) {
    const qint64 at = *mPauseAt;
    mPauseAt.reset();
    mShouldAnnounce = true;
    if (pauseFired) *pauseFired = true;
    if (fieldHasText) {
      states.push_back(korvane::KORVCS_PAUSED);
      // Counted from when the pause was due, not from nowMs, so a late call does not stretch it: a
      // last keystroke at 1000 gives 6000 and 35000, and a single call at 40000 returns paused and
      // inactive.
      mInactiveAt = at + kInactiveMs;
    } else {
      states.push_back(korvane::KORVCS_ACTIVE);
    }
  }
  if (mInactiveAt && nowMs >= *mInactiveAt) {
    mInactiveAt.reset();
    states.push_back(korvane::KORVCS_INACTIVE);
    mShouldAnnounce = true;
  }
  return states;
}

void ChatTypingState::messageSent() {
  mPauseAt.reset();
  mInactiveAt.reset();
  mShouldAnnounce = true;
}

void ChatTypingState::cleanup() {
  mPauseAt.reset();
  mInactiveAt.reset();
}

std::optional<qint64> ChatTypingState::nextDeadline() const { return mPauseAt ? mPauseAt : mInactiveAt; }

void ChatObject::resetPeerAfterPause(qint64 nowMs) {
  if (mPeerState == korvane::KORVCS_COMPOSING || (mPeerState == korvane::KORVCS_PAUSED && nowMs - mPeerStateAt >= 120000))
    setPeerChatState(korvane::KORVCS_ACTIVE, nowMs);
}

void ChatObject::recordShown(ShownEntry entry) {
  mShown.push_back(std::move(entry));
  while (mShown.size() > kMaxShownEntries) mShown.pop_front();
}

bool ChatObject::takeDayLine(const QDate& day) {
  if (mLastDay && *mLastDay == day) return false;
  mLastDay = day;
  return true;
}

}  // namespace velto
