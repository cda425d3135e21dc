/*
 * Works out from a snapshot of the application's state whether a menu item is enabled and whether
 * it carries a mark. menuItemState starts from an enabled, unmarked item, and the command's group
 * changes at most one of the two. The contact filter marks depend on contactsFilterBit, which ties
 * a command to its bit in the display mode. No state is kept, so a caller has to ask again after
 * the snapshot changes.
 */
#include "app/core/services/MenuRules.h"

#include "app/core/session/ContactsDisplayMode.h"

namespace velto {

MenuItemState menuItemState(MenuCommand command, const MenuState& s) {
  using C = MenuCommand;
  // Any status other than LoggedIn counts as logged out for these rules.
  const bool loggedIn = s.clientStatus == ClientStatus::LoggedIn;
  MenuItemState out;
  switch (command) {
    case C::MyProfile:
    case C::AddContact:
    case C::ImportAddressBook:
    case C::InviteFriend:
    case C::SearchMember:
    case C::ImportAssistant:
    case C::FileTransfers:
    case C::GroupChat:
    case C::History:
    case C::ChatWith:
    case C::FindFriends:
      out.enabled = loggedIn && s.xmppClientRegistered;
      return out;
    case C::BlockedCallers:
      // Depends on the SIP registration instead of the XMPP one: with just XMPP registered,
      // AddContact is enabled and this item is not.
      out.enabled = loggedIn && s.sipClientRegistered;
      return out;
    case C::AlertsWindow:
    case C::ShowMainWindow:
    case C::Logout:
    case C::LoginAgain:
    case C::ChangePassword:
    case C::GettingStarted:
    case C::CallQuality:
      // Login alone decides here, so these items stay enabled while neither client is registered.
      out.enabled = loggedIn;
      return out;
    // The marks come before the call rows and leave the item enabled.
    case C::ToggleSpelling:
      // Assigning false still fills the optional: the item then has a mark that is off, unlike an
      // item whose checked stays empty.
      out.checked = s.checkSpellingAsYouType;
      return out;
    case C::CallAccountPrimary:
      // The three account rows compare the same number with 0, 1 and -1, so at most one is marked.
      // Another value, such as 2, marks none of them.
      out.checked = s.callOutUserAgent == 0;
      return out;
    case C::CallAccountSecondary:
      out.checked = s.callOutUserAgent == 1;
      return out;
    case C::CallAccountPrompt:
      out.checked = s.callOutUserAgent == -1;
      return out;
    case C::ShowAvailableContacts:
    case C::ShowAwayContacts:
    case C::ShowSmsContacts:
    case C::ShowOfflineContacts:
      // The filters are independent bits, so several can be marked at once. A filter command that
      // contactsFilterBit does not know would get 0 there and never show its mark.
      out.checked = (s.contactsDisplayMode & contactsFilterBit(command)) != 0;
      return out;
    case C::HangUp:
      // Needs just an active call, whatever the main window answers; record, hold and mute also
      // need its consent.
      out.enabled = s.callActive;
      return out;
    case C::RecordCall:
      out.enabled = s.callActive && s.mainWindowAllowsRecord;
      return out;
    case C::HoldCall:
      out.enabled = s.callActive && s.mainWindowAllowsHold;
      return out;
    case C::MuteCall:
      out.enabled = s.callActive && s.mainWindowAllowsMute;
      return out;
    case C::About:
    case C::Preferences:
    case C::Quit:
    case C::CloseWindow:
    case C::BringToFront:
    case C::Homepage:
    case C::ReportBug:
    case C::SendSms:
    case C::ConfigureDualLogin:
      // These keep the defaults, enabled and without a mark, even when logged out. They are listed
      // by name instead of under a default, so a compiler can point out a new command that has no
      // rule.
      return out;
  }
  return out;
}

int contactsFilterBit(MenuCommand command) {
  switch (command) {
    case MenuCommand::ShowAvailableContacts: return ContactsDisplayMode::Available;
    case MenuCommand::ShowAwayContacts: return ContactsDisplayMode::Away;
    case MenuCommand::ShowSmsContacts: return ContactsDisplayMode::OfflineSms;
    case MenuCommand::ShowOfflineContacts: return ContactsDisplayMode::Offline;
    // Zero doubles as "not a filter": masking a mode with it gives 0. Because of this default, the
    // compiler stays silent when a new filter command is missing here.
    default: return 0;
  }
}

// The names cannot be derived from the enumerators: Quit gives "terminate" and SendSms gives
// "OnSendSMSMenu". The results are string literals, so the caller frees nothing.
const char* menuCommandName(MenuCommand command) {
  using C = MenuCommand;
  switch (command) {
    case C::About: return "showAboutWindow";
    case C::Preferences: return "showPreferencesWindow";
    case C::Quit: return "terminate";
    case C::CloseWindow: return "performClose";
    case C::ShowMainWindow: return "showMainWindow";
    case C::BringToFront: return "bringApplicationToFront";
    case C::AlertsWindow: return "showAlertsWindow";
    case C::MyProfile: return "myProfile";
    case C::BlockedCallers: return "showBlockedCallersWindow";
    case C::Logout: return "logout";
    case C::LoginAgain: return "loginAgain";
    case C::Homepage: return "gotoHomepage";
    case C::ReportBug: return "reportABug";
    case C::InviteFriend: return "inviteFriend";
    case C::AddContact: return "addContact";
    case C::ImportAssistant: return "showImportAssistantWindow";
    case C::ImportAddressBook: return "importFromAddressBook";
    case C::SearchMember: return "searchForMember";
    case C::ChangePassword: return "changePassword";
    case C::ToggleSpelling: return "toggleContinuousSpellChecking";
    case C::FileTransfers: return "showFileTransferWindow";
    case C::GroupChat: return "showGroupChatWindow";
    case C::ChatWith: return "showChatWithWindow";
    case C::History: return "showHistoryWindow";
    case C::SendSms: return "OnSendSMSMenu";
    case C::FindFriends: return "showFindFriends";
    case C::HangUp: return "hangUp";
    case C::RecordCall: return "recordCall";
    case C::HoldCall: return "holdCall";
    case C::MuteCall: return "muteCall";
    case C::CallAccountPrimary: return "selectCallAccountPrimary";
    case C::CallAccountSecondary: return "selectCallAccountSecondary";
    case C::CallAccountPrompt: return "selectCallAccountPrompt";
    case C::ConfigureDualLogin: return "configureDualLogin";
    case C::GettingStarted: return "showGettingStartedWindow";
    case C::CallQuality: return "showCallQuality";
    case C::ShowAvailableContacts: return "showAvailableContacts";
    case C::ShowAwayContacts: return "showAwayContacts";
    case C::ShowSmsContacts: return "showSMSContacts";
    case C::ShowOfflineContacts: return "showOfflineOnlyContacts";
  }
  // A value outside the enumerators gives an empty text and not a null pointer, so the result can
  // be printed or compared without a check.
  return "";
}

}  // namespace velto
