/*
 * Checks how a chat tab gets its icon. A Facts value describes one chat, setPeer() fills the part
 * of it that comes from the contact list, and lookFor() turns the facts and the current blink
 * phase into a single Look. imageName() and describe() then map that Look to a picture and to
 * words. The tests take these steps separately: a table for the choice of Look, a uniqueness check
 * for the mapping, and a fake contact directory for the peer's facts.
 */
#include "app/core/chat/ChatTabIconRule.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/app/support/FakeContactDirectory.h"

namespace velto {
namespace {

using Look = ChatTabIconRule::Look;
using Kind = ChatTabIconRule::Kind;
using Facts = ChatTabIconRule::Facts;

// Builds the facts for one table row from plain numbers, so that a row can also hold states
// without a named constant, such as 5 or -1. As the rows use them, typing state 0 is active, 1
// composing, 2 paused, 3 inactive and 4 gone.
Facts facts(Kind kind, bool unread, int chatState, std::optional<int> state, bool offlineMessages = false) {
  Facts f;
  f.kind = kind;
  f.unread = unread;
  f.peerChatState = static_cast<korvane::KORV_PRESENCE_CHAT_STATE>(chatState);
  // Without a state the optional stays empty, which is how the table expresses a peer with no
  // contact or no known presence. That differs from 0, which is a real state, although both end as
  // Online.
  if (state) f.contactState = ContactPresence(*state);
  f.offlineMessages = offlineMessages;
  return f;
}

TEST(ChatTabIconRuleTest, FirstRuleThatAppliesChoosesTheLook) {
  struct Case {
    const char* name;
    Facts facts;
    bool showBlink;
    Look look;
  };
  // The rows pin an order of precedence: unread while the blink is on, then group or SMS, then
  // composing or paused, then presence. An unread one-to-one chat with typing 1 and presence 3
  // gives Unread with the blink on and Composing with it off, and Away only shows once the typing
  // state is neither 1 nor 2. Presence values without a look of their own, such as 5 and -1, fall
  // to the offline pair, where the offline messages flag decides between the two.
  const Case cases[] = {
      {"unread, blink on: the flag over typing", facts(Kind::OneToOne, true, 1, 3), true, Look::Unread},
      {"unread, blink off: the typing", facts(Kind::OneToOne, true, 1, 3), false, Look::Composing},
      {"read, blink on: no flag", facts(Kind::OneToOne, false, 0, 0), true, Look::Online},
      {"unread group, blink on: the flag", facts(Kind::Group, true, 0, std::nullopt), true, Look::Unread},
      {"unread group, blink off: the group", facts(Kind::Group, true, 0, std::nullopt), false, Look::Group},
      {"unread SMS, blink on: the flag", facts(Kind::Sms, true, 0, std::nullopt), true, Look::Unread},
      {"group whatever its typing and presence", facts(Kind::Group, false, 1, 6), true, Look::Group},
      {"SMS whatever its typing and presence", facts(Kind::Sms, false, 2, 0), false, Look::Sms},
      {"composing over away", facts(Kind::OneToOne, false, 1, 3), false, Look::Composing},
      {"paused over offline", facts(Kind::OneToOne, false, 2, 6), false, Look::Paused},
      {"active typing state: presence", facts(Kind::OneToOne, false, 0, 2), false, Look::Idle},
      {"inactive typing state: presence", facts(Kind::OneToOne, false, 3, 1), false, Look::OnThePhone},
      {"gone typing state: presence", facts(Kind::OneToOne, false, 4, 0), false, Look::Online},
      {"available", facts(Kind::OneToOne, false, 0, 0), false, Look::Online},
      {"on the phone", facts(Kind::OneToOne, false, 0, 1), false, Look::OnThePhone},
      {"idle", facts(Kind::OneToOne, false, 0, 2), false, Look::Idle},
      {"away", facts(Kind::OneToOne, false, 0, 3), false, Look::Away},
      {"do not disturb shows away", facts(Kind::OneToOne, false, 0, 4), false, Look::Away},
      {"offline", facts(Kind::OneToOne, false, 0, 6), false, Look::Offline},
      {"offline, takes offline messages", facts(Kind::OneToOne, false, 0, 6, true), false, Look::OfflineAvailable},
      {"unknown state 5, takes offline messages", facts(Kind::OneToOne, false, 0, 5, true), false,
       Look::OfflineAvailable},
      {"negative state", facts(Kind::OneToOne, false, 0, -1), false, Look::Offline},
      {"offline messages do not change away", facts(Kind::OneToOne, false, 0, 3, true), false, Look::Away},
      {"no contact or no state: available", facts(Kind::OneToOne, false, 0, std::nullopt), false, Look::Online},
      {"no contact, offline messages flag ignored", facts(Kind::OneToOne, false, 0, std::nullopt, true), false,
       Look::Online},
  };
  for (const Case& c : cases) {
    // The row's name goes into the failure text because all rows share this one assertion.
    EXPECT_EQ(ChatTabIconRule::lookFor(c.facts, c.showBlink), c.look) << c.name;
  }
}

TEST(ChatTabIconRuleTest, EveryLookHasItsOwnPictureAndWords) {
  // The list is written by hand, so a Look added to the enum is checked here only after it is
  // added to this array too.
  const Look all[] = {Look::Online, Look::OnThePhone, Look::Idle,  Look::Away, Look::Offline, Look::OfflineAvailable,
                      Look::Composing, Look::Paused, Look::Group, Look::Sms,  Look::Unread};
  // Sets drop duplicates, so two looks sharing a picture or a text leave a set smaller than the
  // array of 11.
  std::set<QString> images, words;
  for (Look look : all) {
    images.insert(ChatTabIconRule::imageName(look));
    words.insert(ChatTabIconRule::describe(look));
    // The set sizes alone would accept one look with an empty text, since a single empty string is
    // still unique.
    EXPECT_FALSE(ChatTabIconRule::describe(look).isEmpty()) << ChatTabIconRule::imageName(look).toStdString();
  }
  EXPECT_EQ(images.size(), std::size(all));
  EXPECT_EQ(words.size(), std::size(all));
  // The contact list's pictures for the same presence.
  EXPECT_EQ(ChatTabIconRule::imageName(Look::Online), QStringLiteral("presence-online-small"));
  EXPECT_EQ(ChatTabIconRule::imageName(Look::OnThePhone), QStringLiteral("presence-onphone-small"));
  EXPECT_EQ(ChatTabIconRule::imageName(Look::Away), QStringLiteral("presence-away-small"));
  EXPECT_EQ(ChatTabIconRule::imageName(Look::OfflineAvailable), QStringLiteral("contact_offline_available"));
}

TEST(ChatTabIconRuleTest, ThePeersFactsComeFromTheContactList) {
  FakeContactDirectory contacts;
  contacts.addContact(QStringLiteral("bob@example.org"));
  contacts.contacts[QStringLiteral("bob@example.org")].state = ContactPresence::Away;
  contacts.contacts[QStringLiteral("bob@example.org")].contactType = 0;  // takes offline messages
  contacts.addContact(QStringLiteral("book@phone.example.org"));
  contacts.contacts[QStringLiteral("book@phone.example.org")].state = ContactPresence::Offline;
  contacts.contacts[QStringLiteral("book@phone.example.org")].contactType = 4;  // a phone-book entry: it does not
  contacts.addContact(QStringLiteral("new@example.org"));                  // presence not known yet

  struct Case {
    const char* uid;
    std::optional<ContactPresence> state;
    bool offlineMessages;
  };
  // A contact whose presence is not known yet and an id that is not in the list give the same
  // facts: no state and no offline messages.
  const Case cases[] = {
      {"bob@example.org", ContactPresence::Away, true},
      {"Bob@Example.ORG", ContactPresence::Away, true},  // the id's case does not matter
      {"book@phone.example.org", ContactPresence::Offline, false},
      {"new@example.org", std::nullopt, false},
      {"stranger@example.org", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The facts start out filled with values that differ from what a stranger should get. If
    // setPeer() returned early for an unknown id, the Available state and the true flag would
    // remain and the last two rows would fail.
    Facts f;
    f.contactState = ContactPresence::Available;
    f.offlineMessages = true;  // a previous peer's: replaced
    f.setPeer(contacts, QString::fromLatin1(c.uid));
    EXPECT_EQ(f.contactState, c.state) << c.uid;
    EXPECT_EQ(f.offlineMessages, c.offlineMessages) << c.uid;
  }
}

}  // namespace
}  // namespace velto
