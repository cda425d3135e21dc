#include "app/core/session/ContactShownNames.h"

#include "app/core/session/ContactListModel.h"

namespace velto {

ContactShownNames::ContactShownNames(const ContactListModel& contacts, NameOf nameOf, QObject* parent)
    : QObject(parent), mContacts(contacts), mNameOf(std::move(nameOf)) {
  connect(&contacts, &QAbstractItemModel::rowsInserted, this, &ContactShownNames::markRows);
  connect(&contacts, &QAbstractItemModel::rowsAboutToBeRemoved, this, &ContactShownNames::markRows);
  connect(&contacts, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            // A group's own data names nobody.
            if (!topLeft.isValid() || !topLeft.parent().isValid() || mWhole) return;
            markRows(topLeft.parent(), topLeft.row(), bottomRight.row());
          });
  connect(&contacts, &QAbstractItemModel::modelReset, this, [this] {
    mWhole = true;
    mDirty.clear();
  });
}

void ContactShownNames::markRows(const QModelIndex& parent, int first, int last) {
  if (mWhole) return;
  for (int row = first; row <= last; ++row) {
    const QModelIndex index = mContacts.index(row, 0, parent);
    if (const ContactEntry* entry = mContacts.contactAt(index)) {
      mDirty.insert(entry->jabberId);
      continue;
    }
    // A group row: its contacts come and go with it.
    for (int child = 0, count = mContacts.rowCount(index); child < count; ++child) {
      if (const ContactEntry* entry = mContacts.contactAt(mContacts.index(child, 0, index))) {
        mDirty.insert(entry->jabberId);
      }
    }
  }
}

void ContactShownNames::catchUp() {
  if (mWhole) {
    mNames.clear();
    mContacts.forEachContact([this](const ContactEntry& entry) {
      mNames.add(entry.jabberId, mNameOf(entry));
      ++mNamings;
    });
    mWhole = false;
    mDirty.clear();
    return;
  }
  for (const QString& chatId : std::as_const(mDirty)) {
    // Removed rows were marked before they went; a contact gone from all its
    // groups is gone from the names.
    if (const ContactEntry* entry = mContacts.findContact(chatId)) {
      mNames.add(chatId, mNameOf(*entry));
      ++mNamings;
    } else {
      mNames.remove(chatId);
    }
  }
  mDirty.clear();
}

QString ContactShownNames::shown(const ContactEntry& entry, const QString& name) {
  catchUp();
  // The name drawn now is the one that counts (a profile may have named it since).
  mNames.add(entry.jabberId, name);
  return mNames.shown(entry.jabberId, name);
}

}  // namespace velto
