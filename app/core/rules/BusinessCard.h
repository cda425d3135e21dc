#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "app/core/services/ContactNames.h"

namespace velto {

// The business card of the Contacts and Calls views without widgets: what
// it shows for a profile (a contact's, or a call peer's) or for a call
// record without one.
struct CardSlot {
  QString number;   // what the slot calls; its title
  QString picture;  // "cog" (own-network name), "computer", "phone", "mobile"
  QString toolTip;
  bool bold = false;
  bool highlighted = false;  // the number the selection was made by
  bool operator==(const CardSlot&) const = default;
};

struct BusinessCard {
  QString chatId;  // empty: the card shows no profile
  QString name;
  QString location;
  QList<CardSlot> numberSlots;  // at most three: SIP or name, home, mobile
  bool showAddContact = false;
  bool showBlockCaller = false;
  bool showViewProfile = false;
  bool ownNetwork = false;
  // Home and mobile numbers shown under the plan without a cached rate: the
  // rates to download.
  QStringList ratesWanted;
  // The own-network user whose plan status the card shows (plan interface
  // on, no system entry); empty: no plan line.
  QString planUser;
  bool operator==(const BusinessCard&) const = default;
};

struct CardContext {
  QString xmppDomain;
  bool planInterface = false;
  std::function<bool(const QString& id)> isNonJabberId;
  std::function<std::optional<QString>(const QString& number)> callOutRate;  // cached rate
  std::function<bool(const QString& chatId)> supportsIM;
};

namespace businesscard {

// "city, state  country" (two blanks), "city, country", "state, country",
// "city, state", city, state, or the country, each part as one line
// (PeerText); empty for none.
QString location(const ProfileAddress& address);
// The card for a profile, with the number to highlight (cleaned).
BusinessCard fromProfile(const QVariantMap& profile, const QString& highlight, const CardContext& context);
// A call record's peer without a profile: its name; an incoming or missed
// one offers to add the peer (and to block a network name not blocked yet).
BusinessCard fromRecord(const QVariantMap& record, bool callerBlocked);
// The chat id a call record's peer has, when any: "remote_velto" at the
// chat domain, else a "sip:" address without its scheme.
QString recordChatId(const QVariantMap& record, const QString& xmppDomain);

// A rate the service gave: its number and cost per minute, as sent.
struct CallOutRate {
  QString number;
  QString costPerMinute;
  bool free() const { return costPerMinute == QLatin1String("0"); }
  bool operator==(const CallOutRate&) const = default;
};
// The usable entries of a rates answer: those with both "number" and
// "cost_per_min" (a number or a text), in order.
QList<CallOutRate> callOutRates(const QVariantList& entries);

// The card's plan line for a known status: "Active" (learn more) or
// "Inactive" (invite `name`).
struct PlanLine {
  QString label;
  QString title;
  QString toolTip;
  bool operator==(const PlanLine&) const = default;
};
PlanLine planLine(bool active, const QString& name);
// The card after a rate came: a free number's slots bold with "Free Call";
// any other price leaves the card as it is.
void applyCallOutRate(BusinessCard& card, const CallOutRate& rate);

}  // namespace businesscard
}  // namespace velto
