#include <gtest/gtest.h>

#include "app/core/ChatToolbarRules.h"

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

}  // namespace
