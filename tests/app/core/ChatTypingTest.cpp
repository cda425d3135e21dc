#include "app/core/ChatObject.h"

#include <gtest/gtest.h>

namespace {

using velto::ChatObject;
using velto::ChatTypingState;

// Runs the machine over a script of events on a fake clock and returns the
// states sent, each with the time it went out.
struct TypingStep {
  qint64 at;
  enum { Type, Clear, Send, Tick } what;
};

std::vector<std::pair<qint64, int>> runTyping(const std::vector<TypingStep>& steps, qint64 until) {
  ChatTypingState typing;
  bool hasText = false;
  std::vector<std::pair<qint64, int>> sent;
  auto fire = [&](qint64 now) {
    // The window's timer runs at each deadline up to `now`.
    while (std::optional<qint64> due = typing.nextDeadline()) {
      if (*due > now) break;
      for (int s : typing.advance(*due, hasText)) sent.emplace_back(*due, s);
    }
  };
  for (const TypingStep& step : steps) {
    fire(step.at);
    switch (step.what) {
      case TypingStep::Type:
        hasText = true;
        for (int s : typing.textChanged(step.at)) sent.emplace_back(step.at, s);
        break;
      case TypingStep::Clear:
        hasText = false;
        for (int s : typing.textChanged(step.at)) sent.emplace_back(step.at, s);
        break;
      case TypingStep::Send:
        hasText = false;
        typing.messageSent();
        break;
      case TypingStep::Tick: break;
    }
  }
  fire(until);
  return sent;
}

using Sent = std::vector<std::pair<qint64, int>>;

TEST(ChatTyping, OneKeystrokeThenNothingComposingPausedInactive) {
  EXPECT_EQ(runTyping({{1000, TypingStep::Type}}, 200000), (Sent{{1000, 1}, {6000, 2}, {35000, 3}}));
}

TEST(ChatTyping, KeystrokesPushThePauseAndAnnounceComposingOnce) {
  EXPECT_EQ(runTyping({{0, TypingStep::Type}, {4000, TypingStep::Type}, {8000, TypingStep::Type}}, 13000),
            (Sent{{0, 1}, {13000, 2}}));
}

TEST(ChatTyping, EmptiedFieldGoesActiveNotPaused) {
  EXPECT_EQ(runTyping({{0, TypingStep::Type}, {1000, TypingStep::Clear}}, 100000), (Sent{{0, 1}, {6000, 0}}));
}

TEST(ChatTyping, SentWithinThePauseSendsNothingMoreAndTheNextKeyComposesAgain) {
  EXPECT_EQ(runTyping({{0, TypingStep::Type}, {2000, TypingStep::Send}, {60000, TypingStep::Type}}, 61000),
            (Sent{{0, 1}, {60000, 1}}));
}

TEST(ChatTyping, TypingAfterThePauseComposesAgainAndCancelsInactive) {
  EXPECT_EQ(runTyping({{0, TypingStep::Type}, {10000, TypingStep::Type}}, 16000), (Sent{{0, 1}, {5000, 2}, {10000, 1}, {15000, 2}}));
}

TEST(ChatObjectRules, FullUidAndPeerResetAndDayLines) {
  ChatObject chat(QStringLiteral("bob@example.org"), QDateTime::currentDateTimeUtc());
  EXPECT_EQ(chat.fullUid(), QStringLiteral("bob@example.org"));
  chat.setResource(QStringLiteral("desk"));
  EXPECT_EQ(chat.fullUid(), QStringLiteral("bob@example.org/desk"));
  chat.setPeerChatState(korvane::KORVCS_COMPOSING, 0);
  chat.resetPeerAfterPause(1);
  EXPECT_EQ(chat.peerChatState(), 0);
  chat.setPeerChatState(korvane::KORVCS_PAUSED, 1000);
  chat.resetPeerAfterPause(120999);
  EXPECT_EQ(chat.peerChatState(), 2);
  chat.resetPeerAfterPause(121000);
  EXPECT_EQ(chat.peerChatState(), 0);
  EXPECT_TRUE(chat.takeDayLine(QDate(2026, 12, 19)));
  EXPECT_FALSE(chat.takeDayLine(QDate(2026, 12, 19)));
  EXPECT_TRUE(chat.takeDayLine(QDate(2026, 12, 20)));
  EXPECT_TRUE(ChatObject::sameId(QStringLiteral("Bob@Example.org"), QStringLiteral("bob@example.org")));
}

}  // namespace
