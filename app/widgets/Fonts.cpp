/*
 * Derives fonts from the application's font, falling back to 10 points when its size is not set in
 * points.
 */
#include "app/widgets/Fonts.h"

#include <QGuiApplication>

#include <cmath>

namespace widgets::fonts {

qreal systemFontSize() {
  const qreal size = QGuiApplication::font().pointSizeF();
  return size > 0 ? size : 10.0;
}

// Rounded to half points, at least 7: 10 gives 8.46, hence 8.5.
qreal smallSystemFontSize() { return std::max<qreal>(7.0, std::round(systemFontSize() * 11.0 / 13.0 * 2) / 2); }

QFont systemFont(qreal pointSize, bool bold) {
  QFont font = QGuiApplication::font();
  if (pointSize > 0) font.setPointSizeF(pointSize);
  font.setBold(bold);
  return font;
}

QFont smallSystemFont() { return systemFont(smallSystemFontSize()); }

}  // namespace widgets::fonts
