#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

class ContactDirectory;
class SessionState;

// What the chat window's toolbar and its participant menu may do, as pure
// functions of the selected conversation and participant.
enum class ChatToolbarItem { Profile, Call, VideoCall, SendFile, GroupChat, History, Print, Emoticon };

struct ChatToolbarFacts {
  bool sipRegistered = false;
  bool xmppRegistered = false;
  bool loggedIn = false;  // clientStatus 1
  bool hasConversation = false;
  bool isSms = false;
  // The selected participant, else the peer; in an SMS chat with one
  // participant and none selected, that participant.
  std::optional<QString> person;
  QString ownId;
  bool supportsCalling = false;
  bool supportsFileTransfer = false;
  bool supportsVideo = false;
};

bool validateChatToolbarItem(ChatToolbarItem item, const ChatToolbarFacts& facts);

// The person the toolbar acts on: the single selected participant, else the
// one-to-one peer; in an SMS chat with one recipient and none selected, that
// recipient. None otherwise.
std::optional<QString> chatToolbarPerson(const QString& selectedParticipant, const QString& peer, bool isSms,
                                         const QStringList& participants);

enum class ChatMenuAction {
  CloseChat,
  ClearChat,
  Print,
  InsertEmoticon,
  ToggleToolbar,
  NextTab,
  PreviousTab,
  CallComputer,
  CallPhone,
  CallMobile,
  LeaveVoicemail,
  SendInstantMessage,
  SendFile,
  ShowProfile,
  InviteToGroupChat,
  InviteSubmenu,
  AddToContactList,
  RemoveFromMuc,
  RemoveFromSMS,
};

struct ChatMenuFacts {
  int openConversations = 0;
  bool groupOrSms = false;
  bool isSms = false;
  int selectedRows = 0;
  QString participant;  // the single selected row's id
  bool participantPending = false;
  QString ownId;
  QString chatDomain;
  bool callActive = false;
  QString sip, home, mobile;  // the participant's profile numbers
  bool supportsIM = false;
  bool supportsFileTransfer = false;
  bool isContact = false;
  int inviteOffers = 0;  // other open group or SMS chats without the participant
  QString processName = QStringLiteral("Velto5");
};

struct ChatMenuState {
  bool enabled = false;
  bool visible = true;
  QString title;  // empty: the item keeps its own
};

ChatMenuState validateChatMenuAction(ChatMenuAction action, const ChatMenuFacts& facts);

// Whom a call from a chat dials: the "user" part of a person on our own chat
// domain, else the first of the profile's "sip", "home", "mobile" numbers
// that is set; empty when there is nothing to dial.
QString chatCallTarget(const QString& person, const QString& chatDomain, const QString& sip, const QString& home,
                       const QString& mobile);
// The same over the directory's chat domain and the person's profile numbers.
QString chatCallTarget(const QString& person, const ContactDirectory& contacts);

// The login's part of the toolbar facts for a person: registrations, login
// and own id, and what the contact rules allow with the person (nothing for
// no one). The conversation and the person are the window's to fill in.
ChatToolbarFacts sessionToolbarFacts(const SessionState& session, const ContactDirectory& contacts,
                                     const QString& person);

}  // namespace velto
