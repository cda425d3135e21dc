/*
 * Puts the session's call list on screen as a table that the user can look at but not move. The
 * data source keeps no copy of the rows: it passes the list's change signals on in a coarser form,
 * and the view then asks data() again. The delegate draws what data() returns, a picture name or a
 * text, and the table itself stops mouse input before the view can act on it.
 */
#include "app/mainwindow/RecentCallsTableView.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "app/core/calls/CallListModel.h"
#include "app/core/calls/CallListText.h"
#include "app/widgets/Artwork.h"

namespace velto {

RecentCallsDataSource::RecentCallsDataSource(CallListModel& calls, QObject* parent)
    : QAbstractTableModel(parent), mCalls(&calls) {
  // The session replaces the list's items: every change is a new list here.
  const auto renew = [this] {
    // The list has already changed when this runs. Row-wise begin and end calls would have to
    // enclose the change, so a reset is announced instead.
    beginResetModel();
    endResetModel();
  };
  connect(&calls, &QAbstractItemModel::modelReset, this, renew);
  connect(&calls, &QAbstractItemModel::layoutChanged, this, renew);
  // These two signals have the same signature, so one loop can connect both; the row range they
  // carry is dropped.
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    connect(&calls, signal, this, [this] {
      beginResetModel();
      endResetModel();
    });
  }
  // The changed range is not looked at and the whole table is announced: with 5 calls, cells (0,
  // 0) to (4, 2).
  connect(&calls, &QAbstractItemModel::dataChanged, this,
          [this] { emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1)); });
}

// The pointer clears itself when the list is destroyed, and the table is then empty. A valid
// parent has no rows because the table is flat.
int RecentCallsDataSource::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || !mCalls ? 0 : mCalls->rowCount();
}

int RecentCallsDataSource::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant RecentCallsDataSource::data(const QModelIndex& index, int role) const {
  // Checked against the list's present length, so an index from before it shrank gives an empty
  // value.
  if (!mCalls || !index.isValid() || index.row() >= mCalls->rowCount()) return {};
  const QVariantMap record = mCalls->index(index.row(), 0).data(CallListModel::RecordRole).toMap();
  switch (index.column()) {
    case TypeColumn:
      if (role == Qt::DecorationRole) return calllist::typePicture(CallListItem::typeOf(record));
      if (role == Qt::DisplayRole) return QString();
      return {};
    case DateColumn:
      if (role == Qt::DisplayRole) return calllist::timeText(record.value(QStringLiteral("start_time")).toString());
      return {};
    case SubjectColumn:
      if (role == Qt::DisplayRole) return record.value(QStringLiteral("subject")).toString();
      return {};
    default:
      return {};
  }
}

// Draws the whole cell without the base class. The background is filled only for a selected cell;
// otherwise what lies beneath stays visible.
void RecentCallsTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt(option);
  initStyleOption(&opt, index);
  painter->save();
  const bool selected = opt.state.testFlag(QStyle::State_Selected);
  if (selected) painter->fillRect(opt.rect, opt.palette.highlight());
  if (index.column() == RecentCallsDataSource::TypeColumn) {
    // The decoration is a name and not an image, so the artwork supplies size and drawing. It is
    // centred at its own size: 16 wide in a 24 wide column starts 4 in.
    const QString picture = index.data(Qt::DecorationRole).toString();
    const QSizeF size = Artwork::shared().size(picture);
    const QPointF at(opt.rect.x() + (opt.rect.width() - size.width()) / 2,
                     opt.rect.y() + (opt.rect.height() - size.height()) / 2);
    Artwork::shared().draw(*painter, picture, QRectF(at, size));
  } else {
    QFont font = opt.font;
    font.setPointSizeF(font.pointSizeF() * 0.85);
    painter->setFont(font);
    painter->setPen(selected ? opt.palette.color(QPalette::Base) : QColor(Qt::darkGray));
    const QRect text = opt.rect.adjusted(2, 6, -2, -6);
    // Cut to the inset width: a 120 wide column leaves 116 for the text.
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, text.width()));
  }
  painter->restore();
}

RecentCallsTableView::RecentCallsTableView(CallListModel& calls, QWidget* parent) : QTableView(parent) {
  setObjectName(QStringLiteral("recentCallsTableView"));
  setAccessibleName(tr("Recent Calls"));
  mData = new RecentCallsDataSource(calls, this);
  // Must come before the column widths, since the header has no sections to size without a model.
  setModel(mData);
  setItemDelegate(new RecentCallsTextCell(this));
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::NoFocus);
  setDragEnabled(false);
  setShowGrid(false);
  horizontalHeader()->hide();
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(22);
  setColumnWidth(RecentCallsDataSource::TypeColumn, 24);
  setColumnWidth(RecentCallsDataSource::DateColumn, 120);
  horizontalHeader()->setStretchLastSection(true);
  // Only the program moves it: no scroll bars to drag.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Accepting the event without calling the base class keeps the view from acting on it, and also
// keeps it from travelling on to the parent, as an ignored event would.
void RecentCallsTableView::mousePressEvent(QMouseEvent* event) { event->accept(); }
void RecentCallsTableView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void RecentCallsTableView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void RecentCallsTableView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void RecentCallsTableView::wheelEvent(QWheelEvent* event) { event->accept(); }

}  // namespace velto
