#pragma once

#include "app/core/session/ClientStatus.h"

#include <optional>

namespace velto {

// The commands of the application's menus (menu bar, tray menu, account
// menu). Each item carries one.
enum class MenuCommand {
  About,
  Preferences,
  Quit,
  CloseWindow,
  ShowMainWindow,
  BringToFront,
  AlertsWindow,
  MyProfile,
  BlockedCallers,
  Logout,
  LoginAgain,
  Homepage,
  ReportBug,
  InviteFriend,
  AddContact,
  ImportAssistant,
  ImportAddressBook,
  SearchMember,
  ChangePassword,
  ToggleSpelling,
  FileTransfers,
  GroupChat,
  ChatWith,
  History,
  SendSms,
  FindFriends,
  HangUp,
  RecordCall,
  HoldCall,
  MuteCall,
  CallAccountPrimary,
  CallAccountSecondary,
  CallAccountPrompt,
  ConfigureDualLogin,
  GettingStarted,
  CallQuality,
  // The contact-list filter, one bit of "contactsDisplayMode" each.
  ShowAvailableContacts,
  ShowAwayContacts,
  ShowSmsContacts,
  ShowOfflineContacts,
};

// What the enable and check rules read.
struct MenuState {
  ClientStatus clientStatus = ClientStatus::Offline;
  bool xmppClientRegistered = false;
  bool sipClientRegistered = false;
  bool callActive = false;
  // The main window's own answer for its call items (record, hold, mute).
  bool mainWindowAllowsRecord = false;
  bool mainWindowAllowsHold = false;
  bool mainWindowAllowsMute = false;
  bool checkSpellingAsYouType = false;
  int callOutUserAgent = 0;  // 0 primary, 1 secondary, -1 ask
  int contactsDisplayMode = 15;  // the contact-list filter's bits
};

struct MenuItemState {
  bool enabled = true;
  std::optional<bool> checked;  // only for the items that carry a mark
};

// The enable and check rules of one item. Pure: the same state gives the same
// answer. Whether a command has somewhere to go (a window that handles it, a
// link) is the caller's to add.
MenuItemState menuItemState(MenuCommand command, const MenuState& state);

// The filter bit of a contact-list filter command; 0 for any other command.
int contactsFilterBit(MenuCommand command);

// The command's action name ("myProfile", "hangUp", ...), for logs and tests.
const char* menuCommandName(MenuCommand command);

}  // namespace velto
