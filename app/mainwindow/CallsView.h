#pragma once

#include <QWidget>

class QButtonGroup;
class QLabel;
class QListView;
class QStackedLayout;

namespace velto {

class CallListModel;
class MainWindowController;

// The Calls view: the filter (all, dialed, received, missed, SMS) over the
// session's lists, the list of the chosen one, or a line saying it is
// empty. Main thread.
class CallsView : public QWidget {
  Q_OBJECT

 public:
  enum Filter { All = 0, Dialed = 1, Received = 2, Missed = 3, Sms = 4 };

  CallsView(MainWindowController& window, QWidget* parent = nullptr);

  // The session's call-list selection becomes `filter` (0 to 4; others:
  // nothing); the list is shown unselected.
  void filterCalls(int filter);
  int filter() const;
  CallListModel& modelFor(int filter) const;
  QListView* list() const { return mList; }
  QLabel* emptyLabel() const { return mEmpty; }
  QButtonGroup* filterButtons() const { return mFilters; }
  // Opening the view marks every call as seen.
  void markSeen();

 signals:
  void selectionChangedSignal();

 private:
  void selectionChanged();
  void updateEmptyState();

  MainWindowController& mWindow;
  QButtonGroup* mFilters = nullptr;
  QStackedLayout* mStack = nullptr;
  QListView* mList = nullptr;
  QLabel* mEmpty = nullptr;
};

}  // namespace velto
