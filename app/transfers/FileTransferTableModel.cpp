/*
 * Shows the transfer records as a flat, read-only table. Cell contents are read from FileTransfers
 * at the moment the view asks; only the row count is kept here, in mRows. The model does not
 * listen for changes itself, so views learn of new, removed or altered records only when refresh
 * is called. Record lookups go through transferAt, which copes with a count that has fallen
 * behind.
 */
#include "app/transfers/FileTransferTableModel.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/transfers/FileTransferTexts.h"

namespace velto {

namespace {
// A page with a folded corner and an up (sending) or down (receiving) badge.
QPixmap transferRowIcon(bool incoming, qreal dpr) {
  // The pixmap is sized in device pixels while the drawing below uses a 32 by 32 logical grid: at
  // a ratio of 2 it holds 64 by 64 pixels and stays sharp.
  QPixmap pm(QSize(32, 32) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath page;
  page.moveTo(6, 2);
  page.lineTo(20, 2);
  page.lineTo(26, 8);
  page.lineTo(26, 30);
  page.lineTo(6, 30);
  page.closeSubpath();
  p.setPen(QPen(QColor(120, 120, 120), 1));
  p.setBrush(QColor(250, 250, 250));
  p.drawPath(page);
  p.drawLine(QPointF(20, 2), QPointF(20, 8));
  p.drawLine(QPointF(20, 8), QPointF(26, 8));
  p.setBrush(incoming ? QColor(40, 140, 60) : QColor(40, 100, 200));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRectF(16, 16, 16, 16));
  QPainterPath arrow;
  if (incoming) {
    // y grows downwards, so a tip at 29 below a base at 23 points down; the other branch has its
    // tip at 19 above a base at 25.
    arrow.moveTo(24, 29);
    arrow.lineTo(19, 23);
    arrow.lineTo(29, 23);
  } else {
    arrow.moveTo(24, 19);
    arrow.lineTo(19, 25);
    arrow.lineTo(29, 25);
  }
  arrow.closeSubpath();
  p.setBrush(Qt::white);
  p.drawPath(arrow);
  return pm;
}

}  // namespace

FileTransferTableModel::FileTransferTableModel(FileTransfers& transfers, QObject* parent)
    : QAbstractTableModel(parent), mTransfers(&transfers), mClock([] { return QDateTime::currentSecsSinceEpoch(); }) {
  // Taking the count now makes existing transfers appear before the first refresh.
  mRows = static_cast<int>(transfers.transfers().size());
}

int FileTransferTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : mRows; }
int FileTransferTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

const FileTransferObject* FileTransferTableModel::transferAt(int row) const {
  // mRows can lag behind the records between refreshes. If five rows have shrunk to three, rows 3
  // and 4 give null instead of reading past the end. Callers must expect null and should not hold
  // on to the pointer.
  if (!mTransfers || row < 0 || row >= mRows || row >= mTransfers->transfers().size()) return nullptr;
  return &mTransfers->transfers().at(row);
}

QVariant FileTransferTableModel::data(const QModelIndex& index, int role) const {
  const FileTransferObject* t = transferAt(index.row());
  if (!t) return {};
  if (role == TransferIdRole) return t->transferId;
  // -1 stands for progress that cannot be measured. A finished row gives its percentage even if
  // the indeterminate flag is still set.
  if (role == PercentRole) return t->progressIndeterminate && t->type != FileTransferObject::Finished
                                      ? QVariant(-1)
                                      : QVariant(static_cast<int>(t->percentComplete));
  if (role == IncomingRole) return t->incoming;
  if (role == Qt::DecorationRole && index.column() == TitleColumn)
    return transferRowIcon(t->incoming, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole) return {};
  switch (index.column()) {
    case TitleColumn:
      return FileTransferTexts::rowTitle(*t);
    case ProgressColumn:
      return t->progressShown ? QStringLiteral("%1%").arg(static_cast<int>(t->percentComplete)) : QString();
    case SizeColumn:
      // This text depends on the clock as well as the record, so it goes stale without a refresh
      // even when no record changes.
      return FileTransferTexts::sizeFieldText(*t, mClock());
    case StateColumn:
      return t->state == FileTransferObject::WaitingForAnswer ? tr("Waiting") : t->finalStateText;
    default:
      return {};
  }
}

QVariant FileTransferTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case TitleColumn: return tr("File");
    case ProgressColumn: return tr("Progress");
    case SizeColumn: return tr("Size");
    case StateColumn: return tr("State");
    default: return {};
  }
}

void FileTransferTableModel::refresh() {
  const int now = mTransfers ? static_cast<int>(mTransfers->transfers().size()) : 0;
  // A different count resets the whole model, which makes views drop their selection. With an
  // equal count the cells are only announced as changed and the selection stays, even if one
  // record has replaced another.
  if (now != mRows) {
    beginResetModel();
    mRows = now;
    endResetModel();
    return;
  }
  // With no rows there is no valid last index to announce.
  if (mRows > 0) emit dataChanged(index(0, 0), index(mRows - 1, ColumnCount - 1));
}

}  // namespace velto
