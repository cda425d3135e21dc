// The bounded profile download queue: how many are asked at a time, which go
// first, and what frees a slot.
#include "app/core/session/ProfileRequestQueue.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

const QDateTime kNow(QDate(2026, 11, 10), QTime(12, 0), Qt::UTC);

QString idOf(int n) { return QStringLiteral("c%1@velto.test").arg(n); }

// Takes every id a free slot allows and marks it sent.
QStringList takeAll(ProfileRequestQueue& queue, const QDateTime& deadline = kNow.addSecs(60)) {
  QStringList taken;
  while (std::optional<QString> id = queue.take()) {
    queue.sent(*id, deadline);
    taken.append(*id);
  }
  return taken;
}

TEST(ProfileRequestQueue, AsksAFewAtATimeInTheOrderAskedAndEachIdOnce) {
  ProfileRequestQueue queue;
  for (int n = 0; n < 10; ++n) EXPECT_TRUE(queue.ask(idOf(n)));
  EXPECT_FALSE(queue.ask(QStringLiteral("C3@Velto.test"))) << "known in another case";
  EXPECT_FALSE(queue.ask(QString()));
  EXPECT_EQ(takeAll(queue), (QStringList{idOf(0), idOf(1), idOf(2), idOf(3)}));
  EXPECT_EQ(queue.inFlight(), ProfileRequestQueue::kMaxInFlight);
  EXPECT_EQ(queue.waiting(), 6);
  EXPECT_FALSE(queue.ask(idOf(0))) << "asked already";
  // An answer (in any case) frees its slot for the next in turn.
  queue.answered(QStringLiteral("C1@VELTO.TEST"));
  EXPECT_FALSE(queue.contains(idOf(1)));
  EXPECT_EQ(takeAll(queue), QStringList{idOf(4)});
  EXPECT_EQ(queue.ids().size(), 9);
}

TEST(ProfileRequestQueue, VisibleContactsJumpAheadOfTheRest) {
  ProfileRequestQueue queue(2);
  for (int n = 0; n < 8; ++n) queue.ask(idOf(n));
  EXPECT_EQ(takeAll(queue), (QStringList{idOf(0), idOf(1)}));
  // The user scrolled down: rows 6 and 7 (and 1, asked already) are shown.
  queue.setVisible({idOf(6), idOf(1), QStringLiteral("C7@velto.test"), QStringLiteral("stranger@velto.test")});
  queue.answered(idOf(0));
  queue.answered(idOf(1));
  EXPECT_EQ(takeAll(queue), (QStringList{idOf(6), idOf(7)}));
  // Scrolled away again: the rest in the order asked, none twice.
  queue.setVisible({});
  queue.answered(idOf(6));
  queue.answered(idOf(7));
  EXPECT_EQ(takeAll(queue), (QStringList{idOf(2), idOf(3)}));
  queue.answered(idOf(2));
  queue.answered(idOf(3));
  EXPECT_EQ(takeAll(queue), (QStringList{idOf(4), idOf(5)}));
  queue.answered(idOf(4));
  queue.answered(idOf(5));
  EXPECT_TRUE(takeAll(queue).isEmpty());
  EXPECT_EQ(queue.inFlight(), 0);
  EXPECT_EQ(queue.waiting(), 0);
}

TEST(ProfileRequestQueue, AFailureFreesTheOldestSlotAndItsIdRestsUntilItsDeadline) {
  ProfileRequestQueue queue(2);
  for (int n = 0; n < 4; ++n) queue.ask(idOf(n));
  ASSERT_EQ(takeAll(queue, kNow.addSecs(60)), (QStringList{idOf(0), idOf(1)}));
  // "item-not-found" names no id: the oldest sent gives up its slot.
  EXPECT_EQ(queue.failedOne(), idOf(0));
  EXPECT_EQ(queue.inFlight(), 1);
  EXPECT_EQ(takeAll(queue, kNow.addSecs(90)), QStringList{idOf(2)});
  // The failed id is not asked again before its deadline...
  EXPECT_FALSE(queue.ask(idOf(0)));
  EXPECT_TRUE(queue.contains(idOf(0)));
  EXPECT_TRUE(queue.expire(kNow.addSecs(60)).isEmpty()) << "not past yet";
  // ...and a request whose answer never comes gives up its slot at its deadline.
  QStringList expired = queue.expire(kNow.addSecs(61));
  expired.sort();
  EXPECT_EQ(expired, (QStringList{idOf(0), idOf(1)}));
  EXPECT_EQ(queue.inFlight(), 1);
  EXPECT_EQ(takeAll(queue), QStringList{idOf(3)});
  EXPECT_TRUE(queue.ask(idOf(0)));
}

TEST(ProfileRequestQueue, AnIdStillOnItsWayOutNeitherFailsNorExpiresAndARefusalFreesIt) {
  ProfileRequestQueue queue(1);
  queue.ask(idOf(0));
  queue.ask(idOf(1));
  ASSERT_EQ(queue.take(), idOf(0));  // taken, not yet sent
  EXPECT_EQ(queue.failedOne(), std::nullopt);
  EXPECT_TRUE(queue.expire(kNow.addYears(1)).isEmpty());
  EXPECT_EQ(queue.take(), std::nullopt) << "its slot is held";
  queue.refused(idOf(0));
  EXPECT_FALSE(queue.contains(idOf(0)));
  EXPECT_EQ(queue.take(), idOf(1));
}

TEST(ProfileRequestQueue, ALogoutForgetsEverything) {
  ProfileRequestQueue queue;
  for (int n = 0; n < 6; ++n) queue.ask(idOf(n));
  takeAll(queue);
  queue.setVisible({idOf(5)});
  queue.clear();
  EXPECT_EQ(queue.inFlight(), 0);
  EXPECT_EQ(queue.waiting(), 0);
  EXPECT_TRUE(queue.ids().isEmpty());
  EXPECT_EQ(queue.take(), std::nullopt);
  // The answers of the old session free nothing of the new one.
  queue.ask(idOf(9));
  queue.answered(idOf(0));
  EXPECT_EQ(queue.take(), idOf(9));
  EXPECT_EQ(queue.inFlight(), 1);
}

}  // namespace
}  // namespace velto
