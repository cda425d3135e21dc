#include <gtest/gtest.h>

#include "app/core/chat/ChatToolbarRules.h"
#include "tests/app/support/FakeContactDirectory.h"
#include "tests/app/support/FakeSessionState.h"

namespace {

using velto::ChatMenuAction;
using velto::ChatMenuFacts;

TEST(ChatCommandRules, CallTargetTable) {
  struct Case {
    const char* name;
    const char* person;
    const char* domain;
    const char* sip;
    const char* home;
    const char* mobile;
    const char* target;
  } cases[] = {
      {"own domain: the user part", "bob@velto.test", "velto.test", "5551", "5552", "5553", "bob"},
      {"own domain, other case", "Bob@VELTO.test", "velto.test", "", "", "", "Bob"},
      {"own domain, with resource", "bob@velto.test/laptop", "velto.test", "", "", "", "bob"},
      {"other domain: sip first", "bob@elsewhere.test", "velto.test", "5551", "5552", "5553", "5551"},
      {"other domain: home next", "bob@elsewhere.test", "velto.test", "", "5552", "5553", "5552"},
      {"other domain: mobile last", "bob@elsewhere.test", "velto.test", " ", "", "5553", "5553"},
      {"other domain: nothing to dial", "bob@elsewhere.test", "velto.test", "", "", "", ""},
      {"no domain known: numbers", "bob@velto.test", "", "", "", "5553", "5553"},
      {"a domain that only ends like ours", "bob@evilvelto.test", "velto.test", "", "", "", ""},
      {"no user part", "@velto.test", "velto.test", "", "", "", ""},
      {"no one", "", "velto.test", "5551", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(velto::chatCallTarget(QString::fromLatin1(c.person), QString::fromLatin1(c.domain), QString::fromLatin1(c.sip),
                                    QString::fromLatin1(c.home), QString::fromLatin1(c.mobile)),
              QString::fromLatin1(c.target))
        << c.name;
  }
}

// The one-to-one window's menu: the window's own commands only; the
// participant commands stay off even with a peer.
TEST(ChatCommandRules, OneToOneMenuTable) {
  using A = ChatMenuAction;
  struct Case {
    A action;
    int open;
    bool enabled;
  } cases[] = {
      {A::CloseChat, 1, true},   {A::ClearChat, 1, true},        {A::Print, 1, true},
      {A::InsertEmoticon, 1, true}, {A::ToggleToolbar, 0, true}, {A::NextTab, 1, false},
      {A::NextTab, 2, true},     {A::PreviousTab, 1, false},     {A::PreviousTab, 3, true},
      {A::CallComputer, 2, false}, {A::SendFile, 2, false},      {A::ShowProfile, 2, false},
      {A::AddToContactList, 2, false}, {A::RemoveFromMuc, 2, false}, {A::InviteSubmenu, 2, false},
  };
  for (const Case& c : cases) {
    ChatMenuFacts f;
    f.openConversations = c.open;
    f.groupOrSms = false;
    f.selectedRows = 1;
    f.participant = QStringLiteral("bob@velto.test");
    f.ownId = QStringLiteral("alice@velto.test");
    f.chatDomain = QStringLiteral("velto.test");
    f.supportsIM = f.supportsFileTransfer = true;
    EXPECT_EQ(velto::validateChatMenuAction(c.action, f).enabled, c.enabled) << int(c.action) << " open " << c.open;
  }
}

// A profile with the given numbers (type 8 sip, 0 home, 2 mobile).
QVariantMap profileWithNumbers(std::initializer_list<std::pair<int, const char*>> numbers) {
  QVariantList list;
  for (const auto& [type, number] : numbers)
    list << QVariantMap{{"type", type}, {"number", QString::fromLatin1(number)}};
  return QVariantMap{{"telephoneList", list}};
}

// A login on velto.test, and profiles elsewhere without numbers (carol),
// with home and mobile (dave), with mobile and sip (erin); nobody else's
// profile is known.
struct ToolbarPeople {
  ToolbarPeople() {
    contacts.domain = QStringLiteral("velto.test");
    contacts.profiles[QStringLiteral("carol@elsewhere.test")] = profileWithNumbers({});
    contacts.profiles[QStringLiteral("dave@elsewhere.test")] = profileWithNumbers({{0, "5552"}, {2, "5553"}});
    contacts.profiles[QStringLiteral("erin@elsewhere.test")] =
        profileWithNumbers({{2, " 5553 "}, {8, "erin@sip.test"}});
    session.ownId = QStringLiteral("alice@velto.test");
  }
  velto::FakeContactDirectory contacts;
  velto::FakeSessionState session;
};

TEST(ChatCommandRules, SessionFactsTable) {
  struct Case {
    const char* person;
    bool files, video, calling;
  } cases[] = {
      {"", false, false, false},
      {"bob@velto.test", true, true, true},  // a profile not known yet does not stop a call
      {"bob@velto.test/laptop", true, true, true},
      {"carol@elsewhere.test", true, false, false},  // her profile names no number
      {"dave@elsewhere.test", true, false, true},
      {"15035550100@sms.velto.test", false, false, true},  // text messages take no files
      {"frank@msn.example.net", false, false, true},       // nor do the gateways'
  };
  ToolbarPeople people;
  for (const Case& c : cases) {
    const velto::ChatToolbarFacts f =
        velto::sessionToolbarFacts(people.session, people.contacts, QString::fromLatin1(c.person));
    EXPECT_EQ(f.supportsFileTransfer, c.files) << c.person;
    EXPECT_EQ(f.supportsVideo, c.video) << c.person;
    EXPECT_EQ(f.supportsCalling, c.calling) << c.person;
    EXPECT_EQ(f.ownId, QStringLiteral("alice@velto.test")) << c.person;
    // The conversation and the person are the window's.
    EXPECT_FALSE(f.hasConversation) << c.person;
    EXPECT_FALSE(f.person) << c.person;
  }
  // The registrations and the login, each as the session has it now.
  for (int bits = 0; bits < 8; ++bits) {
    people.session.sipRegistered = bits & 1;
    people.session.xmppRegistered = bits & 2;
    people.session.loggedIn = bits & 4;
    const velto::ChatToolbarFacts f =
        velto::sessionToolbarFacts(people.session, people.contacts, QStringLiteral("bob@velto.test"));
    EXPECT_EQ(f.sipRegistered, bool(bits & 1)) << bits;
    EXPECT_EQ(f.xmppRegistered, bool(bits & 2)) << bits;
    EXPECT_EQ(f.loggedIn, bool(bits & 4)) << bits;
  }
}

TEST(ChatCommandRules, CallTargetFromTheDirectoryTable) {
  struct Case {
    const char* person;
    const char* target;
  } cases[] = {
      {"bob@velto.test/laptop", "bob"},          // our own domain: the user part
      {"dave@elsewhere.test", "5552"},           // home before mobile
      {"erin@elsewhere.test", "erin@sip.test"},  // sip before both
      {"carol@elsewhere.test", ""},              // no numbers
      {"nobody@elsewhere.test", ""},             // no profile
      {"", ""},
  };
  ToolbarPeople people;
  for (const Case& c : cases)
    EXPECT_EQ(velto::chatCallTarget(QString::fromLatin1(c.person), people.contacts), QString::fromLatin1(c.target))
        << c.person;
  // Without a chat domain the user part is nothing to dial.
  people.contacts.domain.clear();
  EXPECT_EQ(velto::chatCallTarget(QStringLiteral("bob@velto.test"), people.contacts), QString());
}

}  // namespace
