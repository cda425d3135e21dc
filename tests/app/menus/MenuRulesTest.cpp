/*
 * Checks the menu rules as plain functions, with no menu or window: a MenuState goes in, and the
 * enabled flag and optional check mark of a command come out. The first test compares the commands
 * in kAll with the exact set expected in six session states. The other two cover the marks for
 * spelling and call account, and the contact filter's bits. The expected sets are written out by
 * hand, so a rule change has to be repeated here.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/core/services/MenuRules.h"

namespace velto {
namespace {

using C = MenuCommand;

// The enabled test walks this list, so a command left out of it is not checked there. RecordCall
// is in none of the expected sets and must therefore stay disabled in all six states.
const C kAll[] = {C::About, C::Preferences, C::Quit, C::CloseWindow, C::ShowMainWindow, C::BringToFront,
                  C::AlertsWindow, C::MyProfile, C::BlockedCallers, C::Logout, C::LoginAgain, C::Homepage,
                  C::ReportBug, C::InviteFriend, C::AddContact, C::ImportAssistant, C::ImportAddressBook,
                  C::SearchMember, C::ChangePassword, C::ToggleSpelling, C::FileTransfers, C::GroupChat,
                  C::ChatWith, C::History, C::SendSms, C::FindFriends, C::HangUp, C::RecordCall, C::HoldCall,
                  C::MuteCall, C::CallAccountPrimary, C::CallAccountSecondary, C::CallAccountPrompt,
                  C::ConfigureDualLogin, C::GettingStarted, C::CallQuality, C::ShowAvailableContacts,
                  C::ShowAwayContacts, C::ShowSmsContacts, C::ShowOfflineContacts};

// Always enabled, whatever the session.
const std::set<C> kAlways = {C::About, C::Preferences, C::Quit, C::CloseWindow, C::BringToFront,
                             C::Homepage, C::ReportBug, C::SendSms, C::ConfigureDualLogin, C::ToggleSpelling,
                             C::CallAccountPrimary, C::CallAccountSecondary, C::CallAccountPrompt,
                             C::ShowAvailableContacts, C::ShowAwayContacts, C::ShowSmsContacts,
                             C::ShowOfflineContacts};
// These need the XMPP client registered as well as the logged-in status; either one alone leaves
// them disabled.
const std::set<C> kChat = {C::MyProfile, C::AddContact, C::ImportAddressBook, C::InviteFriend, C::SearchMember,
                           C::ImportAssistant, C::FileTransfers, C::GroupChat, C::History, C::ChatWith,
                           C::FindFriends};
// The logged-in status is enough for these, even while chat is not connected.
const std::set<C> kSession = {C::AlertsWindow, C::ShowMainWindow, C::Logout, C::LoginAgain, C::ChangePassword,
                              C::GettingStarted, C::CallQuality};

// Builds the union, so a command that appears in several sets counts once.
std::set<C> join(std::initializer_list<std::set<C>> sets) {
  std::set<C> out;
  for (const auto& s : sets) out.insert(s.begin(), s.end());
  return out;
}

TEST(MenuRules, EnabledItemsInEachStateOfTheSession) {
  MenuState loggedOut;
  MenuState chatNotConnected;
  chatNotConnected.clientStatus = velto::ClientStatus::LoggedIn;
  chatNotConnected.sipClientRegistered = true;
  // The states build on each other by copying: this one differs from the previous only in XMPP,
  // which isolates the effect of that flag.
  MenuState loggedIn = chatNotConnected;
  loggedIn.xmppClientRegistered = true;
  MenuState inCall = loggedIn;
  inCall.callActive = true;
  // An active call alone enables HangUp. Hold and mute each wait for their own permission, so here
  // HoldCall is expected and MuteCall is not.
  inCall.mainWindowAllowsHold = true;  // the main window allows hold only
  MenuState loggedOutInCall;  // the call items follow the call, not the login
  loggedOutInCall.callActive = true;
  loggedOutInCall.mainWindowAllowsMute = true;
  MenuState registeredButNotLoggedIn;  // status 6 (stopping) with agents still up
  // Both clients are registered, yet only kAlways is expected: registration does not count without
  // the logged-in status.
  registeredButNotLoggedIn.clientStatus = velto::ClientStatus::Stopping;
  registeredButNotLoggedIn.xmppClientRegistered = true;
  registeredButNotLoggedIn.sipClientRegistered = true;

  struct Case {
    const char* name;
    MenuState state;
    std::set<C> enabled;
  };
  const Case cases[] = {
      {"logged out", loggedOut, kAlways},
      {"logged in, chat not connected", chatNotConnected, join({kAlways, kSession, {C::BlockedCallers}})},
      {"logged in", loggedIn, join({kAlways, kSession, kChat, {C::BlockedCallers}})},
      {"in a call", inCall, join({kAlways, kSession, kChat, {C::BlockedCallers, C::HangUp, C::HoldCall}})},
      {"logged out in a call", loggedOutInCall, join({kAlways, {C::HangUp, C::MuteCall}})},
      {"stopping", registeredButNotLoggedIn, kAlways},
  };
  for (const Case& c : cases) {
    for (C command : kAll) {
      // count() is 0 or 1 for a set, so an item wrongly enabled fails just like one wrongly
      // disabled.
      EXPECT_EQ(menuItemState(command, c.state).enabled, c.enabled.count(command) == 1)
          << c.name << ": " << menuCommandName(command);
    }
  }
}

TEST(MenuRules, CheckMarksFollowSpellingAndTheOutgoingCallAccount) {
  struct Case {
    bool spelling;
    int account;
    bool primary, secondary, prompt;
  };
  // Account 0 marks primary, 1 secondary and -1 the prompt. Spelling alternates between rows to
  // show that its mark does not depend on the account.
  const Case cases[] = {
      {true, 0, true, false, false}, {false, 1, false, true, false}, {true, -1, false, false, true},
      {false, 7, false, false, false},  // a stored value out of range marks nothing
  };
  for (const Case& c : cases) {
    MenuState s;
    s.checkSpellingAsYouType = c.spelling;
    s.callOutUserAgent = c.account;
    // checked is an optional, and an empty one does not equal false. An unmarked item must thus
    // still hold a value; with account 7 all three account items hold false.
    EXPECT_EQ(menuItemState(C::ToggleSpelling, s).checked, c.spelling);
    EXPECT_EQ(menuItemState(C::CallAccountPrimary, s).checked, c.primary) << c.account;
    EXPECT_EQ(menuItemState(C::CallAccountSecondary, s).checked, c.secondary) << c.account;
    EXPECT_EQ(menuItemState(C::CallAccountPrompt, s).checked, c.prompt) << c.account;
    // Marked items stay enabled while logged out.
    EXPECT_TRUE(menuItemState(C::CallAccountSecondary, s).enabled);
  }
  // Items without a mark carry none.
  EXPECT_FALSE(menuItemState(C::HangUp, MenuState()).checked.has_value());
}

// Each filter item is marked while its bit of the display mode is set, and
// carries no other bit's mark.
TEST(MenuRules, FilterMarksFollowTheirBitsOfTheDisplayMode) {
  const struct {
    C command;
    int bit;
    const char* name;
  } items[] = {{C::ShowAvailableContacts, 1, "showAvailableContacts"},
               {C::ShowAwayContacts, 2, "showAwayContacts"},
               {C::ShowSmsContacts, 4, "showSMSContacts"},
               {C::ShowOfflineContacts, 8, "showOfflineOnlyContacts"}};
  // The values 0 to 15 are all combinations of the four bits. Mode 5 is 4 + 1, so the available
  // and SMS items are marked while away and offline are not.
  for (int mode = 0; mode < 16; ++mode) {
    MenuState s;
    s.contactsDisplayMode = mode;
    for (const auto& item : items) {
      EXPECT_EQ(contactsFilterBit(item.command), item.bit);
      EXPECT_STREQ(menuCommandName(item.command), item.name);
      EXPECT_EQ(menuItemState(item.command, s).checked, (mode & item.bit) != 0) << item.name << " in " << mode;
    }
  }
  // A command that is no filter has bit 0, which selects nothing in any display mode.
  EXPECT_EQ(contactsFilterBit(C::AddContact), 0);
}

}  // namespace
}  // namespace velto
