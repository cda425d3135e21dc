#pragma once

#include <QAbstractTableModel>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace velto {

class NetworkImageValueTransformer;

// The step-one table: the user's accounts on other IM networks (the
// service's network records). The password column is masked: no role ever
// gives the password (the records themselves are read by the wizard alone,
// for the registrations). A new user name or password marks the account for
// registration again. Main thread only.
class FindFriendsNetworksModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { NetworkColumn = 0, UserNameColumn = 1, PasswordColumn = 2, ColumnCount = 3 };
  // What the password column shows for a password, whatever its length.
  static QString mask() { return QString(8, QChar(0x2022)); }

  explicit FindFriendsNetworksModel(const NetworkImageValueTransformer& images, QObject* parent = nullptr);

  void setNetworks(const QVariantList& networks);
  // The records with their passwords, for the registrations.
  const QVariantList& networks() const { return mNetworks; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  const NetworkImageValueTransformer& mImages;
  QVariantList mNetworks;
};

// The step-three and step-four tables: found members and friends to invite,
// each row with its check mark ("kSelected"), picture ("kAvatar") and name;
// the second column the network (icon and name). Main thread only.
class FindFriendsRecordsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { NameColumn = 0, NetworkColumn = 1, ColumnCount = 2 };
  enum Role { RecordRole = Qt::UserRole + 1 };
  enum class Kind { FoundFriends, InviteFriends };

  FindFriendsRecordsModel(Kind kind, const NetworkImageValueTransformer& images, QObject* parent = nullptr);

  void append(const QVariantList& records);
  const QVariantList& records() const { return mRecords; }
  QVariantList selectedRecords() const;
  void setAllSelected(bool selected);
  // The name a row shows.
  QString nameOf(const QVariantMap& record) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  Kind mKind;
  const NetworkImageValueTransformer& mImages;
  QVariantList mRecords;
};

}  // namespace velto
