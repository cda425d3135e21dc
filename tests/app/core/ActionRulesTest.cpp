/*
 * Checks which contact actions a situation enables, titles, marks or shows, by handing a plain
 * ActionContext to actionRules and comparing the ActionStates it returns. Most situations are rows
 * of one table, built from the loggedIn and bob baselines with a few fields changed, and run
 * through a single parameterized test. Two further tests cover the check marks of the call items
 * and of the sort items, asking actionRules again after changing the same context. The context of
 * a table row is built anew when its test runs, so rows don't influence each other.
 */
#include "app/core/rules/ActionRules.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace velto {
namespace {

using A = ContactAction;

// A contact with the options switched on: own network, chat, file transfer, home and mobile
// numbers, but no SIP number. Cases take away or override what they need. Subscription state "8"
// leaves Resubscribe on offer, while the case that puts "10" there expects it gone.
ActionEntry bob() {
  ActionEntry e;
  e.kind = ActionEntry::Kind::Contact;
  e.chatId = QStringLiteral("bob@chat.example.net");
  e.displayName = QStringLiteral("Bob & Co");
  e.supportsIM = true;
  e.supportsFileTransfer = true;
  e.ownNetwork = true;
  e.userName = QStringLiteral("bob");
  e.homeNumber = QStringLiteral("+4930111");
  e.mobileNumber = QStringLiteral("+49170222");
  e.subscriptionState = QStringLiteral("8");
  return e;
}

// Sets both registrations, which the LoggedOut case leaves out on purpose. In the table, view 1
// goes with contact entries and view 2 with call records.
ActionContext loggedIn(int view) {
  ActionContext c;
  c.view = view;
  c.sipRegistered = true;
  c.xmppRegistered = true;
  c.viewProfileShown = true;
  return c;
}

// One row of the table. The context is a function and not a value, so it is built inside the
// running test. The two maps name only the actions the row cares about; an action left out is not
// checked.
struct RulesCase {
  const char* name;
  std::function<ActionContext()> context;
  std::map<A, bool> enabled;
  std::map<A, QString> titles;
  std::optional<bool> resubscribeShown;
};

const RulesCase kRulesCases[] = {
    {"HomeViewOffersNoContactWork",
     [] { return loggedIn(0); },
     {{A::EditContact, false}, {A::AddGroup, false}, {A::Delete, false}, {A::Call, false}, {A::ShowProfile, false},
      {A::SendInstantMessage, false}, {A::CallComputer, false}, {A::GroupChatWindow, true}},
     {},
     false},
    {"ContactsViewWithoutSelection",
     [] { return loggedIn(1); },
     {{A::EditContact, false}, {A::AddGroup, true}, {A::Delete, false}, {A::SendInstantMessage, false},
      {A::CallComputer, false}, {A::Call, false}},
     {{A::CallComputer, "Call"}},
     false},
    {"ContactOfTheOwnNetwork",
     [] {
       ActionContext c = loggedIn(1);
       // The expected titles are put together from bob(): the user name in the computer call, each
       // number in its phone call, and the display name with its "&" unchanged in Resubscribe.
       c.entry = bob();
       c.contactsRowSelected = true;
       c.groupChatsToOffer = 1;
       return c;
     },
     {{A::EditContact, true}, {A::Delete, true}, {A::Resubscribe, true}, {A::SendInstantMessage, true},
      {A::SendFile, true}, {A::CallComputer, true}, {A::CallPhone, true}, {A::CallMobile, true},
      {A::Call, false}, {A::LeaveVoicemail, true}, {A::InviteToGroupChatMenu, true}, {A::BlockCaller, false}},
     {{A::CallComputer, "Call Velto5 (bob)"},
      {A::CallPhone, "Call Home (+4930111)"},
      {A::CallMobile, "Call Mobile (+49170222)"},
      {A::Resubscribe, "Re-subscribe to Bob & Co"}},
     true},
    {"ContactWithSipNumberOnly",
     [] {
       ActionContext c = loggedIn(1);
       c.entry = bob();
       // Off the own network the computer call stays enabled with the SIP number set, but its
       // title becomes "Call SIP" although userName is still "bob". Voicemail and the group chat
       // invitation go off.
       c.entry.ownNetwork = false;
       c.entry.sipNumber = QStringLiteral("200");
       // With both numbers empty the phone and mobile calls must be disabled.
       c.entry.homeNumber.clear();
       c.entry.mobileNumber.clear();
       return c;
     },
     {{A::CallComputer, true}, {A::CallPhone, false}, {A::CallMobile, false}, {A::LeaveVoicemail, false},
      {A::InviteToGroupChatMenu, false}},
     {{A::CallComputer, "Call SIP"}},
     true},
    {"SubscribedContactHidesResubscribe",
     [] {
       ActionContext c = loggedIn(1);
       c.entry = bob();
       // The state is the only difference from bob(). Resubscribe must be disabled and also
       // hidden, while chat is unaffected.
       c.entry.subscriptionState = QStringLiteral("10");
       return c;
     },
     {{A::Resubscribe, false}, {A::SendInstantMessage, true}},
     {},
     false},
    {"SystemEntryCannotChat",
     [] {
       ActionContext c = loggedIn(1);
       c.entry = bob();
       // Must win over supportsIM and supportsFileTransfer, which bob() leaves true. Editing the
       // entry is still allowed.
       c.entry.systemEntry = true;
       return c;
     },
     {{A::SendInstantMessage, false}, {A::SendFile, false}, {A::LeaveVoicemail, false},
      {A::InviteToGroupChat, false}, {A::EditContact, true}},
     {},
     true},
    {"GroupRow",
     [] {
       ActionContext c = loggedIn(1);
       // Apart from the kind, the entry keeps its defaults. A selected group can be deleted, but
       // it can't be edited, called or chatted with.
       c.entry.kind = ActionEntry::Kind::Group;
       c.contactsRowSelected = true;
       return c;
     },
     {{A::Delete, true}, {A::EditContact, false}, {A::SendInstantMessage, false}, {A::CallComputer, false},
      {A::AddGroup, true}},
     {{A::CallComputer, "Call"}},
     false},
    {"CallRecord",
     [] {
       ActionContext c = loggedIn(2);
       c.callsRowsSelected = 1;
       // The name "carol" is what opens chat and voicemail: the next case passes an empty string
       // in its place and expects both to be off, with Call still on.
       c.record = ActionRecord{false, false, QStringLiteral("carol"), false};
       c.blockCallerShown = true;
       return c;
     },
     {{A::Call, true}, {A::CallComputer, true}, {A::SendInstantMessage, true}, {A::LeaveVoicemail, true},
      {A::Delete, true}, {A::BlockCaller, true}, {A::ShowProfile, true}, {A::EditContact, false},
      {A::CallPhone, false}},
     {{A::CallComputer, "Call"}},
     false},
    {"RecordOfAPhoneNumber",
     [] {
       ActionContext c = loggedIn(2);
       c.callsRowsSelected = 1;
       c.record = ActionRecord{false, false, QString(), false};
       return c;
     },
     {{A::Call, true}, {A::SendInstantMessage, false}, {A::LeaveVoicemail, false}},
     {},
     false},
    {"SmsRecord",
     [] {
       ActionContext c = loggedIn(2);
       c.callsRowsSelected = 1;
       // The two leading flags are all that differs from the record of a phone number. They bring
       // chat back without a name, but not voicemail.
       c.record = ActionRecord{true, true, QString(), false};
       return c;
     },
     {{A::SendInstantMessage, true}, {A::LeaveVoicemail, false}, {A::Delete, true}},
     {},
     false},
    {"TwoRecordsDeleteOnly",
     [] {
       ActionContext c = loggedIn(2);
       // With more than one row selected no record is filled in, and of the actions listed only
       // Delete may stay enabled.
       c.callsRowsSelected = 2;
       return c;
     },
     {{A::Delete, true}, {A::Call, false}, {A::SendInstantMessage, false}, {A::CallComputer, false}},
     {},
     false},
    {"LoggedOut",
     [] {
       // Starts from a bare context, so the registrations are not set, while the contact and the
       // selection are complete. Resubscribe is expected to be disabled yet visible: whether it
       // shows follows the contact, whether it works follows the login.
       ActionContext c;
       c.view = 1;
       c.entry = bob();
       c.contactsRowSelected = true;
       return c;
     },
     {{A::EditContact, false}, {A::AddGroup, false}, {A::Delete, false}, {A::Resubscribe, false},
      {A::SendInstantMessage, false}, {A::CallComputer, false}, {A::CallPhone, false}, {A::HangUp, false},
      {A::GroupChatWindow, false}},
     {},
     true},
    {"InACall",
     [] {
       ActionContext c = loggedIn(1);
       c.entry = bob();
       // During a call hanging up replaces the ways to start another one, and chat stays
       // available. RecordCall is expected off because recordEnabled is not set here.
       c.callActive = true;
       c.holdEnabled = true;
       c.onHold = true;
       c.muteEnabled = true;
       c.muted = true;       // not the mark while on hold
       c.holdAndMute = false;
       return c;
     },
     {{A::HangUp, true}, {A::CallComputer, false}, {A::CallPhone, false}, {A::CallMobile, false},
      {A::LeaveVoicemail, false}, {A::SendInstantMessage, true}, {A::HoldCall, true}, {A::MuteCall, true},
      {A::RecordCall, false}},
     {},
     true},
};

class ActionRulesTable : public ::testing::TestWithParam<RulesCase> {};

TEST_P(ActionRulesTable, EnablesAndTitles) {
  const RulesCase& rc = GetParam();
  const ActionStates s = actionRules(rc.context());
  for (const auto& [action, enabled] : rc.enabled) {
    EXPECT_EQ(s[action].enabled, enabled) << contactActionName(action);
  }
  for (const auto& [action, title] : rc.titles) {
    EXPECT_EQ(s[action].title.value_or(QStringLiteral("<none>")), title) << contactActionName(action);
  }
  if (rc.resubscribeShown) {
    // The item and its separator must appear and vanish together, or the menu would be left with a
    // stray line.
    EXPECT_EQ(s[A::Resubscribe].visible, *rc.resubscribeShown);
    EXPECT_EQ(s.resubscribeSeparatorVisible, *rc.resubscribeShown);
  }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, ActionRulesTable, ::testing::ValuesIn(kRulesCases),
                         [](const ::testing::TestParamInfo<RulesCase>& info) { return std::string(info.param.name); });

// In the first half the call is recorded, held and muted but none of the three items is enabled,
// so no mark may show. Enabling them on the same context must bring the marks out.
TEST(ActionRules, CallMarksOnlyOnEnabledItems) {
  ActionContext c = loggedIn(1);
  c.recording = true;
  c.onHold = true;
  c.muted = true;
  ActionStates s = actionRules(c);
  EXPECT_EQ(s[A::RecordCall].checked, false);
  EXPECT_EQ(s[A::HoldCall].checked, false);
  EXPECT_EQ(s[A::MuteCall].checked, false);
  c.recordEnabled = c.holdEnabled = c.muteEnabled = true;
  c.holdAndMute = true;
  s = actionRules(c);
  EXPECT_EQ(s[A::RecordCall].checked, true);
  EXPECT_EQ(s[A::HoldCall].checked, true);
  EXPECT_EQ(s[A::MuteCall].checked, true);  // the mute kept for the hold
}

// Checked in both settings, so that exactly one of the two items carries the mark each time.
TEST(ActionRules, SortMarkFollowsThePreference) {
  ActionContext c = loggedIn(1);
  c.sortByStatus = false;
  ActionStates s = actionRules(c);
  EXPECT_EQ(s[A::SortByName].checked, true);
  EXPECT_EQ(s[A::SortByStatus].checked, false);
  c.sortByStatus = true;
  s = actionRules(c);
  EXPECT_EQ(s[A::SortByName].checked, false);
  EXPECT_EQ(s[A::SortByStatus].checked, true);
}

}  // namespace
}  // namespace velto
