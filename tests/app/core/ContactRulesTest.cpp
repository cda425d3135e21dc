/*
 * Checks the rules that turn chat ids, profiles and contacts into names, types, abilities and
 * numbers to dial. Id parsing comes first because the later rules build on its parts: the domain
 * decides the contact type and what a contact supports, and the user part serves as a name when
 * nothing better is known. Larger rule sets run as parameterized tests, with one struct per table
 * whose name field becomes the test name. Rules that need contacts or profiles get them through
 * callbacks in a ContactContext, which the tests fill with small lambdas instead of a real contact
 * list.
 */
#include "app/core/services/CJabberID.h"
#include "app/core/services/ContactNames.h"
#include "app/core/services/ContactUtils.h"

#include <QVariantList>

#include <gtest/gtest.h>

namespace {

using velto::ChatIdError;
using velto::CJabberID;
using velto::ContactContext;
using velto::ContactDomains;
using velto::ContactEntry;
using velto::ContactNames;
using velto::ContactPresence;
using velto::ContactUtils;

// One text and the parts expected from it. The name field becomes part of the test name, so it
// must be unique in its table and hold only letters, digits or underscores; the same goes for the
// other case structs here.
struct ParseCase {
  const char* name;
  const char* text;
  const char* user;
  const char* domain;
  const char* resource;
  ChatIdError error;
};

class ChatIdParsing : public ::testing::TestWithParam<ParseCase> {};

// Runs the same text through both entry points, CJabberID and parseUserId, so that the two can't
// drift apart.
TEST_P(ChatIdParsing, GivesLowerCasedPartsAndValidOnlyWithUserAndDomain) {
  const ParseCase& c = GetParam();
  const CJabberID id = CJabberID::Make(QString::fromUtf8(c.text));
  EXPECT_EQ(id.Error(), c.error) << velto::chatIdErrorText(id.Error());
  EXPECT_EQ(id.IsValid(), c.error == ChatIdError::none);
  EXPECT_EQ(id.GetName(), QString::fromUtf8(c.user));
  EXPECT_EQ(id.GetDomain(), QString::fromUtf8(c.domain));
  EXPECT_EQ(id.GetResource(), QString::fromUtf8(c.resource));
  const std::optional<velto::ParsedUserId> parts = ContactNames::parseUserId(QString::fromUtf8(c.text));
  // The two errors that yield no parts at all. With a missing @, user or domain, parseUserId still
  // returns a value whose fields may be empty: "@velto.test" gives an empty user and the domain
  // velto.test.
  const bool refused = c.error == ChatIdError::tooLong || c.error == ChatIdError::badCharacter;
  ASSERT_EQ(parts.has_value(), !refused);
  if (parts) {
    EXPECT_EQ(parts->user, QString::fromUtf8(c.user));
  }
}

// These strings sit at namespace scope because ParseCase keeps bare pointers from c_str(); a
// temporary would be gone before the test reads it. 1023 characters is the longest user part
// accepted, and 1024 is refused.
const std::string kLongestUser(1023, 'a');
const std::string kLongestUserId = kLongestUser + "@velto.test";
const std::string kTooLongUserId = std::string(1024, 'a') + "@velto.test";

INSTANTIATE_TEST_SUITE_P(
    Ids, ChatIdParsing,
    ::testing::Values(
        ParseCase{"plain", "alice@velto.test", "alice", "velto.test", "", ChatIdError::none},
        ParseCase{"lowerCased", "Alice@Velto.TEST/Home", "alice", "velto.test", "Home", ChatIdError::none},
        ParseCase{"xmppSchemeInCapitals", "XMPP:bob@velto.test/Desk", "bob", "velto.test", "Desk", ChatIdError::none},
        ParseCase{"sipScheme", "sip:carol@sip.velto.test", "carol", "sip.velto.test", "", ChatIdError::none},
        ParseCase{"jidScheme", "jid:dave@velto.test", "dave", "velto.test", "", ChatIdError::none},
        ParseCase{"onlyOneSchemeRemoved", "jabber:sip:eve@velto.test", "sip:eve", "velto.test", "",
                  ChatIdError::none},
        ParseCase{"resourceWithSlashes", "f@velto.test/a/b", "f", "velto.test", "a/b", ChatIdError::none},
        ParseCase{"smsChatId", "My SMS Chat (2)@sms.velto.test", "my sms chat (2)", "sms.velto.test", "",
                  ChatIdError::none},
        ParseCase{"multiByte", "Ünïcødé@velto.test", "ünïcødé", "velto.test", "", ChatIdError::none},
        ParseCase{"noAt", "velto.test", "", "", "", ChatIdError::noAt},
        ParseCase{"shorterThanAScheme", "sip", "", "", "", ChatIdError::noAt},
        ParseCase{"empty", "", "", "", "", ChatIdError::noAt},
        ParseCase{"noUser", "@velto.test", "", "velto.test", "", ChatIdError::noUser},
        ParseCase{"noDomain", "alice@", "alice", "", "", ChatIdError::noDomain},
        ParseCase{"noDomainBeforeResource", "alice@/res", "alice", "", "res", ChatIdError::noDomain},
        ParseCase{"slashBeforeAt", "a/b@velto.test", "", "", "", ChatIdError::badCharacter},
        ParseCase{"secondAtInDomain", "a@b@velto.test", "", "", "", ChatIdError::badCharacter},
        ParseCase{"blankInDomain", "a@velto .test", "", "", "", ChatIdError::badCharacter},
        ParseCase{"newlineInUser", "a\nb@velto.test", "", "", "", ChatIdError::badCharacter},
        ParseCase{"longestUser", kLongestUserId.c_str(), kLongestUser.c_str(), "velto.test", "",
                  ChatIdError::none},
        ParseCase{"userTooLong", kTooLongUserId.c_str(), "", "", "", ChatIdError::tooLong}),
    [](const auto& info) { return std::string(info.param.name); });

// No text at all is reported as missing, unlike an empty text, which the table above expects as
// noAt.
TEST(CJabberID, MadeFromNoneHasNoParts) {
  const CJabberID id = CJabberID::Make(std::nullopt);
  EXPECT_FALSE(id.IsValid());
  EXPECT_EQ(id.Error(), ChatIdError::missing);
  EXPECT_TRUE(id.GetFullName().isEmpty());
  EXPECT_FALSE(ContactNames::parseUserId(std::nullopt).has_value());
}

TEST(CJabberID, RefusesAHugeTextWithoutLookingAtIt) {
  // 1 << 20 is 1,048,576 characters, far beyond the limit. The refused id must give back an empty
  // name, not a shortened one.
  const QString huge = QString(1 << 20, u'a') + QStringLiteral("@velto.test");
  const CJabberID id = CJabberID::Make(huge);
  EXPECT_EQ(id.Error(), ChatIdError::tooLong);
  EXPECT_TRUE(id.GetName().isEmpty());
}

TEST(CJabberID, FullNameAndDomainTests) {
  // Default domains are enough here, as they already name velto.test as the own domain and
  // sms.velto.test as the SMS one.
  const ContactDomains domains;
  const CJabberID id = CJabberID::Make(QStringLiteral("xmpp:Alice@VELTO.test/Laptop"));
  // The full name is user and domain only: the scheme and the resource Laptop are gone, so two
  // devices of one user compare equal.
  EXPECT_EQ(id.GetFullName(), QStringLiteral("alice@velto.test"));
  EXPECT_TRUE(id.IsVeltoDomain(domains));
  EXPECT_FALSE(id.IsSmsDomain(domains));
  EXPECT_TRUE(CJabberID::Make(QStringLiteral("123@SMS.velto.test")).IsSmsDomain(domains));
}

struct TypeCase {
  const char* name;
  // Optional, so that a case can tell having no id from having an empty one.
  std::optional<const char*> id;
  int type;
};

class ContactTypes : public ::testing::TestWithParam<TypeCase> {};

// The result is -1 when there is no id or the parser refuses it, and 5 when the id parses but its
// domain is not a known one. That includes "a@" and "plain", whose domain is empty.
TEST_P(ContactTypes, ComeFromDomainPrefixes) {
  const TypeCase& c = GetParam();
  const std::optional<QString> id = c.id ? std::optional<QString>(QString::fromUtf8(*c.id)) : std::nullopt;
  EXPECT_EQ(ContactUtils::DetermineContactType(id, ContactDomains{}), c.type);
}

INSTANTIATE_TEST_SUITE_P(
    Domains, ContactTypes,
    ::testing::Values(TypeCase{"none", std::nullopt, -1}, TypeCase{"own", "a@velto.test", 0},
                      TypeCase{"ownInCapitals", "a@VELTO.TEST", 0}, TypeCase{"liveJournal", "a@livejournal.com", 0},
                      TypeCase{"proxy", "a@proxy.velto.test", 3},
                      TypeCase{"phoneBookEndingWithOwnDomain", "a@phonebook.velto.test", 4},
                      TypeCase{"yahoo", "a@yahoo.velto.test", 7}, TypeCase{"msn", "a@msn.velto.test", 6},
                      TypeCase{"aim", "a@aim.velto.test", 8}, TypeCase{"aol", "a@aol.com", 8},
                      TypeCase{"google", "a@gmail.com", 8}, TypeCase{"mySpace", "a@myspace.velto.test", 9},
                      TypeCase{"other", "a@example.org", 5}, TypeCase{"emptyDomain", "a@", 5},
                      TypeCase{"noAt", "plain", 5}, TypeCase{"refused", "a@b@c", -1}),
    [](const auto& info) { return std::string(info.param.name); });

struct CapabilityCase {
  const char* name;
  const char* id;
  bool im;
  bool fileTransfer;
  bool video;
};

class Capabilities : public ::testing::TestWithParam<CapabilityCase> {};

// Ids with no user, no domain or unreadable text support nothing, so callers need no separate
// validity check before asking.
TEST_P(Capabilities, FollowTheDomain) {
  const CapabilityCase& c = GetParam();
  const ContactDomains domains;
  const QString id = QString::fromUtf8(c.id);
  EXPECT_EQ(ContactUtils::SupportsIM(id, domains), c.im);
  EXPECT_EQ(ContactUtils::SupportsFileTransfer(id, domains), c.fileTransfer);
  EXPECT_EQ(ContactUtils::SupportsVideo(id, domains), c.video);
}

// The three answers are independent. A foreign domain has chat and files but no video, a group
// chat has chat alone, and the gateways and SMS have none of them.
INSTANTIATE_TEST_SUITE_P(
    Ids, Capabilities,
    ::testing::Values(CapabilityCase{"own", "a@velto.test", true, true, true},
                      CapabilityCase{"ownWithResource", "A@Velto.Test/x", true, true, true},
                      CapabilityCase{"other", "a@example.org", true, true, false},
                      CapabilityCase{"msnGateway", "a@msn.velto.test", false, false, false},
                      CapabilityCase{"yahooGateway", "a@YAHOO.velto.test", false, false, false},
                      CapabilityCase{"sms", "123@sms.velto.test", false, false, false},
                      CapabilityCase{"groupChat", "room@conference.chat.velto.test", true, false, false},
                      CapabilityCase{"noUser", "@velto.test", false, false, false},
                      CapabilityCase{"noDomain", "alice@", false, false, false},
                      CapabilityCase{"noAt", "alice", false, false, false},
                      CapabilityCase{"unparsable", "a\tb@velto.test", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds one telephoneList entry. In the tests below type 0 is read as the home number, 2 as
// mobile and 8 as SIP.
QVariantMap phone(int type, const char* number) {
  return {{QStringLiteral("type"), type}, {QStringLiteral("number"), QString::fromUtf8(number)}};
}

// Builds a profile from the given fields. A key given twice would keep its last value, since
// insert replaces.
QVariantMap profile(std::initializer_list<std::pair<const char*, QVariant>> fields) {
  QVariantMap map;
  for (const auto& [k, v] : fields) map.insert(QString::fromUtf8(k), v);
  return map;
}

TEST(ContactNames, NamesFallBackInTheDesignsOrder) {
  // A full name of blanks counts as missing, so the first and last name are joined instead.
  EXPECT_EQ(ContactNames::displayNameForProfile(profile({{"full_name", " "}, {"first_name", "Ann"}, {"last_name", "Lee"}})),
            std::optional<QString>(QStringLiteral("Ann Lee")));
  EXPECT_EQ(ContactNames::displayNameForProfile(profile({{"last_name", "Lee"}})),
            std::optional<QString>(QStringLiteral("Lee")));
  // With no name fields, the user part of the chat id serves as the name, lower-cased by the
  // parser.
  EXPECT_EQ(ContactNames::displayNameForProfile(profile({{"jabber_id", "Ann@velto.test"}})),
            std::optional<QString>(QStringLiteral("ann")));
  EXPECT_EQ(ContactNames::displayNameForProfile(profile({{"sip_uri", "sip:4930@sip.velto.test"}})),
            std::optional<QString>(QStringLiteral("4930")));
  // An empty name comes back as no value, not as an empty string, so a caller can go on to its
  // next fallback.
  EXPECT_FALSE(ContactNames::displayNameForProfile(profile({{"full_name", ""}})).has_value());
  // fullNameForProfile stays strict and doesn't borrow a name from the chat id as
  // displayNameForProfile does.
  EXPECT_FALSE(ContactNames::fullNameForProfile(profile({{"jabber_id", "ann@velto.test"}})).has_value());
}

TEST(ContactNames, ProfileFields) {
  // The list is built to catch wrong picks: a type 7 entry before the SIP one, an empty mobile
  // entry before a filled one, and an entry with no type.
  const QVariantMap p = profile(
      {{"telephoneList", QVariantList{phone(7, "777"), phone(2, ""), phone(2, "222"), phone(8, "sip888"),
                                      QVariantMap{{QStringLiteral("number"), QStringLiteral("000")}}}},
       {"addressList", QVariantList{QVariantMap{{QStringLiteral("locality"), QStringLiteral("First")}},
                                    QVariantMap{{QStringLiteral("preferred"), true}, {QStringLiteral("locality"), QStringLiteral("Berlin")},
                                                {QStringLiteral("country"), QStringLiteral("DE")}}}},
       {"emailList", QVariantList{QVariantMap{{QStringLiteral("userid"), QStringLiteral("a@example.org")}}}}});
  const velto::ProfilePhoneNumbers numbers = ContactNames::phoneNumbersForProfile(p);
  EXPECT_EQ(numbers.sip, QStringLiteral("sip888"));
  // The first entry of type 2 decides even when it is empty, so 222 is not used in its place.
  EXPECT_TRUE(numbers.mobile.isEmpty()) << "the first mobile entry is empty";
  // An entry without a type is treated like type 0, which makes 000 the home number.
  EXPECT_EQ(numbers.home, QStringLiteral("000"));
  EXPECT_EQ(ContactNames::sipUriForProfile(p), std::optional<QString>(QStringLiteral("sip888")));
  // The preferred address wins over the one listed first. The comparison covers the whole struct,
  // so fields not named here must be empty.
  EXPECT_EQ(ContactNames::addressForProfile(p),
            (velto::ProfileAddress{.city = QStringLiteral("Berlin"), .country = QStringLiteral("DE")}));
  EXPECT_EQ(ContactNames::emailAddressForProfile(p), std::optional<QString>(QStringLiteral("a@example.org")));
  EXPECT_TRUE(ContactNames::addressForProfile(profile({})).isEmpty());
  EXPECT_FALSE(ContactNames::emailAddressForProfile(std::nullopt).has_value());
}

struct DialCase {
  const char* name;
  const char* chatId;
  // The presence as a number: 0 is online, 6 is offline, and no value leaves the contact's state
  // unset.
  std::optional<int> state;
  bool withProfile;
  bool nonChatId;
  // The string to dial, or no value when the contact offers nothing that could be dialled.
  std::optional<const char*> dial;
};

class DialStrings : public ::testing::TestWithParam<DialCase> {};

TEST_P(DialStrings, PickNumberOrName) {
  const DialCase& c = GetParam();
  ContactContext context;
  context.sessionChatDomain = QStringLiteral("velto.test");
  // No profile and a profile with numbers take different paths. The profile holds both a home and
  // a mobile number, so the table also shows which one is preferred.
  context.displayProfile = [&](const QString&) -> std::optional<QVariantMap> {
    if (!c.withProfile) return std::nullopt;
    return profile({{"telephoneList", QVariantList{phone(0, "030123"), phone(2, "0170")}}});
  };
  context.isNonJabberId = [&](const QString&) { return c.nonChatId; };
  ContactEntry contact{.jabberId = QString::fromUtf8(c.chatId)};
  // Left untouched when the case has no state, because an unset state must itself lead to the
  // offline path.
  if (c.state) contact.state = ContactPresence(*c.state);
  const std::optional<QString> dial = ContactNames::dialStringForContact(&contact, context);
  EXPECT_EQ(dial, c.dial ? std::optional<QString>(QString::fromUtf8(*c.dial)) : std::nullopt);
}

// An offline contact of the own domain is reached by phone, and the home number 030123 goes before
// the mobile 0170. When online, or without a profile, the user part "ann" is dialled. A contact
// from another network needs the full id, and an id that is not a chat id is never dialled itself,
// so without numbers nothing is left.
INSTANTIATE_TEST_SUITE_P(
    Contacts, DialStrings,
    ::testing::Values(DialCase{"offlineOwnWithHome", "ann@velto.test", 6, true, false, "030123"},
                      DialCase{"noStateCountsAsOffline", "ann@velto.test", std::nullopt, true, false, "030123"},
                      DialCase{"onlineOwn", "ann@velto.test", 0, true, false, "ann"},
                      DialCase{"offlineOwnWithoutProfile", "ann@velto.test", 6, false, false, "ann"},
                      DialCase{"otherNetwork", "bob@example.org", 0, false, false, "bob@example.org"},
                      DialCase{"nonChatIdWithoutNumbers", "4930@pstn", 0, false, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContactUtils, CallingOfflineMessagesAndDisplayNames) {
  ContactContext context;
  const QVariantMap ann = profile({{"full_name", "Ann Lee"}, {"telephoneList", QVariantList{phone(2, "0170")}}});
  // Three answers matter below: a profile with a name and number for ann, an empty profile for
  // nonum, and no profile for the rest. The lambda refers to the local ann, so the context must
  // not outlive this test.
  context.displayProfile = [&](const QString& id) -> std::optional<QVariantMap> {
    if (id == QLatin1String("ann@velto.test")) return ann;
    if (id == QLatin1String("nonum@velto.test")) return profile({});
    return std::nullopt;
  };
  context.findContact = [](const QString& id) -> std::optional<ContactEntry> {
    if (id == QLatin1String("ann@velto.test")) return ContactEntry{.jabberId = id, .contactType = 0};
    if (id == QLatin1String("book@phonebook.velto.test")) return ContactEntry{.jabberId = id, .contactType = 4};
    // Has no contact type, to show that an unset type is not mistaken for type 0.
    if (id == QLatin1String("untyped@velto.test")) return ContactEntry{.jabberId = id};
    return std::nullopt;
  };
  // Calling is refused only on evidence: a profile that is present but lists no numbers. With no
  // id or no profile the answer stays yes.
  EXPECT_TRUE(ContactUtils::SupportsCalling(std::nullopt, context));
  EXPECT_TRUE(ContactUtils::SupportsCalling(QStringLiteral("stranger@velto.test"), context)) << "no profile";
  EXPECT_TRUE(ContactUtils::SupportsCalling(QStringLiteral("ann@velto.test"), context));
  EXPECT_FALSE(ContactUtils::SupportsCalling(QStringLiteral("nonum@velto.test"), context));

  // Here the doubt goes the other way: the contact must be found and have a type that allows it. A
  // phone book entry of type 4, an untyped contact and an unknown id are all refused.
  EXPECT_TRUE(ContactUtils::SupportsOfflineMessages(QStringLiteral("ann@velto.test"), context));
  EXPECT_FALSE(ContactUtils::SupportsOfflineMessages(QStringLiteral("book@phonebook.velto.test"), context));
  EXPECT_FALSE(ContactUtils::SupportsOfflineMessages(QStringLiteral("untyped@velto.test"), context));
  EXPECT_FALSE(ContactUtils::SupportsOfflineMessages(QStringLiteral("nobody@velto.test"), context));

  EXPECT_EQ(ContactUtils::GetContactDisplayName(QStringLiteral("ann@velto.test"), context),
            std::optional<QString>(QStringLiteral("Ann Lee")));
  // The empty profile gives no name, so the user part steps in. The stranger below has no profile
  // at all and gets no name, although its id has a user part too.
  EXPECT_EQ(ContactUtils::GetContactDisplayName(QStringLiteral("nonum@velto.test"), context),
            std::optional<QString>(QStringLiteral("nonum")));
  EXPECT_FALSE(ContactUtils::GetContactDisplayName(QStringLiteral("stranger@velto.test"), context).has_value());
  EXPECT_FALSE(ContactUtils::GetContactDisplayName(QStringLiteral("@velto.test"), context).has_value());
  EXPECT_EQ(ContactUtils::GetMobileNumberByJabberID(QStringLiteral("ann@velto.test"), context),
            std::optional<QString>(QStringLiteral("0170")));

  // Builds a contact with nothing but an id and a nickname, so any other name in the results must
  // come from the profile.
  const auto named = [](const char* chatId, const char* nickName) {
    return ContactEntry{.jabberId = QString::fromUtf8(chatId), .nickName = QString::fromUtf8(nickName)};
  };
  // This id has no profile in the context, which leaves the nickname as the source of the name.
  const ContactEntry xavier = named("x@velto.test", "Xavier");
  EXPECT_EQ(ContactNames::displayNameForContact(&xavier, context), std::optional<QString>(QStringLiteral("Xavier")));
  EXPECT_FALSE(ContactNames::displayNameForContact(nullptr, context).has_value());
  // A profile without a name leaves the contact to its nickname; one with a
  // name keeps it.
  const ContactEntry nora = named("nonum@velto.test", "Nora");
  // The nickname also goes before the user part: GetContactDisplayName gave "nonum" for the same
  // id above, as it had no nickname to use.
  EXPECT_EQ(ContactNames::displayNameForContact(&nora, context), std::optional<QString>(QStringLiteral("Nora")));
  const ContactEntry annie = named("ann@velto.test", "Annie");
  EXPECT_EQ(ContactNames::displayNameForContact(&annie, context), std::optional<QString>(QStringLiteral("Ann Lee")));
}

}  // namespace
