#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

class QAbstractItemView;

namespace velto {

// Tells which contacts a list shows in its viewport, so that their profiles
// are asked before the thousands scrolled away. Watches scrolling, resizing
// and the model's changes; tells at most once per kDelayMs, and only when
// the ids changed. Main thread; the view must outlive it (it is its child).
class VisibleContactRows : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDelayMs = 100;

  // `chatIdRole`: the model role that holds a row's chat id (empty for groups).
  VisibleContactRows(QAbstractItemView* view, int chatIdRole);

  // The chat ids of the rows in the viewport now, top to bottom.
  QStringList visibleIds() const;

 signals:
  void changed(const QStringList& chatIds);

 private:
  void schedule();
  void tell();

  QAbstractItemView* mView;
  int mRole;
  QTimer mDelay;
  QStringList mLastTold;
};

}  // namespace velto
