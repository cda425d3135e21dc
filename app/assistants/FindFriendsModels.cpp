/*
 * Supplies two tables for the views of the friend search: networks with an editable user name and
 * password, and records that can be ticked. Both keep their rows as variant maps, so a change
 * takes the map out, alters it, writes it back and then emits dataChanged. Ticks live in the
 * records under kSelectedKey, which is where selectedRecords() finds them. Both take their icons
 * from the same helper.
 */
#include "app/assistants/FindFriendsModels.h"

#include <QImage>

#include "app/assistants/FindFriendsWidgets.h"

namespace velto {

namespace {

const QString kNetworkKey = QStringLiteral("kNetwork");
const QString kUserNameKey = QStringLiteral("kNetworkUsername");
const QString kPasswordKey = QStringLiteral("kPassword");
const QString kSelectedKey = QStringLiteral("kSelected");

// A picture in the record wins; otherwise the network's name is looked up. A missing entry
// converts to a null image, which leads to the lookup.
QImage findFriendsNetworkIcon(const QVariantMap& record, const NetworkImageValueTransformer& images) {
  const QImage own = record.value(QStringLiteral("kNetworkImage")).value<QImage>();
  return own.isNull() ? images.transformedValue(record.value(kNetworkKey).toString()) : own;
}

}  // namespace

FindFriendsNetworksModel::FindFriendsNetworksModel(const NetworkImageValueTransformer& images, QObject* parent)
    : QAbstractTableModel(parent), mImages(images) {}

void FindFriendsNetworksModel::setNetworks(const QVariantList& networks) {
  // A full reset, because the new list may share no rows with the old one; views drop their
  // selection and open editors.
  beginResetModel();
  mNetworks = networks;
  endResetModel();
}

int FindFriendsNetworksModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells in a table have no children.
  return parent.isValid() ? 0 : int(mNetworks.size());
}

int FindFriendsNetworksModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant FindFriendsNetworksModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= mNetworks.size()) return {};
  const QVariantMap record = mNetworks[index.row()].toMap();
  switch (index.column()) {
    case NetworkColumn:
      if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return record.value(kNetworkKey).toString();
      if (role == Qt::DecorationRole) {
        const QImage icon = findFriendsNetworkIcon(record, mImages);
        // An empty variant tells the view there is no decoration, whereas a null image would still
        // be a value.
        return icon.isNull() ? QVariant() : QVariant(icon);
      }
      if (role == Qt::ToolTipRole) return record.value(QStringLiteral("description")).toString();
      return {};
    case UserNameColumn:
      if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::AccessibleTextRole)
        return record.value(kUserNameKey).toString();
      return {};
    // The password itself is not returned for any role, EditRole included, so an editor opens
    // empty. setData() therefore takes an empty text as "unchanged".
    case PasswordColumn: {
      const bool has = !record.value(kPasswordKey).toString().isEmpty();
      if (role == Qt::DisplayRole) return has ? mask() : QString();
      // Screen readers get words here in place of the mask characters.
      if (role == Qt::AccessibleTextRole) return has ? tr("Password entered") : tr("No password");
      return {};
    }
    default:
      return {};
  }
}

bool FindFriendsNetworksModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.row() >= mNetworks.size() || role != Qt::EditRole) return false;
  QVariantMap record = mNetworks[index.row()].toMap();
  const QString text = value.toString();
  if (index.column() == PasswordColumn) {
    if (text.isEmpty()) return false;  // an editor left empty keeps the one entered
    // Stored untrimmed, unlike the user name, because blanks can belong to a password.
    record.insert(kPasswordKey, text);
  } else if (index.column() == UserNameColumn) {
    const QString name = text.trimmed();
    // An unchanged name is no edit: with "joe" stored, entering " joe " returns false and leaves
    // kRegistered as it was.
    if (name == record.value(kUserNameKey).toString()) return false;
    record.insert(kUserNameKey, name);
  } else {
    return false;
  }
  // Registered again in step two.
  record.insert(QStringLiteral("kRegistered"), false);
  // record is a copy, so the edit is lost unless it is written back before the signal.
  mNetworks[index.row()] = record;
  // Announces the whole row, so views also refresh the cells beside the edited one.
  emit dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));
  return true;
}

Qt::ItemFlags FindFriendsNetworksModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  // The network's name is fixed; the other columns accept edits and match those handled in
  // setData().
  if (index.isValid() && index.column() != NetworkColumn) f |= Qt::ItemIsEditable;
  return f;
}

QVariant FindFriendsNetworksModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  switch (section) {
    case NetworkColumn: return tr("Network");
    case UserNameColumn: return tr("User Name");
    case PasswordColumn: return tr("Password");
    default: return {};
  }
}

FindFriendsRecordsModel::FindFriendsRecordsModel(Kind kind, const NetworkImageValueTransformer& images, QObject* parent)
    : QAbstractTableModel(parent), mKind(kind), mImages(images) {}

void FindFriendsRecordsModel::append(const QVariantList& records) {
  // Nothing to insert would give a last row below the first, which beginInsertRows() does not
  // allow.
  if (records.isEmpty()) return;
  // The last row is inclusive: with 3 records held and 2 added, rows 3 to 4 are announced.
  beginInsertRows({}, int(mRecords.size()), int(mRecords.size() + records.size() - 1));
  mRecords += records;
  endInsertRows();
}

// Returns the complete records in table order; one without a tick entry counts as not selected.
QVariantList FindFriendsRecordsModel::selectedRecords() const {
  QVariantList out;
  for (const QVariant& r : mRecords)
    if (r.toMap().value(kSelectedKey).toBool()) out.append(r);
  return out;
}

void FindFriendsRecordsModel::setAllSelected(bool selected) {
  // Each element holds its map by value, so it is taken out, changed and put back.
  for (QVariant& r : mRecords) {
    QVariantMap map = r.toMap();
    map.insert(kSelectedKey, selected);
    r = map;
  }
  // An empty table has no last row to name in the signal.
  if (!mRecords.isEmpty()) emit dataChanged(index(0, 0), index(int(mRecords.size()) - 1, ColumnCount - 1));
}

// Tries the keys in order and takes the first text that is not blank, with the chat id as the last
// resort. Which keys come first depends on the kind of record.
QString FindFriendsRecordsModel::nameOf(const QVariantMap& r) const {
  QStringList keys;
  if (mKind == Kind::FoundFriends)
    keys = {QStringLiteral("kFullName"), QStringLiteral("kFullname"), QStringLiteral("jabberId")};
  else
    keys = {QStringLiteral("kNetworkNickname"), kUserNameKey, QStringLiteral("jabberId")};
  for (const QString& key : keys) {
    const QString text = r.value(key).toString().trimmed();
    if (!text.isEmpty()) return text;
  }
  return {};
}

int FindFriendsRecordsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(mRecords.size()); }

int FindFriendsRecordsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant FindFriendsRecordsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= mRecords.size()) return {};
  const QVariantMap r = mRecords[index.row()].toMap();
  // Answered before the column is looked at, so a cell in either column gives the whole record.
  if (role == RecordRole) return r;
  if (index.column() == NameColumn) {
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole: {
        const QString name = nameOf(r);
        const QString detail = mKind == Kind::FoundFriends ? r.value(QStringLiteral("kNetworkId")).toString()
                                                           : r.value(kUserNameKey).toString();
        // Shows "Ann (ann7)" when the detail adds something, and just "ann7" when name and detail
        // are the same.
        return detail.isEmpty() || detail == name ? name : tr("%1 (%2)").arg(name, detail);
      }
      case Qt::CheckStateRole:
        return r.value(kSelectedKey).toBool() ? Qt::Checked : Qt::Unchecked;
      case Qt::DecorationRole: {
        const QImage avatar = r.value(QStringLiteral("kAvatar")).value<QImage>();
        // Fits the avatar into 32 x 32 and keeps its proportions: 64 x 32 becomes 32 x 16.
        return avatar.isNull() ? QVariant() : QVariant(avatar.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
      }
      default:
        return {};
    }
  }
  if (index.column() == NetworkColumn) {
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
      // Upper case makes the test below independent of spelling, so "ab" also reads as the address
      // book.
      const QString network = r.value(kNetworkKey).toString().toUpper();
      return network == QLatin1String("AB") ? tr("Address Book") : network;
    }
    if (role == Qt::DecorationRole) {
      const QImage icon = findFriendsNetworkIcon(r, mImages);
      return icon.isNull() ? QVariant() : QVariant(icon);
    }
  }
  return {};
}

bool FindFriendsRecordsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // The tick is the only thing that can be changed here, and it sits in the name column.
  if (!index.isValid() || index.row() >= mRecords.size() || index.column() != NameColumn || role != Qt::CheckStateRole)
    return false;
  QVariantMap r = mRecords[index.row()].toMap();
  // Qt::Checked is 2, so a caller must pass that value: a plain true converts to 1 and clears the
  // tick.
  r.insert(kSelectedKey, value.toInt() == Qt::Checked);
  mRecords[index.row()] = r;
  // Only the tick has changed, so naming its role spares views from fetching names and avatars
  // again.
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags FindFriendsRecordsModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  // Without this flag views would show the tick but not let the user change it.
  if (index.isValid() && index.column() == NameColumn) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant FindFriendsRecordsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  if (section == NameColumn) return mKind == Kind::FoundFriends ? tr("Member") : tr("Friend");
  if (section == NetworkColumn) return tr("Network");
  return {};
}

}  // namespace velto
