#pragma once

#include <QColor>

// The application's own colours, and the few system colours the widgets name
// ("the platform's grey"). Each call makes a new colour; nothing is cached, so
// any thread may call them.
namespace widgets::palette {

QColor linkColor();          // link text; the link button's normal look
QColor linkActiveColor();    // the link button while pressed
QColor fadedGreenColor();
QColor fadedPurpleColor();
QColor fadedWhiteColor();
QColor fadedYellowColor();
QColor titleBoxFillColor();
QColor titleBoxTextColor();

// The system colours the drawings use: grey is white 0.5, light grey white 2/3.
QColor grayColor();
QColor lightGrayColor();

// A grey of the given whiteness (0 to 1) and alpha.
QColor white(qreal whiteness, qreal alpha = 1.0);

}  // namespace widgets::palette
