// The contact update queue (its pacing and bounds) and the presence
// synchronisation (entries, chat signals, notices, sounds).
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/core/session/ContactListModel.h"
#include "app/core/session/ContactUpdateQueue.h"
#include "app/core/session/LoginSession.h"
#include "app/core/session/PresenceSync.h"
#include "app/core/services/Settings.h"
#include "base/Clock.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/CoreFakes.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/support/FakeSessionState.h"

namespace velto {
namespace {

QVariantMap pairOf(const QString& chatId, const QString& name) {
  return QVariantMap{{"profile", QVariantMap{{"jabber_id", chatId}, {"full_name", name}}}};
}

struct QueueFixture {
  QueueFixture() {
    ContactUpdateQueue::Handlers h;
    h.syncPresence = [this](bool notify) { syncs.append(notify); };
    h.profile = [this](const QVariantMap& pair) {
      profiles.append(pair.value("profile").toMap().value("full_name").toString());
    };
    h.session = &session;
    h.clock = &clock;
    queue = std::make_unique<ContactUpdateQueue>(h);
  }
  FakeSessionState session;
  base::ManualClock clock{10'000'000};  // 10 s
  QList<bool> syncs;
  QStringList profiles;
  std::unique_ptr<ContactUpdateQueue> queue;
};

TEST(ContactUpdateQueueTest, SynchronisationsRunOnePerTickFromABoundedQueue) {
  QueueFixture f;
  for (int i = 0; i < 12; ++i) f.queue->AddToSyncContactQueue(i % 2 == 0);
  EXPECT_EQ(f.queue->syncQueued(), 11);
  f.queue->SyncContactsTimer();
  EXPECT_EQ(f.syncs, QList<bool>{true});
  EXPECT_EQ(f.queue->syncQueued(), 10);
  // While the display list is rebuilt nothing runs and nothing goes.
  f.queue->SetCanRun(false);
  f.queue->SyncContactsTimer();
  f.queue->UpdateProfilesTimer();
  EXPECT_EQ(f.syncs.size(), 1);
  EXPECT_EQ(f.queue->syncQueued(), 10);
  f.queue->SetCanRun(true);
  f.queue->SyncContactsTimer();
  EXPECT_EQ(f.syncs, (QList<bool>{true, false}));
  // Stopping: the next tick empties both queues and runs nothing.
  f.queue->AddToProfileUpdateQueue(pairOf("bob@velto.test", "Bob"));
  f.session.loggedIn = false;
  f.queue->SyncContactsTimer();
  EXPECT_EQ(f.queue->syncQueued(), 0);
  EXPECT_EQ(f.queue->profilesQueued(), 0);
  EXPECT_EQ(f.syncs.size(), 2);
  EXPECT_TRUE(f.profiles.isEmpty());
}

TEST(ContactUpdateQueueTest, ProfilesRunFivePerTickOnePerChatId) {
  QueueFixture f;
  for (int i = 0; i < 7; ++i) f.queue->AddToProfileUpdateQueue(pairOf(QStringLiteral("u%1@velto.test").arg(i), QString::number(i)));
  // A newer answer for a waiting id takes its place; a pair without id is dropped.
  f.queue->AddToProfileUpdateQueue(pairOf("U1@velto.test", "1 again"));
  f.queue->AddToProfileUpdateQueue(QVariantMap{{"profile", QVariantMap{}}});
  EXPECT_EQ(f.queue->profilesQueued(), 7);
  f.queue->UpdateProfilesTimer();
  EXPECT_EQ(f.profiles, (QStringList{"0", "1 again", "2", "3", "4"}));
  f.queue->UpdateProfilesTimer();
  EXPECT_EQ(f.profiles.size(), 7);
  EXPECT_EQ(f.queue->profilesQueued(), 0);
}

TEST(ContactUpdateQueueTest, TimersRunBetweenStartAndStop) {
  QueueFixture f;
  EXPECT_FALSE(f.queue->timersRunning());
  f.queue->StartQueueTimers();
  EXPECT_TRUE(f.queue->timersRunning());
  f.queue->StopQueueTimers();
  EXPECT_FALSE(f.queue->timersRunning());
}

// The ticks keep the grid of repeating timers started with the session, but
// wake only while their queue holds work.
TEST(ContactUpdateQueueTest, TicksWakeOnTheStartGridOnlyWhileWorkWaits) {
  QueueFixture f;
  f.queue->StartQueueTimers();  // the grid starts at 10 s
  EXPECT_FALSE(f.queue->nextSyncTickInMs());
  EXPECT_FALSE(f.queue->nextProfileTickInMs());
  f.clock.advanceMs(400);
  f.queue->AddToSyncContactQueue(true);
  f.queue->AddToSyncContactQueue(false);
  for (int i = 0; i < 7; ++i) f.queue->AddToProfileUpdateQueue(pairOf(QStringLiteral("u%1@velto.test").arg(i), QString::number(i)));
  EXPECT_EQ(f.queue->nextSyncTickInMs(), std::optional<int>(1100));
  EXPECT_EQ(f.queue->nextProfileTickInMs(), std::optional<int>(600));

  // A tick that leaves work keeps its wake-up; one that empties the queue stops it.
  f.clock.advanceMs(600);
  f.queue->UpdateProfilesTimer();
  EXPECT_EQ(f.queue->profilesQueued(), 2);
  EXPECT_TRUE(f.queue->nextProfileTickInMs());
  f.queue->UpdateProfilesTimer();
  EXPECT_FALSE(f.queue->nextProfileTickInMs());
  f.clock.advanceMs(500);
  f.queue->SyncContactsTimer();
  EXPECT_TRUE(f.queue->nextSyncTickInMs());
  f.queue->SyncContactsTimer();
  EXPECT_EQ(f.syncs, (QList<bool>{true, false}));
  EXPECT_FALSE(f.queue->nextSyncTickInMs());
  // New work waits for the next time on the grid: 13 s for the sync, 12 s for profiles.
  f.clock.advanceMs(300);  // 11.8 s
  f.queue->AddToSyncContactQueue(true);
  f.queue->AddToProfileUpdateQueue(pairOf("bob@velto.test", "Bob"));
  EXPECT_EQ(f.queue->nextSyncTickInMs(), std::optional<int>(1200));
  EXPECT_EQ(f.queue->nextProfileTickInMs(), std::optional<int>(200));

  // A tick that finds the client logged out empties both queues; nothing wakes.
  f.session.loggedIn = false;
  f.queue->SyncContactsTimer();
  EXPECT_FALSE(f.queue->nextSyncTickInMs());
  EXPECT_FALSE(f.queue->nextProfileTickInMs());
  // Nor after the session's end.
  f.session.loggedIn = true;
  f.queue->StopQueueTimers();
  f.queue->AddToSyncContactQueue(true);
  EXPECT_FALSE(f.queue->nextSyncTickInMs());
  EXPECT_EQ(f.queue->syncQueued(), 1);
}

// The timer runs the tick and sets itself for the grid time after the one it
// was set for, skipping those it came too late for.
TEST(ContactUpdateQueueTest, AFiredTickIsSetForTheNextGridTime) {
  struct Case {
    std::uint64_t lateMs;  // how far the clock moved past the due time before the timer fired
    int nextInMs;
  };
  for (const Case& c : {Case{0, 1500}, Case{3200, 1300}}) {
    SCOPED_TRACE(c.lateMs);
    QueueFixture f;
    f.queue->StartQueueTimers();
    f.clock.advanceMs(1499);
    for (int i = 0; i < 3; ++i) f.queue->AddToSyncContactQueue(i == 0);
    ASSERT_EQ(f.queue->nextSyncTickInMs(), std::optional<int>(1));
    f.clock.advanceMs(1 + c.lateMs);
    ASSERT_TRUE(test::processEventsUntil([&] { return f.syncs.size() == 1; }));
    EXPECT_EQ(f.syncs, QList<bool>{true});
    EXPECT_EQ(f.queue->nextSyncTickInMs(), std::optional<int>(c.nextInMs));
  }
}

ContactEntry contact(const QString& chatId) {
  ContactEntry e;
  e.jabberId = chatId;
  return e;
}

class PresenceSyncTest : public ::testing::Test {
 protected:
  PresenceSyncTest()
      : session(settings, UserDataStore(), [this] { return now; }),
        sync(session, settings, notifier, sounds,
             PresenceSync::Options{[this] { return now; },
                                   [this](const QString&) {
                                     ++imagesBuilt;
                                     return QImage();
                                   }}) {
    session.setSipUserName(QStringLiteral("alice"));
    session.setVeltoUserName(QStringLiteral("alice"));
    session.setXmppDomain(QStringLiteral("velto.test"));
    session.updateXmppRegisteredState(true);
    session.loadUserData();
    session.setPresenceSyncRequest([](bool) {});
    session.updateContacts({contact("bob@velto.test"), contact("carol@velto.test"), contact("dave@velto.test")});
    session.setStartSessionTime(now.addSecs(-60));
    sync.DoSyncPresenceToContact(true);  // everybody offline, silently
  }

  void presence(const QString& chatId, int state, const QString& note = {}) {
    QVariantMap& r = session.contactsPresence()[chatId];
    r["state"] = state;
    r["statusNote"] = note;
  }

  PrivateDataHome home;
  QDateTime now{QDate(2026, 11, 10), QTime(12, 0), Qt::UTC};
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  test::FakeNotifier notifier;
  test::FakeSoundPlayer sounds;
  int imagesBuilt = 0;
  LoginSession session;
  PresenceSync sync;
};

TEST_F(PresenceSyncTest, OnePassComingOnlineAndChangingStatus) {
  ContactListModel& model = session.contactModel();
  EXPECT_EQ(model.findContact("bob@velto.test")->state, ContactPresence::Offline);
  EXPECT_TRUE(notifier.notices.isEmpty());

  presence("bob@velto.test", 3, "<b>lunch</b>");
  sync.DoSyncPresenceToContact(true);
  EXPECT_EQ(model.findContact("bob@velto.test")->state, ContactPresence::Away);
  ASSERT_EQ(notifier.notices.size(), 1);
  EXPECT_EQ(notifier.notices[0].kind, Notice::Kind::ContactCameOnline);
  EXPECT_EQ(notifier.notices[0].note, "&lt;b&gt;lunch&lt;/b&gt;");
  EXPECT_EQ(sounds.played, QStringList{"contact_login_sound"});

  // Bob away to available, carol comes online: one login sound.
  QSignalSpy online(&sync, &PresenceSync::contactCameOnline);
  QSignalSpy status(&sync, &PresenceSync::contactHasStatus);
  QSignalSpy changed(&session, &LoginSession::contactsChanged);
  presence("bob@velto.test", 1, "back");
  presence("carol@velto.test", 7);
  sync.DoSyncPresenceToContact(true);
  ASSERT_EQ(online.count(), 1);
  EXPECT_EQ(online.at(0).at(0).toString(), "carol@velto.test");
  ASSERT_EQ(status.count(), 1);
  EXPECT_EQ(status.at(0).at(1).toInt(), 0);
  EXPECT_EQ(status.at(0).at(2).toString(), "back");
  EXPECT_EQ(sounds.played, (QStringList{"contact_login_sound", "contact_login_sound"}));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(model.findContact("carol@velto.test")->statusSort, ContactPresence::Available);

  // Only a note changes: one row, once, and no notice.
  QSignalSpy rows(&model, &QAbstractItemModel::dataChanged);
  const int notices = notifier.notices.size();
  presence("bob@velto.test", 1, "back soon");
  sync.DoSyncPresenceToContact(true);
  EXPECT_EQ(rows.count(), 1);
  EXPECT_EQ(model.findContact("bob@velto.test")->statusNote, "back soon");
  EXPECT_EQ(notifier.notices.size(), notices);
  // Nothing new: no row, no announcement.
  sync.DoSyncPresenceToContact(true);
  EXPECT_EQ(rows.count(), 1);
  EXPECT_EQ(changed.count(), 2);

  // Going offline: the logout sound, once.
  presence("bob@velto.test", 0);
  presence("carol@velto.test", 0);
  sync.DoSyncPresenceToContact(true);
  EXPECT_EQ(sounds.played.last(), "contact_logout_sound");
  EXPECT_EQ(sounds.played.size(), 3);
}

// A whole new list of a large roster is walked a slice an event-loop turn;
// each contact is read when its turn comes, so a change meanwhile stays.
TEST_F(PresenceSyncTest, AWholeListIsWalkedInSlicesKeepingChangesMadeMeanwhile) {
  constexpr int kContacts = 1000;
  QList<ContactEntry> roster;
  for (int i = 0; i < kContacts; ++i) roster.append(contact(QStringLiteral("c%1@velto.test").arg(i, 4, 10, QChar('0'))));
  session.updateContacts(roster);
  ContactListModel& model = session.contactModel();
  const QString last = QStringLiteral("c%1@velto.test").arg(kContacts - 1, 4, 10, QChar('0'));
  sync.DoSyncPresenceToContact(true);
  EXPECT_EQ(model.findContact("c0000@velto.test")->state, ContactPresence::Offline);
  EXPECT_FALSE(model.findContact(last)->state.has_value()) << "the whole list in one turn";
  ASSERT_TRUE(model.updateContact(last, [](ContactEntry& e) { e.nameSort = QStringLiteral("Renamed"); }));
  ASSERT_TRUE(test::processEventsUntil([&] { return model.findContact(last)->state.has_value(); }));
  EXPECT_EQ(model.findContact(last)->state, ContactPresence::Offline);
  EXPECT_EQ(model.findContact(last)->nameSort, "Renamed");
  for (const ContactEntry& entry : model.contacts()) EXPECT_EQ(entry.state, ContactPresence::Offline) << entry.jabberId.toStdString();
}

TEST_F(PresenceSyncTest, NoticesAndTheirPicturesOnlyWhenShown) {
  // Within the first ten seconds of the session: chat signals, no notice.
  session.setStartSessionTime(now.addSecs(-10));
  QSignalSpy online(&sync, &PresenceSync::contactCameOnline);
  presence("bob@velto.test", 1);
  sync.DoSyncPresenceToContact(true);
  EXPECT_EQ(online.count(), 1);
  EXPECT_TRUE(notifier.notices.isEmpty());
  EXPECT_EQ(imagesBuilt, 0);
  // Notices switched off.
  session.setStartSessionTime(now.addSecs(-60));
  prefs.setBool("kUseGrowl", false);
  presence("carol@velto.test", 1);
  sync.DoSyncPresenceToContact(true);
  EXPECT_TRUE(notifier.notices.isEmpty());
  EXPECT_EQ(imagesBuilt, 0);
  // A notice the notifier does not show builds no picture.
  prefs.setBool("kUseGrowl", true);
  notifier.show = false;
  presence("dave@velto.test", 5);
  sync.DoSyncPresenceToContact(true);
  ASSERT_EQ(notifier.notices.size(), 1);
  EXPECT_EQ(imagesBuilt, 0);
  notifier.notices[0].image();
  EXPECT_EQ(imagesBuilt, 1);
}

TEST_F(PresenceSyncTest, AStateBeyondPresenceOnlyCopiesTheValues) {
  presence("bob@velto.test", 9, "odd");
  session.contactsPresence()["bob@velto.test"]["clientVersion"] = "5.2";
  QSignalSpy changed(&session, &LoginSession::contactsChanged);
  sync.DoSyncPresenceToContact(true);
  const ContactEntry* bob = session.contactModel().findContact("bob@velto.test");
  EXPECT_EQ(bob->state, ContactPresence::Offline);
  EXPECT_EQ(bob->statusNote, "odd");
  EXPECT_EQ(bob->clientVersion, "5.2");
  EXPECT_TRUE(notifier.notices.isEmpty());
  EXPECT_EQ(changed.count(), 1);
}

}  // namespace
}  // namespace velto
