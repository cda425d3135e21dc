// The contact update queue (its pacing and bounds) and the presence
// synchronisation (entries, chat signals, notices, sounds).
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/core/ContactListModel.h"
#include "app/core/ContactUpdateQueue.h"
#include "app/core/LoginSession.h"
#include "app/core/PresenceSync.h"
#include "app/core/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/CoreFakes.h"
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
    queue = std::make_unique<ContactUpdateQueue>(h);
  }
  FakeSessionState session;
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
