/*
 * Turns account data into the texts, pictures and links of the home view's boxes. Each builder
 * starts from a fresh box, fills it from its arguments and returns it, with no shared state.
 * Missing data or nothing to report gives a grey picture and leaves the link unset; otherwise the
 * box is enabled with a link. Two helpers format the user's own name and read the time that missed
 * calls are compared with.
 */
#include "app/core/rules/HomeBoxes.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTimeZone>

#include "app/core/calls/CallListText.h"

namespace velto::homeboxes {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("HomeView", text); }

}  // namespace

Balance balance(const std::optional<QString>& value) {
  Balance b;
  // Blank text counts as no balance, so it does not end up as an unreadable amount below.
  if (!value || value->trimmed().isEmpty()) {
    b.statusBarTitle = tr("n/a");
    // Said in the box too, not left blank beside its grey picture.
    b.box = {QStringLiteral("callout-button-grey"), false, tr("Call Out Balance: ") + tr("n/a"), QString(), false, 1};
    return b;
  }
  b.box.picture = QStringLiteral("callout-button");
  b.box.enabled = true;
  b.box.link = tr("Add Credit");
  b.box.linkShown = true;
  QString amount = *value;
  bool ok = false;
  // The text is read with a point as the decimal sign whatever the user's language; "12,5" fails
  // and is shown as it came.
  const double number = value->trimmed().toDouble(&ok);
  if (*value == QLatin1String("n/a") || !ok) {
    // "n/a" and what cannot be read as an amount are shown as they came.
    b.statusBarTitle = *value == QLatin1String("n/a") ? tr("n/a") : *value;
    if (*value == QLatin1String("n/a")) amount = tr("n/a");
  } else {
    // The status bar gets no thousands separators, the box does: "1234.5" becomes "$1234.50" there
    // and "$1,234.50 USD" in the box.
    const QLocale c = QLocale::c();
    b.statusBarTitle = QStringLiteral("$") + c.toString(number, 'f', 2);
    QLocale grouped = QLocale(QLocale::English, QLocale::UnitedStates);
    amount = QStringLiteral("$") + grouped.toString(number, 'f', 2) + QStringLiteral(" USD");
  }
  b.box.text = tr("Call Out Balance: ") + amount;
  return b;
}

HomeBox callInNumbers(const std::optional<QVariantList>& numbers) {
  HomeBox box;
  // No list means the numbers are not known, which differs from an empty list: that one is enabled
  // and offers to add a number.
  if (!numbers) {
    box.picture = QStringLiteral("callin-button-grey");
    return box;
  }
  box.picture = QStringLiteral("callin-button");
  box.enabled = true;
  box.linkShown = true;
  if (numbers->isEmpty()) {
    box.text = tr("Call In Numbers: None");
    box.link = tr("Add Number");
    return box;
  }
  box.text = tr("Call In Numbers:");
  QStringList lines;
  for (const QVariant& entry : *numbers) {
    const QVariantMap map = entry.toMap();
    lines.append(map.value(QStringLiteral("number")).toString() + QStringLiteral(", ") +
                 tr("expires %1").arg(map.value(QStringLiteral("expires")).toString()));
  }
  // The offer to add a number is the last line of the link, so two numbers make three lines.
  lines.append(tr("Add Number"));
  box.link = lines.join(QLatin1Char('\n'));
  box.lines = int(lines.size());
  return box;
}

HomeBox alerts(const QList<QVariantMap>& list) {
  QStringList subjects;
  bool critical = false;
  for (const QVariantMap& alert : list) {
    // Skipped before the priority is looked at, so a critical alert that was read does not turn
    // the box red.
    if (alert.value(QStringLiteral("status")).toString() != QLatin1String("UNREAD")) continue;
    subjects.append(alert.value(QStringLiteral("subject")).toString());
    if (alert.value(QStringLiteral("priority")).toString() == QLatin1String("CRITICAL")) critical = true;
  }
  HomeBox box;
  if (subjects.isEmpty()) {
    box.picture = QStringLiteral("alerts-button-grey");
    box.text = tr("Alerts: 0");
    return box;
  }
  box.picture = critical ? QStringLiteral("alerts-button-red") : QStringLiteral("alerts-button-blue");
  box.enabled = true;
  box.text = tr("Unread Alerts: ") + QString::number(subjects.size());
  box.link = subjects.join(tr(", "));
  box.linkShown = true;
  return box;
}

HomeBox missedCalls(const QList<CallListItem>& missed, const std::optional<QDateTime>& lastSeen, const QDateTime& now) {
  int count = 0;
  QStringList names;
  for (const CallListItem& item : missed) {
    const QDateTime when = item.utcTime();
    // A call at the very moment of the last look counts as seen. A call without a valid time
    // passes both checks and is always counted.
    if (when.isValid() && lastSeen && lastSeen->isValid() && *lastSeen >= when) continue;
    // 604800 seconds are seven days; a call exactly that old still counts, one second more and it
    // is left out.
    if (when.isValid() && when.secsTo(now) > 604800) continue;
    ++count;
    const QString name = calllist::recordName(item.toRecord());
    // Each call is counted but each name listed once: three calls from Ann and one from Bob give 4
    // with "Ann, Bob".
    if (!names.contains(name)) names.append(name);
  }
  HomeBox box;
  box.text = tr("Recent Missed Calls: ") + QString::number(count);
  if (count == 0) {
    box.picture = QStringLiteral("missed-button-grey");
    return box;
  }
  box.picture = QStringLiteral("missed-button");
  box.enabled = true;
  box.link = names.join(tr(", "));
  box.linkShown = true;
  return box;
}

HomeBox planStatus(bool active) {
  HomeBox box;
  box.picture = active ? QStringLiteral("ztl_active") : QStringLiteral("ztl_inactive");
  // Enabled in both states, since the link is shown for an inactive plan too.
  box.enabled = true;
  box.text = tr("Zerotoll Status: ");
  box.link = active ? tr("Active") : tr("Inactive");
  box.linkShown = true;
  return box;
}

QString ownName(const QString& userName, const std::optional<QString>& fullName) {
  // A full name of one character or none is passed over for the user name alone. "Ann" with user
  // name "ann1" gives "Ann (ann1)".
  if (fullName && fullName->size() >= 2) return QStringLiteral("%1 (%2)").arg(*fullName, userName);
  return userName;
}

std::optional<QDateTime> readLastSeen(const QString& text) {
  const QDateTime time = parseServiceTime(text);
  // Nothing instead of an invalid time; missedCalls takes either as never looked, so no call is
  // skipped as seen.
  if (!time.isValid()) return std::nullopt;
  return time;
}

}  // namespace velto::homeboxes
