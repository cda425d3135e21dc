// The profile cache: lookups from memory and files, coalesced downloads on the
// profile lane, the answer deadline of a failed request, the day-old refresh
// on a test clock, files that two ids share, broken files, and the merge;
// the session's contact directory over it.
#include "app/core/session/ProfileCache.h"

#include <QCborMap>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/core/session/ContactDirectory.h"
#include "app/core/session/ContactEntry.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/RequestRunner.h"
#include "base/Clock.h"
#include "app/core/services/ContactUtils.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/CoreFakes.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/core/PrivateDataHome.h"

namespace velto {
namespace {

using test::LogCapture;
using test::processEventsUntil;

// Gives the permission bits of a file or folder, set-id and sticky bits included. A path on which
// stat fails gives -1, which equals no mode, so a missing file fails the comparison.
int modeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return int(st.st_mode & 07777);
}

QVariantMap profileOf(const QString& chatId, const QString& fullName) {
  return QVariantMap{{"jabber_id", chatId}, {"full_name", fullName}};
}

// Joins a real session and a real request runner to a fake facade that counts downloads without
// answering them; a test plays the answer by calling HandleProfileUpdate itself. The clock is the
// member now, moved by hand.
class ProfileCacheTest : public ::testing::Test {
 protected:
  ProfileCacheTest()
      : facade(std::make_shared<test::FakeEngineFacade>()),
        runner(facade, base::SteadyClock::instance()),
        session(settings, UserDataStore(), [this] { return now; }) {
    session.setSipUserName(QStringLiteral("alice"));
    session.setVeltoUserName(QStringLiteral("alice"));
    session.setXmppDomain(QStringLiteral("velto.test"));
    session.loadUserData();
  }

  // Each call gives a cache with an empty memory over the same folder, session, runner and clock.
  // A second cache in a test therefore plays a new login, which finds a profile only in the files
  // the first one left.
  std::unique_ptr<ProfileCache> makeCache() {
    ProfileCache::Options options;
    options.root = dir.path() + QStringLiteral("/profiles");
    options.now = [this] { return now; };
    options.answerDeadline = std::chrono::seconds(60);
    return std::make_unique<ProfileCache>(session, runner, options);
  }

  // Every download queued so far has been sent and its completion has run.
  void settle() {
    bool done = false;
    // An empty request queued on the same lane runs after the downloads asked before it, so its
    // completion marks that theirs are done. This holds only while the lane keeps its order.
    runner.runSession(RequestRunner::Lane::ProfileDownloads, &receiver, [](EngineFacade&) { return RequestResult(); },
                      [&](const RequestResult&) { done = true; });
    ASSERT_TRUE(processEventsUntil([&] { return done; }));
  }
  // Counts from the start of the test over all its caches, as they share one facade. Tests with
  // several steps therefore compare it with an earlier count.
  int downloads() { return facade->calls("downloadProfile"); }

  // Stands first so that XDG_DATA_HOME already points to the temporary folder while the other
  // members are built, and is put back only after they are gone.
  PrivateDataHome home;
  QTemporaryDir dir;
  QDateTime now{QDate(2026, 11, 10), QTime(12, 0), Qt::UTC};
  std::shared_ptr<test::FakeEngineFacade> facade;
  RequestRunner runner;
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  LoginSession session;
  QObject receiver;
};

// The first lookup of an unknown id answers nothing and queues its download; the next answers a
// placeholder that holds the id alone. Four askings for bob in all lead to one download.
TEST_F(ProfileCacheTest, AnUnknownIdIsQueuedOnceAndGetsAPlaceholder) {
  auto cache = makeCache();
  EXPECT_EQ(cache->displayProfileForUserId("bob@velto.test"), std::nullopt);
  const auto placeholder = cache->displayProfileForUserId("bob@velto.test");
  ASSERT_TRUE(placeholder.has_value());
  EXPECT_EQ(*placeholder, (QVariantMap{{"jabber_id", "bob@velto.test"}}));
  // The same id asked again, as another text object, waits once.
  cache->refreshProfileForUserId(QString::fromLatin1("bob@velto.test"));
  cache->refreshProfileForUserId(QStringLiteral("bob@") + QStringLiteral("velto.test"));
  settle();
  EXPECT_EQ(downloads(), 1);
  // No answer came, and the placeholder is not written to a file, so a later login does not take
  // it for a profile.
  EXPECT_FALSE(QFileInfo::exists(cache->filePathForUserId("bob@velto.test")));
  // An SMS recipient is never downloaded.
  cache->AddSMSProfile({{"jabber_id", "5551234@sms.velto.test"}, {"sms_info", QVariantMap{{"sms_number", "5551234"}}}});
  ASSERT_TRUE(cache->profileForUserId("5551234@sms.velto.test").has_value());
  cache->refreshProfileForUserId("5551234@sms.velto.test");
  settle();
  EXPECT_EQ(downloads(), 1);
}

// A failure that names no id cannot end a particular wait, so bob stays in the waiting list and is
// not asked again until his deadline has passed.
TEST_F(ProfileCacheTest, AFailedRequestEndsByItsDeadline) {
  auto cache = makeCache();
  LogCapture log;
  cache->refreshProfileForUserId("bob@velto.test");
  settle();
  ASSERT_EQ(downloads(), 1);
  // The facade's answer to a failed request names no id.
  cache->noteFailedRequest("item-not-found");
  EXPECT_TRUE(log.contains("item-not-found"));
  // Sent at 12:00:00 with 60 seconds to answer, the request still waits at 12:01:00 and is over at
  // 12:01:01, one second later.
  now = now.addSecs(60);
  cache->refreshProfileForUserId("bob@velto.test");
  settle();
  EXPECT_EQ(downloads(), 1) << "still within its deadline";
  EXPECT_EQ(cache->waitingDownloads(), QStringList{"bob@velto.test"});
  now = now.addSecs(1);
  // Asking for the waiting list is itself what drops an overdue id and logs it; no timer has to
  // fire first.
  EXPECT_TRUE(cache->waitingDownloads().isEmpty());
  EXPECT_TRUE(log.contains("no profile of bob@velto.test came by its deadline"));
  cache->refreshProfileForUserId("bob@velto.test");
  settle();
  EXPECT_EQ(downloads(), 2);
  // An answer ends the wait at once.
  cache->HandleProfileUpdate({{"profile", profileOf("bob@velto.test", "Bob")}});
  EXPECT_TRUE(cache->waitingDownloads().isEmpty());
}

TEST_F(ProfileCacheTest, AFewDownloadsAtATimeTheVisibleContactsFirst) {
  auto cache = makeCache();
  const int bound = ProfileRequestQueue::kMaxInFlight;
  auto idOf = [](int n) { return QStringLiteral("c%1@velto.test").arg(n); };
  // A long contact list asks every profile at log-in.
  for (int n = 0; n < 20; ++n) EXPECT_EQ(cache->displayProfileForUserId(idOf(n)), std::nullopt);
  settle();
  EXPECT_EQ(downloads(), bound);
  EXPECT_EQ(cache->downloadsInFlight(), bound);
  // The waiting list holds ids in flight as well as those not yet sent, hence all 20.
  EXPECT_EQ(cache->waitingDownloads().size(), 20);
  // The user scrolled to the end of the list: those rows go next.
  cache->setVisibleContacts({idOf(19), idOf(18)});
  // The answer for c0 frees a slot, and c19 takes it ahead of the ids asked earlier, because the
  // visible contacts go first in the order given.
  cache->HandleProfileUpdate({{"profile", profileOf(idOf(0), "Zero")}});
  settle();
  EXPECT_EQ(downloads(), bound + 1);
  // A failure (it names no id) frees a slot too.
  cache->noteFailedRequest("item-not-found");
  settle();
  ASSERT_EQ(downloads(), bound + 2);
  const std::vector<korvane::Value> sent = facade->arguments("downloadProfile");
  EXPECT_EQ(sent[bound]["jid"].toString(), idOf(19).toStdString());
  EXPECT_EQ(sent[bound + 1]["jid"].toString(), idOf(18).toStdString());
  EXPECT_LE(facade->maxInFlight(), bound);
  // The session ended: nothing more goes out.
  cache->clearDownloads();
  // A late answer for c1, which was in flight before the clearing, must not draw any of the old
  // queue out.
  cache->HandleProfileUpdate({{"profile", profileOf(idOf(1), "One")}});
  settle();
  EXPECT_EQ(downloads(), bound + 2);
  EXPECT_TRUE(cache->waitingDownloads().isEmpty());
}

TEST_F(ProfileCacheTest, AnArrivedProfileIsStoredInAPrivateFileAndRefreshedAfterADay) {
  auto cache = makeCache();
  QSignalSpy received(cache.get(), &ProfileCache::profileReceived);
  cache->HandleProfileUpdate({{"profile", profileOf("bob@velto.test", "Bob Bauer")}});
  ASSERT_EQ(received.count(), 1);
  EXPECT_EQ(received.at(0).at(0).toString(), "bob@velto.test");
  const QString file = cache->filePathForUserId("bob@velto.test");
  ASSERT_TRUE(QFileInfo::exists(file));
  EXPECT_EQ(modeOf(file), 0600);
  // Neither folder may be listed by other accounts, since the file names are made from contact
  // ids.
  EXPECT_EQ(modeOf(cache->cacheDirectoryPath()), 0700);
  EXPECT_EQ(modeOf(dir.path() + "/profiles"), 0700);

  struct Case {
    const char* name;
    qint64 ageSeconds;
    int downloads;
  };
  // An age of exactly 86400 seconds asks for nothing, one second more asks once. In both cases the
  // stored profile is shown at once, so a due refresh does not hide the old one.
  for (const Case& c : {Case{"a day old is still fresh", 86400, 0}, Case{"older than a day", 86401, 1}}) {
    SCOPED_TRACE(c.name);
    const int before = downloads();
    const QDateTime stored = now;
    now = now.addSecs(c.ageSeconds);
    auto again = makeCache();  // a new login reads the file
    const auto profile = again->displayProfileForUserId("bob@velto.test");
    ASSERT_TRUE(profile.has_value());
    EXPECT_EQ(profile->value("full_name"), "Bob Bauer");
    settle();
    EXPECT_EQ(downloads() - before, c.downloads);
    // Sets the clock back, so that the second age is counted from the time of storing and not
    // added to the first.
    now = stored;
  }
}

// The names of the profiles at hand, by which a window tells that someone
// else's name looks like this one: stored, read back from a file at a new
// login, renamed.
TEST_F(ProfileCacheTest, ANameLooksLikeAnotherAmongTheProfilesAtHand) {
  auto cache = makeCache();
  // Reads as Bob Bauer but has a right-to-left override in front, a zero-width space after the
  // first B and a line separator at the end. Comparing the plain strings would miss it.
  const QString lookalike = QString::fromUcs4(U"\u202EB\u200Bob Bauer\u2028");
  EXPECT_FALSE(cache->nameLooksLikeAnother("mallory@elsewhere.net", lookalike));
  cache->HandleProfileUpdate({{"profile", profileOf("bob@velto.test", "Bob Bauer")}});
  EXPECT_TRUE(cache->nameLooksLikeAnother("mallory@elsewhere.net", lookalike));
  EXPECT_TRUE(cache->nameLooksLikeAnother("mallory@elsewhere.net", QStringLiteral("BOB BAUER")));
  EXPECT_FALSE(cache->nameLooksLikeAnother("bob@velto.test", QStringLiteral("Bob Bauer")));  // his own
  EXPECT_FALSE(cache->nameLooksLikeAnother("mallory@elsewhere.net", QStringLiteral("Bob Baker")));

  auto again = makeCache();
  EXPECT_FALSE(again->nameLooksLikeAnother("mallory@elsewhere.net", lookalike));  // nothing read yet
  ASSERT_TRUE(again->displayProfileForUserId("bob@velto.test").has_value());
  EXPECT_TRUE(again->nameLooksLikeAnother("mallory@elsewhere.net", lookalike));
  // Renaming has to take the old name out of the comparison, or Bob Bauer would go on matching
  // someone who is now Robert.
  again->HandleProfileUpdate({{"profile", profileOf("bob@velto.test", "Robert")}});
  EXPECT_FALSE(again->nameLooksLikeAnother("mallory@elsewhere.net", lookalike));
}

// The flag the contact list sorts by, as the display profile has it: the
// own notes' value over the profile's, an update, a file read at a new login,
// an unknown id looked up (and queued) once.
TEST_F(ProfileCacheTest, TheSystemEntryFlagFollowsTheDisplayProfile) {
  auto cache = makeCache();
  // Builds a stored record dated now. An empty optional leaves the key out altogether, which keeps
  // a missing flag apart from one that is false: true with no notes stays true, true with a false
  // note becomes false.
  auto pair = [this](const QString& chatId, std::optional<bool> profile, std::optional<bool> shadow) {
    QVariantMap p = profileOf(chatId, "Someone");
    if (profile) p.insert("system_entry", *profile);
    QVariantMap out{{"profile", p}, {"store_date", now}};
    if (shadow) out.insert("shadowProfile", QVariantMap{{"jabber_id", chatId}, {"system_entry", *shadow}});
    return out;
  };
  struct Case {
    const char* chatId;
    std::optional<bool> profile;
    std::optional<bool> shadow;
    bool expected;
  };
  const Case cases[] = {
      {"voicemail@velto.test", true, std::nullopt, true},
      {"bob@velto.test", false, std::nullopt, false},
      {"carol@velto.test", std::nullopt, std::nullopt, false},
      {"dave@velto.test", true, false, false},  // the own notes win
      {"erin@velto.test", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chatId);
    cache->SaveProfilePair(pair(c.chatId, c.profile, c.shadow));
    EXPECT_EQ(cache->isSystemEntry(c.chatId), c.expected);
    EXPECT_EQ(cache->isSystemEntry(c.chatId), ContactUtils::IsSystemEntry(cache->displayProfileForUserId(c.chatId)));
    auto again = makeCache();  // a new login reads the file
    // This is the first call on the new cache, so the flag has to be read from the file without a
    // display lookup before it.
    EXPECT_EQ(again->isSystemEntry(c.chatId), c.expected);
  }
  cache->SaveProfilePair(pair("bob@velto.test", true, std::nullopt));
  EXPECT_TRUE(cache->isSystemEntry("bob@velto.test"));

  const int before = downloads();
  EXPECT_FALSE(cache->isSystemEntry("frank@velto.test"));
  EXPECT_FALSE(cache->isSystemEntry("frank@velto.test"));
  settle();
  EXPECT_EQ(downloads() - before, 1);
}

// The slash and the underscore end up alike in the file name, so the name does not prove whose
// profile a file holds; reading must go by the id as well.
TEST_F(ProfileCacheTest, TwoIdsSharingAFileNameNeverReadEachOther) {
  EXPECT_EQ(ProfileCache::sanitizeFilename("a/b@velto.test"), ProfileCache::sanitizeFilename("a_b@velto.test"));
  EXPECT_EQ(ProfileCache::sanitizeFilename(".hidden@velto.test"), "_hidden@velto.test");
  auto cache = makeCache();
  cache->HandleProfileUpdate({{"profile", profileOf("a/b@velto.test", "Slash")}});
  auto again = makeCache();
  EXPECT_EQ(again->profileForUserId("a_b@velto.test"), std::nullopt);
  EXPECT_EQ(again->profileForUserId("a/b@velto.test")->value("full_name"), "Slash");
}

TEST_F(ProfileCacheTest, ABrokenFileReadsAsAbsentAndIsLogged) {
  auto cache = makeCache();
  cache->HandleProfileUpdate({{"profile", profileOf("bob@velto.test", "Bob")}});
  const QString file = cache->filePathForUserId("bob@velto.test");
  {
    // The block closes the file and so writes the bytes out before the next cache reads it.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("\xa2\x01garbage");
  }
  LogCapture log;
  auto again = makeCache();
  EXPECT_EQ(again->profileForUserId("bob@velto.test"), std::nullopt);
  EXPECT_TRUE(log.contains("unreadable")) << log.all().join('\n').toStdString();
  settle();
  // The first cache was handed its answer unasked, so this download comes from the lookup that
  // found no usable file.
  EXPECT_EQ(downloads(), 1);
  // The next answer writes a good file again.
  again->HandleProfileUpdate({{"profile", profileOf("bob@velto.test", "Bob")}});
  EXPECT_EQ(makeCache()->profileForUserId("bob@velto.test")->value("full_name"), "Bob");
}

TEST_F(ProfileCacheTest, TheOwnProfileGoesToTheSession) {
  auto cache = makeCache();
  QSignalSpy changed(&session, &LoginSession::profileChanged);
  // The id differs from the session's in case only and still counts as the user's own; such a
  // profile gets no file in the cache.
  cache->HandleProfileUpdate({{"profile", profileOf("Alice@velto.test", "Alice")}});
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(session.profile().value("full_name"), "Alice");
  EXPECT_FALSE(QFileInfo::exists(cache->filePathForUserId("Alice@velto.test")));
}

// The directory answers from the session for the user and the list, from
// the cache for everyone else, and its rules read those answers.
TEST_F(ProfileCacheTest, TheDirectoryReadsTheOwnProfileTheListAndTheCache) {
  auto cache = makeCache();
  cache->HandleProfileUpdate({{"profile", profileOf("alice@velto.test", "Alice")}});
  QVariantMap bob = profileOf("bob@velto.test", "Bob");
  bob.insert("telephoneList", QVariantList{QVariantMap{{"number", "5551234"}, {"type", 2}}});
  cache->HandleProfileUpdate({{"profile", bob}});
  ContactEntry carol;
  carol.jabberId = QStringLiteral("carol@velto.test");
  session.addContacts({carol});
  SessionContactDirectory directory(session, *cache);

  EXPECT_EQ(directory.displayName("ALICE@velto.test"), "Alice");  // the session's, whatever the case
  EXPECT_EQ(directory.displayName("bob@velto.test"), "Bob");
  EXPECT_EQ(directory.phoneNumber("bob@velto.test", "mobile"), "5551234");
  EXPECT_EQ(directory.displayProfile(QString()), std::nullopt);
  EXPECT_TRUE(directory.isContact("carol@velto.test"));
  EXPECT_FALSE(directory.isContact("bob@velto.test"));
  EXPECT_EQ(directory.context().contactOf("carol@velto.test")->jabberId, "carol@velto.test");
  // Numbers make a profile callable; an unknown id is asked for and allowed.
  EXPECT_TRUE(directory.supportsCalling("bob@velto.test"));
  EXPECT_FALSE(directory.supportsCalling("alice@velto.test"));
  EXPECT_TRUE(directory.supportsCalling("dave@velto.test"));
  settle();
  // The download is dave's: the other ids were answered from the session, the list or the cache.
  EXPECT_EQ(downloads(), 1);
  EXPECT_TRUE(directory.isNonJabberId("x1@PhoneBook.velto.test"));
  EXPECT_FALSE(directory.isNonJabberId("bob@velto.test"));
  EXPECT_TRUE(directory.supportsIM("bob@velto.test"));
  EXPECT_FALSE(directory.supportsIM("5551234@sms.velto.test"));
}

TEST_F(ProfileCacheTest, MergeTable) {
  const QVariantMap profile{{"jabber_id", "bob@velto.test"},
                            {"first_name", "Bob"},
                            {"last_name", "Bauer"},
                            {"nick_name", "bb"},
                            {"emailList", QVariantList{QVariantMap{{"userid", "bob@mail.test"}}}},
                            {"telephoneList", QVariantList{QVariantMap{{"number", "sip-bob"}, {"type", 8}},
                                                           QVariantMap{{"number", "111"}, {"type", 0}}}}};
  struct Case {
    const char* name;
    QVariantMap shadow;
    const char* key;
    // A default QVariant expects the key to be missing, as value gives one for an absent key.
    QVariant expected;
  };
  // The names go as a group decided by the first name: with Robert noted, the profile's nickname
  // bb is left out too. Numbers are chosen by type: sip-bob (8) stays, and the noted 222 replaces
  // 111 (both 0).
  const Case cases[] = {
      {"numbers in the order SIP, home, mobile; the shadow's home wins",
       {{"telephoneList", QVariantList{QVariantMap{{"number", "222"}, {"type", 0}}}}},
       "telephoneList",
       QVariantList{QVariantMap{{"number", "sip-bob"}, {"type", 8}}, QVariantMap{{"number", "222"}, {"type", 0}}}},
      {"a nickname alone does not take the names", {{"nick_name", "buddy"}}, "nick_name", "bb"},
      {"a first name takes them all", {{"first_name", "Robert"}}, "nick_name", QVariant()},
      {"no e-mail of the own: the profile's list",
       {{"emailList", QVariantList{}}},
       "emailList",
       QVariantList{QVariantMap{{"userid", "bob@mail.test"}}}},
      {"the own e-mail list wins",
       {{"emailList", QVariantList{QVariantMap{{"userid", "b@own.test"}}}}},
       "emailList",
       QVariantList{QVariantMap{{"userid", "b@own.test"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QVariantMap merged = ProfileCache::mergeProfile(profile, c.shadow);
    EXPECT_EQ(merged.value(c.key), c.expected);
    EXPECT_EQ(merged.value("jabber_id"), "bob@velto.test");
  }
}

}  // namespace
}  // namespace velto
