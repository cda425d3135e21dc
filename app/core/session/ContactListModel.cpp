/*
 * Keeps contacts and their groups as a two-level item tree that views read through index(),
 * parent() and data(). A contact is held once in mByChatId, and each group it shows under owns a
 * node pointing back to it, so one entry can serve several rows. A group's index carries a null
 * internal pointer and a contact's index carries its Group, which is how the lookups tell the
 * levels apart. Single changes pass through insertNode(), removeNode() and dropIfEmptied(), which
 * emit the row signals, while clear() and resetContacts() rebuild inside a model reset. mGroups,
 * mGroupByKey, the nodes and their row numbers must change together.
 */
#include "app/core/session/ContactListModel.h"

#include <QCoreApplication>

#include <algorithm>
#include <map>

#include "app/core/services/CJabberID.h"
#include "app/core/services/ContactNames.h"
#include "app/core/services/SessionLog.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"

namespace velto {
namespace {

// Gives an empty string when the chat id does not parse; data() uses it as the name of a contact
// that has none.
QString userPartOf(const QString& chatId) {
  const std::optional<ParsedUserId> parts = ContactNames::parseUserId(chatId);
  return parts ? parts->user : QString();
}

QString expandKey(const QString& groupName) {
  return QString::fromLatin1(keys::kContactsGroupExpandPattern).arg(groupName);
}

}  // namespace

ContactListModel::ContactListModel(Settings& settings, QObject* parent)
    : QAbstractItemModel(parent), mSettings(settings) {}

ContactListModel::~ContactListModel() = default;

QString ContactListModel::defaultGroupName() { return QCoreApplication::translate("LoginSession", "Contacts"); }

// An empty name folds to the default group's key, so looking up "" finds the default group, and a
// group spelled like the default in another case joins it.
QString ContactListModel::groupKey(const QString& name) {
  return (name.isEmpty() ? defaultGroupName() : name).toCaseFolded();
}

// Empty names are dropped and the first spelling of a repeated name wins: "Work", "", "work" gives
// just "Work". The result has at least one name and no two with the same key, so a contact gets at
// most one row in a group.
QStringList ContactListModel::displayGroupsOf(const ContactEntry& entry) {
  QStringList names;
  QStringList keys;
  for (const QString& name : entry.groups) {
    if (name.isEmpty()) continue;
    const QString key = groupKey(name);
    if (keys.contains(key)) continue;
    keys.append(key);
    names.append(name);
  }
  if (names.isEmpty()) names.append(defaultGroupName());
  return names;
}

ContactListModel::Group* ContactListModel::findGroup(const QString& name) const {
  return mGroupByKey.value(groupKey(name), nullptr);
}

// New groups go at the end, so no existing group's row shifts. The raw pointer stays good while
// mGroups grows, because the vector moves the unique_ptrs and not the groups they own.
ContactListModel::Group* ContactListModel::groupForInsert(const QString& name) {
  if (Group* found = findGroup(name)) return found;
  const int row = int(mGroups.size());
  beginInsertRows({}, row, row);
  auto group = std::make_unique<Group>();
  group->name = name.isEmpty() ? defaultGroupName() : name;
  Group* raw = group.get();
  mGroups.push_back(std::move(group));
  mGroupByKey.insert(groupKey(name), raw);
  endInsertRows();
  return raw;
}

// A pass over the groups, -1 when the group is not in the model. Groups keep no row of their own,
// so parent() pays for this pass on each call for a contact.
int ContactListModel::rowOf(const Group* group) const {
  for (size_t i = 0; i < mGroups.size(); ++i) {
    if (mGroups[i].get() == group) return int(i);
  }
  return -1;
}

// Kept in the node: a search of its group cost every update of a large
// group a pass over all of it.
int ContactListModel::rowOf(const Node* node) const { return node->row; }

// Appends at the group's end, so the new row equals the old size and no other node needs a new
// number. The caller makes sure the contact has no row in this group yet.
void ContactListModel::insertNode(Contact* contact, Group* group) {
  const int row = int(group->contacts.size());
  beginInsertRows(createIndex(rowOf(group), 0, nullptr), row, row);
  auto node = std::make_unique<Node>();
  node->contact = contact;
  node->group = group;
  node->row = row;
  contact->nodes.push_back(node.get());
  group->contacts.push_back(std::move(node));
  endInsertRows();
}

void ContactListModel::removeNode(Node* node) {
  Group* group = node->group;
  Contact* contact = node->contact;
  const int row = rowOf(node);
  beginRemoveRows(createIndex(rowOf(group), 0, nullptr), row, row);
  // The contact's pointer must go before the next line, which destroys the node; `node` may not be
  // used after that.
  contact->nodes.erase(std::find(contact->nodes.begin(), contact->nodes.end(), node));
  group->contacts.erase(group->contacts.begin() + row);
  // The rows behind the gap move up by one: with row 1 of five removed, the nodes numbered 2, 3
  // and 4 become 1, 2 and 3. Without this, rowOf() would answer with stale rows.
  for (size_t i = size_t(row); i < group->contacts.size(); ++i) group->contacts[i]->row = int(i);
  endRemoveRows();
}

// Called after a node is removed. A group made by addGroup() or still holding contacts is left
// alone.
void ContactListModel::dropIfEmptied(Group* group) {
  if (group->made || !group->contacts.empty()) return;
  const int row = rowOf(group);
  if (row < 0) return;
  beginRemoveRows({}, row, row);
  // The key is taken from the group's name, so it must be removed before the erase destroys the
  // group.
  mGroupByKey.remove(groupKey(group->name));
  mGroups.erase(mGroups.begin() + row);
  endRemoveRows();
}

void ContactListModel::placeNodes(Contact* contact) {
  for (const QString& name : displayGroupsOf(contact->entry)) insertNode(contact, groupForInsert(name));
}

// Unlike resetContacts(), this drops the groups addGroup() made as well.
void ContactListModel::clear() {
  beginResetModel();
  mByChatId.clear();
  mGroupByKey.clear();
  mGroups.clear();
  endResetModel();
}

void ContactListModel::resetContacts(const QList<ContactEntry>& entries) {
  beginResetModel();
  // Contacts go first, then the nodes that point at them, all inside the reset, so no view reads
  // the tree between the two steps.
  mByChatId.clear();
  // Only the groups the user made are carried over; the roster brings the rest.
  for (auto& group : mGroups) group->contacts.clear();
  std::erase_if(mGroups, [](const std::unique_ptr<Group>& group) { return !group->made; });
  mGroupByKey.clear();
  // The kept groups need their keys back before the contacts are placed; otherwise findGroup()
  // would miss them and a second group of the same name would be made.
  for (const auto& group : mGroups) mGroupByKey.insert(groupKey(group->name), group.get());
  // A later entry of the same chat id wins, in the place of the first.
  QList<std::shared_ptr<Contact>> order;
  for (const ContactEntry& entry : entries) {
    // The id is only checked here; the map key is the string as the entry has it.
    if (!CJabberID::Make(entry.jabberId).IsValid()) continue;
    if (const std::shared_ptr<Contact> old = mByChatId.value(entry.jabberId)) {
      old->entry = entry;
      continue;
    }
    auto contact = std::make_shared<Contact>();
    contact->entry = entry;
    mByChatId.insert(entry.jabberId, contact);
    order.append(contact);
  }
  // Rows are made only after all entries are read, so a repeated chat id is placed by the groups
  // of its last entry. The separate list keeps the roster's order, which the map, sorted by chat
  // id, would lose.
  for (const std::shared_ptr<Contact>& contact : order) {
    for (const QString& name : displayGroupsOf(contact->entry)) {
      Group* group = findGroup(name);
      // Built by hand and not through groupForInsert() and insertNode(), because their row signals
      // may not be sent inside a model reset.
      if (!group) {
        auto made = std::make_unique<Group>();
        made->name = name;
        group = made.get();
        mGroups.push_back(std::move(made));
        mGroupByKey.insert(groupKey(name), group);
      }
      auto node = std::make_unique<Node>();
      node->contact = contact.get();
      node->group = group;
      node->row = int(group->contacts.size());
      contact->nodes.push_back(node.get());
      group->contacts.push_back(std::move(node));
    }
  }
  endResetModel();
}

bool ContactListModel::addOrUpdateContact(const ContactEntry& entry) {
  if (!CJabberID::Make(entry.jabberId).IsValid()) return false;
  if (mByChatId.contains(entry.jabberId)) {
    return updateContact(entry.jabberId, [&entry](ContactEntry& e) { e = entry; });
  }
  auto contact = std::make_shared<Contact>();
  contact->entry = entry;
  // The map owns the contact and the nodes hold plain pointers to it, so it goes into the map
  // before its rows are made. A slot on the row signals can then find it too.
  mByChatId.insert(entry.jabberId, contact);
  placeNodes(contact.get());
  return true;
}

bool ContactListModel::removeContact(const QString& chatId) {
  // This reference keeps the contact alive after the map lets go of it, while its rows are still
  // being removed.
  const std::shared_ptr<Contact> contact = mByChatId.value(chatId);
  if (!contact) return false;
  mByChatId.remove(chatId);
  while (!contact->nodes.empty()) {
    // The group is read first because removeNode() destroys the node that names it.
    Group* group = contact->nodes.back()->group;
    removeNode(contact->nodes.back());
    dropIfEmptied(group);
  }
  return true;
}

QStringList ContactListModel::groupKeysOf(const ContactEntry& entry) {
  QStringList keys;
  for (const QString& name : displayGroupsOf(entry)) keys.append(groupKey(name));
  return keys;
}

QStringList ContactListModel::groupKeysOf(const Contact& contact) {
  QStringList keys;
  for (const Node* node : contact.nodes) keys.append(groupKey(node->group->name));
  return keys;
}

// The change runs on a copy, so a refused one leaves the entry untouched. An equal result returns
// true without any signal.
bool ContactListModel::updateContact(const QString& chatId, const std::function<void(ContactEntry&)>& change) {
  const std::shared_ptr<Contact> contact = mByChatId.value(chatId);
  if (!contact) return false;
  ContactEntry changed = contact->entry;
  change(changed);
  if (changed.jabberId != chatId) {
    qCWarning(lcContacts).noquote() << "a contact update may not change the chat id" << chatId;
    return false;
  }
  if (changed == contact->entry) return true;
  const QStringList newKeys = groupKeysOf(changed);
  // The order counts too: going from A, B to B, A removes and inserts nothing but still passes
  // here, so the contact's nodes are sorted again. A change only in the case of a group name gives
  // equal keys, and the group keeps its spelling.
  if (newKeys != groupKeysOf(*contact)) {
    // Rows leave the groups it left, the entry changes, rows join the new
    // groups; then the groups it emptied go.
    QList<Group*> left;
    // Loops over a copy of the list, since removeNode() erases from contact->nodes. For a contact
    // going from A, B to B, C, this removes the row in A, B's row gets dataChanged, and C gets a
    // new row.
    for (Node* node : std::vector<Node*>(contact->nodes)) {
      if (newKeys.contains(groupKey(node->group->name))) continue;
      left.append(node->group);
      removeNode(node);
    }
    contact->entry = std::move(changed);
    for (Node* node : contact->nodes) {
      const QModelIndex at = createIndex(rowOf(node), 0, node->group);
      emit dataChanged(at, at);
    }
    QStringList keep;
    for (const Node* node : contact->nodes) keep.append(groupKey(node->group->name));
    for (const QString& name : displayGroupsOf(contact->entry)) {
      if (!keep.contains(groupKey(name))) insertNode(contact.get(), groupForInsert(name));
    }
    // Its rows in the order of its groups, so the first group's row comes first.
    std::stable_sort(contact->nodes.begin(), contact->nodes.end(), [&newKeys](const Node* a, const Node* b) {
      // Each remaining node's key is in newKeys by now, so indexOf() finds a place for all of
      // them.
      return newKeys.indexOf(groupKey(a->group->name)) < newKeys.indexOf(groupKey(b->group->name));
    });
    for (Group* group : left) dropIfEmptied(group);
    return true;
  }
  contact->entry = std::move(changed);
  for (Node* node : contact->nodes) {
    const QModelIndex at = createIndex(rowOf(node), 0, node->group);
    emit dataChanged(at, at);
  }
  return true;
}

void ContactListModel::updateContacts(const QList<ContactEntry>& entries) {
  // Moves first: they shift rows, which the in-place pass then reads. A later
  // entry for the same contact replaces an earlier one.
  QList<const ContactEntry*> inPlace;
  // Maps a chat id to its slot in inPlace. A replaced slot is set to null and not erased, so the
  // other positions stay right.
  QHash<QString, qsizetype> inPlaceAt;
  for (const ContactEntry& entry : entries) {
    const std::shared_ptr<Contact> contact = mByChatId.value(entry.jabberId);
    if (!contact) continue;
    // The earlier entry is dropped before the comparison below, so a later entry equal to the
    // stored one cancels it and the contact stays unchanged.
    const auto pending = inPlaceAt.constFind(entry.jabberId);
    if (pending != inPlaceAt.constEnd()) {
      inPlace[*pending] = nullptr;
      inPlaceAt.erase(pending);
    }
    if (entry == contact->entry) continue;
    if (groupKeysOf(entry) == groupKeysOf(*contact)) {
      inPlaceAt.insert(entry.jabberId, inPlace.size());
      inPlace.append(&entry);
    } else {
      updateContact(entry.jabberId, [&entry](ContactEntry& e) { e = entry; });
    }
  }
  // All entries are written before the first signal, so a slot that reads other contacts sees the
  // new values.
  std::map<Group*, std::vector<int>> changedRows;
  for (const ContactEntry* entry : std::as_const(inPlace)) {
    if (!entry) continue;
    const std::shared_ptr<Contact> contact = mByChatId.value(entry->jabberId);
    contact->entry = *entry;
    for (const Node* node : contact->nodes) changedRows[node->group].push_back(node->row);
  }
  for (auto& [group, rows] : changedRows) {
    std::sort(rows.begin(), rows.end());
    // Joins neighbouring rows: changed rows 2, 3, 4 and 7 give two signals, one for 2 to 4 and one
    // for 7 alone.
    for (size_t first = 0; first < rows.size();) {
      size_t last = first;
      while (last + 1 < rows.size() && rows[last + 1] <= rows[last] + 1) ++last;
      emit dataChanged(createIndex(rows[first], 0, group), createIndex(rows[last], 0, group));
      first = last + 1;
    }
  }
}

// A group that exists already is not marked as made, so one brought by contacts still goes with
// its last contact.
bool ContactListModel::addGroup(const QString& name) {
  if (findGroup(name)) return false;
  groupForInsert(name)->made = true;
  return true;
}

bool ContactListModel::removeGroup(const QString& name) {
  Group* group = findGroup(name);
  if (!group) return false;
  if (!group->contacts.empty()) {
    qCInfo(lcContacts).noquote() << "group" << group->name << "keeps its" << group->contacts.size()
                                 << "contacts and stays";
    return false;
  }
  const int row = rowOf(group);
  beginRemoveRows({}, row, row);
  mGroupByKey.remove(groupKey(group->name));
  mGroups.erase(mGroups.begin() + row);
  endRemoveRows();
  return true;
}

bool ContactListModel::isGroupExpanded(const QString& name) const {
  return mSettings.boolValue(expandKey(name.isEmpty() ? defaultGroupName() : name), true);
}

void ContactListModel::setGroupExpanded(const QString& name, bool expanded) {
  Group* group = findGroup(name);
  // Stored under the group's own spelling when it exists, which is the name data() passes to
  // isGroupExpanded().
  mSettings.setBool(expandKey(group ? group->name : name), expanded);
  if (group) {
    const QModelIndex at = createIndex(rowOf(group), 0, nullptr);
    emit dataChanged(at, at, {ExpandedRole});
  }
}

// The pointer leads into the stored entry: updates overwrite it in place, and it ends when the
// contact is removed or the model is cleared or reset.
const ContactEntry* ContactListModel::findContact(const QString& chatId) const {
  const auto found = mByChatId.constFind(chatId);
  return found == mByChatId.constEnd() ? nullptr : &found.value()->entry;
}

QList<ContactEntry> ContactListModel::contacts() const {
  QList<ContactEntry> out;
  out.reserve(mByChatId.size());
  for (const auto& group : mGroups) {
    for (const auto& node : group->contacts) {
      // Each contact once, at its first row.
      if (node->contact->nodes.front() == node.get()) out.append(node->contact->entry);
    }
  }
  return out;
}

QStringList ContactListModel::groupNames() const {
  QStringList out;
  for (const auto& group : mGroups) out.append(group->name);
  return out;
}

bool ContactListModel::isGroup(const QModelIndex& index) const {
  return index.isValid() && index.model() == this && index.internalPointer() == nullptr;
}

const ContactEntry* ContactListModel::contactAt(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this || !index.internalPointer()) return nullptr;
  const auto* group = static_cast<const Group*>(index.internalPointer());
  // Rejects a row past the group's present end, which an index taken before a removal can still
  // carry.
  if (index.row() < 0 || size_t(index.row()) >= group->contacts.size()) return nullptr;
  return &group->contacts[size_t(index.row())]->contact->entry;
}

QString ContactListModel::groupNameAt(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return {};
  if (const auto* group = static_cast<const Group*>(index.internalPointer())) return group->name;
  if (index.row() < 0 || size_t(index.row()) >= mGroups.size()) return {};
  return mGroups[size_t(index.row())]->name;
}

QModelIndex ContactListModel::indexOfContact(const QString& chatId) const {
  const auto found = mByChatId.constFind(chatId);
  if (found == mByChatId.constEnd() || found.value()->nodes.empty()) return {};
  const Node* node = found.value()->nodes.front();
  return createIndex(rowOf(node), 0, node->group);
}

QModelIndexList ContactListModel::indexesOfContact(const QString& chatId) const {
  QModelIndexList out;
  const auto found = mByChatId.constFind(chatId);
  if (found == mByChatId.constEnd()) return out;
  for (const Node* node : found.value()->nodes) out.append(createIndex(rowOf(node), 0, node->group));
  return out;
}

QModelIndex ContactListModel::indexOfGroup(const QString& name) const {
  const Group* group = findGroup(name);
  return group ? createIndex(rowOf(group), 0, nullptr) : QModelIndex();
}

// Only column 0 exists and only groups have children, so a contact as the parent gives an invalid
// index.
QModelIndex ContactListModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  if (!parent.isValid()) {
    return size_t(row) < mGroups.size() ? createIndex(row, 0, nullptr) : QModelIndex();
  }
  if (!isGroup(parent) || size_t(parent.row()) >= mGroups.size()) return {};
  Group* group = mGroups[size_t(parent.row())].get();
  return size_t(row) < group->contacts.size() ? createIndex(row, 0, group) : QModelIndex();
}

QModelIndex ContactListModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || !child.internalPointer()) return {};
  const auto* group = static_cast<const Group*>(child.internalPointer());
  return createIndex(rowOf(group), 0, nullptr);
}

int ContactListModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return int(mGroups.size());
  if (parent.column() != 0 || !isGroup(parent) || size_t(parent.row()) >= mGroups.size()) return 0;
  return int(mGroups[size_t(parent.row())]->contacts.size());
}

int ContactListModel::columnCount(const QModelIndex&) const { return 1; }

QVariant ContactListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.model() != this) return {};
  if (isGroup(index)) {
    if (size_t(index.row()) >= mGroups.size()) return {};
    const Group& group = *mGroups[size_t(index.row())];
    switch (role) {
      case Qt::DisplayRole:
      case GroupNameRole:
        return group.name;
      case IsGroupRole:
        return true;
      case ExpandedRole:
        return isGroupExpanded(group.name);
      case VisibleCountRole:
        // Nothing is filtered in this model, so this is the full number of contacts in the group.
        return int(group.contacts.size());
      default:
        return {};
    }
  }
  const ContactEntry* entry = contactAt(index);
  if (!entry) return {};
  // An absent value becomes an invalid QVariant and not 0, since 0 is itself a state
  // (ContactPresence::Available).
  auto optional = [](const auto& v) { return v ? QVariant(int(*v)) : QVariant(); };
  switch (role) {
    case Qt::DisplayRole:
    case NameSortRole:
      return entry->nameSort.isEmpty() ? userPartOf(entry->jabberId) : entry->nameSort;
    case IsGroupRole:
      return false;
    case ChatIdRole:
      return entry->jabberId;
    case StateRole:
      return optional(entry->state);
    case StatusSortRole:
      return optional(entry->statusSort);
    case StatusNoteRole:
      return entry->statusNote;
    case ContactTypeRole:
      return optional(entry->contactType);
    case GroupNameRole:
      return static_cast<const Group*>(index.internalPointer())->name;
    default:
      return {};
  }
}

QHash<int, QByteArray> ContactListModel::roleNames() const {
  // Starts from the base class's names, so the standard roles such as "display" stay usable beside
  // the added ones.
  QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
  names.insert(IsGroupRole, "isGroup");
  names.insert(ChatIdRole, "jabberId");
  names.insert(NameSortRole, "nameSort");
  names.insert(StateRole, "state");
  names.insert(StatusSortRole, "statusSort");
  names.insert(StatusNoteRole, "statusNote");
  names.insert(ContactTypeRole, "contactType");
  names.insert(GroupNameRole, "groupName");
  names.insert(ExpandedRole, "expanded");
  names.insert(VisibleCountRole, "visibleCount");
  return names;
}

}  // namespace velto
