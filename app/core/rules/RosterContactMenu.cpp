/*
 * Decides what a contact's menu can call and which rooms it can offer for an invitation, from
 * facts the caller has gathered. Whether the contact is on the account's own domain is settled in
 * one place, and both the call and the voice mail choice build on it, so the two agree on who is
 * an own-network user.
 */
#include "app/core/rules/RosterContactMenu.h"

#include <QCoreApplication>

#include "app/core/services/ContactNames.h"

namespace velto::rostermenu {

std::optional<QString> ownUser(const ContactFacts& facts) {
  if (facts.chatId.isEmpty() || facts.nonChatId || facts.ownDomain.isEmpty()) return std::nullopt;
  const std::optional<ParsedUserId> parsed = ContactNames::parseUserId(facts.chatId);
  if (!parsed || parsed->user.isEmpty() || parsed->domain.compare(facts.ownDomain, Qt::CaseInsensitive) != 0)
    return std::nullopt;
  return parsed->user;
}

std::optional<CallTarget> bestAddress(const ContactFacts& facts) {
  if (facts.chatId.isEmpty()) return std::nullopt;
  const std::optional<QString> own = ownUser(facts);
  if (facts.offline) {
    // The null pointer stands for an own user's SIP number, which is skipped. If no number is
    // found, the code below still applies: an offline own user without home or mobile number is
    // called by user name.
    for (const QString* number : {own ? nullptr : &facts.sipNumber, &facts.homeNumber, &facts.mobileNumber}) {
      if (number && !number->isEmpty()) return CallTarget{*number, false};
    }
  }
  if (own) return CallTarget{*own, true};
  if (!facts.sipNumber.isEmpty()) return CallTarget{facts.sipNumber, false};
  if (!facts.nonChatId) return CallTarget{facts.chatId, false};
  return std::nullopt;
}

std::optional<CallTarget> voicemailTarget(const ContactFacts& facts) {
  const std::optional<QString> own = ownUser(facts);
  if (!own) return std::nullopt;
  return CallTarget{*own, true};
}

QString numberTitle(const QString& format, const QString& number) {
  // The format needs a "%1", or the number has nowhere to go.
  return format.arg(number.isEmpty() ? QCoreApplication::translate("RosterView", "N/A") : number);
}

QList<InviteItem> inviteItems(const QList<OpenGroupChat>& chats, const QString& chatId) {
  QList<InviteItem> items;
  if (chatId.isEmpty()) return items;
  for (const OpenGroupChat& chat : chats) {
    if (chat.roomId.isEmpty()) continue;
    const bool inside = std::any_of(chat.participants.begin(), chat.participants.end(), [&](const QString& p) {
      return p.compare(chatId, Qt::CaseInsensitive) == 0;
    });
    // The title is cut at the "@": "team@host" shows as "team", while the item keeps the full room
    // id.
    if (!inside) items.append({chat.roomId.section(QLatin1Char('@'), 0, 0), chat.roomId});
  }
  return items;
}

}  // namespace velto::rostermenu
