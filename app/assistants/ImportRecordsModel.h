#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QVariantList>

namespace velto {

// The import assistant's member and invitation tables: one record (a map)
// a row, a column per record key; the "active" column is the check box and
// the only editable one. Text from the service and the address book is
// shown as it stands. Main thread only.
class ImportRecordsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr const char* kActive = "active";

  ImportRecordsModel(QStringList keys, QStringList titles, QObject* parent = nullptr);

  void setRecords(const QVariantList& records);
  const QVariantList& records() const { return mRecords; }
  QVariantList activeRecords() const;
  int activeCount() const { return int(activeRecords().size()); }
  void setAllActive(bool active);
  int columnOf(const QString& key) const { return int(mKeys.indexOf(key)); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  QStringList mKeys;
  QStringList mTitles;
  QVariantList mRecords;
};

}  // namespace velto
