#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

// What the roster's contact menu offers for one contact, without widgets:
// the numbers it names, the best address to call and the open group chats
// the contact can be invited to.
namespace rostermenu {

struct ContactFacts {
  QString chatId;
  bool offline = true;      // no presence, or offline
  bool nonChatId = false;   // a phone-book entry, not a chat id
  QString sipNumber;
  QString homeNumber;
  QString mobileNumber;
  QString ownDomain;        // the account's chat domain
};

// Where a call goes: the number, and whether it leaves from the primary
// agent (own-network users) or from the call-out agent.
struct CallTarget {
  QString number;
  bool fromPrimaryAgent = false;
  bool operator==(const CallTarget&) const = default;
};

// The contact's user name when its chat id is of the account's own domain.
std::optional<QString> ownUser(const ContactFacts& facts);

// The best address of a contact: offline, the first of its SIP number (only
// when it is not an own-network user), home and mobile number; else, or when
// none is there, the own user from the primary agent, the SIP number, the
// chat id itself (a chat id only). Nothing without a chat id or anything to
// call.
std::optional<CallTarget> bestAddress(const ContactFacts& facts);

// Voice mail takes only own-network users (their user name, primary agent).
std::optional<CallTarget> voicemailTarget(const ContactFacts& facts);

// The SIP/home/mobile item title with the number, "N/A" without one.
QString numberTitle(const QString& format, const QString& number);

struct OpenGroupChat {
  QString roomId;
  QStringList participants;  // chat ids
};

// The open group chats `chatId` is not in yet (participants compare
// ignoring case), with the room's user part as the item title.
struct InviteItem {
  QString title;
  QString roomId;
  bool operator==(const InviteItem&) const = default;
};
QList<InviteItem> inviteItems(const QList<OpenGroupChat>& chats, const QString& chatId);

}  // namespace rostermenu
}  // namespace velto
