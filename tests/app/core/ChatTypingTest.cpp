/*
 * Drives the typing notifications of a chat on a simulated clock and checks a few rules of the
 * chat object itself. runTyping() feeds scripted events to a ChatTypingState, runs its deadlines
 * in between as a timer would, and records the states it asks to send. Each typing test compares
 * that record with exact times, so both the order and the moment of a state count. Time is passed
 * in as a number throughout, so no test waits.
 */
#include "app/core/chat/ChatObject.h"

#include <gtest/gtest.h>

namespace {

using velto::ChatObject;
using velto::ChatTypingState;
constexpr auto kActive = korvane::KORVCS_ACTIVE;
constexpr auto kComposing = korvane::KORVCS_COMPOSING;
constexpr auto kPaused = korvane::KORVCS_PAUSED;
constexpr auto kInactive = korvane::KORVCS_INACTIVE;

// Runs the machine over a script of events on a fake clock and returns the
// states sent, each with the time it went out.
struct TypingStep {
  qint64 at;
  enum { Type, Clear, Send, Tick } what;
};

using Sent = std::vector<std::pair<qint64, korvane::KORV_PRESENCE_CHAT_STATE>>;

// Steps must be listed in ascending time, because the deadlines due before each step are run
// first. `until` carries the clock on past the last step, so late states such as paused or
// inactive can still appear.
Sent runTyping(const std::vector<TypingStep>& steps, qint64 until) {
  ChatTypingState typing;
  bool hasText = false;
  Sent sent;
  auto fire = [&](qint64 now) {
    // The window's timer runs at each deadline up to `now`.
    while (std::optional<qint64> due = typing.nextDeadline()) {
      // A deadline exactly at `now` still runs, so a run that ends at 13000 includes a pause due
      // at 13000.
      if (*due > now) break;
      // The deadline's own time is passed and recorded, not `now`; otherwise a long gap between
      // steps would make states look late.
      for (const auto s : typing.advance(*due, hasText)) sent.emplace_back(*due, s);
    }
  };
  for (const TypingStep& step : steps) {
    // Deadlines up to this step run before the step changes hasText, so they see the field as it
    // was until then.
    fire(step.at);
    switch (step.what) {
      case TypingStep::Type:
        hasText = true;
        for (const auto s : typing.textChanged(step.at)) sent.emplace_back(step.at, s);
        break;
      case TypingStep::Clear:
        hasText = false;
        for (const auto s : typing.textChanged(step.at)) sent.emplace_back(step.at, s);
        break;
      case TypingStep::Send:
        hasText = false;
        typing.messageSent();
        break;
      // A tick has no event of its own; the call to fire() above has already done its work.
      case TypingStep::Tick: break;
    }
  }
  fire(until);
  return sent;
}

TEST(ChatTyping, OneKeystrokeThenNothingComposingPausedInactive) {
  // The key at 1000 sets the pause for 6000, 5000 later, and inactive follows at 35000. Nothing
  // more is sent up to 200000.
  EXPECT_EQ(runTyping({{1000, TypingStep::Type}}, 200000),
            (Sent{{1000, kComposing}, {6000, kPaused}, {35000, kInactive}}));
}

TEST(ChatTyping, KeystrokesPushThePauseAndAnnounceComposingOnce) {
  // The pause moves from 5000 to 9000 and then to 13000 with the later keys, while composing goes
  // out just once.
  EXPECT_EQ(runTyping({{0, TypingStep::Type}, {4000, TypingStep::Type}, {8000, TypingStep::Type}}, 13000),
            (Sent{{0, kComposing}, {13000, kPaused}}));
}

TEST(ChatTyping, EmptiedFieldGoesActiveNotPaused) {
  // Clearing the field at 1000 sends nothing at once but moves the deadline to 6000. By then
  // hasText is false, so active goes out instead of paused.
  EXPECT_EQ(runTyping({{0, TypingStep::Type}, {1000, TypingStep::Clear}}, 100000),
            (Sent{{0, kComposing}, {6000, kActive}}));
}

TEST(ChatTyping, SentWithinThePauseSendsNothingMoreAndTheNextKeyComposesAgain) {
  // Sending at 2000 drops the pause that was due at 5000. The run stops at 61000, before the pause
  // of the second key at 65000.
  EXPECT_EQ(runTyping({{0, TypingStep::Type}, {2000, TypingStep::Send}, {60000, TypingStep::Type}}, 61000),
            (Sent{{0, kComposing}, {60000, kComposing}}));
}

TEST(ChatTyping, TypingAfterThePauseComposesAgainAndCancelsInactive) {
  EXPECT_EQ(runTyping({{0, TypingStep::Type}, {10000, TypingStep::Type}}, 16000),
            (Sent{{0, kComposing}, {5000, kPaused}, {10000, kComposing}, {15000, kPaused}}));
}

TEST(ChatObjectRules, FullUidAndPeerResetAndDayLines) {
  ChatObject chat(QStringLiteral("bob@example.org"), QDateTime::currentDateTimeUtc());
  EXPECT_EQ(chat.fullUid(), QStringLiteral("bob@example.org"));
  chat.setResource(QStringLiteral("desk"));
  EXPECT_EQ(chat.fullUid(), QStringLiteral("bob@example.org/desk"));
  // The composing state is back to 0 by the reset at time 1, while a paused state is held for
  // 120000: set at 1000, it is still 2 at 120999 and becomes 0 at 121000.
  chat.setPeerChatState(korvane::KORVCS_COMPOSING, 0);
  chat.resetPeerAfterPause(1);
  EXPECT_EQ(chat.peerChatState(), 0);
  chat.setPeerChatState(korvane::KORVCS_PAUSED, 1000);
  chat.resetPeerAfterPause(120999);
  EXPECT_EQ(chat.peerChatState(), 2);
  chat.resetPeerAfterPause(121000);
  EXPECT_EQ(chat.peerChatState(), 0);
  // The call remembers the date it was given, so the order of these three lines matters: a date's
  // first call returns true, its repeat false, and the next date true again.
  EXPECT_TRUE(chat.takeDayLine(QDate(2026, 12, 19)));
  EXPECT_FALSE(chat.takeDayLine(QDate(2026, 12, 19)));
  EXPECT_TRUE(chat.takeDayLine(QDate(2026, 12, 20)));
  EXPECT_TRUE(ChatObject::sameId(QStringLiteral("Bob@Example.org"), QStringLiteral("bob@example.org")));
}

}  // namespace
