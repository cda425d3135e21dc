/*
 * Sets panes side by side with a thin divider that can also be moved by a separate grip widget. A
 * press on the grip stores the distance from the mouse to the grip's right edge, a move adds it
 * back and goes through setLeftWidth(), and a release ends the drag. Positions are taken in the
 * split view's coordinates, so the grip may move along with the pane without upsetting the sum.
 */
#include "app/chat/HistoryWindowVerticalSplitView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace velto {

HistoryWindowVerticalSplitView::HistoryWindowVerticalSplitView(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
  setObjectName(QStringLiteral("historyVerticalSplit"));
  setChildrenCollapsible(false);
  setHandleWidth(1);
}

QSplitterHandle* HistoryWindowVerticalSplitView::createHandle() {
  return new HistoryWindowVerticalDivider(orientation(), this);
}

int HistoryWindowVerticalSplitView::leftWidth() const {
  const QList<int> widths = sizes();
  return widths.isEmpty() ? 0 : widths.first();
}

void HistoryWindowVerticalSplitView::setLeftWidth(int width) {
  if (count() < 2) return;
  const int left = std::clamp(width, kMinimumLeft, kMaximumLeft);
  // Handle 1 lies between the first two panes; a QSplitter keeps handle 0 hidden.
  moveSplitter(left, 1);
}

void HistoryWindowVerticalSplitView::beginGripDrag(int mouseX, int gripRight) {
  mInResizeMode = true;
  // Keeps the edge from jumping to the mouse: an edge at 200 pressed at 193 gives 7, so a move to
  // 213 asks for 220, and one to 320 asks for 327, which is held to 300.
  mMouseLocationOffset = gripRight - mouseX;
}

void HistoryWindowVerticalSplitView::dragGrip(int mouseX) {
  if (mInResizeMode) setLeftWidth(mouseX + mMouseLocationOffset);
}

void HistoryWindowVerticalDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(165, 165, 165));
}

SplitViewResizeImage::SplitViewResizeImage(HistoryWindowVerticalSplitView* split, QWidget* parent)
    : QWidget(parent), mSplit(split) {
  setObjectName(QStringLiteral("historySplitGrip"));
  setAccessibleName(tr("Resize the contacts list"));
  setCursor(Qt::SplitHCursor);
  setFixedSize(sizeHint());
}

void SplitViewResizeImage::paintEvent(QPaintEvent*) {
  // Three raised ridges, as a grip is drawn.
  QPainter painter(this);
  // At the fixed height of 15 the ridges run from 3 to 11, dark at x 4, 7 and 10 with a light line
  // just right of each.
  const int top = 3, bottom = height() - 4;
  for (int i = 0; i < 3; ++i) {
    const int x = 4 + i * 3;
    painter.setPen(QColor(130, 134, 142));
    painter.drawLine(x, top, x, bottom);
    painter.setPen(QColor(252, 252, 252));
    painter.drawLine(x + 1, top, x + 1, bottom);
  }
}

void SplitViewResizeImage::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !mSplit) return QWidget::mousePressEvent(event);
  const int mouseX = mSplit->mapFromGlobal(event->globalPosition().toPoint()).x();
  // mapTo() needs the split view to be an ancestor of this grip.
  const int gripRight = mapTo(mSplit, QPoint(width(), 0)).x();
  mSplit->beginGripDrag(mouseX, gripRight);
  event->accept();
}

void SplitViewResizeImage::mouseMoveEvent(QMouseEvent* event) {
  if (!mSplit || !mSplit->inResizeMode()) return QWidget::mouseMoveEvent(event);
  mSplit->dragGrip(mSplit->mapFromGlobal(event->globalPosition().toPoint()).x());
  event->accept();
}

void SplitViewResizeImage::mouseReleaseEvent(QMouseEvent* event) {
  if (mSplit) mSplit->endGripDrag();
  event->accept();
}

}  // namespace velto
