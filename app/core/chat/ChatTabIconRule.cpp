/*
 * Reduces what is known of a chat tab to one Look, then turns that Look into a picture name or
 * words. A caller fills a Facts, with setPeer supplying the contact's side, and passes it to
 * lookFor; imageName and describe then read the same Look, so picture and tooltip agree. Nothing
 * is kept between calls.
 */
#include "app/core/chat/ChatTabIconRule.h"

#include "app/core/session/ContactDirectory.h"
#include "app/core/session/ContactEntry.h"
#include "app/core/services/ContactUtils.h"

namespace velto {

void ChatTabIconRule::Facts::setPeer(const ContactDirectory& contacts, const QString& uid) {
  // Cleared first, so a Facts reused for another peer keeps nothing of the last one when the
  // lookup fails.
  contactState.reset();
  offlineMessages = false;
  QString id = uid;
  const ContactEntry* contact = contacts.findContact(id);
  if (!contact) {
    id = uid.toLower();
    contact = contacts.findContact(id);
  }
  if (!contact) return;
  contactState = contact->state;
  // Asked with the spelling that matched, which may be the lower-cased one, not the caller's uid.
  offlineMessages = ContactUtils::SupportsOfflineMessages(id, contacts.context());
}

ChatTabIconRule::Look ChatTabIconRule::lookFor(const Facts& facts, bool showBlink) {
  // In the blink's other phase an unread tab falls through to its ordinary look, so the flag
  // alternates with it.
  if (facts.unread && showBlink) return Look::Unread;
  if (facts.kind == Kind::Sms) return Look::Sms;
  if (facts.kind == Kind::Group) return Look::Group;
  // Typing outranks presence: a peer who is Away but composing shows Composing.
  if (facts.peerChatState == korvane::KORVCS_COMPOSING) return Look::Composing;
  if (facts.peerChatState == korvane::KORVCS_PAUSED) return Look::Paused;
  // Nothing known of the peer is no reason to show them gone.
  if (!facts.contactState) return Look::Online;
  switch (*facts.contactState) {
    case ContactPresence::Available: return Look::Online;
    case ContactPresence::OnThePhone: return Look::OnThePhone;
    case ContactPresence::Idle: return Look::Idle;
    case ContactPresence::Away:
    case ContactPresence::DoNotDisturb: return Look::Away;
    // Takes every state without a case above, so an unlisted number still gets an offline look.
    default: return facts.offlineMessages ? Look::OfflineAvailable : Look::Offline;
  }
}

QString ChatTabIconRule::imageName(Look look) {
  switch (look) {
    case Look::Online: return QStringLiteral("presence-online-small");
    case Look::OnThePhone: return QStringLiteral("presence-onphone-small");
    case Look::Idle: return QStringLiteral("presence-idle-small");
    case Look::Away: return QStringLiteral("presence-away-small");
    case Look::Offline: return QStringLiteral("presence-offline-small");
    case Look::OfflineAvailable: return QStringLiteral("contact_offline_available");
    case Look::Composing: return QStringLiteral("typing_indicator_composing");
    case Look::Paused: return QStringLiteral("typing_indicator_paused");
    case Look::Group: return QStringLiteral("muc");
    case Look::Sms: return QStringLiteral("sms_icon_12");
    case Look::Unread: return QStringLiteral("alert-flag-red");
  }
  // Reached only by a value outside the enum; the switch has no default, so compilers can warn
  // when a new Look lacks a picture.
  return QStringLiteral("presence-online-small");
}

QString ChatTabIconRule::describe(Look look) {
  switch (look) {
    case Look::Online: return tr("Available");
    case Look::OnThePhone: return tr("On the Phone");
    case Look::Idle: return tr("Idle");
    case Look::Away: return tr("Away");
    case Look::Offline: return tr("Offline");
    case Look::OfflineAvailable: return tr("Offline, takes messages");
    case Look::Composing: return tr("Typing");
    case Look::Paused: return tr("Stopped typing");
    case Look::Group: return tr("Group chat");
    case Look::Sms: return tr("SMS");
    case Look::Unread: return tr("Unread messages");
  }
  return {};
}

}  // namespace velto
