/*
 * Builds the text of a contact's hover card, then its size and its position, as free functions
 * that share no state. The texts come from the contact entry, with times shown in the caller's
 * zone. Size and position work on plain numbers, so a caller can measure the texts, get the width
 * from them and then place a card of that size.
 */
#include "app/core/rules/HoverCard.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

#include "app/core/services/PeerText.h"

namespace velto::hovercard {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ContactHoverCard", text); }

// An invalid time gives empty text, so its line ends after the label. A valid one uses the 12-hour
// clock: 14:05 shows as 02:05 with the afternoon mark.
QString when(const QDateTime& time, const QTimeZone& zone) {
  if (!time.isValid()) return {};
  return QLocale().toString(time.toTimeZone(zone), QStringLiteral("MM/dd/yy hh:mm AP"));
}

}  // namespace

Lines lines(const ContactEntry& e, const QString& displayName, const QTimeZone& zone) {
  Lines l;
  // Peer text under the display rule, each part in its own isolate, so a
  // name in another direction cannot move the id around it.
  const QString user = PeerText::isolated(e.jabberId.section(QLatin1Char('@'), 0, 0));
  const QString name = PeerText::isolated(displayName);
  // Name and user go in with one arg call, so a "%2" inside a name is not taken for the second
  // placeholder.
  l.name = name.isEmpty() ? QStringLiteral("(%1)").arg(user) : QStringLiteral("%1 (%2)").arg(name, user);
  const QString statusNote = PeerText::oneLine(e.statusNote);
  l.since = tr("Online Since: ");
  l.seen = tr("Last Seen: ");
  QString label;
  QString note;
  if (e.state) {
    l.seen = QStringLiteral(" ");
    switch (*e.state) {
      case ContactPresence::Available:
        label = tr("Available");
        note = statusNote;
        l.since = tr("Online Since: %1").arg(when(e.statusOnlineTime, zone));
        break;
      case ContactPresence::OnThePhone:
        label = tr("On the Phone");
        l.since = tr("Online Since: %1").arg(when(e.statusOnlineTime, zone));
        break;
      case ContactPresence::Idle:
        // A note that already starts with "Idle " becomes the label itself, so "Idle 5 min" gives
        // "Status: Idle 5 min". The comparison is case-sensitive.
        label = statusNote.startsWith(QLatin1String("Idle ")) ? statusNote : tr("Idle");
        l.since = tr("Idle Since: %1").arg(when(e.statusIdleTime, zone));
        break;
      case ContactPresence::Away:
        label = tr("Away");
        note = statusNote;
        l.since = tr("Online Since: %1").arg(when(e.statusOnlineTime, zone));
        break;
      case ContactPresence::DoNotDisturb:
        // The peer's words on why: shown as for away, nowhere else would they show.
        label = tr("Do Not Disturb");
        note = statusNote;
        l.since = tr("Online Since: %1").arg(when(e.statusOnlineTime, zone));
        break;
      default:
        label = tr("Offline");
        l.since = tr("Offline Since: %1").arg(when(e.statusOfflineTime, zone));
        break;
    }
  }
  // Without a state the label is still empty here and the line ends after the colon.
  l.status = tr("Status: %1").arg(label);
  if (l.status.isEmpty()) l.status = tr("Status: ");
  l.note = note.isEmpty() ? QStringLiteral(" ") : note;
  if (l.name.trimmed().isEmpty()) l.name = QStringLiteral(" ");
  return l;
}

// The card is 60 wider than the name field in each branch. The limits meet the formula without a
// jump: 340 gives 344 and 404, 110 gives 114 and 174.
Width width(qreal widest) {
  if (widest > 340) return {344, 404};
  if (widest < 110) return {114, 174};
  return {widest + 4, widest + 64};
}

QPointF placement(const QSizeF& card, const QPointF& p, const QRectF& v) {
  qreal x = p.x() > v.left() + v.width() - card.width() ? p.x() - 2 - card.width() : p.x() + 10;
  qreal y = p.y() + 2;
  if (y + card.height() > v.bottom()) y = p.y() - 2 - card.height();
  // The clamps come last because a flip can overshoot. In a frame from 0 to 100, a card 90 high at
  // pointer y 80 flips to -12 and is moved to 0.
  y = std::max(y, v.top());
  x = std::max(x, v.left());
  return {x, y};
}

}  // namespace velto::hovercard
