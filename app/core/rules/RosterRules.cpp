/*
 * Stateless helpers for the roster: the group list after a drag, the geometry of the hover card
 * and menu button, and the card's status line. The result of planStatus() fits cardNote()
 * directly, where an unknown status gives an empty text.
 */
#include "app/core/rules/RosterRules.h"

#include <QCoreApplication>

#include <algorithm>

#include "app/core/services/ContactNames.h"
#include "app/core/services/ZTLStatusCache.h"

namespace velto::roster {

std::optional<QStringList> groupsAfterMove(const QStringList& groups, const QString& from, const QString& to,
                                           const QString& defaultGroup) {
  QStringList current;
  for (const QString& g : groups) {
    if (!g.trimmed().isEmpty()) current << g;
  }
  if (current.isEmpty()) current << defaultGroup;
  const auto find = [&current](const QString& name) {
    for (int i = 0; i < current.size(); ++i) {
      if (current.at(i).compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
  };
  // `to` is tested first, so dropping a contact on its own group changes nothing.
  if (to.trimmed().isEmpty() || find(to) >= 0) return std::nullopt;
  const int at = find(from);
  if (at < 0) return std::nullopt;
  // Replacing in place keeps the order: "Work", "Friends" dragged from "Work" to "Home" becomes
  // "Home", "Friends".
  current[at] = to;
  return current;
}

CardSize cardSize(qreal widestText) {
  // The field is the text plus 4, held between 114 and 344. A text of 200 gives a field of 204 and
  // a card 268 wide; one of 400 gives 344 and 408.
  qreal width = widestText + 4.0;
  if (widestText > 340.0) width = 344.0;
  else if (widestText < 110.0) width = 114.0;
  return {width, QSizeF(width + 64.0, 90.0)};
}

QPointF cardPlacement(const QSizeF& card, const QPointF& pointer, const QRectF& visibleFrame) {
  const qreal w = card.width();
  const qreal h = card.height();
  qreal x = pointer.x() > visibleFrame.right() - w ? pointer.x() - 2.0 - w : pointer.x() + 10.0;
  qreal y = pointer.y() + h > visibleFrame.bottom() ? pointer.y() - 2.0 - h : pointer.y() + 2.0;
  // Done last, so the top and left edges win even when moving the card to the pointer's other side
  // took it past them.
  y = std::max(y, visibleFrame.top());
  x = std::max(x, visibleFrame.left());
  return {x, y};
}

QRectF menuButtonRect(const QRectF& cell, const QSizeF& button) {
  return {cell.right() - 18.0, cell.top() + (cell.height() - button.height()) / 2.0, button.width(), button.height()};
}

QString cardNote(bool planInterfaceShown, std::optional<bool> planActive) {
  if (!planInterfaceShown || !planActive) return {};
  return QCoreApplication::translate("RosterHoverCard", "ZTL Status: %1")
      .arg(*planActive ? QCoreApplication::translate("RosterHoverCard", "Active")
                       : QCoreApplication::translate("RosterHoverCard", "Inactive"));
}

std::optional<bool> planStatus(const QString& chatId, const QString& chatDomain, ZTLStatusCache& cache) {
  const std::optional<ParsedUserId> parsed = ContactNames::parseUserId(chatId);
  if (!parsed || parsed->user.isEmpty() || parsed->domain.compare(chatDomain, Qt::CaseInsensitive) != 0)
    return std::nullopt;
  return cache.ztlStatusForVeltoName(parsed->user);
}

}  // namespace velto::roster
