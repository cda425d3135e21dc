#pragma once

#include <QFont>

// The design's system fonts on this desktop: the application font, and a
// small one at the design's ratio of the small to the regular size (11 to 13).
// Main thread only (they read the application's font).
namespace widgets::fonts {

qreal systemFontSize();
qreal smallSystemFontSize();
QFont systemFont(qreal pointSize, bool bold = false);
QFont smallSystemFont();

}  // namespace widgets::fonts
