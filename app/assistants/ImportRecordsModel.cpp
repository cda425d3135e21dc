#include "app/assistants/ImportRecordsModel.h"

#include <QVariantMap>

namespace velto {

ImportRecordsModel::ImportRecordsModel(QStringList keys, QStringList titles, QObject* parent)
    : QAbstractTableModel(parent), mKeys(std::move(keys)), mTitles(std::move(titles)) {}

void ImportRecordsModel::setRecords(const QVariantList& records) {
  beginResetModel();
  mRecords = records;
  endResetModel();
}

QVariantList ImportRecordsModel::activeRecords() const {
  QVariantList out;
  for (const QVariant& r : mRecords)
    if (r.toMap().value(QLatin1String(kActive)).toBool()) out << r;
  return out;
}

void ImportRecordsModel::setAllActive(bool active) {
  for (QVariant& r : mRecords) {
    QVariantMap map = r.toMap();
    map.insert(QLatin1String(kActive), active);
    r = map;
  }
  if (!mRecords.isEmpty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

int ImportRecordsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(mRecords.size()); }

int ImportRecordsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(mKeys.size()); }

QVariant ImportRecordsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= mRecords.size()) return {};
  const QVariantMap record = mRecords[index.row()].toMap();
  const QString& key = mKeys[index.column()];
  if (key == QLatin1String(kActive)) {
    // A missing mark reads as unticked.
    const bool active = record.value(key).toBool();
    if (role == Qt::CheckStateRole) return active ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::AccessibleTextRole) return active ? tr("selected") : tr("not selected");
    if (role == Qt::UserRole) return active ? 0 : 1;  // sorting: ticked first
    return {};
  }
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::UserRole)
    return record.value(key).toString();
  return {};
}

bool ImportRecordsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || mKeys[index.column()] != QLatin1String(kActive)) return false;
  QVariantMap record = mRecords[index.row()].toMap();
  record.insert(QLatin1String(kActive), value.toInt() == Qt::Checked);
  mRecords[index.row()] = record;
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags ImportRecordsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (mKeys[index.column()] == QLatin1String(kActive)) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant ImportRecordsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= mTitles.size()) return {};
  return mTitles[section];
}

}  // namespace velto
