#pragma once

#include <QByteArray>
#include <QRect>

class QWidget;

namespace velto::calls {

// A saved frame is used only while it still lies on a visible screen: a
// frame saved on a screen that has gone would put the window out of sight.
// True when the frame was restored.
bool restoreOnVisibleScreen(QWidget* window, const QByteArray& savedGeometry);
// `frame` moved (and shrunk) to lie wholly inside the screen that holds most
// of it, or the primary screen when none does.
QRect clampToVisibleScreen(const QRect& frame);

}  // namespace velto::calls
