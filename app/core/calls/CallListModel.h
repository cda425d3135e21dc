#pragma once

#include <QAbstractListModel>

#include "app/core/calls/CallListItem.h"

namespace velto {

// One history list for a view: the call list, one of its splits, the calls
// with the current peer, or the SMS history. The session replaces the items
// after each merge; the model shows them in the order given.
// Main thread only.
class CallListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    DialogIdRole = Qt::UserRole + 1,
    TypeRole,           // CallRecordType
    UtcTimeRole,        // QDateTime (UTC), invalid when the text does not parse
    StartTimeRole,      // the text as it came
    DurationRole,       // "duration_string"
    RemoteNumberRole,   // "remote_number"
    RemoteAddressRole,  // "remote_call_address", else "remote_velto"
    SmsIdRole,          // "sms_id"
    RecordRole,         // QVariantMap: the whole record
  };

  explicit CallListModel(QObject* parent = nullptr);

  void setItems(const QList<CallListItem>& items);
  const QList<CallListItem>& items() const { return mItems; }
  const CallListItem* itemAt(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  QList<CallListItem> mItems;
};

}  // namespace velto
