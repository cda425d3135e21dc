#pragma once

#include <QList>
#include <QPoint>

#include <functional>

class QWidget;

namespace velto {

// One cascade step: where a window whose top-left corner is at `topLeft`
// goes so that it sits below and to the right of one there.
using CascadeStep = std::function<QPoint(QPoint topLeft)>;

// `start` moved one step at a time until it equals none of `others`. Each
// pass walks `others` in order and steps on every match; passes repeat while
// one moved the origin, at most others.size() + 1 of them: enough to climb
// past a stack of others.size() windows, and a bound when steps wrap round
// onto windows already passed. Then the origin is taken as it is.
QPoint cascadeOrigin(QPoint start, const QList<QPoint>& others, const CascadeStep& step);

// The step of `window`: right and down by a title bar's height, back to the
// top-left corner of the screen's free area when the window would leave it.
QPoint cascadeStep(const QWidget& window, QPoint topLeft);

// Moves `window` (a top-level window) off the places of the other windows
// given, so that windows of one kind do not cover each other exactly. The
// window itself may be among `others`. Main thread.
void cascadeWindow(QWidget& window, const QList<const QWidget*>& others);

}  // namespace velto
