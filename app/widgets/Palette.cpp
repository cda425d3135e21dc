/*
 * Builds each colour from constants on every call, with the two system greys going through white()
 * and its clamping.
 */
#include "app/widgets/Palette.h"

namespace widgets::palette {

QColor linkColor() { return QColor::fromRgbF(0.0f, 0.0f, 0.8f, 1.0f); }
QColor linkActiveColor() { return QColor::fromRgbF(0.0f, 0.8f, 0.0f, 1.0f); }
QColor fadedGreenColor() { return QColor::fromRgbF(0.59f, 0.8f, 0.36f, 0.5f); }
QColor fadedPurpleColor() { return QColor(230, 232, 244); }
QColor fadedWhiteColor() { return QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.5f); }
QColor fadedYellowColor() { return QColor::fromRgbF(1.0f, 1.0f, 0.4f, 0.5f); }
QColor titleBoxFillColor() { return QColor::fromRgbF(0.4f, 0.4f, 0.4f, 1.0f); }
QColor titleBoxTextColor() { return QColor(Qt::white); }

QColor grayColor() { return white(0.5); }
QColor lightGrayColor() { return white(2.0 / 3.0); }

// Values out of range are clamped, not rejected: a whiteness of 1.5 gives plain white and an alpha
// of -0.2 a fully transparent colour.
QColor white(qreal whiteness, qreal alpha) {
  const float w = static_cast<float>(qBound(0.0, whiteness, 1.0));
  return QColor::fromRgbF(w, w, w, static_cast<float>(qBound(0.0, alpha, 1.0)));
}

}  // namespace widgets::palette
