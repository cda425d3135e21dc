#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QMap>

#include <functional>
#include <memory>
#include <vector>

#include "app/core/session/ContactEntry.h"

namespace velto {

class Settings;

// The user's contacts as a two-level tree: groups at the top, each group's
// contacts under it, in the order they came. A contact shows under each of
// its group names (the default group "Contacts" without one), joined
// case-insensitively; its rows share one entry. A group its last contact
// leaves goes, unless addGroup() made it (an empty group the user asked
// for); removeGroup() drops an empty one. Filter and order are the display
// proxy's (ContactDisplayProxy).
// Small changes emit row signals: a presence change of one contact is one
// dataChanged for that row, never a reset.
// Main thread only. The settings (group open state) must outlive the model.
class ContactListModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Role {
    IsGroupRole = Qt::UserRole + 1,  // bool
    ChatIdRole,                      // contact: "jabber_id"
    NameSortRole,                    // contact: display name
    StateRole,                       // contact: int, invalid when absent
    StatusSortRole,                  // contact: int, invalid when absent
    StatusNoteRole,                  // contact
    ContactTypeRole,                 // contact: int, invalid when absent
    GroupNameRole,                   // group: its name; contact: its group's name
    ExpandedRole,                    // group: bool, from "Contacts Group %1 Expand"
    VisibleCountRole,                // group: contacts that pass the filter (display proxy)
  };

  explicit ContactListModel(Settings& settings, QObject* parent = nullptr);
  ~ContactListModel() override;

  // The localized name of the default group.
  static QString defaultGroupName();

  // Contents. Entries without a usable chat id are skipped (false).
  void clear();
  // The whole roster replaces the contacts; the groups addGroup() made are
  // carried over.
  void resetContacts(const QList<ContactEntry>& entries);
  // Adds, or replaces the entry of the same chat id (moving it when its
  // groups changed).
  bool addOrUpdateContact(const ContactEntry& entry);
  bool removeContact(const QString& chatId);
  // Changes one contact in place; one dataChanged for each of its rows (rows
  // removed and inserted where its groups changed). False when the chat id is
  // unknown.
  bool updateContact(const QString& chatId, const std::function<void(ContactEntry&)>& change);
  // Many entries at once (a walk over the whole roster): those that keep
  // their groups are changed in place with one dataChanged for each run of
  // changed rows, not one a contact; the rest as updateContact does. Unknown
  // chat ids are skipped.
  void updateContacts(const QList<ContactEntry>& entries);
  // A new empty group; false when a group of that name (any case) exists.
  bool addGroup(const QString& name);
  // Drops an empty group; a group with contacts stays (they would bring it
  // back at once) and the refusal is logged.
  bool removeGroup(const QString& name);
  void setGroupExpanded(const QString& name, bool expanded);
  bool isGroupExpanded(const QString& name) const;

  // Lookups.
  const ContactEntry* findContact(const QString& chatId) const;
  int contactCount() const { return int(mByChatId.size()); }
  // Room for `count` contacts without the table growing meanwhile.
  int groupCount() const { return int(mGroups.size()); }
  QList<ContactEntry> contacts() const;  // group by group
  // Each contact once, in no set order, without copying the list.
  void forEachContact(const std::function<void(const ContactEntry&)>& visit) const {
    for (const auto& contact : mByChatId) visit(contact->entry);
  }
  QStringList groupNames() const;
  bool isGroup(const QModelIndex& index) const;
  const ContactEntry* contactAt(const QModelIndex& index) const;
  QString groupNameAt(const QModelIndex& index) const;
  // The contact's row under its first group; all its rows, group by group.
  QModelIndex indexOfContact(const QString& chatId) const;
  QModelIndexList indexesOfContact(const QString& chatId) const;
  // The names of the groups a contact shows under, in the order of its groups.
  static QStringList displayGroupsOf(const ContactEntry& entry);
  QModelIndex indexOfGroup(const QString& name) const;

  // QAbstractItemModel.
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  struct Group;
  struct Node;
  // One contact: its entry and its rows, one per group it shows under.
  struct Contact {
    ContactEntry entry;
    std::vector<Node*> nodes;  // in the order of displayGroupsOf
  };
  struct Node {
    Contact* contact = nullptr;
    Group* group = nullptr;
    int row = 0;  // its place in group->contacts, kept as rows come and go
  };
  struct Group {
    QString name;
    bool made = false;  // by addGroup(): stays empty
    std::vector<std::unique_ptr<Node>> contacts;
  };

  static QString groupKey(const QString& name);
  // The keys of the groups an entry shows under, and of those a contact's rows are in.
  static QStringList groupKeysOf(const ContactEntry& entry);
  static QStringList groupKeysOf(const Contact& contact);
  Group* findGroup(const QString& name) const;
  Group* groupForInsert(const QString& name);  // makes it, with its row signals
  int rowOf(const Group* group) const;
  int rowOf(const Node* node) const;
  void insertNode(Contact* contact, Group* group);
  void removeNode(Node* node);
  void dropIfEmptied(Group* group);
  void placeNodes(Contact* contact);  // rows for its groups, in their order

  Settings& mSettings;
  std::vector<std::unique_ptr<Group>> mGroups;
  QHash<QString, Group*> mGroupByKey;  // case-folded name
  // A tree, not a hash table: a roster push of thousands adds one contact at
  // a time, and a doubling table rehashed them all at once.
  QMap<QString, std::shared_ptr<Contact>> mByChatId;
};

}  // namespace velto
