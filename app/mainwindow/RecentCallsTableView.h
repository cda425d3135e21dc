#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

namespace velto {

class CallListModel;

// The calls with the peer of the current call, for the call panel: three
// columns (the type's picture, the local time, the subject) read from the
// session's list each time they are asked, so its change shows at once.
// Main thread.
class RecentCallsDataSource : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { TypeColumn = 0, DateColumn = 1, SubjectColumn = 2, ColumnCount = 3 };

  explicit RecentCallsDataSource(CallListModel& calls, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  // Display: the date ("" when unreadable) and the subject ("" without);
  // DecorationRole of the type column: the type picture's name.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  QPointer<CallListModel> mCalls;
};

// The date and subject text: small, dark grey (the background colour when
// selected), inset 2 left and right, 6 top and bottom; peer text as text.
class RecentCallsTextCell : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The table itself: display only. Presses, drags and the wheel do nothing,
// on the table and its scroll area alike.
class RecentCallsTableView : public QTableView {
  Q_OBJECT

 public:
  explicit RecentCallsTableView(CallListModel& calls, QWidget* parent = nullptr);
  RecentCallsDataSource* dataSource() const { return mData; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  RecentCallsDataSource* mData = nullptr;
};

}  // namespace velto
