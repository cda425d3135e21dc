/*
 * Drives a LoginSession through logins, reloads, roster changes and resets, and checks what
 * reaches the per-user files and what comes back from them. The tests use a private data home, and
 * most build a Login, which names the user and loads that user's data in its constructor. A
 * restart is played by letting one Login go out of scope and building another for the same user,
 * so the files are the only link between the two. UserDataStore is also tested directly, for its
 * folder names and for files it cannot read.
 */
#include "app/core/session/LoginSession.h"

#include <QCborArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/core/calls/CallListModel.h"
#include "app/core/session/ContactDisplayProxy.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/session/UserDataStore.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/PrivateDataHome.h"

using velto::CallListItem;
using velto::ContactEntry;
using velto::LoginSession;
using velto::UserDataStore;

namespace {

// A fixed clock handed to the sessions, so times the session stamps itself can be compared
// exactly.
const QDateTime kNow(QDate(2026, 11, 10), QTime(12, 0), Qt::UTC);

// A default group is a null string and leaves the entry with no groups at all. An empty but
// non-null group would be added as a group with an empty name.
ContactEntry rosterEntry(const QString& jid, const QString& group = {}, const QString& nick = {}) {
  ContactEntry e;
  e.jabberId = jid;
  e.nickName = nick;
  if (!group.isNull()) e.groups = QStringList{group};
  return e;
}

// The keys are the ones the session takes call records by. Start is written as yyyyMMddhhmmss, so
// "20261110100000" reads back as 10 November 2026, 10:00 UTC.
QVariantMap callRecord(const QString& id, int type, const QString& start, const QString& number) {
  return QVariantMap{{"dialog_id", id},
                     {"type", type},
                     {"start_time", start},
                     {"duration_string", "00:01:00"},
                     {"remote_number", number},
                     {"cost", "0.02"}};
}

// A session logged in as one user, with its chat client registered.
struct Login {
  // The names, the domain and the registered state are set before loadUserData, since the user
  // name decides whose files are read. The clock lambda ignores the real time and returns kNow.
  explicit Login(const QString& user) : session(settings, UserDataStore(), [] { return kNow; }) {
    session.setSipUserName(user);
    session.setVeltoUserName(user);
    session.setXmppDomain(QStringLiteral("chat.example.net"));
    session.updateXmppRegisteredState(true);
    session.loadUserData();
  }
  // Declaration order matters: settings is built on prefs and session on settings, and they are
  // destroyed in reverse. The constructor's initializer list does not change that order.
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  LoginSession session;
};

// Returns the permission bits, or -1 when the path cannot be read, which equals no real mode. The
// mask keeps the setuid, setgid and sticky bits, so a comparison with 0700 also fails if one of
// those is set.
int modeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return int(st.st_mode & 07777);
}

// Fills the kinds of account data with values that carry the tag, so a value that turns up under
// the wrong user shows whose it was. Leaves two contacts, one in the group "Work" and one in no
// group, and a single call record.
void fillAccountData(LoginSession& s, const QString& tag) {
  s.updateProfile({{"full_name", "Name " + tag}, {"jabber_id", tag + "@chat.example.net"}});
  s.updateBalance(QStringLiteral("12.50 ") + tag);
  s.updateZTLStatus(true);
  s.updateCallInNumbers({QVariantMap{{"number", "+1555" + tag}}});
  s.updateAlerts({QVariantMap{{"alert_id", tag}, {"enabled", true}}});
  s.updateBlockedCallers({QVariantMap{{"velto_name", "pest-" + tag}}});
  s.updateContacts({rosterEntry("friend-" + tag + "@chat.example.net", "Work"),
                    rosterEntry("other-" + tag + "@chat.example.net")});
  s.updateCallList({callRecord("d-" + tag, 3, "20261110100000", "+1555000")});
}

}  // namespace

// Alice's session ends before bob's begins, and bob is checked before he is filled, so anything he
// sees could only have come from her files. Alice then logs in again after bob has saved his own
// data, which shows that his writes did not touch hers.
TEST(LoginSessionTest, TwoUsersKeepTheirOwnDataAndNeverSeeEachOther) {
  PrivateDataHome home;
  {
    Login alice(QStringLiteral("alice"));
    fillAccountData(alice.session, QStringLiteral("a"));
  }
  {
    Login bob(QStringLiteral("bob"));
    EXPECT_TRUE(bob.session.profile().isEmpty());
    EXPECT_EQ(bob.session.balance(), QString());
    EXPECT_FALSE(bob.session.ztlStatus());
    EXPECT_TRUE(bob.session.alerts().isEmpty());
    EXPECT_EQ(bob.session.contactModel().contactCount(), 0);
    EXPECT_TRUE(bob.session.history().callList().isEmpty());
    fillAccountData(bob.session, QStringLiteral("b"));
  }
  Login alice(QStringLiteral("alice"));
  const LoginSession& s = alice.session;
  EXPECT_EQ(s.profile().value("full_name").toString(), "Name a");
  EXPECT_EQ(s.balance(), QString("12.50 a"));
  EXPECT_TRUE(s.ztlStatus());
  ASSERT_EQ(s.callInNumbers().size(), 1);
  EXPECT_EQ(s.callInNumbers()[0].toMap().value("number").toString(), "+1555a");
  ASSERT_EQ(s.alerts().size(), 1);
  EXPECT_EQ(s.alerts()[0].value("alert_id").toString(), "a");
  EXPECT_TRUE(s.isCallerBlocked("pest-a"));
  EXPECT_FALSE(s.isCallerBlocked("pest-b"));
  // Blocked names are compared with case, unlike the lookup by name or number further down.
  EXPECT_FALSE(s.isCallerBlocked("PEST-A"));
  EXPECT_NE(s.findContactByJabberId("friend-a@chat.example.net"), nullptr);
  EXPECT_EQ(s.findContactByJabberId("friend-b@chat.example.net"), nullptr);
  EXPECT_EQ(alice.session.contactModel().contactCount(), 2);
  ASSERT_EQ(s.history().callList().size(), 1);
  EXPECT_EQ(s.history().callList()[0].dialogId, "d-a");
  // The cost has no member of its own that is checked here; it survives the round trip through the
  // map of other values.
  EXPECT_EQ(s.history().callList()[0].other.value("cost").toString(), "0.02");
  // This follows from the record's start time of 10:00, not from kNow, which is 12:00 on the same
  // day.
  EXPECT_EQ(s.mostRecentCallListDate(), QDateTime(QDate(2026, 11, 10), QTime(10, 0), Qt::UTC));

  // Private folders and files; the preferences hold no user data.
  const QString folder = home.usersFolder() + "/alice";
  EXPECT_EQ(modeOf(home.usersFolder()), 0700);
  EXPECT_EQ(modeOf(folder), 0700);
  // Walks whatever files the session wrote, so a new kind of data file is covered without a change
  // here.
  for (const QString& name : QDir(folder).entryList(QDir::Files)) {
    EXPECT_EQ(modeOf(folder + "/" + name), 0600) << name.toStdString();
  }
  // The preferences were created with this Login, so an entry found here would have been written
  // by this session while it loaded.
  EXPECT_FALSE(alice.prefs.value("balance alice"));
}

// Writes one probe file under each awkward name and checks that its folder is a direct child of
// the users folder and belongs to that name alone. The escaped name must be non-empty, free of
// slashes, without a leading dot and at most 120 bytes long.
TEST(LoginSessionTest, UserNamesCannotLeaveTheUsersFolderOrMeet) {
  PrivateDataHome home;
  UserDataStore store;
  // Some names are pairs that a simple escape would merge. "a/b" becomes "a%2Fb" if the slash is
  // percent-encoded but the percent sign of the other name is left alone. The two 300-character
  // names differ in their last character only, so cutting them to length is not enough to keep
  // them apart.
  const QStringList names{"..", ".", "../evil", "a/b", "a%2Fb", "A", "a", ".hidden", "x\ny", QString(300, u'z'),
                          QString(299, u'z') + "y", "名前"};
  QSet<QString> folders;
  for (const QString& name : names) {
    const QString escaped = UserDataStore::escapeUserName(name);
    SCOPED_TRACE(name.toStdString());
    EXPECT_FALSE(escaped.isEmpty());
    EXPECT_FALSE(escaped.contains(u'/'));
    EXPECT_FALSE(escaped.startsWith(u'.'));
    // Measured in UTF-8 bytes, because file systems limit the bytes of a name and not its
    // characters.
    EXPECT_LE(escaped.toUtf8().size(), 120);
    EXPECT_FALSE(folders.contains(escaped));
    folders.insert(escaped);
    ASSERT_TRUE(store.write(name, "probe.cbor", QCborValue(name)));
    const QString folder = store.userFolder(name);
    // absolutePath gives the parent of the folder, so this fails both for a folder outside the
    // users folder and for one nested deeper inside it.
    EXPECT_EQ(QFileInfo(folder).absolutePath(), QFileInfo(home.usersFolder()).absoluteFilePath());
    // The name itself is the stored value, so a folder shared by two names would give back the
    // wrong one.
    EXPECT_EQ(store.read(name, "probe.cbor"), QCborValue(name));
  }
  // An empty user name has no escaped form, and the write below must then refuse it. The file name
  // is held to the same care: "../probe.cbor" is refused although the user "a" is valid.
  EXPECT_TRUE(UserDataStore::escapeUserName({}).isEmpty());
  EXPECT_FALSE(store.write({}, "probe.cbor", QCborValue(1)));
  EXPECT_FALSE(store.write("a", "../probe.cbor", QCborValue(1)));
  // The count shows that no two names share a folder and that the refused writes made no new one.
  // Hidden folders are not listed without QDir::Hidden, so a folder with a leading dot would lower
  // it.
  EXPECT_EQ(QDir(home.usersFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), names.size());
}

// Cuts the contact file in half twice and logs in after each cut. The load has to give an empty
// contact list, keep the damaged bytes under another name and leave the user's other files in use.
TEST(LoginSessionTest, TruncatedFileReadsAsAbsentAndStaysOnDisk) {
  PrivateDataHome home;
  {
    Login alice(QStringLiteral("alice"));
    fillAccountData(alice.session, QStringLiteral("a"));
  }
  const QString folder = home.usersFolder() + "/alice";
  const QString contacts = folder + "/" + LoginSession::kContactsFile;
  QByteArray whole;
  {
    QFile f(contacts);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    whole = f.readAll();
  }
  // Makes sure the file has enough bytes for its half to be a real fragment and not an empty file,
  // which would be a different case.
  ASSERT_GT(whole.size(), 20);
  const QByteArray truncated = whole.left(whole.size() / 2);
  // The second round damages the file that the first round's session saved. Both damaged files
  // then have the same bytes but need different names to survive.
  for (int round = 0; round < 2; ++round) {
    {
      QFile f(contacts);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(truncated);
    }
    Login alice(QStringLiteral("alice"));
    // The Login constructor has already loaded the data, so the damaged file was met before this
    // line.
    EXPECT_EQ(alice.session.contactModel().contactCount(), 0);
    EXPECT_EQ(alice.session.balance(), QString("12.50 a"));  // the other files still count
    // The next save writes a fresh file beside the kept one.
    alice.session.addOrUpdateContact(rosterEntry("new@chat.example.net"));
    // Reading an unreadable file takes it away from its own path, so a file found here is one the
    // session has written since.
    EXPECT_TRUE(QFileInfo::exists(contacts));
  }
  const QStringList aside = QDir(folder).entryList({QStringLiteral("contacts.cbor.unreadable-*")}, QDir::Files);
  ASSERT_EQ(aside.size(), 2) << aside.join(' ').toStdString();  // the second never overwrote the first
  for (const QString& name : aside) {
    QFile f(folder + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), truncated);
  }
  // The last session saved a valid file after its load, and this login must read that one and
  // ignore the two kept aside.
  Login again(QStringLiteral("alice"));
  EXPECT_NE(again.session.findContactByJabberId("new@chat.example.net"), nullptr);
}

// Puts three kinds of bad content in place of a valid file and expects the same from each: no
// value, and the file gone from its path but still in the folder.
TEST(LoginSessionTest, ForeignOrBrokenFilesCountAsAbsent) {
  PrivateDataHome home;
  UserDataStore store;
  ASSERT_TRUE(store.write("u", "x.cbor", QCborValue(7)));
  const QString path = store.userFolder("u") + "/x.cbor";
  // The first case is well-formed CBOR for the same value 7, yet it is refused: the store accepts
  // only what has its own form around the value. The others are plain text and an empty file.
  for (const QByteArray& bytes : {QCborValue(7).toCbor(), QByteArray("not cbor at all"), QByteArray()}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    EXPECT_FALSE(store.read("u", "x.cbor").has_value());
    // With the path free again, the next round opens a new file there and does not touch the one
    // set aside.
    EXPECT_FALSE(QFileInfo::exists(path));
  }
  // One file remains per round, which also shows that the names given in quick succession do not
  // clash.
  EXPECT_EQ(QDir(store.userFolder("u")).entryList(QDir::Files).size(), 3);
}

// Compares the exact sequence of signals, so a signal sent twice or out of order fails as well as
// a missing one. The listeners are connected after the Login constructor, so its own load is not
// recorded.
TEST(LoginSessionTest, LoadAnnouncesInItsOrderAndResetAnnouncesAll) {
  PrivateDataHome home;
  Login login(QStringLiteral("alice"));
  QStringList seen;
  LoginSession& s = login.session;
  // Connects one signal to a lambda that appends its label. The label is captured by value because
  // the parameter is gone when the signal comes; the list is captured by reference and must
  // outlive the emissions.
  auto watch = [&](auto signal, const char* name) { QObject::connect(&s, signal, [&seen, name] { seen << name; }); };
  watch(&LoginSession::profileChanged, "profile");
  watch(&LoginSession::balanceChanged, "balance");
  watch(&LoginSession::callInNumbersChanged, "callInNumbers");
  watch(&LoginSession::alertsChanged, "alerts");
  watch(&LoginSession::blockedCallerListChanged, "blockedCallers");
  watch(&LoginSession::contactsChanged, "contacts");
  watch(&LoginSession::callListChanged, "callList");
  watch(&LoginSession::ztlStatusChanged, "ztlStatus");
  s.loadUserData();
  // A load announces the numbers before the balance and says nothing of the ZTL status; the reset
  // below has the balance first and ends with the ZTL status.
  EXPECT_EQ(seen, (QStringList{"profile", "callInNumbers", "balance", "alerts", "blockedCallers", "contacts",
                               "callList"}));
  seen.clear();
  s.resetUserData();
  EXPECT_EQ(seen, (QStringList{"profile", "balance", "callInNumbers", "alerts", "blockedCallers", "contacts",
                               "callList", "ztlStatus"}));
  seen.clear();
  // An update without a value is not a change, so listeners hear nothing.
  s.updateBalance(std::nullopt);
  EXPECT_TRUE(seen.isEmpty());
}

// Builds the session without the Login helper, since that one loads user data at once. An absent
// balance means there is no user data yet, while an empty one means the data exists and holds no
// balance.
TEST(LoginSessionTest, BeforeAnyLoginThereIsNoUserData) {
  PrivateDataHome home;
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  LoginSession s(settings);
  EXPECT_FALSE(s.hasUserData());
  EXPECT_FALSE(s.balance().has_value());
  EXPECT_FALSE(s.callType().has_value());
  EXPECT_EQ(s.videoSize(), QSizeF(352, 288));
  // An update that comes before the user data exists is dropped, not kept for later: after
  // initUserData the balance is empty and not "1".
  s.updateBalance(QStringLiteral("1"));
  EXPECT_FALSE(s.balance().has_value());
  s.initUserData();
  EXPECT_EQ(s.balance(), QString());
  // The id needs both the user and the domain. With "peer" and an empty domain there is still
  // none, rather than a broken "peer@".
  EXPECT_FALSE(s.callJabberId());
  s.setCallXmppUser(QStringLiteral("peer"));
  s.setCallXmppDomain(QString());
  EXPECT_FALSE(s.callJabberId());
  s.setCallXmppDomain(QStringLiteral("chat.example.net"));
  EXPECT_EQ(s.callJabberId(), QString("peer@chat.example.net"));
  s.setSecondaryPassword(QStringLiteral("x"));
  // Passing no value clears a password set before.
  s.setSecondaryPassword(std::nullopt);
  EXPECT_FALSE(s.secondaryPassword());
}

// The call records belong to running calls: a chat registration reloads the
// user data in the middle of a call and must not lose them; an ended call is
// forgotten.
TEST(LoginSessionTest, CallRecordsOutliveReloadsAndEndedCallsGo) {
  PrivateDataHome home;
  Login login(QStringLiteral("alice"));
  LoginSession& s = login.session;
  // Asking for an unknown id creates its record, and the result refers to the stored one, so the
  // insert lasts. The bare call for "c2" is there for that effect alone.
  s.callForID("c1").insert("peer", "bob");
  s.callForID("c2");
  s.setActiveCall("c1");
  s.setHeldCalls({"c2"});
  // An id without a record cannot become the active call; the request is ignored and "c1" stays
  // active.
  s.setActiveCall("unknown");
  EXPECT_EQ(s.activeCallId(), QString("c1"));

  s.loadUserData();  // the chat client registered again
  ASSERT_EQ(s.calls().size(), 2u);
  EXPECT_EQ(s.callForID("c1").value("peer").toString(), "bob");
  EXPECT_EQ(s.activeCallId(), QString("c1"));
  EXPECT_EQ(s.heldCalls(), QStringList{"c2"});

  // Each disposal has to remove the record and also the id from where it is still named: "c2" from
  // the held calls, "c1" as the active call.
  s.disposeCall("c2");
  s.disposeCall("c1");
  EXPECT_TRUE(s.calls().empty());
  EXPECT_FALSE(s.activeCallId());
  EXPECT_TRUE(s.heldCalls().isEmpty());
}

// Saves a contact while it is available and expects it offline after the next login, since
// presence from an earlier session says nothing about the present. The name and the contact are
// kept; the state and the note are not.
TEST(LoginSessionTest, StoredContactsComeBackOfflineAndUnnamedOnesStayOut) {
  PrivateDataHome home;
  {
    Login alice(QStringLiteral("alice"));
    // Three entries go in and one must come back: kim. The ghost is dropped by the profile
    // callback set later, and "not-an-id" has no user and domain to make an address of.
    alice.session.updateContacts({rosterEntry("kim@chat.example.net", "Work", "Kim"),
                                  rosterEntry("ghost@chat.example.net"), rosterEntry("not-an-id")});
    alice.session.contactModel().updateContact("kim@chat.example.net", [](ContactEntry& e) {
      e.state = velto::ContactPresence::Available;
      e.statusSort = velto::ContactPresence::Available;
      e.statusNote = "here";
    });
    // Saves after the presence change, so the available state is in the list at the moment it is
    // written.
    alice.session.saveContacts(false);
  }
  Login alice(QStringLiteral("alice"));
  // A profile that gives no name keeps its contact out of the list.
  alice.session.setDisplayProfileName([](const QString& id) -> std::optional<QString> {
    // An empty string and no value mean different things. Empty says there is a profile that gives
    // no name, which hides the contact; no value says there is no profile to ask, and the roster
    // nickname is used.
    if (id.startsWith("ghost")) return QString();
    return std::nullopt;
  });
  // The Login constructor loaded the contacts before the callback was set, so a second load is
  // needed for the callback to have a say.
  alice.session.loadUserData();
  EXPECT_EQ(alice.session.contactModel().contactCount(), 1);
  const ContactEntry* kim = alice.session.findContactByJabberId("kim@chat.example.net");
  ASSERT_NE(kim, nullptr);
  EXPECT_EQ(kim->nameSort, "Kim");
  EXPECT_EQ(kim->state, velto::ContactPresence::Offline);
  EXPECT_EQ(kim->statusSort, velto::ContactPresence::Offline);
  EXPECT_TRUE(kim->statusNote.isEmpty());
  // The time of going offline is the moment of the load, taken from the session's clock.
  EXPECT_EQ(kim->statusOfflineTime, kNow);
  EXPECT_EQ(kim->contactType, 5);
}

// A profile that names nobody (the id's user part) leaves the contact its
// roster nickname; a profile's own name comes first.
TEST(LoginSessionTest, ANamelessProfileKeepsTheRosterNickname) {
  PrivateDataHome home;
  Login alice(QStringLiteral("alice"));
  alice.session.setDisplayProfileName([](const QString& id) -> std::optional<QString> {
    if (id.startsWith("kim")) return QStringLiteral("kim");  // no name in the card
    if (id.startsWith("lou")) return QStringLiteral("Lou Reed");
    return std::nullopt;
  });
  alice.session.updateContacts({rosterEntry("kim@chat.example.net", "Work", "Kimmy"),
                                rosterEntry("lou@chat.example.net", "Work", "Lulu"),
                                rosterEntry("max@chat.example.net", "Work")});
  const struct {
    const char* id;
    // Max has neither a profile nor a nickname, so the user part of his id is the last resort.
    const char* name;
  } cases[] = {{"kim@chat.example.net", "Kimmy"}, {"lou@chat.example.net", "Lou Reed"}, {"max@chat.example.net", "max"}};
  for (const auto& c : cases) {
    const ContactEntry* entry = alice.session.findContactByJabberId(c.id);
    ASSERT_NE(entry, nullptr) << c.id;
    EXPECT_EQ(entry->nameSort, c.name) << c.id;
  }
}

// Looks contacts up by numbers that exist only in the profile callback, and by chat id. The
// callback is set before the contacts are updated.
TEST(LoginSessionTest, FindContactByNameOrNumber) {
  PrivateDataHome home;
  Login login(QStringLiteral("alice"));
  LoginSession& s = login.session;
  s.setProfileNumbers([](const QString& id) {
    QHash<QString, QString> numbers;
    // Without punctuation this is 442079460958, whose last ten digits are 2079460958. "0044 20
    // 7946 0958" ends in the same ten, so the two prefixes for the country do not matter;
    // 2079460959 differs in its last digit and finds nothing.
    if (id.startsWith("kim")) numbers.insert("mobile", "+44 (20) 7946-0958");
    if (id.startsWith("lee")) numbers.insert("sip", "sip:lee@sip.example.net");
    return numbers;
  });
  s.updateContacts({rosterEntry("kim@chat.example.net"), rosterEntry("lee@chat.example.net")});
  struct Case {
    const char* name;
    QString text;
    const char* expected;
  };
  const Case cases[] = {
      {"empty finds nothing", "", nullptr},
      {"last ten digits match", "0044 20 7946 0958", "kim@chat.example.net"},
      {"plus and country code", "+442079460958", "kim@chat.example.net"},
      {"other number", "+442079460959", nullptr},
      {"bare user at the chat domain", "LEE", "lee@chat.example.net"},
      {"sip number of the profile", "SIP:lee@sip.example.net", "lee@chat.example.net"},
      {"other domain", "lee@elsewhere.net", nullptr},
  };
  for (const Case& c : cases) {
    const ContactEntry* found = s.findContactByNameOrNumber(c.text);
    // Nothing found and nothing expected both become a null string here, so one comparison serves
    // both kinds of row and a mismatch prints the id.
    EXPECT_EQ(found ? found->jabberId : QString(), c.expected ? QString(c.expected) : QString()) << c.name;
  }
}

// Plays the loss of the connection: the list and its names stay, but everybody is shown offline
// and the collected presence is emptied.
TEST(LoginSessionTest, OfflineReloadKeepsTheListWithEverybodyOffline) {
  PrivateDataHome home;
  Login login(QStringLiteral("alice"));
  LoginSession& s = login.session;
  QList<bool> syncs;
  // Set after the Login constructor, so requests made during its load are not in the list.
  s.setPresenceSyncRequest([&syncs](bool notify) { syncs << notify; });
  s.updateContacts({rosterEntry("kim@chat.example.net", "Work", "Kim")});
  // A roster update asks for a presence sync without notifying; the offline reload below asks for
  // one with it.
  EXPECT_EQ(syncs, QList<bool>{false});
  s.contactModel().updateContact("kim@chat.example.net", [](ContactEntry& e) {
    e.state = velto::ContactPresence::Available;
    e.statusSort = velto::ContactPresence::Available;
  });
  s.saveContacts(false);
  // Put in by hand so that the reload has something to clear.
  s.contactsPresence().insert("kim@chat.example.net", QVariantMap{{"state", 1}});

  s.loadOfflineUserData();
  EXPECT_TRUE(s.contactsPresence().isEmpty());
  EXPECT_EQ(syncs, (QList<bool>{false, true}));
  const ContactEntry* kim = s.findContactByJabberId("kim@chat.example.net");
  ASSERT_NE(kim, nullptr);
  EXPECT_EQ(kim->state, velto::ContactPresence::Offline);
  EXPECT_EQ(kim->nameSort, "Kim");
  EXPECT_EQ(s.displayContactsUserIds(), QStringList{"kim@chat.example.net"});
}

// Runs the same ids through the online and the SMS query, so a row also shows that the two do not
// answer for each other.
TEST(LoginSessionTest, SessionQueriesOnlineSmsAndStatus) {
  PrivateDataHome home;
  Login login(QStringLiteral("alice"));
  LoginSession& s = login.session;
  velto::ContactDomains domains;
  domains.smsGatewayDomain = QStringLiteral("sms.example.net");
  s.setContactDomains(domains);
  ContactEntry away = rosterEntry("away@chat.example.net");
  away.statusSort = velto::ContactPresence::Away;
  ContactEntry gone = rosterEntry("gone@chat.example.net");
  gone.statusSort = velto::ContactPresence::Offline;
  // The third entry keeps the presence it was created with, and a contact whose presence is not
  // known does not count as online.
  s.updateContacts({away, gone, rosterEntry("unknown@chat.example.net")});
  struct Case {
    const char* id;
    bool online;
    bool sms;
  };
  // Being away still counts as online. The SMS test compares the domain without case and ignores a
  // resource such as "/phone", but wants a user part: the bare gateway domain is not an SMS id.
  const Case cases[] = {
      {"away@chat.example.net", true, false},
      {"gone@chat.example.net", false, false},    {"unknown@chat.example.net", false, false},
      {"stranger@chat.example.net", false, false}, {"+15550100@sms.example.net", false, true},
      {"+15550100@SMS.example.net/phone", false, true}, {"sms.example.net", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.isContactOnline(c.id), c.online) << c.id;
    EXPECT_EQ(s.isSmsChatId(c.id), c.sms) << c.id;
  }
  // States on the way in or out of a login do not count as logged in, even though the client is at
  // work in some of them.
  for (const auto status : {velto::ClientStatus::Offline, velto::ClientStatus::Authenticating,
                            velto::ClientStatus::Stopping, velto::ClientStatus::Quitting}) {
    s.setClientStatus(status);
    EXPECT_FALSE(s.isLoggedIn()) << int(status);
  }
  s.setClientStatus(velto::ClientStatus::LoggedIn);
  EXPECT_TRUE(s.isLoggedIn());
}

// The contact file is copied from the list a slice at a time; rows that come
// or go meanwhile start the copy again, so the file holds the list as it ends.
TEST(LoginSessionTest, TheBackgroundCopyStoresTheListAsItEndsEachContactOnce) {
  PrivateDataHome home;
  {
    Login alice(QStringLiteral("alice"));
    // A contact in two groups can appear under both in the list, so a copy made row by row could
    // store it twice.
    ContactEntry twoGroups = rosterEntry("kim@chat.example.net", "Work", "Kim");
    twoGroups.groups.append(QStringLiteral("Friends"));
    alice.session.updateContacts({twoGroups, rosterEntry("lee@chat.example.net", "Work"),
                                  rosterEntry("max@chat.example.net", "Friends")});
    alice.session.settleRosterChanges();
    // Before the copy's first slice: one row comes, one goes.
    alice.session.applyRosterContact(rosterEntry("new@chat.example.net", "Friends"));
    // No event loop runs between these calls and the end of the block, so the changes must be on
    // disk by the time the session is destroyed, without a timer having had a chance to fire.
    alice.session.dropRosterContact("lee@chat.example.net");
  }
  Login alice(QStringLiteral("alice"));
  QStringList stored;
  alice.session.contactModel().forEachContact([&](const ContactEntry& e) { stored.append(e.jabberId); });
  // Sorted because the order in the model is not what is tested. Duplicates stay in, so a contact
  // stored twice would make the list too long.
  stored.sort();
  EXPECT_EQ(stored, (QStringList{"kim@chat.example.net", "max@chat.example.net", "new@chat.example.net"}));
  const ContactEntry* kim = alice.session.findContactByJabberId("kim@chat.example.net");
  ASSERT_NE(kim, nullptr);
  EXPECT_EQ(kim->groups, (QStringList{"Work", "Friends"}));
}

// A roster push with a longer name widens the list, without a walk of it.
TEST(LoginSessionTest, ARosterPushWithALongerNameIsTheLongestName) {
  PrivateDataHome home;
  Login alice(QStringLiteral("alice"));
  alice.session.updateContacts({rosterEntry("kim@chat.example.net", "Work", "Kim")});
  alice.session.applyRosterContact(rosterEntry("long@chat.example.net", "Work", "Somebody With A Long Name"));
  // The pushed contact is settled before the name is read. The new name has 25 characters against
  // three for "Kim".
  alice.session.settleRosterChanges();
  EXPECT_EQ(alice.session.longestContactName(), "Somebody With A Long Name");
}
