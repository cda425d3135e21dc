#pragma once

#include <QString>

#include <array>
#include <optional>

namespace velto {

// The main window's actions on contacts, groups and call records, whose
// enabled state, title and check mark ActionRules decides.
enum class ContactAction {
  EditContact,
  AddGroup,
  Delete,
  Resubscribe,
  BlockCaller,
  ShowProfile,
  Call,
  CallComputer,
  CallPhone,
  CallMobile,
  GroupChatWindow,
  InviteToGroupChatMenu,  // the "Invite to Group Chat" submenu item
  InviteToGroupChat,
  LeaveVoicemail,
  SendInstantMessage,
  SendFile,
  HangUp,
  RecordCall,
  HoldCall,
  MuteCall,
  SortByName,    // changeContactsSort: tag 0
  SortByStatus,  // changeContactsSort: tag 1
};
inline constexpr int kContactActionCount = int(ContactAction::SortByStatus) + 1;

// What the rules know of the addressed entry (a context menu's entry, else
// the selected Contacts row). The window fills the facts; the rules only
// combine them.
struct ActionEntry {
  enum class Kind { None, Group, Contact };
  Kind kind = Kind::None;
  QString chatId;       // "jabber_id"
  QString displayName;  // the session's display name of the contact
  bool systemEntry = false;
  bool supportsIM = false;
  bool supportsFileTransfer = false;
  bool ownNetwork = false;  // own chat domain and no phone-book id
  QString userName;         // the chat id without its domain
  QString sipNumber, homeNumber, mobileNumber;  // from the display profile
  QString subscriptionState;
};

// The selected call or SMS record (exactly one Calls row).
struct ActionRecord {
  bool isSms = false;
  bool smsSupportsIM = false;  // SupportsIM of an SMS record's "jabber_id"
  QString remoteVelto;         // "remote_velto"
  bool systemEntry = false;    // its chat id is a system entry
};

struct ActionContext {
  int view = 0;  // the main window's view: 1 Contacts, 2 Calls
  ActionEntry entry;
  bool contactsRowSelected = false;
  int callsRowsSelected = 0;
  std::optional<ActionRecord> record;  // with exactly one Calls row selected
  bool sipRegistered = false;
  bool xmppRegistered = false;
  bool callActive = false;
  bool blockCallerShown = false;  // the business card's block button
  bool viewProfileShown = false;  // the business card's profile button
  int groupChatsToOffer = 0;      // open group chats without the contact
  bool recordEnabled = false, holdEnabled = false, muteEnabled = false;
  bool recording = false, onHold = false, muted = false, holdAndMute = false;
  bool sortByStatus = true;  // "sortContactsByStatus"
  QString processName = QStringLiteral("Velto5");
};

struct ActionItemState {
  bool enabled = false;
  bool visible = true;
  std::optional<QString> title;  // none: the item keeps its title
  std::optional<bool> checked;   // none: the item carries no mark
  bool operator==(const ActionItemState&) const = default;
};

struct ActionStates {
  std::array<ActionItemState, kContactActionCount> items;
  // The item just above "Re-subscribe" (a separator) shows with it.
  bool resubscribeSeparatorVisible = false;
  const ActionItemState& operator[](ContactAction a) const { return items[size_t(a)]; }
  ActionItemState& operator[](ContactAction a) { return items[size_t(a)]; }
};

// Every action's state from one context. Pure; any thread. Titles made from
// peer names or numbers are returned as they are: a menu escapes "&".
ActionStates actionRules(const ActionContext& context);

// The action's name ("editContact:", ...), for logs and tests.
const char* contactActionName(ContactAction action);

}  // namespace velto
