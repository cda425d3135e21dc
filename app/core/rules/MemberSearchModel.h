#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QVariantList>
#include <QVariantMap>

namespace velto {

// The member directory's answer as rows: the member's account name, name,
// place and numbers. Entries without a chat id give no row. Main thread.
class MemberSearchModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { AccountColumn = 0, NameColumn, LocationColumn, NumbersColumn, kColumnCount };
  enum Roles { RowRole = Qt::UserRole + 1 };

  explicit MemberSearchModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  // A row of one directory entry, or an empty map when it has no "jabber_id":
  // "jabber_id", "account_name", "first_name", "last_name", "city", "state",
  // "country" (of the last preferred address, else the first), and "sip",
  // "home", "mobile" when the entry has such a number.
  static QVariantMap rowForEntry(const QVariantMap& entry);
  // Empty names sort after the others; the others ignoring case.
  static int accountNameCompare(const QString& a, const QString& b);

  void clear();
  void setEntries(const QVariantList& entries);
  const QList<QVariantMap>& rows() const { return mRows; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QList<QVariantMap> mRows;
};

// Sorts the account-name column with accountNameCompare, the others as text
// ignoring case.
class MemberSearchSortProxy : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

}  // namespace velto
