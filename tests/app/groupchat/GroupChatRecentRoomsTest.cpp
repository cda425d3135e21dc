// The create/join window's room box over the rooms joined lately.
#include <QComboBox>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/chat/RecentMultiChatRooms.h"
#include "app/groupchat/GroupChatInviteWindowController.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/support/FakeContactDirectory.h"
#include "tests/app/support/FakeProgramState.h"
#include "tests/app/support/FakeRoomRequests.h"
#include "tests/app/support/FakeSessionState.h"
#include "tests/support/Screenshots.h"

namespace velto {
namespace {

// Checks that the create/join window's room box reads, and keeps up to date, the stored list of
// recently joined rooms. The fixture supplies in-memory preferences and fakes, and its destructor
// deletes the windows still open while the services they were given are alive. The one test seeds
// the list, then follows it through a failed join, a successful one and a rejoin. A name reaches
// the list when our own join is reported, not when the window is confirmed.
struct RecentRoomsFixture {
  RecentRoomsFixture() {
    session.domain = QStringLiteral("velto.test");
    session.userName = QStringLiteral("alice");
    session.ownId = QStringLiteral("alice@velto.test");
  }
  ~RecentRoomsFixture() {
    for (auto* w : GroupChatInviteWindowController::openWindows()) delete w;
  }
  static QStringList items(QComboBox* box) {
    QStringList names;
    for (int i = 0; i < box->count(); ++i) names << box->itemText(i);
    return names;
  }
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  FakeSessionState session;
  FakeContactDirectory contacts;
  FakeProgramState program;
  FakeRoomRequests rooms;
  // Built from the members above, so it has to stay declared after them.
  GroupChatInviteWindowController::Services services{session, contacts, program, rooms, &settings};
};

TEST(GroupChatRecentRooms, TheRoomBoxOffersTheRoomsJoinedLatelyMostRecentFirst) {
  RecentRoomsFixture f;
  // The repeated "lunch" must collapse: three stored entries give two in the box.
  f.prefs.setValue(RecentMultiChatRooms::kKey, R"([{"name":"lunch"},{"name":"<b>news</b>"},{"name":"lunch"}])");
  f.prefs.setValue("lastMucName alice", "lunch");
  auto* w = GroupChatInviteWindowController::showWindowWithUsers({}, QString(), f.services);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  EXPECT_EQ(RecentRoomsFixture::items(w->roomNameBox()), QStringList({"lunch", "<b>news</b>"}));
  EXPECT_EQ(w->roomNameBox()->currentText(), "lunch");
  screenshots::save(w, QStringLiteral("groupchat"), QStringLiteral("create-join-recent-rooms"));

  // A join that fails is not offered again.
  w->roomNameBox()->setEditText(QStringLiteral("locked"));
  w->confirm();
  ASSERT_EQ(f.rooms.joinedRooms(), QStringList({"locked@conference.velto.test"}));
  // Answers the first join request with a refusal, so "locked" must stay out of the stored list.
  f.rooms.answerJoin(0, false, QStringLiteral("not connected"));
  ASSERT_FALSE(w->waitingToJoin());
  EXPECT_EQ(RecentMultiChatRooms::load(f.settings), QStringList({"lunch", "<b>news</b>"}));

  // Our own join writes the name first.
  w->roomNameBox()->setEditText(QStringLiteral("talk"));
  w->confirm();
  QPointer<GroupChatInviteWindowController> guard = w;
  w->userJoined(QStringLiteral("alice@velto.test/pc"), QStringLiteral("talk@conference.velto.test"));
  EXPECT_EQ(RecentMultiChatRooms::load(f.settings), QStringList({"talk", "lunch", "<b>news</b>"}));
  // The window goes away through the event loop after the join, so the pointer is polled until it
  // reads null.
  QTRY_VERIFY(guard.isNull());

  // The next window offers it first; choosing an older one and joining moves it up.
  auto* again = GroupChatInviteWindowController::showWindowWithUsers({}, QString(), f.services);
  EXPECT_EQ(RecentRoomsFixture::items(again->roomNameBox()), QStringList({"talk", "lunch", "<b>news</b>"}));
  // Index 1 is "lunch" in talk, lunch, news; joining it gives lunch, talk, news.
  again->roomNameBox()->setCurrentIndex(1);
  again->confirm();
  again->userJoined(QStringLiteral("alice@velto.test"), QStringLiteral("lunch@conference.velto.test"));
  EXPECT_EQ(RecentMultiChatRooms::load(f.settings), QStringList({"lunch", "talk", "<b>news</b>"}));
}

}  // namespace
}  // namespace velto
