/*
 * Builds the content of a contact's business card from a profile or a call record, without any
 * drawing. fromProfile makes the full card, with its name, place and number slots, and notes in
 * ratesWanted the numbers whose call-out rate is unknown. Once rates are there, callOutRates reads
 * them from the reply entries and applyCallOutRate updates the card with each. fromRecord makes a
 * smaller card with a name and the add and block buttons, and recordChatId derives a chat id from
 * the same kind of record.
 */
#include "app/core/rules/BusinessCard.h"

#include <QCoreApplication>

#include "app/core/calls/CallListText.h"
#include "app/core/services/ContactNames.h"
#include "app/core/services/PeerText.h"
#include "app/core/bridge/SIPController.h"

namespace velto::businesscard {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("BusinessCard", text); }

}  // namespace

QString location(const ProfileAddress& a) {
  // The parts are the peer's words: one line each.
  const QString city = PeerText::oneLine(a.city);
  // Reducing the parts to one line comes before the tests for empty, so the pattern is chosen by
  // what will be shown.
  const QString state = PeerText::oneLine(a.state);
  const QString country = PeerText::oneLine(a.country);
  // City, state and country give "Austin, TX  USA", with two blanks before the country; with two
  // parts a comma joins them. When all are empty the result is empty.
  if (!city.isEmpty() && !state.isEmpty() && !country.isEmpty()) return QStringLiteral("%1, %2  %3").arg(city, state, country);
  if (!city.isEmpty() && !country.isEmpty()) return QStringLiteral("%1, %2").arg(city, country);
  if (!state.isEmpty() && !country.isEmpty()) return QStringLiteral("%1, %2").arg(state, country);
  if (!city.isEmpty() && !state.isEmpty()) return QStringLiteral("%1, %2").arg(city, state);
  if (!city.isEmpty()) return city;
  if (!state.isEmpty()) return state;
  return country;
}

BusinessCard fromProfile(const QVariantMap& profile, const QString& highlight, const CardContext& c) {
  BusinessCard card;
  card.chatId = profile.value(QStringLiteral("jabber_id")).toString();
  const std::optional<ParsedUserId> parsed = ContactNames::parseUserId(card.chatId);
  const QString clean = SIPController::cleanupDialNumber(highlight);
  // The id must parse, lie in the chat domain in any letter case, and not be one that
  // isNonJabberId claims. The context's callbacks may be unset, so each is tested before it is
  // called.
  card.ownNetwork = parsed && parsed->domain.compare(c.xmppDomain, Qt::CaseInsensitive) == 0 &&
                    !(c.isNonJabberId && c.isNonJabberId(card.chatId));
  const QString name = ContactNames::displayNameForProfile(profile).value_or(QString());
  // The card's name and place are the peer's words: one line each.
  const QString shownName = PeerText::oneLine(name);
  card.name = shownName.size() >= 2 && shownName != QLatin1String("???") ? shownName : clean;
  card.location = location(ContactNames::addressForProfile(profile));

  const ProfilePhoneNumbers numbers = ContactNames::phoneNumbersForProfile(profile);
  const QString& sip = numbers.sip;
  const QString first = card.ownNetwork && parsed ? parsed->user : sip;
  if (!first.isEmpty()) {
    CardSlot slot;
    slot.number = first;
    slot.bold = c.planInterface;
    slot.toolTip = c.planInterface ? tr("Free Call") : tr("Click to Call");
    slot.picture = card.ownNetwork ? QStringLiteral("cog") : QStringLiteral("computer");
    // The SIP number is compared even when the slot shows the user name, so a call from that
    // number still marks the slot. An empty highlight marks nothing.
    slot.highlighted = !clean.isEmpty() && (clean == SIPController::cleanupDialNumber(sip) || clean == first);
    card.numberSlots.append(slot);
  }
  for (const auto& [number, picture] : {std::pair{numbers.home, "phone"}, std::pair{numbers.mobile, "mobile"}}) {
    if (number.isEmpty()) continue;
    CardSlot slot;
    slot.number = number;
    slot.picture = QString::fromLatin1(picture);
    if (c.planInterface) {
      const std::optional<QString> rate = c.callOutRate ? c.callOutRate(number) : std::nullopt;
      slot.bold = rate == QStringLiteral("0");
      // Until its rate is known a number is shown as needing credits. The contains test keeps a
      // number used for both home and mobile from being asked for twice.
      if (!rate && !card.ratesWanted.contains(number)) card.ratesWanted.append(number);
      slot.toolTip = slot.bold ? tr("Free Call") : tr("Requires Call Out Credits");
    } else {
      slot.toolTip = tr("Click to Call");
    }
    slot.highlighted = !clean.isEmpty() && clean == SIPController::cleanupDialNumber(number);
    card.numberSlots.append(slot);
  }
  card.showViewProfile = c.supportsIM && c.supportsIM(card.chatId);
  if (c.planInterface && card.ownNetwork && parsed && !profile.value(QStringLiteral("system_entry")).toBool()) {
    card.planUser = parsed->user;
  }
  return card;
}

BusinessCard fromRecord(const QVariantMap& record, bool callerBlocked) {
  BusinessCard card;
  QString name = record.value(QStringLiteral("remote_full_name")).toString();
  // "Unlisted" is treated like a missing name, and recordName supplies the text instead.
  if (name.isEmpty() || name == QLatin1String("Unlisted")) name = calllist::recordName(record);
  card.name = name;
  // A dialed record offers neither button. For the others, blocking also needs a "remote_velto"
  // name that is not blocked yet.
  if (CallListItem::typeOf(record) != CallRecordType::Dialed) {
    card.showAddContact = true;
    card.showBlockCaller = !record.value(QStringLiteral("remote_velto")).toString().isEmpty() && !callerBlocked;
  }
  return card;
}

QString recordChatId(const QVariantMap& record, const QString& xmppDomain) {
  const QString velto = record.value(QStringLiteral("remote_velto")).toString();
  if (!velto.isEmpty()) return velto + QLatin1Char('@') + xmppDomain;
  const QString address = record.value(QStringLiteral("remote_call_address")).toString();
  if (address.size() > 4 && address.startsWith(QLatin1String("sip:"), Qt::CaseInsensitive)) return address.mid(4);
  return {};
}

QList<CallOutRate> callOutRates(const QVariantList& entries) {
  QList<CallOutRate> rates;
  for (const QVariant& item : entries) {
    const QVariantMap entry = item.toMap();
    const QString number = entry.value(QStringLiteral("number")).toString();
    const QString cost = entry.value(QStringLiteral("cost_per_min")).toString();
    // An item that is no map converts to an empty one and is skipped here as well.
    if (number.isEmpty() || cost.isEmpty()) continue;
    rates.append(CallOutRate{number, cost});
  }
  return rates;
}

PlanLine planLine(bool active, const QString& name) {
  if (active) return PlanLine{tr("ZTL Status: "), tr("Active"), tr("Learn more about ZTL")};
  return PlanLine{tr("ZTL Status: "), tr("Inactive"), tr("Tell %1 to get Active").arg(name)};
}

void applyCallOutRate(BusinessCard& card, const CallOutRate& rate) {
  // The number leaves ratesWanted whether free or not, as its rate is now known. A paid rate needs
  // no further change, because fromProfile already gave the slot the credits text.
  card.ratesWanted.removeAll(rate.number);
  if (!rate.free()) return;
  for (CardSlot& slot : card.numberSlots) {
    // Numbers are compared as exact text, so the rate must carry the number as the slot has it.
    // The loop goes on after a match because home and mobile may be the same.
    if (slot.number != rate.number) continue;
    slot.bold = true;
    slot.toolTip = tr("Free Call");
  }
}

}  // namespace velto::businesscard
