/*
 * Turns scrolling, resizing and model changes of an item view into one delayed report of the ids
 * in its viewport. Each trigger goes through schedule(), which starts a single-shot timer; on its
 * timeout tell() walks the visible rows and emits changed() only when the list differs from the
 * one last told. The view needs its model before this object is made, since the model is connected
 * in the constructor.
 */
#include "app/mainwindow/VisibleContactRows.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QScrollBar>

namespace velto {

namespace {

// Resizes of the viewport come as events, not signals.
class ResizeWatch : public QObject {
 public:
  ResizeWatch(QObject* parent, std::function<void()> onResize) : QObject(parent), mOnResize(std::move(onResize)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Show counts too: visibleIds() gives nothing for a hidden view, so the rows are read again
    // once it appears.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) mOnResize();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> mOnResize;
};

}  // namespace

VisibleContactRows::VisibleContactRows(QAbstractItemView* view, int chatIdRole)
    : QObject(view), mView(view), mRole(chatIdRole) {
  mDelay.setSingleShot(true);
  mDelay.setInterval(kDelayMs);
  connect(&mDelay, &QTimer::timeout, this, &VisibleContactRows::tell);
  connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &VisibleContactRows::schedule);
  view->viewport()->installEventFilter(new ResizeWatch(this, [this] { schedule(); }));
  if (QAbstractItemModel* model = view->model()) {
    connect(model, &QAbstractItemModel::rowsInserted, this, &VisibleContactRows::schedule);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &VisibleContactRows::schedule);
    connect(model, &QAbstractItemModel::layoutChanged, this, &VisibleContactRows::schedule);
    connect(model, &QAbstractItemModel::modelReset, this, &VisibleContactRows::schedule);
  }
  schedule();
}

void VisibleContactRows::schedule() {
  // A running timer is not restarted, so steady scrolling still reports: triggers at 0, 30 and 60
  // ms give one tell() at about 100 ms.
  if (!mDelay.isActive()) mDelay.start();
}

QStringList VisibleContactRows::visibleIds() const {
  QStringList ids;
  if (!mView->isVisible() || !mView->model()) return ids;
  const QRect area = mView->viewport()->rect();
  QModelIndex index = mView->indexAt(area.topLeft());
  // Row by row down the viewport: a few dozen rows, never the whole list.
  while (index.isValid()) {
    const QRect rect = mView->visualRect(index);
    if (!rect.isValid() || rect.top() > area.bottom()) break;
    const QString id = index.data(mRole).toString();
    if (!id.isEmpty()) ids.append(id);
    // A row with top 0 and height 20 has bottom() 19, so the next probe is at y 20; below the last
    // row the index is invalid and the walk ends.
    const QModelIndex below = mView->indexAt(QPoint(area.left(), rect.bottom() + 1));
    if (below == index) break;
    index = below;
  }
  return ids;
}

void VisibleContactRows::tell() {
  QStringList ids = visibleIds();
  if (ids == mLastTold) return;
  mLastTold = ids;
  emit changed(mLastTold);
}

}  // namespace velto
