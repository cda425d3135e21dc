/*
 * Checks the rules behind group chats by calling them directly, with no window, event loop or
 * engine: ordering and pricing participants, a room's membership, room and inviter names, which
 * toolbar and menu items apply, and who can be invited. Most tests are tables of inputs and
 * expected answers. The toolbar and menu tables start every case from the same set of facts and
 * change a few of them, so a failing row points at the fact it changed. The room test is one
 * continuous story on a single room, where each step relies on the members left by the steps
 * before it.
 */
#include <gtest/gtest.h>

#include "app/core/chat/ChatToolbarRules.h"
#include "app/core/chat/GroupChatInvitees.h"
#include "app/core/chat/GroupChatRoom.h"
#include "app/core/chat/MucContactObject.h"
#include "tests/app/support/FakeContactDirectory.h"

namespace velto {
namespace {

// Sets just the two fields the sort table varies, the id and whether the person is still pending;
// the rest keeps its defaults.
MucContactObject mucPerson(const char* id, bool pending) {
  MucContactObject p;
  p.userId = QString::fromUtf8(id);
  p.pending = pending;
  return p;
}

// The order has two keys: joined people come before pending ones, and within each group ids are
// compared without regard to case. So zed, who has joined, precedes amy, who is pending, although
// amy is first in the alphabet.
TEST(GroupChatRules, ParticipantSortTable) {
  struct Case {
    MucContactObject a, b;
    bool aFirst;
  } cases[] = {
      {mucPerson("zed@x", false), mucPerson("amy@x", true), true},   // joined before pending
      {mucPerson("amy@x", true), mucPerson("zed@x", false), false},
      {mucPerson("Bob@x", false), mucPerson("alice@x", false), false},  // case-insensitive
      {mucPerson("alice@x", true), mucPerson("BOB@x", true), true},
      {mucPerson("same@x", false), mucPerson("SAME@x", false), false},  // equal: neither first
  };
  // Equal ids have to give false in the comparison, since a sort needs a strict order; answering
  // true for "same@x" and "SAME@x" would break the rule std::sort relies on.
  for (const Case& c : cases)
    EXPECT_EQ(MucContactObject::sortParticipants(c.a, c.b), c.aFirst) << c.a.userId.toStdString() << " " << c.b.userId.toStdString();
}

// The price arrives as optional text and is shown with two decimals, so " 1.2 " becomes $1.20.
// Zero is a known price. No value, a negative number and text that is no number all read "price
// unknown". "nan" has a row of its own because Qt's number parsing accepts it, so a failed
// conversion alone would not catch it.
TEST(GroupChatRules, SmsPriceKnownOrNot) {
  struct Case {
    std::optional<QString> in;
    const char* text;
  } cases[] = {
      {QStringLiteral("0.05"), "SMS Price: $0.05 each"},
      {QStringLiteral(" 1.2 "), "SMS Price: $1.20 each"},
      {QStringLiteral("0"), "SMS Price: $0.00 each"},
      {std::nullopt, "SMS Price: price unknown"},
      {QStringLiteral("-1"), "SMS Price: price unknown"},  // never fetched
      {QStringLiteral("abc"), "SMS Price: price unknown"},
      {QStringLiteral("nan"), "SMS Price: price unknown"},
  };
  for (const Case& c : cases) {
    SMSMucContactObject r;
    r.setPrice(c.in);
    EXPECT_EQ(r.priceText().toStdString(), c.text) << c.in.value_or(QStringLiteral("<none>")).toStdString();
  }
  // The capital B tells the two ways of comparing apart: by character code "B" comes before "a",
  // so a before B holds only when case is ignored.
  SMSMucContactObject b, a;
  b.userId = QStringLiteral("B@sms");
  a.userId = QStringLiteral("a@sms");
  EXPECT_TRUE(SMSMucContactObject::sortSMSParticipants(a, b));
}

TEST(GroupChatRules, RoomJoinsLeavesAndInvitations) {
  GroupChatRoom room(QStringLiteral("talk@conference.velto.test"));
  // An invitation adds a pending row for the invited person. The second one differs only in case,
  // counts as the same person and returns false.
  EXPECT_TRUE(room.invite(QStringLiteral("bob@velto.test")));
  EXPECT_FALSE(room.invite(QStringLiteral("BOB@velto.test")));
  // Our own join: the engine's nickname is our bare id, the real id has a resource.
  EXPECT_EQ(room.join(QStringLiteral("alice@velto.test/pc"), QStringLiteral("alice@velto.test")), "alice@velto.test");
  // The two rows are alice, who has joined, and bob, who is still only invited; the joined one is
  // listed first.
  ASSERT_EQ(room.participants().size(), 2u);
  EXPECT_EQ(room.participants()[0].userId, "alice@velto.test");
  EXPECT_TRUE(room.participants()[1].pending);
  // The invitee joins: no longer pending, one row; a later presence of his is no arrival.
  bool arrived = false;
  room.join(QStringLiteral("bob@velto.test/home"), QStringLiteral("bob@velto.test"), &arrived);
  EXPECT_TRUE(arrived);
  // The flag is written on both outcomes: it was true from the first join, and the repeated one
  // has to set it back to false.
  room.join(QStringLiteral("bob@velto.test/home"), QStringLiteral("bob@velto.test"), &arrived);
  EXPECT_FALSE(arrived);
  ASSERT_EQ(room.participants().size(), 2u);
  EXPECT_FALSE(room.find(QStringLiteral("bob@velto.test"))->pending);
  EXPECT_FALSE(room.removePending(QStringLiteral("bob@velto.test")));  // joined people stay
  // A room that hides real ids: the occupant is named by nickname.
  EXPECT_EQ(room.join(QStringLiteral("talk@conference.velto.test/Carol"), QStringLiteral("Carol")), "Carol");
  // A nickname that belongs to a participant gives that person's id; one that nobody uses comes
  // back unchanged, so the caller always has a name to show.
  EXPECT_EQ(room.idForNickname(QStringLiteral("bob@velto.test")), "bob@velto.test");
  EXPECT_EQ(room.idForNickname(QStringLiteral("stranger")), "stranger");
  // Left as the room names it, without a nickname of its own.
  EXPECT_TRUE(room.leave(QStringLiteral("talk@conference.velto.test/Carol"), QString()));
  // Leaving works with the full address: bob was stored by his bare id, and the resource "home"
  // does not keep him from being found.
  EXPECT_TRUE(room.leave(QStringLiteral("bob@velto.test/home"), QString()));
  EXPECT_FALSE(room.hasParticipant(QStringLiteral("bob@velto.test")));
  // Returns false when nobody matches, so a caller can tell a real departure from a stray
  // presence.
  EXPECT_FALSE(room.leave(QStringLiteral("nobody@velto.test/x"), QStringLiteral("nobody")));
  // A nickname given as the occupant's id, or with the room's address, is
  // never cut at its "/": joined, found and left whole.
  const QString nick = QStringLiteral("<i>Mod</i> & ../x");
  // The same nickname arrives once bare and once behind the room's address. Each round ends with
  // the person leaving, so the second starts without a row from the first.
  for (const QString& id : {nick, QStringLiteral("talk@conference.velto.test/") + nick}) {
    SCOPED_TRACE(id.toStdString());
    EXPECT_EQ(room.join(id, nick), nick);
    // This is what would be left if the nickname were cut at its first "/", the one inside "</i>".
    EXPECT_FALSE(room.hasParticipant(QStringLiteral("<i>Mod<")));
    EXPECT_EQ(room.idForNickname(nick), nick);
    EXPECT_TRUE(room.leave(id, nick));
    EXPECT_FALSE(room.hasParticipant(nick));
  }
  // The counterpart of the joined bob above: dan has only been invited, so his row can be
  // withdrawn.
  room.invite(QStringLiteral("dan@velto.test"));
  EXPECT_TRUE(room.removePending(QStringLiteral("dan@velto.test")));
}

TEST(GroupChatRules, RoomIdsAndTexts) {
  const QString d = QStringLiteral("velto.test");
  // A plain name is completed with "conference." and the user's own domain.
  EXPECT_EQ(GroupChatRoom::roomIdFor(QStringLiteral("talk"), d).value_or(QString()), "talk@conference.velto.test");
  // A text that already has an @ keeps the host it names; only the spaces around it are removed.
  EXPECT_EQ(GroupChatRoom::roomIdFor(QStringLiteral(" r@conf.other "), d).value_or(QString()), "r@conf.other");
  // Refused inputs give no value at all: nothing but blanks, a space or slash inside, a missing
  // room or host, a second @, and an address that carries a nickname.
  for (const char* bad : {"", "  ", "a b", "a/b", "@conf.x", "r@", "a@b@c", "r@conf.x/nick"})
    EXPECT_FALSE(GroupChatRoom::roomIdFor(QString::fromUtf8(bad), d)) << bad;
  // The short name is used only for rooms on the user's own conference host. Elsewhere the full
  // address stays, because "talk" alone would not say which server is meant.
  EXPECT_EQ(GroupChatRoom::roomShown(QStringLiteral("talk@conference.velto.test"), d), "talk");
  EXPECT_EQ(GroupChatRoom::roomShown(QStringLiteral("talk@conference.other.org"), d), "talk@conference.other.org");
  // The resource is dropped, and so is the domain when it is the user's own; an inviter from
  // other.org, checked further down, keeps the domain.
  EXPECT_EQ(GroupChatRoom::inviterShown(QStringLiteral("bob@velto.test/home"), d), "bob");
  // Passed on by the room: the occupant's nickname names the inviter.
  const QString r = QStringLiteral("talk@conference.velto.test");
  EXPECT_EQ(GroupChatRoom::inviterOf(QStringLiteral("talk@conference.velto.test/bob@velto.test"), r), "bob@velto.test");
  EXPECT_EQ(GroupChatRoom::inviterOf(QStringLiteral("talk@conference.velto.test/Bob"), r), "talk@conference.velto.test/Bob");
  EXPECT_EQ(GroupChatRoom::inviterOf(QStringLiteral("bob@velto.test/home"), r), "bob@velto.test/home");
  EXPECT_EQ(GroupChatRoom::inviterShown(QStringLiteral("bob@other.org/home"), d), "bob@other.org");
  // Another client's occupant: its nickname, not the room's address.
  EXPECT_EQ(GroupChatRoom::inviterShown(QStringLiteral("talk@conference.velto.test/Bob"), r, d), "Bob");
  // With nothing after the slash there is no nickname to show, so the room's address is used
  // instead of an empty name.
  EXPECT_EQ(GroupChatRoom::inviterShown(QStringLiteral("talk@conference.velto.test/"), r, d), "talk@conference.velto.test");
  EXPECT_EQ(GroupChatRoom::inviterShown(QStringLiteral("bob@velto.test/home"), r, d), "bob");
  // Without a full name the inviter is named by the id alone; with one, the id follows in angle
  // brackets. The second call has "%2" in the name, which would be replaced if the parts were
  // filled in one after another, as chained arg calls do.
  EXPECT_EQ(GroupChatRoom::invitationText(QString(), QStringLiteral("bob"), QStringLiteral("talk")).toStdString(),
            "bob has invited you to join the chat room \u201Ctalk\u201D.  Would you like to accept the invitation?");
  // A name with placeholders stays as it is.
  EXPECT_EQ(GroupChatRoom::invitationText(QStringLiteral("Bob %2"), QStringLiteral("bob"), QStringLiteral("t")).toStdString(),
            "Bob %2 <bob> has invited you to join the chat room \u201Ct\u201D.  Would you like to accept the invitation?");
}

// The starting point of the toolbar table: a one-to-one chat with a person other than the user,
// everything registered and every feature supported. Each row then takes something away, so a
// disabled item can be traced to that change.
ChatToolbarFacts mucToolbarFacts() {
  ChatToolbarFacts f;
  f.sipRegistered = f.xmppRegistered = f.loggedIn = f.hasConversation = true;
  f.person = QStringLiteral("bob@velto.test");
  f.ownId = QStringLiteral("alice@velto.test");
  f.supportsCalling = f.supportsFileTransfer = f.supportsVideo = true;
  return f;
}

TEST(GroupChatRules, ToolbarValidationTable) {
  using I = ChatToolbarItem;
  // The change is a plain function pointer, which works because none of the lambdas captures
  // anything. Several facts can be changed in one row, as the sms rows do.
  struct Case {
    const char* name;
    void (*change)(ChatToolbarFacts&);
    I item;
    bool enabled;
  } cases[] = {
      {"peer call", [](ChatToolbarFacts&) {}, I::Call, true},
      {"peer emoticon item is not validated on", [](ChatToolbarFacts&) {}, I::Emoticon, false},
      {"print without person", [](ChatToolbarFacts& f) { f.person.reset(); }, I::Print, true},
      {"print with nothing registered", [](ChatToolbarFacts& f) { f.hasConversation = false, f.sipRegistered = f.xmppRegistered = false; }, I::Print, true},
      {"no sip: call", [](ChatToolbarFacts& f) { f.sipRegistered = false; }, I::Call, false},
      {"no sip: video", [](ChatToolbarFacts& f) { f.sipRegistered = false; }, I::VideoCall, false},
      {"no sip: file still", [](ChatToolbarFacts& f) { f.sipRegistered = false; }, I::SendFile, true},
      {"no xmpp: file", [](ChatToolbarFacts& f) { f.xmppRegistered = false; }, I::SendFile, false},
      {"no xmpp: group chat", [](ChatToolbarFacts& f) { f.xmppRegistered = false; }, I::GroupChat, false},
      {"no person: history", [](ChatToolbarFacts& f) { f.person.reset(); }, I::History, true},
      {"no person: group chat", [](ChatToolbarFacts& f) { f.person.reset(); }, I::GroupChat, true},
      {"no person: profile", [](ChatToolbarFacts& f) { f.person.reset(); }, I::Profile, false},
      {"own id: call", [](ChatToolbarFacts& f) { f.person = QStringLiteral("ALICE@velto.test"); }, I::Call, false},
      {"own id: profile", [](ChatToolbarFacts& f) { f.person = QStringLiteral("alice@velto.test"); }, I::Profile, true},
      {"id without @", [](ChatToolbarFacts& f) { f.person = QStringLiteral("bob"); }, I::History, false},
      {"logged out: call", [](ChatToolbarFacts& f) { f.loggedIn = false; }, I::Call, false},
      {"no video support", [](ChatToolbarFacts& f) { f.supportsVideo = false; }, I::VideoCall, false},
      {"sms: call", [](ChatToolbarFacts& f) { f.isSms = true, f.supportsCalling = false; }, I::Call, true},
      {"sms: video needs file transfer", [](ChatToolbarFacts& f) { f.isSms = true, f.supportsFileTransfer = false; }, I::VideoCall, false},
      {"sms: history", [](ChatToolbarFacts& f) { f.isSms = true; }, I::History, false},
      {"sms: group chat", [](ChatToolbarFacts& f) { f.isSms = true; }, I::GroupChat, false},
  };
  for (const Case& c : cases) {
    ChatToolbarFacts f = mucToolbarFacts();
    c.change(f);
    EXPECT_EQ(validateChatToolbarItem(c.item, f), c.enabled) << c.name;
  }
}

// The starting point of the menu table: one selected participant in a group chat, who is a contact
// on the user's own domain. Two open conversations enable the tab actions, and one invite offer
// enables the invite submenu; the rows lower these numbers to switch them off.
ChatMenuFacts mucMenuFacts() {
  ChatMenuFacts f;
  f.openConversations = 2;
  f.groupOrSms = true;
  f.selectedRows = 1;
  f.participant = QStringLiteral("bob@velto.test");
  f.ownId = QStringLiteral("alice@velto.test");
  f.chatDomain = QStringLiteral("velto.test");
  f.supportsIM = f.supportsFileTransfer = true;
  f.isContact = true;
  f.inviteOffers = 1;
  f.processName = QStringLiteral("Velto5");
  return f;
}

TEST(GroupChatRules, ParticipantMenuTable) {
  using A = ChatMenuAction;
  // Enabled and visible are separate answers. In this table only adding a contact and the two
  // remove actions are ever hidden; the other actions stay in the menu and are merely greyed out.
  struct Case {
    const char* name;
    void (*change)(ChatMenuFacts&);
    A action;
    bool enabled;
    bool visible;
    const char* title;
  } cases[] = {
      {"own domain: call us", [](ChatMenuFacts&) {}, A::CallComputer, true, true, "Call Velto5"},
      {"other domain with sip", [](ChatMenuFacts& f) { f.participant = QStringLiteral("b@x.org"), f.sip = QStringLiteral("123"); }, A::CallComputer, true, true, "Call SIP"},
      {"other domain no sip", [](ChatMenuFacts& f) { f.participant = QStringLiteral("b@x.org"); }, A::CallComputer, false, true, "Call"},
      {"call active: computer", [](ChatMenuFacts& f) { f.callActive = true; }, A::CallComputer, false, true, "Call"},
      {"call active: voicemail", [](ChatMenuFacts& f) { f.callActive = true; }, A::LeaveVoicemail, false, true, ""},
      {"voicemail own domain", [](ChatMenuFacts&) {}, A::LeaveVoicemail, true, true, ""},
      {"home number", [](ChatMenuFacts& f) { f.home = QStringLiteral("555"); }, A::CallPhone, true, true, ""},
      {"no home number", [](ChatMenuFacts&) {}, A::CallPhone, false, true, ""},
      {"mobile number", [](ChatMenuFacts& f) { f.mobile = QStringLiteral("555"); }, A::CallMobile, true, true, ""},
      {"self: message", [](ChatMenuFacts& f) { f.participant = f.ownId; }, A::SendInstantMessage, false, true, ""},
      {"self: file", [](ChatMenuFacts& f) { f.participant = f.ownId; }, A::SendFile, false, true, ""},
      {"self: profile", [](ChatMenuFacts& f) { f.participant = f.ownId; }, A::ShowProfile, false, true, ""},
      {"self: add contact", [](ChatMenuFacts& f) { f.participant = f.ownId, f.isContact = false; }, A::AddToContactList, false, false, ""},
      {"self: invite", [](ChatMenuFacts& f) { f.participant = f.ownId; }, A::InviteSubmenu, false, true, ""},
      {"self: call", [](ChatMenuFacts& f) { f.participant = f.ownId; }, A::CallComputer, false, true, "Call"},
      {"no rows", [](ChatMenuFacts& f) { f.selectedRows = 0; }, A::ShowProfile, false, true, ""},
      {"two rows", [](ChatMenuFacts& f) { f.selectedRows = 2; }, A::SendInstantMessage, false, true, ""},
      {"one-to-one chat", [](ChatMenuFacts& f) { f.groupOrSms = false; }, A::ShowProfile, false, true, ""},
      {"stranger: add", [](ChatMenuFacts& f) { f.isContact = false; }, A::AddToContactList, true, true, ""},
      {"contact: add hidden", [](ChatMenuFacts&) {}, A::AddToContactList, false, false, ""},
      {"pending: remove", [](ChatMenuFacts& f) { f.participantPending = true; }, A::RemoveFromMuc, true, true, ""},
      {"joined: remove hidden", [](ChatMenuFacts&) {}, A::RemoveFromMuc, false, false, ""},
      {"group: sms remove hidden", [](ChatMenuFacts&) {}, A::RemoveFromSMS, false, false, ""},
      {"sms: sms remove", [](ChatMenuFacts& f) { f.isSms = true; }, A::RemoveFromSMS, true, true, ""},
      {"no other chats: invite submenu", [](ChatMenuFacts& f) { f.inviteOffers = 0; }, A::InviteSubmenu, false, true, ""},
      {"other chat: invite submenu", [](ChatMenuFacts&) {}, A::InviteSubmenu, true, true, ""},
      {"one chat: next tab", [](ChatMenuFacts& f) { f.openConversations = 1; }, A::NextTab, false, true, ""},
      {"two chats: previous tab", [](ChatMenuFacts&) {}, A::PreviousTab, true, true, ""},
      {"print always", [](ChatMenuFacts& f) { f.groupOrSms = false, f.selectedRows = 0; }, A::Print, true, true, ""},
  };
  // The call item changes its wording with its target: "Call Velto5" takes the process name when
  // the participant is on the chat domain, "Call SIP" appears for another domain with a sip
  // number, and plain "Call" is left when no call can be made.
  for (const Case& c : cases) {
    ChatMenuFacts f = mucMenuFacts();
    c.change(f);
    const ChatMenuState s = validateChatMenuAction(c.action, f);
    EXPECT_EQ(s.enabled, c.enabled) << c.name;
    EXPECT_EQ(s.visible, c.visible) << c.name;
    // An empty title is expected wherever the rule does not choose the wording, so the title is
    // compared in every row.
    EXPECT_EQ(s.title.toStdString(), c.title) << c.name;
  }
}

// Runs one contact list through the filter and compares the result with the rows that name a shown
// text. Four of the ten entries remain; the others lack a usable id, belong to the service, or
// cannot take instant messages.
TEST(GroupChatRules, InvitableContactsTakeInstantMessagesAndAreNoSystemEntries) {
  FakeContactDirectory directory;
  // Two profiles separate the cases: help is marked as a system entry and is left out, while dan
  // has a profile without that mark and stays. So having a profile does not exclude anyone by
  // itself.
  directory.profiles[QStringLiteral("help@velto.test")] = {{"jabber_id", "help@velto.test"}, {"system_entry", true}};
  directory.profiles[QStringLiteral("dan@velto.test")] = {{"jabber_id", "dan@velto.test"}, {"full_name", "Dan"}};
  struct Case {
    const char* id;
    const char* nameSort;
    std::optional<int> state;
    const char* shownAs;  // null: left out
  } cases[] = {
      {"bob@velto.test", "Bob", 0, "Bob"},
      {"carol@velto.test", "", 3, "carol@velto.test"},  // no name: the id
      {"dan@velto.test", "Dan", std::nullopt, "Dan"},   // presence not yet known; a profile of a person
      {"eve@other.org", "Eve", 6, "Eve"},               // offline is the window's to judge
      {"", "Nobody", 0, nullptr},
      {"help@velto.test", "Help", 0, nullptr},                // the service's own entry
      {"15035550100@sms.velto.test", "Sms", 0, nullptr},      // text messages only
      {"fred@msn.example.org", "Fred", 0, nullptr},           // gateways without instant messages
      {"gina@yahoo.example.org", "Gina", 0, nullptr},
      {"not an id", "Broken", 0, nullptr},
  };
  // Both lists are filled from the same table, which keeps the expected rows in the order of the
  // input; the result has to keep that order too.
  QList<ContactEntry> entries;
  QList<GroupChatInvitee> expected;
  for (const Case& c : cases) {
    ContactEntry e;
    e.jabberId = QString::fromUtf8(c.id);
    e.nameSort = QString::fromUtf8(c.nameSort);
    // Left unset when the table has no state, so that an unknown presence is checked as unknown
    // and not as some default value.
    if (c.state) e.state = ContactPresence(*c.state);
    entries.append(e);
    if (c.shownAs) expected.append({e.jabberId, QString::fromUtf8(c.shownAs), e.state});
  }
  const QList<GroupChatInvitee> listed = invitableContacts(entries, directory);
  // Has to stop the test on a difference, because the loop below uses the same index for both
  // lists.
  ASSERT_EQ(listed.size(), expected.size());
  for (qsizetype i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].jabberId, expected[i].jabberId) << i;
    EXPECT_EQ(listed[i].name, expected[i].name) << i;
    EXPECT_EQ(listed[i].state, expected[i].state) << i;
  }
}

}  // namespace
}  // namespace velto
