#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the self-view and the heads-up controls may sit over a video view:
// pure geometry in the view's own coordinates (y downwards). Any thread.
namespace selfview {

// The area a floating child keeps to: the view inset by 8 pixels on every side.
constexpr int kInset = 8;
inline QRect boundingArea(const QRect& view) { return view.adjusted(kInset, kInset, -kInset, -kInset); }

// The self-view's size over a view: a quarter of it each way, rounded down.
inline QSize quarterSize(const QSize& view) { return {view.width() / 4, view.height() / 4}; }

// `origin` pulled inside `area` for a child of `size`: first its right and
// bottom edges are pulled back to the area's, then it is pushed to at least
// the area's left and top edges (so a child larger than the area sticks to
// its left and top).
QPoint clampToArea(QPoint origin, const QSize& size, const QRect& area);

// The corner a child of `size` sits in, given which edges it is bound to.
QPoint cornerOrigin(const QRect& area, const QSize& size, bool right, bool bottom);

// The nearest corner of a child at `frame`: right when its centre lies right
// of the area's centre, bottom when below it.
struct Corner {
  bool right = false;
  bool bottom = true;  // a new self-view starts at the lower left
};
Corner nearestCorner(const QRect& frame, const QRect& area);

}  // namespace selfview
