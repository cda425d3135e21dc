#pragma once

#include <QAbstractTableModel>
#include <QPointer>

#include <functional>

#include "app/core/transfers/FileTransfers.h"

namespace velto {

// The transfers window's rows over FileTransfers' records: title, progress,
// amount and time, final state. Peer-given names are data, shown as plain
// text by the view. `refresh()` re-reads the records (the window calls it
// every second and on each change). Main thread.
class FileTransferTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { TitleColumn = 0, ProgressColumn, SizeColumn, StateColumn, ColumnCount };
  enum Role { TransferIdRole = Qt::UserRole + 1, PercentRole, IncomingRole };
  using Clock = std::function<qint64()>;  // seconds since 1970

  explicit FileTransferTableModel(FileTransfers& transfers, QObject* parent = nullptr);
  void setClock(Clock clock) { mClock = std::move(clock); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  const FileTransferObject* transferAt(int row) const;
  void refresh();

 private:
  QPointer<FileTransfers> mTransfers;
  Clock mClock;
  int mRows = 0;
};

}  // namespace velto
