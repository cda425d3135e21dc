/*
 * Converts a contact to and from its stored CBOR map, and builds a new one from a roster entry.
 * All three conversions share the key constants below, so the names stay the same on both sides.
 * toCbor leaves out most fields that hold their default, and fromCbor restores that default when a
 * key is missing, so the two must be changed together. fromRoster fills only what the roster knows
 * and leaves name, type and presence for later.
 */
#include "app/core/session/ContactEntry.h"

#include <QCborArray>
#include <QVariantMap>

namespace velto {
namespace {

// These texts are the stored format: with a changed key, fromCbor no longer finds the value in
// lists saved earlier. The first six also have to match the keys of the roster map.
const QString kJabberId = QStringLiteral("jabber_id");
const QString kSipUri = QStringLiteral("sip_uri");
const QString kSubscription = QStringLiteral("subscription_state");
const QString kDisplayInRoster = QStringLiteral("displayInRoster");
const QString kNickName = QStringLiteral("nick_name");
const QString kGroups = QStringLiteral("groups");
const QString kNameSort = QStringLiteral("nameSort");
const QString kContactType = QStringLiteral("contactType");
const QString kState = QStringLiteral("state");
const QString kStatusSort = QStringLiteral("statusSort");
const QString kStatusNote = QStringLiteral("statusNote");
const QString kOnline = QStringLiteral("statusOnlineTime");
const QString kOffline = QStringLiteral("statusOfflineTime");
const QString kIdle = QStringLiteral("statusIdleTime");
const QString kVoice = QStringLiteral("sipVoiceSupport");
const QString kVersion = QStringLiteral("clientVersion");
const QString kAvatar = QStringLiteral("avatarSha1Hash");

// An empty text needs no entry, since reading a missing key gives an empty text again.
void putText(QCborMap& map, const QString& key, const QString& value) {
  if (!value.isEmpty()) map.insert(key, value);
}

// Times are written in UTC and invalid ones left out; timeOf gives an invalid time back for a
// missing key.
void putTime(QCborMap& map, const QString& key, const QDateTime& value) {
  if (value.isValid()) map.insert(key, QCborValue(value.toUTC()));
}

// Only a CBOR integer counts. A number kept as text, such as "3", is treated as absent.
std::optional<int> intOf(const QCborValue& v) {
  if (v.isInteger()) return int(v.toInteger());
  return std::nullopt;
}

// A missing number stays absent instead of turning into presence 0, so the display list can apply
// its own substitute.
std::optional<ContactPresence> presenceOf(const QCborValue& v) {
  if (const std::optional<int> n = intOf(v)) return static_cast<ContactPresence>(*n);
  return std::nullopt;
}

QDateTime timeOf(const QCborValue& v) { return v.isDateTime() ? v.toDateTime().toUTC() : QDateTime(); }

}  // namespace

QString ContactEntry::firstGroup() const { return groups.isEmpty() ? QString() : groups.first(); }

QCborMap ContactEntry::toCbor() const {
  QCborMap map;
  // Written even when empty, because fromCbor rejects a map without this key as text.
  map.insert(kJabberId, jabberId);
  putText(map, kSipUri, sipUri);
  putText(map, kSubscription, subscriptionState);
  // Written for both values: a missing key reads back as true, so leaving out false would bring a
  // hidden contact back into the roster.
  map.insert(kDisplayInRoster, displayInRoster);
  putText(map, kNickName, nickName);
  if (!groups.isEmpty()) map.insert(kGroups, QCborArray::fromStringList(groups));
  putText(map, kNameSort, nameSort);
  // Tests whether a value is there, not whether it is non-zero, so a contactType of 0 is written
  // too. The same goes for the two presence fields.
  if (contactType) map.insert(kContactType, *contactType);
  if (state) map.insert(kState, int(*state));
  if (statusSort) map.insert(kStatusSort, int(*statusSort));
  putText(map, kStatusNote, statusNote);
  putTime(map, kOnline, statusOnlineTime);
  putTime(map, kOffline, statusOfflineTime);
  putTime(map, kIdle, statusIdleTime);
  // The opposite of displayInRoster: a missing key reads as false, so only true needs storing.
  if (sipVoiceSupport) map.insert(kVoice, true);
  putText(map, kVersion, clientVersion);
  putText(map, kAvatar, avatarSha1Hash);
  return map;
}

std::optional<ContactEntry> ContactEntry::fromCbor(const QCborValue& value) {
  if (!value.isMap()) return std::nullopt;
  const QCborMap map = value.toMap();
  // The id is the one required field. An empty text passes this test; a missing key or a number
  // does not.
  if (!map.value(kJabberId).isString()) return std::nullopt;
  ContactEntry e;
  e.jabberId = map.value(kJabberId).toString();
  e.sipUri = map.value(kSipUri).toString();
  e.subscriptionState = map.value(kSubscription).toString();
  e.displayInRoster = map.value(kDisplayInRoster).toBool(true);
  e.nickName = map.value(kNickName).toString();
  // Anything but an array yields no groups, and elements that are not text are skipped while the
  // rest keep their order. That matters because the first group is the one displayed.
  for (const QCborValue& g : map.value(kGroups).toArray()) {
    if (g.isString()) e.groups.append(g.toString());
  }
  e.nameSort = map.value(kNameSort).toString();
  e.contactType = intOf(map.value(kContactType));
  e.state = presenceOf(map.value(kState));
  e.statusSort = presenceOf(map.value(kStatusSort));
  e.statusNote = map.value(kStatusNote).toString();
  e.statusOnlineTime = timeOf(map.value(kOnline));
  e.statusOfflineTime = timeOf(map.value(kOffline));
  e.statusIdleTime = timeOf(map.value(kIdle));
  e.sipVoiceSupport = map.value(kVoice).toBool(false);
  e.clientVersion = map.value(kVersion).toString();
  e.avatarSha1Hash = map.value(kAvatar).toString();
  return e;
}

// Does not reject an entry without an id, unlike fromCbor; jabberId is then empty. nameSort stays
// empty as well, and until it is set the display list sorts the contact by its id.
ContactEntry ContactEntry::fromRoster(const QVariantMap& roster) {
  ContactEntry e;
  e.jabberId = roster.value(kJabberId).toString();
  e.sipUri = roster.value(kSipUri).toString();
  e.subscriptionState = roster.value(kSubscription).toString();
  e.displayInRoster = roster.value(kDisplayInRoster, true).toBool();
  e.nickName = roster.value(kNickName).toString();
  e.groups = roster.value(kGroups).toStringList();
  return e;
}

}  // namespace velto
