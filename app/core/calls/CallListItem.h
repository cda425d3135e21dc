#pragma once

#include <QCborMap>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace velto {

// The kind of a call or SMS history record. Its number in the record's
// "type" field is the enumerator's value: the engine's 0 dialed, 1 missed,
// 2 received and 3 toll (a dialed call to a toll number, listed as dialed),
// and 4 for an SMS the session adds.
enum class CallRecordType { Dialed = 0, Missed = 1, Received = 2, Toll = 3, Sms = 4 };

// The record type of a "type" number; nothing for a number no record type has.
std::optional<CallRecordType> callRecordTypeFromCode(int code);
int callRecordTypeCode(CallRecordType type);

// A call or SMS history item. The fields the session reads are typed; every
// other key of the downloaded record is kept as it came in `other`, so the
// call list shows and stores the whole record.
struct CallListItem {
  QString dialogId;        // "dialog_id", the item's identity
  // "type"; a record without one is dialed, and an unknown number is
  // logged and read as dialed too (so it is listed with the dialed calls).
  CallRecordType type = CallRecordType::Dialed;
  // An unknown "type" as it came, written back as it was so a kind this
  // version does not know survives the stored list.
  QVariant unknownType;
  QString startTime;       // "start_time": UTC for calls, the local send time for SMS
  QString durationString;  // "duration_string"; "??:??:??" when unknown
  bool needsRefreshing = false;
  QString remoteNumber;       // "remote_number"
  QString remoteCallAddress;  // "remote_call_address"
  QString remoteVelto;        // "remote_velto"
  // SMS history records.
  QString smsId;             // "sms_id"
  QString smsSendtimeUtc;    // "sms_sendtime_utc"
  QString smsSendtimeLocal;  // "sms_sendtime_local"
  QString smsToNumber;       // "sms_to_number"
  QString smsToJid;          // "sms_to_jid"
  QString displayName;       // "display_name"
  QVariantMap other;

  bool isSms() const { return type == CallRecordType::Sms; }
  bool hasDialogId() const { return !dialogId.isEmpty(); }

  // The item's time in UTC: "start_time" of a call, "sms_sendtime_utc" of an
  // SMS, each read as UTC. Invalid when the text parses in no known form.
  QDateTime utcTime() const;

  QCborMap toCbor() const;
  static std::optional<CallListItem> fromCbor(const QCborValue& value);
  static CallListItem fromRecord(const QVariantMap& record);
  // The record type of a record as toRecord writes it (see `type`).
  static CallRecordType typeOf(const QVariantMap& record);
  QVariantMap toRecord() const;

  bool operator==(const CallListItem&) const = default;
};

// Parses "YYYYMMDDhhmmss" or "YYYY-MM-DD hh:mm:ss", optionally followed by a
// blank and a numeric zone ("0000", "+0100", "-0500"), as a UTC time (a
// missing zone means UTC). Invalid for anything else.
QDateTime parseServiceTime(const QString& text);

}  // namespace velto
