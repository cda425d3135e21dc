/*
 * Offers a list of history items to a view as flat rows, each field under its own role. setItems
 * swaps the whole list within a model reset, and data answers from that copy through the bounds
 * check of itemAt.
 */
#include "app/core/calls/CallListModel.h"

namespace velto {

CallListModel::CallListModel(QObject* parent) : QAbstractListModel(parent) {}

void CallListModel::setItems(const QList<CallListItem>& items) {
  // An unchanged list causes no reset, so the view keeps its selection and scroll position. The
  // comparison covers every field, `other` included.
  if (items == mItems) return;
  beginResetModel();
  mItems = items;
  endResetModel();
}

const CallListItem* CallListModel::itemAt(int row) const {
  // The pointer leads into mItems and must not be kept across a setItems call.
  return row >= 0 && row < mItems.size() ? &mItems[row] : nullptr;
}

// A valid parent is a row, and rows of a flat list have no children.
int CallListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(mItems.size()); }

QVariant CallListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.model() != this) return {};
  const CallListItem* item = itemAt(index.row());
  if (!item) return {};
  switch (role) {
    case Qt::DisplayRole:
      if (!item->displayName.isEmpty()) return item->displayName;
      return item->remoteNumber.isEmpty() ? item->remoteVelto : item->remoteNumber;
    case DialogIdRole:
      return item->dialogId;
    case TypeRole:
      return QVariant::fromValue(item->type);
    case UtcTimeRole:
      // Parsed on each request; sorting by this role repeats the parse for every comparison.
      return item->utcTime();
    case StartTimeRole:
      return item->startTime;
    case DurationRole:
      return item->durationString;
    case RemoteNumberRole:
      return item->remoteNumber;
    case RemoteAddressRole:
      return item->remoteCallAddress.isEmpty() ? item->remoteVelto : item->remoteCallAddress;
    case SmsIdRole:
      return item->smsId;
    case RecordRole:
      return item->toRecord();
    default:
      return {};
  }
}

QHash<int, QByteArray> CallListModel::roleNames() const {
  // Starts from the base names so the standard roles stay reachable by name.
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(DialogIdRole, "dialogId");
  names.insert(TypeRole, "type");
  names.insert(UtcTimeRole, "utcTime");
  names.insert(StartTimeRole, "startTime");
  names.insert(DurationRole, "duration");
  names.insert(RemoteNumberRole, "remoteNumber");
  names.insert(RemoteAddressRole, "remoteAddress");
  names.insert(SmsIdRole, "smsId");
  names.insert(RecordRole, "record");
  return names;
}

}  // namespace velto
