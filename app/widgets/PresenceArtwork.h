#pragma once

#include <QColor>

class QPainter;
class QRectF;

// The presence pictures every window shows a person's state with (the
// contact list, the chat tabs), added to the shared Artwork under their
// resource names: "presence-online-small", "presence-onphone-small",
// "presence-idle-small", "presence-away-small", "presence-offline-small" and
// "contact_offline_available"; and the shapes they are drawn from. Safe to
// call more than once. Main thread.
namespace velto {

void registerPresenceArtwork();

namespace presenceart {
// A shiny dot filling the rectangle.
void dot(QPainter& p, const QRectF& r, const QColor& color);
// A handset lying across the rectangle; `hungUp` turns it down.
void handset(QPainter& p, const QRectF& r, const QColor& color, bool hungUp);
// A speech bubble with its tail at the lower left.
void bubble(QPainter& p, const QRectF& r, const QColor& color);
}  // namespace presenceart

}  // namespace velto
