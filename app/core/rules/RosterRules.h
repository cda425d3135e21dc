#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

class ZTLStatusCache;

// The outline roster's rules without widgets: group moves, the hover
// card's size and place, the row's menu-button rectangle.
namespace roster {

// The groups a contact has after being dragged from group `from` onto group
// `to`: `from` is replaced by `to` in its place, every other group and the
// order kept. A contact without groups is in `defaultGroup`. Nothing when it
// is in `to` already or not in `from` (a stale drag); names compare ignoring
// case.
std::optional<QStringList> groupsAfterMove(const QStringList& groups, const QString& from, const QString& to,
                                           const QString& defaultGroup);

// The hover card: 58 points of avatar column and 6 of margin around texts
// whose widest natural width is `widestText`.
struct CardSize {
  qreal textWidth = 0;  // the width of the name field
  QSizeF card;
  bool operator==(const CardSize&) const = default;
};
CardSize cardSize(qreal widestText);

// The card's top-left for a pointer in screen coordinates (y down): right of
// the pointer by 10 (left of it by 2 near the right edge), below it by 2
// (above it near the bottom), never past the top or left of the visible frame.
QPointF cardPlacement(const QSizeF& card, const QPointF& pointer, const QRectF& visibleFrame);

// The menu button of a contact row: 18 points in from the right edge,
// centred vertically, the button's size.
QRectF menuButtonRect(const QRectF& cell, const QSizeF& button);

// The card's third line: the contact's free-plan status when the plan's
// interface is shown and a status is known, else nothing.
QString cardNote(bool planInterfaceShown, std::optional<bool> planActive);

// A chat id's free-plan status from the cache: only users of our own chat
// domain have one, kept by user name; nothing for others or while unknown.
std::optional<bool> planStatus(const QString& chatId, const QString& chatDomain, ZTLStatusCache& cache);

}  // namespace roster
}  // namespace velto
