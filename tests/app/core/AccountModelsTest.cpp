// The account windows' list models over the session's lists.
#include <gtest/gtest.h>

#include "app/core/rules/BlockedCallersModel.h"
#include "app/core/session/LoginSession.h"
#include "app/core/session/UserDataStore.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/PrivateDataHome.h"

namespace velto {
namespace {

// Gives each model test its own session for the user alice. Tests that need a second session build
// it on the same settings while this object is alive.
struct AccountLogin {
  AccountLogin() : session(settings, UserDataStore(), [] { return QDateTime::currentDateTimeUtc(); }) {
    // The user must be named before loadUserData(), because the stored lists are looked up for
    // that user.
    session.setSipUserName(QStringLiteral("alice"));
    session.setVeltoUserName(QStringLiteral("alice"));
    session.setXmppDomain(QStringLiteral("chat.example.net"));
    session.loadUserData();
  }
  // Members are built in this order and destroyed in reverse. The home is therefore in place
  // before the session exists and outlives it, and settings and session each receive an object
  // that is already built. Moving session up would hand it settings that don't exist yet.
  PrivateDataHome home;
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  LoginSession session;
};

// A null argument leaves the key out of the map, while "" stores an empty string under it. The
// models have to treat both as no value, so the cases use both forms.
QVariantMap blockedEntry(const char* name, const char* number, const char* formatted) {
  QVariantMap m;
  if (name) m["velto_name"] = name;
  if (number) m["sip_number"] = number;
  if (formatted) m["sip_number_formatted"] = formatted;
  return m;
}

// The two keys fall back differently. The shown text goes from name to formatted number to plain
// number, while the removal key goes from name straight to the plain number. An entry with no
// name, number 155 and formatting 1-55 is shown as 1-55 but removed as 155.
TEST(BlockedCallersModel, DisplayAndRemovalKeys) {
  const struct {
    const char* name;
    QVariantMap entry;
    const char* shown;
    const char* removal;
  } cases[] = {
      {"name wins", blockedEntry("Ann", "155", "1-55"), "Ann", "Ann"},
      {"formatted number without a name", blockedEntry("", "155", "1-55"), "1-55", "155"},
      {"plain number without name or formatting", blockedEntry("", "155", ""), "155", "155"},
      {"nothing at all", blockedEntry(nullptr, nullptr, nullptr), "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BlockedCallersModel::displayKey(c.entry), c.shown) << c.name;
    EXPECT_EQ(BlockedCallersModel::removalKey(c.entry), c.removal) << c.name;
  }
}

TEST(BlockedCallersModel, StoredOrderUntilTheFirstChangeThenSortedIgnoringCase) {
  AccountLogin login;
  // The list is filled before the model is built, so the model starts with the stored order and
  // zed stays in row 0.
  login.session.editableBlockedCallers() = {blockedEntry("zed", "1", ""), blockedEntry("", "300", ""), blockedEntry("Bob", "2", "")};
  BlockedCallersModel model(login.session);
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.index(0).data().toString(), "zed");
  // This is the first change the model sees, and it puts the rows in order of their shown text.
  // The nameless entry takes part as "300", and digits come before letters, so Ann lands in row 1.
  login.session.updateBlockedCallers({blockedEntry("zed", "1", ""), blockedEntry("", "300", ""), blockedEntry("bob", "2", ""),
                                      blockedEntry("Ann", "4", "")});
  QStringList shown;
  for (int row = 0; row < model.rowCount(); ++row) shown.append(model.index(row).data().toString());
  EXPECT_EQ(shown, QStringList({"300", "Ann", "bob", "zed"}));
  // The session's own list is sorted too: what the window removes by row is what it shows.
  EXPECT_EQ(login.session.blockedCallers().at(1).value("velto_name"), "Ann");
}

TEST(BlockedCallersModel, RemovingAnEntryStoresTheShortenedList) {
  AccountLogin login;
  login.session.updateBlockedCallers({blockedEntry("ann", "1", ""), blockedEntry("bob", "2", "")});
  BlockedCallersModel model(login.session);
  // Two entries make rows 0 and 1, so 2 is the first row past the end. Both refused calls must
  // leave the list alone, or the removal of row 0 below would not leave bob as the single row.
  EXPECT_FALSE(model.removeEntry(2));
  EXPECT_FALSE(model.removeEntry(-1));
  ASSERT_TRUE(model.removeEntry(0));
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.index(0).data().toString(), "bob");
  // A fresh session of the same user reads the stored list.
  LoginSession again(login.settings, UserDataStore(), [] { return QDateTime::currentDateTimeUtc(); });
  // The SIP user name alone is enough here for the second session to find the list. It shares the
  // first one's settings, so what it reads went through storage and not through memory.
  again.setSipUserName(QStringLiteral("alice"));
  again.loadUserData();
  ASSERT_EQ(again.blockedCallers().size(), 1);
  EXPECT_EQ(again.blockedCallers().first().value("velto_name"), "bob");
}

}  // namespace
}  // namespace velto

#include "app/core/rules/AlertsModel.h"

namespace velto {
namespace {

// All five keys are written, also when a value is "". An empty status is how a read alert looks
// here, and an empty subject makes the model fall back to the message.
QVariantMap alertEntry(const char* md5, const char* priority, const char* status, const char* subject,
                       const char* message) {
  return QVariantMap{{"md5", md5}, {"priority", priority}, {"status", status}, {"subject", subject},
                     {"message", message}};
}

// Status decides first: anything but UNREAD is grey, whatever the priority. Among unread alerts
// only the exact spelling CRITICAL gives red, so "critical" comes out blue like HIGH.
TEST(AlertsModel, FlagByStatusAndPriority) {
  const struct {
    const char* name;
    QVariantMap alert;
    const char* image;
  } cases[] = {
      {"unread critical", alertEntry("a", "CRITICAL", "UNREAD", "s", "m"), "alert-flag-red.png"},
      {"unread other priority", alertEntry("a", "HIGH", "UNREAD", "s", "m"), "alert-flag-blue.png"},
      {"priority in other letter case is not critical", alertEntry("a", "critical", "UNREAD", "s", "m"),
       "alert-flag-blue.png"},
      {"read critical", alertEntry("a", "CRITICAL", "", "s", "m"), "alert-flag-grey.png"},
      {"any other status", alertEntry("a", "CRITICAL", "READ", "s", "m"), "alert-flag-grey.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(AlertsModel::flagImageName(c.alert), c.image) << c.name;
}

TEST(AlertsModel, MarkingReadOnceAndRemoving) {
  AccountLogin login;
  login.session.updateAlerts({alertEntry("a1", "CRITICAL", "UNREAD", "", "the text"),
                              alertEntry("a2", "NORMAL", "UNREAD", "Subject", "more")});
  AlertsModel model(login.session);
  // No subject: the text stands in.
  EXPECT_EQ(model.index(0, AlertsModel::SubjectColumn).data().toString(), "the text");
  EXPECT_EQ(model.index(1, AlertsModel::SubjectColumn).data().toString(), "Subject");
  // The md5 identifies an alert while its row can shift: a2 is in row 1 here and moves to row 0
  // once a1 is removed.
  EXPECT_EQ(model.rowOfMd5("a2"), 1);
  EXPECT_EQ(model.rowOfMd5("none"), -1);
  EXPECT_TRUE(model.markRead(0));
  EXPECT_FALSE(model.markRead(0));  // already read: the service is not told again
  EXPECT_EQ(model.index(0, 0).data(AlertsModel::FlagImageRole).toString(), "alert-flag-grey.png");
  // Marking read writes through to the session's own list, turning the status from UNREAD into an
  // empty string. That is also why the second markRead(0) has nothing left to do.
  EXPECT_EQ(login.session.alerts().at(0).value("status").toString(), "");
  ASSERT_TRUE(model.removeAlert(0));
  EXPECT_FALSE(model.removeAlert(5));
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.index(0, 0).data(AlertsModel::Md5Role), "a2");
}

}  // namespace
}  // namespace velto

#include <QCryptographicHash>

#include "app/core/rules/OwnProfileForm.h"

namespace velto {
namespace {

// Malformed is about the shape: exactly one at sign, something before it and a dot after it.
// OutOfRange is about length, with 100 still accepted: 89 letters plus the 11 characters of
// "@velto.test".
TEST(OwnProfileForm, EmailChecks) {
  using C = OwnProfileForm::EmailCheck;
  const struct {
    const char* name;
    QString email;
    C expected;
  } cases[] = {
      {"five characters", "a@b.c", C::Ok},
      {"no dot after the at", "alice@velto", C::Malformed},
      {"two at signs", "a@b@c.d", C::Malformed},
      {"nothing before the at", "@velto.test", C::Malformed},
      {"empty", "", C::Malformed},
      {"101 characters", QString(91, 'a') + "@velto.test", C::OutOfRange},
      {"100 characters", QString(89, 'a') + "@velto.test", C::Ok},
  };
  for (const auto& c : cases) EXPECT_EQ(OwnProfileForm::checkEmail(c.email), c.expected) << c.name;
}

TEST(OwnProfileForm, TheRecordHoldsWhatIsGivenAndNothingElse) {
  OwnProfileForm bare;
  const QVariantMap r = bare.toRecord("alice@velto.test", "alice@sip.velto.test");
  // With neither first nor last name set, the full name is a single space and not an empty string.
  EXPECT_EQ(r.value("full_name"), " ");
  EXPECT_FALSE(r.contains("addressList"));
  EXPECT_FALSE(r.contains("emailList"));
  EXPECT_FALSE(r.contains("gender"));
  EXPECT_FALSE(r.contains("avatar_binvalue"));
  const QVariantList phones = r.value("telephoneList").toList();
  // Even a bare form carries one telephone entry: the second argument of toRecord(), stored as
  // type 8.
  ASSERT_EQ(phones.size(), 1);
  EXPECT_EQ(phones[0].toMap().value("number"), "alice@sip.velto.test");
  EXPECT_EQ(phones[0].toMap().value("type"), 8);

  // Filling one field of a group is enough to bring in the whole group. The state alone creates an
  // address, stored under "region", with its "locality" left empty.
  OwnProfileForm full;
  full.state = "Ontario";
  full.mobilePhone = "155";
  full.email = "a@b.c";
  full.gender = 2;
  full.avatar = QByteArray("png bytes");
  full.avatarType = "image/png";
  const QVariantMap f = full.toRecord("alice@velto.test", "alice@sip.velto.test");
  const QVariantMap address = f.value("addressList").toList().value(0).toMap();
  EXPECT_EQ(address.value("region"), "Ontario");
  EXPECT_EQ(address.value("locality"), "");
  EXPECT_EQ(f.value("telephoneList").toList().size(), 2);
  // The mobile number follows the SIP entry and is stored as type 2, so the order of the list
  // matters to this check.
  EXPECT_EQ(f.value("telephoneList").toList()[1].toMap().value("type"), 2);
  EXPECT_EQ(f.value("gender"), 2);
  // The hash covers the raw picture bytes and is compared as lower-case hex text, the form toHex()
  // produces.
  EXPECT_EQ(f.value("avatar_sha1").toString(),
            QString::fromLatin1(QCryptographicHash::hash("png bytes", QCryptographicHash::Sha1).toHex()));
}

// fromProfile() builds a whole new form, so nothing from an earlier profile can linger in it. A
// gender value it doesn't accept, such as 7, is read as 0.
TEST(OwnProfileForm, AFieldTheProfileLacksIsEmptyNotTheOldText) {
  OwnProfileForm f = OwnProfileForm::fromProfile(QVariantMap{{"first_name", "Ann"}, {"gender", 7}});
  EXPECT_EQ(f.firstName, "Ann");
  EXPECT_EQ(f.lastName, "");
  EXPECT_EQ(f.email, "");
  EXPECT_EQ(f.gender, 0);
  // Picture bytes without a type are no picture.
  f = OwnProfileForm::fromProfile(QVariantMap{{"avatar_binvalue", QByteArray("x")}});
  EXPECT_TRUE(f.avatar.isEmpty());
}

}  // namespace
}  // namespace velto

#include "app/core/rules/AddContactRules.h"

namespace velto {
namespace {

TEST(AddContactPlan, IdsPerKind) {
  AddContactDomains domains;
  domains.chatDomain = "velto.test";
  const struct {
    const char* name;
    ContactKind kind;
    QString id;
    // No value means the plan has no contact id, as for SIP entries, which only fill sipText. That
    // differs from an empty id. In refused cases this column is not compared.
    std::optional<QString> contactId;
    const char* error;
    QString sipText;
  } cases[] = {
      {"own name in capitals", ContactKind::VeltoName, "ALICE", std::nullopt, "Invalid User", ""},
      {"member name", ContactKind::VeltoName, "Bob", "bob@velto.test", "", ""},
      {"member name with an at", ContactKind::VeltoName, "bob@x", std::nullopt, "Invalid ID", ""},
      {"aim screen name", ContactKind::Aim, "john_doe", "john_doe@aim.velto.test", "", ""},
      {"aim mail domain", ContactKind::Aim, "john@AOL.com", "john@aim.velto.test", "", ""},
      {"aim other domain", ContactKind::Aim, "john@mac.com", "john%mac.com@aim.velto.test", "", ""},
      {"yahoo bare", ContactKind::Yahoo, "jd", "jd@yahoo.velto.test", "", ""},
      {"msn without a dot", ContactKind::Msn, "jd@hotmail", std::nullopt, "Invalid ID", ""},
      {"msn", ContactKind::Msn, "jd@hotmail.com", "jd%hotmail.com@msn.velto.test", "", ""},
      {"google bare", ContactKind::GoogleTalk, "jd", "jd@gmail.com", "", ""},
      {"google other domain", ContactKind::GoogleTalk, "jd@corp.com", "jd@corp.com", "", "jd@gtalk.corp.com"},
      {"jabber with scheme", ContactKind::Jabber, "xmpp://Jd@Jabber.org", "jd@jabber.org", "", ""},
      {"jabber upper scheme", ContactKind::Jabber, "XMPP:jd@jabber.org", "jd@jabber.org", "", ""},
      {"jabber with resource", ContactKind::Jabber, "jd@jabber.org/home", std::nullopt, "Invalid ID", ""},
      {"sip with scheme and at", ContactKind::Sip, "sip:jd@proxy.test", std::nullopt, "", "jd@proxy.test"},
      {"sip number keeps its prefix", ContactKind::Sip, "sip:1555", std::nullopt, "", "sip:1555"},
  };
  for (const auto& c : cases) {
    AddContactInput in;
    in.kind = c.kind;
    in.id = c.id;
    const AddContactPlan plan = AddContactPlan::make(in, "alice", domains);
    EXPECT_EQ(plan.errorTitle, c.error) << c.name;
    // A refused plan is judged by its error title alone. The title is checked before this line, so
    // an accepted case that is wrongly refused still fails there.
    if (plan.refused()) continue;
    EXPECT_EQ(plan.contactId, c.contactId) << c.name;
    EXPECT_EQ(plan.sipText, c.sipText) << c.name;
  }
}

TEST(AddContactPlan, AddEnablingAndTheContactsProfile) {
  AddContactInput in;
  in.kind = ContactKind::MySpace;
  in.id = "someone";
  // An id alone does not enable adding for this kind, whereas the phone kind below needs no id at
  // all once a number is given.
  EXPECT_FALSE(AddContactPlan::canAdd(in));
  in.kind = ContactKind::Pstn;
  in.id.clear();
  EXPECT_FALSE(AddContactPlan::canAdd(in));
  in.mobile = "155";
  ASSERT_TRUE(AddContactPlan::canAdd(in));
  AddContactDomains domains;
  domains.chatDomain = "velto.test";
  const AddContactPlan plan = AddContactPlan::make(in, "alice", domains);
  ASSERT_FALSE(plan.refused());
  EXPECT_FALSE(plan.contactId);
  EXPECT_TRUE(plan.hasProfile);
  // The plan has no contact id for a phone contact, so the caller passes the id in when the record
  // is built.
  const QVariantMap record = plan.profileRecord("x@phonebook.velto.test", in);
  EXPECT_EQ(record.value("full_name"), " ");
  const QVariantList phones = record.value("telephoneList").toList();
  // Only the mobile number is listed. Unlike the user's own record, this one gets no type 8 entry
  // when there is no SIP address.
  ASSERT_EQ(phones.size(), 1);
  EXPECT_EQ(phones[0].toMap().value("type"), 2);
  // An own-network member with nothing else: no profile upload.
  AddContactInput member;
  member.id = "bob";
  EXPECT_FALSE(AddContactPlan::make(member, "alice", domains).hasProfile);
}

}  // namespace
}  // namespace velto

#include "app/core/rules/MemberSearchModel.h"

namespace velto {
namespace {

TEST(MemberSearchModel, RowsFromDirectoryEntries) {
  const QVariantMap entry{
      {"jabber_id", "Bob@velto.test"},
      {"first_name", "Bob"},
      {"addressList", QVariantList{QVariantMap{{"locality", "First"}, {"preferred", false}},
                                   QVariantMap{{"locality", "Second"}, {"region", "S"}, {"preferred", true}},
                                   QVariantMap{{"locality", "Third"}, {"preferred", true}}}},
      {"telephoneList", QVariantList{QVariantMap{{"type", 2}, {"number", "155"}}}}};
  const QVariantMap row = MemberSearchModel::rowForEntry(entry);
  // The account name is the part of jabber_id before the at sign, in lower case.
  EXPECT_EQ(row.value("account_name"), "bob");
  // The last preferred address wins.
  EXPECT_EQ(row.value("city"), "Third");
  // City and state come from the same address. "Third" has no region, and the "S" of the preferred
  // address before it must not be mixed in.
  EXPECT_EQ(row.value("state"), "");
  EXPECT_EQ(row.value("last_name"), "");
  EXPECT_EQ(row.value("mobile"), "155");
  // A missing SIP number leaves the key out of the row, so callers can test for it with
  // contains().
  EXPECT_FALSE(row.contains("sip"));
  EXPECT_TRUE(MemberSearchModel::rowForEntry(QVariantMap{{"first_name", "No id"}}).isEmpty());

  MemberSearchModel model;
  model.setEntries({entry, QVariantMap{{"first_name", "No id"}}});
  // An entry without a jabber_id gives an empty row, and setEntries() drops it: two entries, one
  // row.
  EXPECT_EQ(model.rowCount(), 1);
}

// The sign of the result follows the usual compare convention. Two empty names are equal, and an
// empty one counts as greater than any other, which puts it last in ascending order.
TEST(MemberSearchModel, AccountNamesSortIgnoringCaseWithEmptyNamesLast) {
  EXPECT_EQ(MemberSearchModel::accountNameCompare("", ""), 0);
  EXPECT_GT(MemberSearchModel::accountNameCompare("", "a"), 0);
  EXPECT_LT(MemberSearchModel::accountNameCompare("a", ""), 0);
  // Compared by character code, "Bob" would come first, since B is 66 and a is 97. Ignoring case
  // puts ann before Bob.
  EXPECT_LT(MemberSearchModel::accountNameCompare("ann", "Bob"), 0);
  EXPECT_EQ(MemberSearchModel::accountNameCompare("BOB", "bob"), 0);
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

// Nothing stands before the at sign in "@other.test", so the row gets no "sip" key. The entry is
// skipped on its own, and the mobile number after it is still read.
TEST(MemberSearchModel, AnEmptySipNumberOfTheDirectoryIsNoNumber) {
  const QVariantMap row = MemberSearchModel::rowForEntry(QVariantMap{
      {"jabber_id", "zed@other.test"},
      {"telephoneList", QVariantList{QVariantMap{{"type", 8}, {"number", "@other.test"}},
                                     QVariantMap{{"type", 2}, {"number", "155"}}}}});
  EXPECT_FALSE(row.contains("sip"));
  EXPECT_EQ(row.value("mobile"), "155");
}

}  // namespace
}  // namespace velto
