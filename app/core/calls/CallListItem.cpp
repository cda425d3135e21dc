/*
 * Converts history items between the service's key/value record, CBOR and the typed CallListItem,
 * and reads the service's time texts. fromRecord moves the keys it knows into typed fields and the
 * rest into `other`; toRecord starts from `other` and lays the typed fields over it, so keys this
 * code does not read still pass through. The CBOR pair is a thin layer over these two. Record
 * types go through one code table in both directions, and utcTime parses its text anew on each
 * call, so nothing has to be kept in step with it.
 */
#include "app/core/calls/CallListItem.h"

#include <QCborValue>

#include <mutex>
#include <set>

#include "app/core/services/SessionLog.h"

namespace velto {
namespace {

const QString kDialogId = QStringLiteral("dialog_id");
const QString kType = QStringLiteral("type");
const QString kStartTime = QStringLiteral("start_time");
const QString kDuration = QStringLiteral("duration_string");
const QString kNeedsRefreshing = QStringLiteral("needs_refreshing");
const QString kRemoteNumber = QStringLiteral("remote_number");
const QString kRemoteCallAddress = QStringLiteral("remote_call_address");
const QString kRemoteVelto = QStringLiteral("remote_velto");
const QString kSmsId = QStringLiteral("sms_id");
const QString kSmsUtc = QStringLiteral("sms_sendtime_utc");
const QString kSmsLocal = QStringLiteral("sms_sendtime_local");
const QString kSmsToNumber = QStringLiteral("sms_to_number");
const QString kSmsToJid = QStringLiteral("sms_to_jid");
const QString kDisplayName = QStringLiteral("display_name");

// A key that fromRecord reads into a field must also be listed here. Otherwise it lands in `other`
// too, and toRecord would write the old copy back once the typed field is emptied.
const QStringList& knownKeys() {
  static const QStringList keys{kDialogId,    kType,      kStartTime, kDuration,    kNeedsRefreshing,
                                kRemoteNumber, kRemoteCallAddress, kRemoteVelto, kSmsId, kSmsUtc,
                                kSmsLocal,    kSmsToNumber, kSmsToJid, kDisplayName};
  return keys;
}

// Offset in seconds of "+hhmm", "-hhmm" or "hhmm"; nothing when malformed.
std::optional<int> parseZone(QStringView zone) {
  int sign = 1;
  if (!zone.isEmpty() && (zone.front() == u'+' || zone.front() == u'-')) {
    sign = zone.front() == u'-' ? -1 : 1;
    zone = zone.mid(1);
  }
  // After the optional sign exactly four digits must remain, so "+01:00" and "Z" are refused.
  // "-0530" gives -(5 * 3600 + 30 * 60) = -19800.
  if (zone.size() != 4) return std::nullopt;
  for (QChar c : zone) {
    if (!c.isDigit()) return std::nullopt;
  }
  const int hours = zone.left(2).toInt();
  const int minutes = zone.mid(2).toInt();
  if (hours > 23 || minutes > 59) return std::nullopt;
  return sign * (hours * 3600 + minutes * 60);
}

}  // namespace

// Spelled out instead of cast, so a number outside the enum gives nothing. The cases must stay
// equal to the enumerator values, because callRecordTypeCode casts them straight back.
std::optional<CallRecordType> callRecordTypeFromCode(int code) {
  switch (code) {
    case 0: return CallRecordType::Dialed;
    case 1: return CallRecordType::Missed;
    case 2: return CallRecordType::Received;
    case 3: return CallRecordType::Toll;
    case 4: return CallRecordType::Sms;
    default: return std::nullopt;
  }
}

int callRecordTypeCode(CallRecordType type) { return static_cast<int>(type); }

// A missing or null type is dialed without a warning. Text that reads as a number counts as that
// number, so "2" is a received call.
CallRecordType CallListItem::typeOf(const QVariantMap& record) {
  const QVariant value = record.value(kType);
  if (!value.isValid() || value.isNull()) return CallRecordType::Dialed;
  bool number = false;
  const int code = value.toInt(&number);
  if (const std::optional<CallRecordType> type = number ? callRecordTypeFromCode(code) : std::nullopt) return *type;
  // Said once per value, for the first few values: a service that sends a
  // new kind sends it in every download.
  static std::mutex lock;
  // Shared by all callers, hence the lock. Texts are cut to 32 characters and at most 16 are kept,
  // which bounds both the set and the log; later unknown values are listed as dialed silently.
  static std::set<QString> told;
  const QString text = value.toString().left(32);
  bool say = false;
  {
    const std::lock_guard<std::mutex> hold(lock);
    if (told.size() < 16) say = told.insert(text).second;
  }
  // Logged after the lock is released, so other callers do not wait for the log.
  if (say) qCWarning(lcHistory).noquote() << "call record of unknown type" << text << "listed as dialed";
  return CallRecordType::Dialed;
}

QDateTime parseServiceTime(const QString& text) {
  const QString trimmed = text.trimmed();
  QStringView body(trimmed);
  int offset = 0;
  // In "2024-03-05 10:20:30" a colon follows the last blank, so that blank belongs to the time. In
  // "2024-03-05 10:20:30 +0100" none does, so "+0100" is the zone.
  const qsizetype blank = trimmed.lastIndexOf(u' ');
  // "YYYY-MM-DD hh:mm:ss" has a blank of its own; a zone follows a second one.
  if (blank > 0 && trimmed.indexOf(u':', blank) < 0) {
    const std::optional<int> zone = parseZone(QStringView(trimmed).mid(blank + 1));
    // A malformed zone voids the whole text; taking it as UTC would give a wrong time that looks
    // right.
    if (!zone) return {};
    offset = *zone;
    body = QStringView(trimmed).left(blank);
  }
  // Fields are read as written: a local-time parse would lose the hour that
  // a DST change skips, and a format parse per item is slow for thousands.
  auto number = [&body](qsizetype from, qsizetype count, int& out) {
    out = 0;
    for (qsizetype i = from; i < from + count; ++i) {
      const char16_t c = body[i].unicode();
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  bool ok = false;
  // The length picks the form and must be checked first: the reads below index into the text
  // without a bounds check of their own.
  if (body.size() == 14) {
    ok = number(0, 4, y) && number(4, 2, mo) && number(6, 2, d) && number(8, 2, h) && number(10, 2, mi) &&
         number(12, 2, s);
  } else if (body.size() == 19) {
    ok = body[4] == u'-' && body[7] == u'-' && body[10] == u' ' && body[13] == u':' && body[16] == u':' &&
         number(0, 4, y) && number(5, 2, mo) && number(8, 2, d) && number(11, 2, h) && number(14, 2, mi) &&
         number(17, 2, s);
  }
  if (!ok) return {};
  const QDate date(y, mo, d);
  const QTime time(h, mi, s);
  // The digits alone do not make a date: February 30 or a second of 60 ends here.
  if (!date.isValid() || !time.isValid()) return {};
  // The zone says how far the text is ahead of UTC, so it is subtracted: "20240101003000 +0100"
  // becomes 23:30 on 2023-12-31.
  return QDateTime(date, time, Qt::UTC).addSecs(-offset);
}

QDateTime CallListItem::utcTime() const { return parseServiceTime(isSms() ? smsSendtimeUtc : startTime); }

QVariantMap CallListItem::toRecord() const {
  QVariantMap r = other;
  // Empty text is left out, so a key the record never had is not added. A key that came with empty
  // text is therefore dropped as well.
  auto put = [&r](const QString& key, const QString& value) {
    if (!value.isEmpty()) r.insert(key, value);
  };
  put(kDialogId, dialogId);
  // A kept unknown type wins over `type`. Code that gives such an item a new type must also clear
  // unknownType, or the old value is written.
  r.insert(kType, unknownType.isValid() ? unknownType : QVariant(callRecordTypeCode(type)));
  put(kStartTime, startTime);
  put(kDuration, durationString);
  if (needsRefreshing) r.insert(kNeedsRefreshing, true);
  put(kRemoteNumber, remoteNumber);
  put(kRemoteCallAddress, remoteCallAddress);
  put(kRemoteVelto, remoteVelto);
  put(kSmsId, smsId);
  put(kSmsUtc, smsSendtimeUtc);
  put(kSmsLocal, smsSendtimeLocal);
  put(kSmsToNumber, smsToNumber);
  put(kSmsToJid, smsToJid);
  put(kDisplayName, displayName);
  return r;
}

CallListItem CallListItem::fromRecord(const QVariantMap& record) {
  CallListItem item;
  // Identities may come as numbers from the service.
  auto text = [&record](const QString& key) { return record.value(key).toString(); };
  item.dialogId = text(kDialogId);
  item.type = typeOf(record);
  // Repeats the test of typeOf to keep the raw value: a type of 9 gives a dialed item with
  // unknownType 9, which toRecord writes back as 9.
  if (const QVariant given = record.value(kType); given.isValid() && !given.isNull()) {
    bool number = false;
    const int code = given.toInt(&number);
    if (!number || !callRecordTypeFromCode(code)) item.unknownType = given;
  }
  item.startTime = text(kStartTime);
  item.durationString = text(kDuration);
  item.needsRefreshing = record.value(kNeedsRefreshing).toBool();
  item.remoteNumber = text(kRemoteNumber);
  item.remoteCallAddress = text(kRemoteCallAddress);
  item.remoteVelto = text(kRemoteVelto);
  item.smsId = text(kSmsId);
  item.smsSendtimeUtc = text(kSmsUtc);
  item.smsSendtimeLocal = text(kSmsLocal);
  item.smsToNumber = text(kSmsToNumber);
  item.smsToJid = text(kSmsToJid);
  item.displayName = text(kDisplayName);
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (!knownKeys().contains(it.key())) item.other.insert(it.key(), it.value());
  }
  return item;
}

QCborMap CallListItem::toCbor() const { return QCborMap::fromVariantMap(toRecord()); }

std::optional<CallListItem> CallListItem::fromCbor(const QCborValue& value) {
  // Only a value that is no map is refused. An empty map still gives an item, dialed and without a
  // dialog id.
  if (!value.isMap()) return std::nullopt;
  return fromRecord(value.toMap().toVariantMap());
}

}  // namespace velto
