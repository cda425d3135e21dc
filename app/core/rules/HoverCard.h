#pragma once

#include <QDateTime>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTimeZone>

#include "app/core/session/ContactEntry.h"

namespace velto {

// The contact hover card's rules without widgets: its lines, its width and
// where it goes beside the pointer. Screen coordinates, y down.
namespace hovercard {

constexpr qreal kHeight = 90;
constexpr int kRestMs = 800;  // the pointer rests this long before the card shows

struct Lines {
  QString name;    // "Name (user)", each part isolated (PeerText)
  QString note;    // the note as one line (available and away only), " " when empty
  QString status;  // "Status: Available"
  QString since;   // "Online Since: 12/18/26 09:15 AM"
  QString seen;    // "Last Seen: " without a state, else " "
  bool operator==(const Lines&) const = default;
};
Lines lines(const ContactEntry& entry, const QString& displayName, const QTimeZone& zone = QTimeZone::systemTimeZone());

struct Width {
  qreal nameField = 0;
  qreal card = 0;
  bool operator==(const Width&) const = default;
};
// From the widest text (the since and seen lines count together): above
// 340 the card is 404 wide, below 110 it is 174, else the text + 64.
Width width(qreal widestText);

// The card's top-left: right of the pointer (left of it near the right
// edge), below it (above it near the bottom), never past the top or the
// left of the visible frame.
QPointF placement(const QSizeF& card, const QPointF& pointer, const QRectF& visibleFrame);

}  // namespace hovercard
}  // namespace velto
