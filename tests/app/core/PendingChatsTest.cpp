/*
 * Checks a bounded queue of incoming messages grouped by sender id, whatever the id's case. add
 * files a message and tells whether it opened an entry, joined one or was dropped; take removes a
 * whole entry, by id or, given none, the oldest.
 */
#include "app/core/chat/PendingChats.h"

#include <gtest/gtest.h>

namespace {

using velto::PendingChats;

TEST(PendingChats, OldestSenderFirstOneEntryPerIdWhateverTheCase) {
  PendingChats pending;
  const QDateTime t = QDateTime::fromSecsSinceEpoch(1700000000);
  EXPECT_EQ(pending.add("a@x", "r1", {"one", t}), PendingChats::Added::NewSender);
  EXPECT_EQ(pending.add("b@x", "", {"two", t}), PendingChats::Added::NewSender);
  // A@X joins the a@x entry, so the sender count stays 2. The entry keeps the first spelling of
  // the id but takes the newer resource, r2.
  EXPECT_EQ(pending.add("A@X", "r2", {"three", t}), PendingChats::Added::Queued);
  EXPECT_EQ(pending.senderCount(), 2);
  const std::optional<PendingChats::Chat> b = pending.take("B@x");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->messages.size(), 1u);
  const std::optional<PendingChats::Chat> a = pending.take();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->uid, QStringLiteral("a@x"));
  EXPECT_EQ(a->resource, QStringLiteral("r2"));
  ASSERT_EQ(a->messages.size(), 2u);
  EXPECT_EQ(a->messages[0].text, QStringLiteral("one"));
  EXPECT_EQ(a->messages[1].text, QStringLiteral("three"));
  EXPECT_FALSE(pending.take());
}

TEST(PendingChats, AFloodStopsAtTheBoundsAndCountsWhatItDropped) {
  PendingChats pending;
  const QDateTime t = QDateTime::fromSecsSinceEpoch(1700000000);
  for (int i = 0; i < PendingChats::kMaxSenders; ++i) {
    ASSERT_EQ(pending.add(QStringLiteral("p%1@x").arg(i), "", {"hi", t}), PendingChats::Added::NewSender);
  }
  EXPECT_EQ(pending.add("late@x", "", {"hi", t}), PendingChats::Added::Dropped);
  EXPECT_EQ(pending.droppedSenders(), 1);
  EXPECT_EQ(pending.senderCount(), PendingChats::kMaxSenders);
  // Counts from 1 because the loop above already gave p0@x its first message. This fills the entry
  // to its bound exactly, so the next message is dropped and counted on the entry itself.
  for (int i = 1; i < PendingChats::kMaxMessagesPerSender; ++i) {
    ASSERT_EQ(pending.add("p0@x", "", {QString::number(i), t}), PendingChats::Added::Queued);
  }
  EXPECT_EQ(pending.add("p0@x", "", {"over", t}), PendingChats::Added::Dropped);
  const std::optional<PendingChats::Chat> first = pending.take("p0@x");
  ASSERT_TRUE(first);
  EXPECT_EQ(static_cast<int>(first->messages.size()), PendingChats::kMaxMessagesPerSender);
  EXPECT_EQ(first->dropped, 1);
}

}  // namespace
