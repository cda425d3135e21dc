/*
 * Decides which toolbar items and menu actions a chat offers, and whom a call from it dials. For
 * the toolbar, sessionToolbarFacts gives the login's part of the facts and chatToolbarPerson picks
 * the person; validateChatToolbarItem then judges each item from them. The menu has its own facts
 * and goes through validateChatMenuAction. Both compare ids without regard to case, and the
 * functions keep no state, so answers are only as fresh as the facts passed in.
 */
#include "app/core/chat/ChatToolbarRules.h"

#include <QCoreApplication>

#include "app/core/session/ContactDirectory.h"
#include "app/core/services/ContactNames.h"
#include "app/core/session/SessionState.h"

namespace velto {

namespace {

// The part between the first '@' and the next '/': "ann@host/pc" gives "host". Empty without an
// '@'.
QString toolbarDomainOf(const QString& id) {
  const qsizetype at = id.indexOf(QLatin1Char('@'));
  if (at < 0) return {};
  QString rest = id.mid(at + 1);
  const qsizetype slash = rest.indexOf(QLatin1Char('/'));
  return slash < 0 ? rest : rest.left(slash);
}

// Without an '@' the result is empty, not the whole id, so a bare number is never taken for a user
// on the chat domain.
QString toolbarUserOf(const QString& id) {
  const qsizetype at = id.indexOf(QLatin1Char('@'));
  return at < 0 ? QString() : id.left(at);
}

bool toolbarSameId(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

bool validateChatToolbarItem(ChatToolbarItem item, const ChatToolbarFacts& f) {
  using I = ChatToolbarItem;
  if (item == I::Print) return true;
  // The registration checks come before the test for a person, so GroupChat needs the XMPP
  // registration even with no conversation open.
  if (!f.sipRegistered && (item == I::Call || item == I::VideoCall)) return false;
  if (!f.xmppRegistered && (item == I::SendFile || item == I::GroupChat)) return false;
  if (!f.hasConversation || !f.person || f.person->isEmpty()) return item == I::History || item == I::GroupChat;
  const QString& p = *f.person;
  if (item == I::Profile) return true;
  // An SMS person may be a plain number, so this branch must return before the '@' test below,
  // which would refuse it.
  if (f.isSms) {
    if (item == I::Call) return f.loggedIn;
    if (item == I::SendFile || item == I::VideoCall) return f.loggedIn && f.supportsFileTransfer;
    return false;
  }
  // An empty ownId matches no one here, since the person is known not to be empty.
  if (!p.contains(QLatin1Char('@')) || toolbarSameId(p, f.ownId)) return false;
  switch (item) {
    case I::History:
    case I::GroupChat: return true;
    case I::Call: return f.loggedIn && f.supportsCalling;
    case I::SendFile: return f.loggedIn && f.supportsFileTransfer;
    case I::VideoCall: return f.loggedIn && f.supportsVideo;
    default: return false;
  }
}

ChatMenuState validateChatMenuAction(ChatMenuAction action, const ChatMenuFacts& f) {
  using A = ChatMenuAction;
  ChatMenuState s;
  switch (action) {
    case A::CloseChat:
    case A::ClearChat:
    case A::Print:
    case A::InsertEmoticon:
    case A::ToggleToolbar: s.enabled = true; return s;
    case A::NextTab:
    case A::PreviousTab: s.enabled = f.openConversations > 1; return s;
    default: break;
  }
  // The participant actions below build on this: exactly one selected row, with an id, in a group
  // or SMS chat. In a one-to-one chat it is false and they stay disabled.
  const bool single = f.groupOrSms && f.selectedRows == 1 && !f.participant.isEmpty();
  const QString& p = f.participant;
  const bool o = single && !toolbarSameId(p, f.ownId);
  const bool a = single && p.contains(QLatin1Char('@'));
  const bool c = !f.callActive;
  // On our own chat domain with a user part, the same test by which chatCallTarget dials the user
  // instead of a profile number.
  const bool d = single && !f.chatDomain.isEmpty() && toolbarSameId(toolbarDomainOf(p), f.chatDomain) && !toolbarUserOf(p).isEmpty();
  switch (action) {
    case A::CallComputer:
      // The title tells which way the call would go. With domain "host", "ann@host" gives "Call
      // Velto5" by the default processName; "ann@other" with a sip number gives "Call SIP";
      // otherwise the item is disabled as plain "Call".
      if (single && c && o && a && d) {
        s.enabled = true;
        s.title = QCoreApplication::translate("ChatToolbarRules", "Call %1").arg(f.processName);
      } else if (single && c && o && a && !f.sip.isEmpty()) {
        s.enabled = true;
        s.title = QCoreApplication::translate("ChatToolbarRules", "Call SIP");
      } else {
        s.title = QCoreApplication::translate("ChatToolbarRules", "Call");
      }
      return s;
    case A::CallPhone: s.enabled = c && o && a && !f.home.isEmpty(); return s;
    case A::CallMobile: s.enabled = c && o && a && !f.mobile.isEmpty(); return s;
    case A::LeaveVoicemail: s.enabled = c && o && a && d; return s;
    // No '@' is required here, unlike the profile and invite actions; supportsIM decides.
    case A::SendInstantMessage: s.enabled = o && f.supportsIM; return s;
    case A::SendFile: s.enabled = o && f.supportsFileTransfer; return s;
    case A::ShowProfile:
    case A::InviteToGroupChat: s.enabled = o && a; return s;
    case A::InviteSubmenu: s.enabled = o && a && f.inviteOffers > 0; return s;
    case A::AddToContactList:
      s.enabled = single && !f.isContact && o && a;
      s.visible = s.enabled;
      return s;
    case A::RemoveFromMuc:
      s.enabled = single && f.participantPending;
      s.visible = s.enabled;
      return s;
    case A::RemoveFromSMS:
      s.enabled = single && f.isSms;
      // Shown throughout an SMS chat and merely disabled without a single selected row, whereas
      // the two actions above disappear when they do not apply.
      s.visible = f.isSms;
      return s;
    default: return s;
  }
}

QString chatCallTarget(const QString& person, const QString& chatDomain, const QString& sip, const QString& home,
                       const QString& mobile) {
  if (person.isEmpty()) return {};
  const QString user = toolbarUserOf(person);
  if (!user.isEmpty() && !chatDomain.isEmpty() && toolbarSameId(toolbarDomainOf(person), chatDomain)) return user;
  for (const QString* number : {&sip, &home, &mobile}) {
    // A number of only spaces counts as unset: sip " ", home " 555 " gives "555".
    if (!number->trimmed().isEmpty()) return number->trimmed();
  }
  return {};
}

QString chatCallTarget(const QString& person, const ContactDirectory& contacts) {
  if (person.isEmpty()) return {};
  const ProfilePhoneNumbers numbers = ContactNames::phoneNumbersForProfile(contacts.displayProfile(person));
  return chatCallTarget(person, contacts.chatDomain(), numbers.sip, numbers.home, numbers.mobile);
}

ChatToolbarFacts sessionToolbarFacts(const SessionState& session, const ContactDirectory& contacts,
                                     const QString& person) {
  ChatToolbarFacts facts;
  facts.sipRegistered = session.sipClientRegistered();
  facts.xmppRegistered = session.xmppClientRegistered();
  facts.loggedIn = session.isLoggedIn();
  facts.ownId = session.jabberId().value_or(QString());
  if (!person.isEmpty()) {
    facts.supportsFileTransfer = contacts.supportsFileTransfer(person);
    // Video needs both sides: the contact's support and a camera here.
    facts.supportsVideo = contacts.supportsVideo(person) && session.hasVideoCamera();
    facts.supportsCalling = contacts.supportsCalling(person);
  }
  return facts;
}

std::optional<QString> chatToolbarPerson(const QString& selectedParticipant, const QString& peer, bool isSms,
                                         const QStringList& participants) {
  if (!selectedParticipant.isEmpty()) return selectedParticipant;
  // The peer is taken before the SMS rule is tried, so participants matter only when peer is
  // empty. An SMS chat with two recipients and none selected yields no person, rather than a guess
  // at one.
  if (!peer.isEmpty()) return peer;
  if (isSms && participants.size() == 1 && !participants.front().isEmpty()) return participants.front();
  return std::nullopt;
}

}  // namespace velto
