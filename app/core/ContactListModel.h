#pragma once

#include <QAbstractItemModel>
#include <QHash>

#include <functional>
#include <memory>
#include <vector>

#include "app/core/ContactEntry.h"

namespace platform {
class Preferences;
}

namespace velto {

// The user's contacts as a two-level tree: groups at the top, each group's
// contacts under it, in the order they came. Every contact sits in the group
// of its first group name (the default group "Contacts" without one), joined
// case-insensitively. Groups stay when their last contact leaves; only
// clear() and removeGroup() drop them. Filter and order are the display
// proxy's (ContactDisplayProxy).
// Small changes emit row signals: a presence change of one contact is one
// dataChanged for that row, never a reset.
// Main thread only. The preferences (group open state) must outlive the model.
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

  explicit ContactListModel(platform::Preferences& preferences, QObject* parent = nullptr);
  ~ContactListModel() override;

  // The localized name of the default group.
  static QString defaultGroupName();

  // Contents. Entries without a usable chat id are skipped (false).
  void clear();
  // The whole roster replaces the contacts; groups are carried over.
  void resetContacts(const QList<ContactEntry>& entries);
  // Adds, or replaces the entry of the same chat id (moving it when its
  // group changed).
  bool addOrUpdateContact(const ContactEntry& entry);
  bool removeContact(const QString& chatId);
  // Changes one contact in place; one dataChanged for its row (a move when
  // its first group changed). False when the chat id is unknown.
  bool updateContact(const QString& chatId, const std::function<void(ContactEntry&)>& change);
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
  int groupCount() const { return int(mGroups.size()); }
  QList<ContactEntry> contacts() const;  // group by group
  QStringList groupNames() const;
  bool isGroup(const QModelIndex& index) const;
  const ContactEntry* contactAt(const QModelIndex& index) const;
  QString groupNameAt(const QModelIndex& index) const;
  QModelIndex indexOfContact(const QString& chatId) const;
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
  struct Node {
    ContactEntry entry;
    Group* group = nullptr;
  };
  struct Group {
    QString name;
    std::vector<std::unique_ptr<Node>> contacts;
  };

  static QString groupKey(const QString& name);
  static QString displayGroupOf(const ContactEntry& entry);
  Group* findGroup(const QString& name) const;
  Group* groupForInsert(const QString& name);  // makes it, with its row signals
  int rowOf(const Group* group) const;
  int rowOf(const Node* node) const;
  void insertNode(std::unique_ptr<Node> node, Group* group);
  std::unique_ptr<Node> takeNode(Node* node);

  platform::Preferences& mPreferences;
  std::vector<std::unique_ptr<Group>> mGroups;
  QHash<QString, Group*> mGroupByKey;  // case-folded name
  QHash<QString, Node*> mByChatId;
};

}  // namespace velto
