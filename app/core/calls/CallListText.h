#pragma once

#include <QDateTime>
#include <QTimeZone>
#include <QString>
#include <QVariantMap>

#include "app/core/calls/CallListItem.h"

namespace velto {

// The text of a call or SMS history row: the title line, and the lines
// under it; plus the rules the main window shares (the name of a record,
// the shown duration, the time text).
struct CallRowText {
  QString picture;  // the type's image name
  QString title;    // the peer's name
  QString mark;     // " (Call In)", " (Call Out)" or empty, after the title
  QString second;   // time, duration, charge
  QString third;    // the quoted subject, or "no subject"; the cost line of an SMS

  bool operator==(const CallRowText&) const = default;
};

namespace calllist {

// "remote_full_name" unless it has fewer than 2 characters or is
// "Unlisted"; else "remote_call_address", else "remote_velto", else
// "remote_number_formatted".
QString recordName(const QVariantMap& record);
// "00:0" cut 4, "00:" cut 3, a leading "0" cut 1.
QString shownDuration(const QString& duration);
// A stored UTC time ("yyyy-MM-dd hh:mm:ss", or the older "MMM dd, yyyy
// hh:mm AP") written as local "dd MMM hh:mm AP"; empty when unreadable.
QString timeText(const QString& stored, const QTimeZone& zone = QTimeZone::systemTimeZone());
QString typePicture(CallRecordType type);
CallRowText rowText(const QVariantMap& record, const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace calllist
}  // namespace velto
