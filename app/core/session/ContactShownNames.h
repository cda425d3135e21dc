#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

#include "app/core/services/PeerText.h"

namespace velto {

class ContactListModel;
struct ContactEntry;

// The names a view of the contact list shows (the contacts view, the
// roster), to tell lookalikes apart (see LookalikeNames), kept up to date
// from the list's own row signals: only
// the contacts that changed are named again. Walking every contact after
// each change stalled the main thread once a roster push brought thousands.
// The model must outlive this. Main thread only.
class ContactShownNames : public QObject {
  Q_OBJECT

 public:
  // The name a contact's row shows, before the lookalike rule.
  using NameOf = std::function<QString(const ContactEntry& entry)>;

  ContactShownNames(const ContactListModel& contacts, NameOf nameOf, QObject* parent = nullptr);

  // The row's name for `entry` shown as `name`: the name, with its id when
  // another contact would look the same.
  QString shown(const ContactEntry& entry, const QString& name);
  // Contacts named again since this was made (for tests and logs).
  int namings() const { return mNamings; }

 private:
  void markRows(const QModelIndex& parent, int first, int last);
  void catchUp();

  const ContactListModel& mContacts;
  NameOf mNameOf;
  LookalikeNames mNames;
  QSet<QString> mDirty;
  bool mWhole = true;
  int mNamings = 0;
};

}  // namespace velto
