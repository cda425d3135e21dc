#pragma once

#include <QCborMap>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace velto {

// A call or SMS history item. The fields the session reads are typed; every
// other key of the downloaded record is kept as it came in `other`, so the
// call list shows and stores the whole record.
struct CallListItem {
  enum Type { Missed = 1, Received = 2, Sms = 4 };  // any other value: dialed

  QString dialogId;        // "dialog_id", the item's identity
  int type = 0;            // "type"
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

  bool isSms() const { return type == Sms; }
  bool hasDialogId() const { return !dialogId.isEmpty(); }

  // The item's time in UTC: "start_time" of a call, "sms_sendtime_utc" of an
  // SMS, each read as UTC. Invalid when the text parses in no known form.
  QDateTime utcTime() const;

  QCborMap toCbor() const;
  static std::optional<CallListItem> fromCbor(const QCborValue& value);
  static CallListItem fromRecord(const QVariantMap& record);
  QVariantMap toRecord() const;

  bool operator==(const CallListItem&) const = default;
};

// Parses "YYYYMMDDhhmmss" or "YYYY-MM-DD hh:mm:ss", optionally followed by a
// blank and a numeric zone ("0000", "+0100", "-0500"), as a UTC time (a
// missing zone means UTC). Invalid for anything else.
QDateTime parseServiceTime(const QString& text);

}  // namespace velto
