#pragma once

#include <QSortFilterProxyModel>

#include <functional>

#include "app/core/session/ContactsDisplayMode.h"

namespace velto {

class ContactListModel;
struct ContactEntry;

// The display list: the contact list model filtered by ContactsDisplayMode
// and ordered for the contact table. Groups always show (an empty one too);
// VisibleCountRole on a group counts its contacts that pass the filter,
// whether the group is open or not.
// The order is total, so sorting is stable whatever the input order:
//   groups: name ignoring case (no name counts as the default group), then
//           the exact name;
//   contacts by status: statusSort (absent counts as offline, 6), among the
//           offline those that take offline messages first, then the name
//           ignoring case (the chat id when there is no name), then the
//           chat id ignoring case, then exactly;
//   contacts by name: the name, then statusSort, then the chat id.
// Main thread only.
class ContactDisplayProxy : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  // Whether a chat id's display profile is a system entry (always shown,
  // never takes offline messages).
  using SystemEntryRule = std::function<bool(const QString& chatId)>;

  explicit ContactDisplayProxy(QObject* parent = nullptr);

  void setContactModel(ContactListModel* model);
  ContactListModel* contactModel() const { return mContacts; }

  void setDisplayMode(int bits);
  int displayMode() const { return mMode.value(); }
  const ContactsDisplayMode& contactsDisplayMode() const { return mMode; }
  void setSortByStatus(bool byStatus);
  bool sortByStatus() const { return mSortByStatus; }
  void setSystemEntryRule(SystemEntryRule rule);

  bool shouldDisplayContact(const ContactEntry& entry) const;
  bool canTakeOfflineMessages(const ContactEntry& entry) const;
  // The order above: true when a comes before b.
  bool contactBefore(const ContactEntry& a, const ContactEntry& b) const;
  static bool groupBefore(const QString& a, const QString& b);

  // The chat ids of the listed contacts (open groups only), in display order.
  QStringList displayedChatIds() const;

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  ContactListModel* mContacts = nullptr;
  ContactsDisplayMode mMode;
  bool mSortByStatus = true;
  SystemEntryRule mIsSystemEntry;
};

}  // namespace velto
