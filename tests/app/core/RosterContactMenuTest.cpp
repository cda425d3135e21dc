/*
 * Checks the rules behind a roster contact's menu: which address a call goes to, who can get
 * voicemail, which open group chats can be offered for an invitation, and how a menu title shows a
 * number. The rules take plain values and return plain values, so the tests share no state and
 * need no order. Contacts are built by one helper that fixes our own domain, and most cases turn
 * on whether a chat id belongs to that domain.
 */
#include "app/core/rules/RosterContactMenu.h"

#include <gtest/gtest.h>

using namespace velto::rostermenu;

namespace {

struct BestAddressCase {
  const char* what;
  ContactFacts facts;
  // No value means that there is nothing to call.
  std::optional<CallTarget> expected;
};

// Takes the numbers in the order SIP, home, mobile. All of them are plain strings, so swapped
// arguments still compile.
ContactFacts facts(const char* chatId, bool offline, const char* sip, const char* home, const char* mobile,
                   bool nonChatId = false) {
  // Filled by position: the phone-book flag comes third in the struct although it is the last,
  // optional argument here.
  return ContactFacts{chatId, offline, nonChatId, sip, home, mobile, "chat.example.net"};
}

}  // namespace

// Numbers count for an offline contact: home before mobile for our own domain, SIP first for
// another. An online contact of our domain is called by user name, and the domain is compared
// ignoring case.
TEST(RosterContactMenuTest, TheBestAddressFollowsPresenceAndTheContactsDomain) {
  const BestAddressCase cases[] = {
      {"offline own-domain user with home and mobile: the home number",
       facts("bob@chat.example.net", true, "", "+1 503 555 0100", "+1 503 555 0199"),
       CallTarget{"+1 503 555 0100", false}},
      {"offline own-domain user's SIP number is skipped",
       facts("bob@chat.example.net", true, "7001", "", "+1 503 555 0199"), CallTarget{"+1 503 555 0199", false}},
      {"offline own-domain user without numbers: the user name from the primary agent",
       facts("bob@chat.example.net", true, "", "", ""), CallTarget{"bob", true}},
      {"online own-domain user: the user name whatever the numbers",
       facts("bob@Chat.Example.NET", false, "7001", "+1 503 555 0100", ""), CallTarget{"bob", true}},
      {"offline other-domain user: the SIP number first", facts("erin@other.org", true, "7002", "+44 20", ""),
       CallTarget{"7002", false}},
      {"online other-domain user without a SIP number: the chat id", facts("erin@other.org", false, "", "+44 20", ""),
       CallTarget{"erin@other.org", false}},
      {"phone-book entry without numbers: nothing", facts("555@phonebook.example.net", false, "", "", "", true),
       std::nullopt},
      {"phone-book entry offline with a mobile number", facts("555@phonebook.example.net", true, "", "", "0170", true),
       CallTarget{"0170", false}},
      {"no chat id: nothing", facts("", true, "7001", "", ""), std::nullopt},
  };
  for (const BestAddressCase& c : cases) {
    EXPECT_EQ(bestAddress(c.facts), c.expected) << c.what;
  }
}

TEST(RosterContactMenuTest, VoicemailTakesOnlyOwnNetworkUsers) {
  EXPECT_EQ(voicemailTarget(facts("bob@chat.example.net", false, "", "", "")), (CallTarget{"bob", true}));
  // Having a SIP number does not help a user of another domain.
  EXPECT_EQ(voicemailTarget(facts("erin@other.org", false, "7002", "", "")), std::nullopt);
  // Our domain alone, without a user name before an @, is no user.
  EXPECT_EQ(voicemailTarget(facts("chat.example.net", false, "", "", "")), std::nullopt);
  // A domain that only ends like ours is another domain.
  EXPECT_EQ(voicemailTarget(facts("mallory@evilchat.example.net", false, "", "", "")), std::nullopt);
}

TEST(RosterContactMenuTest, GroupChatsAlreadyHoldingTheContactAreNotOffered) {
  const QList<OpenGroupChat> chats{
      {"chess@conference.chat.example.net", {"alice@chat.example.net", "BOB@chat.example.net"}},
      {"golf@conference.chat.example.net", {"alice@chat.example.net"}},
      {"", {}},
  };
  // The chess chat drops out because "BOB" matches "bob" ignoring case, and the entry without an
  // id is skipped. The title is the part of the id before the @.
  EXPECT_EQ(inviteItems(chats, "bob@chat.example.net"),
            (QList<InviteItem>{{"golf", "golf@conference.chat.example.net"}}));
  // With only the chess chat left, nothing remains to offer.
  EXPECT_TRUE(inviteItems(chats.mid(0, 1), "bob@chat.example.net").isEmpty());
  EXPECT_TRUE(inviteItems(chats, "").isEmpty());
}

TEST(RosterContactMenuTest, AMissingNumberReadsNotAvailable) {
  EXPECT_EQ(numberTitle("Call Home (%1)", ""), "Call Home (N/A)");
  EXPECT_EQ(numberTitle("Call Home (%1)", "+1 503"), "Call Home (+1 503)");
  // A number holding a placeholder is not expanded again.
  EXPECT_EQ(numberTitle("Call SIP (%1)", "%2"), "Call SIP (%2)");
}
