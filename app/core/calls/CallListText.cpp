/*
 * Turns a history record into the lines of its row. rowText picks the picture from the record
 * type, then fills either the SMS lines or the call lines, using the helpers for name, duration
 * and time. It works on the raw record because some keys it shows, such as the subject and the
 * charges, have no typed field.
 */
#include "app/core/calls/CallListText.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTimeZone>

#include "app/core/calls/CallListItem.h"
#include "app/core/services/PeerText.h"

namespace velto::calllist {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("CallListCell", text); }

// A float widened to double prints its noise ("0.05000000074505806"): cents, more places only for sub-cent rates.
QString moneyText(const QVariant& v) {
  bool ok = false;
  const double value = v.toDouble(&ok);
  if (!ok) return v.toString();
  // Four places, then trailing zeros go while more than two decimals remain: "0.0500" becomes
  // "0.05", "2.0000" becomes "2.00", and "0.0125" stays.
  QString text = QString::number(value, 'f', 4);
  while (text.endsWith(QLatin1Char('0')) && text.indexOf(QLatin1Char('.')) < text.size() - 3) text.chop(1);
  return text;
}

}  // namespace

QString recordName(const QVariantMap& r) {
  QString name = r.value(QStringLiteral("remote_full_name")).toString();
  if (name.size() < 2 || name == QLatin1String("Unlisted")) {
    name = r.value(QStringLiteral("remote_call_address")).toString();
    if (name.isEmpty()) name = r.value(QStringLiteral("remote_velto")).toString();
  }
  if (name.isEmpty()) name = r.value(QStringLiteral("remote_number_formatted")).toString();
  return name;
}

QString shownDuration(const QString& d) {
  if (d.startsWith(QLatin1String("00:0"))) return d.mid(4);
  if (d.startsWith(QLatin1String("00:"))) return d.mid(3);
  if (d.startsWith(QLatin1Char('0'))) return d.mid(1);
  return d;
}

QString timeText(const QString& stored, const QTimeZone& zone) {
  QDateTime time = parseServiceTime(stored.trimmed());
  if (!time.isValid()) {
    // The C locale reads the English month names whatever language the user has set.
    time = QLocale::c().toDateTime(stored.trimmed(), QStringLiteral("MMM d, yyyy hh:mm AP"));
    if (!time.isValid()) return {};
    // Only relabels the parsed clock time as UTC without shifting it; the shift to the viewer's
    // zone happens once, in the return below.
    time.setTimeZone(QTimeZone::utc());
  }
  return QLocale().toString(time.toTimeZone(zone), QStringLiteral("dd MMM hh:mm AP"));
}

QString typePicture(CallRecordType type) {
  // No default case, so the compiler can point out a new record type that has no picture yet.
  switch (type) {
    case CallRecordType::Missed: return QStringLiteral("call-arrow-missed");
    case CallRecordType::Received: return QStringLiteral("call-arrow-in");
    case CallRecordType::Sms: return QStringLiteral("sms_icon_16");
    case CallRecordType::Dialed:
    case CallRecordType::Toll: break;
  }
  return QStringLiteral("call-arrow-out");
}

CallRowText rowText(const QVariantMap& r, const QTimeZone& zone) {
  CallRowText text;
  const CallRecordType type = CallListItem::typeOf(r);
  text.picture = typePicture(type);
  // An SMS takes its time from another key than a call and never gets a mark, so it is finished
  // here.
  if (type == CallRecordType::Sms) {
    text.title = r.value(QStringLiteral("display_name")).toString();
    if (text.title.isEmpty()) text.title = r.value(QStringLiteral("sms_to_number")).toString();
    text.second = timeText(r.value(QStringLiteral("sms_sendtime_utc")).toString(), zone);
    text.third = QStringLiteral("$%1 (SMS)").arg(moneyText(r.value(QStringLiteral("sms_cost"))));
    return text;
  }
  text.title = recordName(r);
  if (r.value(QStringLiteral("callin")).toBool()) text.mark = tr(" (Call In)");
  else if (r.value(QStringLiteral("callout")).toBool()) text.mark = tr(" (Call Out)");
  text.second = timeText(r.value(QStringLiteral("start_time")).toString(), zone);
  // A missed call shows no duration, even if its record carries one.
  const QString duration =
      type == CallRecordType::Missed ? QString() : shownDuration(r.value(QStringLiteral("duration_string")).toString());
  if (!duration.isEmpty()) text.second += tr(", Duration: ") + duration;
  const QString charge = r.value(QStringLiteral("sipmin_charge")).toString();
  if (!charge.isEmpty()) text.second += tr(", $") + charge;
  const QString subject = PeerText::isolated(r.value(QStringLiteral("subject")).toString());
  text.third = subject.isEmpty() ? tr("no subject") : tr("\u201C") + subject + tr("\u201D");
  return text;
}

}  // namespace velto::calllist
