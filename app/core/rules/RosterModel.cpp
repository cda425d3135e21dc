/*
 * Presents the session's contacts to roster views as groups with contacts under them, or as one
 * flat list. The Layout behind the rows holds only names, chat ids and totals; build() makes a new
 * one for each change of contacts, settings or filter, and rebuildNow() compares it with the old
 * to choose between a reset and dataChanged. Contact data is looked up by chat id when a view asks
 * for it. A drag carries the chat id and its source group, and a drop only emits a request signal,
 * leaving the rows alone.
 */
#include "app/core/rules/RosterModel.h"

#include <QHash>
#include <QSet>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

#include "app/core/session/ContactDisplayProxy.h"
#include "app/core/rules/ContactDrop.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/session/ContactShownNames.h"
#include "app/core/services/PeerText.h"
#include "app/core/rules/RosterRules.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

// Sorting, the offline filter and PresenceRole all read the presence here, so a contact without a
// state is offline in each of them.
ContactPresence rosterPresenceOf(const ContactEntry& e) { return e.state.value_or(ContactPresence::Offline); }

// A name that shows nothing under the display rule counts as none.
QString rosterNameOf(const ContactEntry& e) {
  const auto shows = [](const QString& name) { return !name.isEmpty() && !PeerText::oneLine(name, 0).isEmpty(); };
  if (shows(e.nameSort)) return e.nameSort;
  if (shows(e.nickName)) return e.nickName;
  return e.jabberId.section(QLatin1Char('@'), 0, 0);
}

}  // namespace

RosterModel::RosterModel(ContactListModel& contacts, Settings& settings, QObject* parent)
    : QAbstractItemModel(parent), mContacts(contacts), mSettings(settings) {
  // Made first, so it hears of every change to the list before the roster
  // rebuilds and its views ask for names.
  mShownNames = new ContactShownNames(mContacts, rosterNameOf, this);
  mShowOffline = mSettings.boolValue(kShowOfflineKey, true);
  mGroupContacts = mSettings.boolValue(kGroupContactsKey, true);
  // build() reads both flags, so they must be set before it. No reset signals are needed, as no
  // view can be attached yet.
  mLayout = build();
  // Another view, window or the preferences may write either key: every
  // roster over these settings follows.
  connect(&mSettings, &Settings::changed, this, [this](const QString& key) {
    if (key == QLatin1String(kShowOfflineKey) || key == QLatin1String(kGroupContactsKey)) reloadPreferences();
  });
  // These signals pass no chat ids on, so rebuildNow() refreshes every row if the shape has stayed
  // the same.
  const auto follow = [this] { rebuildNow(); };
  connect(&mContacts, &QAbstractItemModel::modelReset, this, follow);
  connect(&mContacts, &QAbstractItemModel::rowsInserted, this, follow);
  connect(&mContacts, &QAbstractItemModel::rowsRemoved, this, follow);
  connect(&mContacts, &QAbstractItemModel::rowsMoved, this, follow);
  connect(&mContacts, &QAbstractItemModel::layoutChanged, this, follow);
  connect(&mContacts, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
    // Only the changed contacts' rows are told, not every row of the roster.
    QStringList changed;
    // Rows can be walked only between siblings; a range with two parents leaves the list empty.
    if (from.parent() == to.parent()) {
      for (int r = from.row(); r <= to.row(); ++r) {
        if (const ContactEntry* e = mContacts.contactAt(from.sibling(r, 0))) changed << e->jabberId;
      }
    }
    // An empty list would tell rebuildNow() that no contact row needs refreshing; nullopt makes it
    // refresh all of them.
    rebuildNow(changed.isEmpty() ? std::nullopt : std::optional<QStringList>(changed));
  });
}

// A change of grouping resets at once, because sameShape() compares two layouts under one mode
// only. A change of the offline setting alone goes through rebuildNow(), which resets only if rows
// really differ.
void RosterModel::reloadPreferences() {
  const bool showOffline = mSettings.boolValue(kShowOfflineKey, true);
  const bool group = mSettings.boolValue(kGroupContactsKey, true);
  if (group != mGroupContacts) {
    // A flat list and a grouped one share no rows.
    beginResetModel();
    mShowOffline = showOffline;
    // mGroupContacts decides how index() and rowsOf() read mLayout, so both must switch inside the
    // same reset.
    mGroupContacts = group;
    mLayout = build();
    endResetModel();
    return;
  }
  mShowOffline = showOffline;
  rebuildNow();
}

// The write's changed(key) rebuilds this roster and every other one; a value
// already stored is only reread.
void RosterModel::setShowOfflineContacts(bool show) {
  mSettings.setBool(kShowOfflineKey, show);
  // If the write has already reloaded this roster through Settings::changed, the flag equals
  // `show` by now and a second rebuild is avoided.
  if (mShowOffline != show) reloadPreferences();
}

void RosterModel::setGroupContacts(bool group) {
  mSettings.setBool(kGroupContactsKey, group);
  if (mGroupContacts != group) reloadPreferences();
}

void RosterModel::setFilterText(const QString& text) {
  // The same text again costs no rebuild. The text is used as given, without trimming.
  if (text == mFilter) return;
  mFilter = text;
  rebuildNow();
}

// Collects the groups, places each contact in them, sorts, then filters. The entry pointers stay
// inside this call; the result keeps ids only, so it does not depend on how long an entry lives.
RosterModel::Layout RosterModel::build() const {
  struct Building {
    QString name;
    QList<const ContactEntry*> members;
  };
  std::vector<Building> groups;
  // Holds positions in `groups` rather than pointers, since push_back may move the elements.
  QHash<QString, size_t> byKey;  // case-folded name
  // The first spelling met becomes the group's name: after "Work", asking for "WORK" gives the
  // same group. Use the returned reference before the next call, which may grow the vector and
  // invalidate it.
  const auto groupFor = [&](const QString& name) -> Building& {
    const QString key = name.toCaseFolded();
    auto it = byKey.constFind(key);
    if (it == byKey.constEnd()) {
      it = byKey.insert(key, groups.size());
      groups.push_back({name, {}});
    }
    return groups[*it];
  };
  const QString defaultGroup = ContactListModel::defaultGroupName();
  // Groups from the list model go in first, so a group without contacts still gets a row, and
  // their spelling wins over the one in a contact's own list.
  for (const QString& name : mContacts.groupNames()) groupFor(name.isEmpty() ? defaultGroup : name);

  // The list model's own entries, not copies: this runs on every change.
  // A contact in several groups has a row under each, all sharing one entry:
  // take each entry once, its groups place it below.
  QList<const ContactEntry*> all;
  QSet<const ContactEntry*> seen;
  all.reserve(mContacts.contactCount());
  for (int g = 0; g < mContacts.rowCount(); ++g) {
    const QModelIndex group = mContacts.index(g, 0);
    for (int c = 0; c < mContacts.rowCount(group); ++c) {
      const ContactEntry* e = mContacts.contactAt(mContacts.index(c, 0, group));
      if (e && !seen.contains(e)) {
        seen.insert(e);
        all << e;
      }
    }
  }
  for (const ContactEntry* entry : all) {
    const ContactEntry& e = *entry;
    // A contact left out here is missing from the group's total too, unlike one that the filter or
    // the offline setting hides further down.
    if (!e.displayInRoster) continue;
    QStringList names;
    for (const QString& g : e.groups) {
      if (!g.trimmed().isEmpty()) names << g;
    }
    // A contact whose group names are all blank lands in the default group, like one that has
    // none.
    if (names.isEmpty()) names << defaultGroup;
    for (qsizetype i = 0; i < names.size(); ++i) {
      // A group named twice (any case) lists the contact once; few names, no set.
      bool repeated = false;
      for (qsizetype j = 0; j < i && !repeated; ++j) repeated = names[j].compare(names[i], Qt::CaseInsensitive) == 0;
      // With "Work", "Home", "work" the third name matches the first and adds no second row.
      if (!repeated) groupFor(names[i]).members << &e;
    }
  }

  std::sort(groups.begin(), groups.end(), [](const Building& a, const Building& b) {
    return ContactDisplayProxy::groupBefore(a.name, b.name);
  });
  // The last comparison, by exact id, settles ids that differ only in case. Without it std::sort
  // could order such contacts differently from one build to the next, and sameShape() would report
  // a change.
  const auto before = [](const ContactEntry* a, const ContactEntry* b) {
    const ContactPresence pa = rosterPresenceOf(*a), pb = rosterPresenceOf(*b);
    if (pa != pb) return pa < pb;
    const int c = a->jabberId.compare(b->jabberId, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a->jabberId < b->jabberId;
  };
  const auto shown = [this](const ContactEntry& e) {
    // This test comes before the filter, so with offline contacts hidden a matching search text
    // does not bring one back.
    if (!mShowOffline && rosterPresenceOf(e) == ContactPresence::Offline) return false;
    if (mFilter.isEmpty()) return true;
    // The name as it shows: an invisible character does not hide it from the search.
    return PeerText::oneLine(rosterNameOf(e), 0).contains(mFilter, Qt::CaseInsensitive) ||
           e.jabberId.contains(mFilter, Qt::CaseInsensitive);
  };

  Layout layout;
  QList<const ContactEntry*> flat;
  for (Building& b : groups) {
    std::sort(b.members.begin(), b.members.end(), before);
    // The total is taken before filtering: five members, three of them offline and hidden, give
    // two shown and a total of 5.
    GroupObject g{b.name, {}, int(b.members.size())};
    for (const ContactEntry* e : b.members) {
      if (!shown(*e)) continue;
      g.shown << e->jabberId;
      if (!mGroupContacts) flat << e;
    }
    layout.groups.push_back(std::move(g));
  }
  // Each group is sorted by itself, but their concatenation is not. After this sort the two rows
  // of a contact in two groups stand next to each other.
  if (!mGroupContacts) std::stable_sort(flat.begin(), flat.end(), before);
  // `flat` is empty in grouped mode, while the groups are filled in both modes.
  for (const ContactEntry* e : flat) layout.flat << e->jabberId;
  return layout;
}

// Compares just the part of the layout that makes rows in the current mode, so both layouts must
// have been built in that mode. A different total is not a different shape; it reaches views as
// dataChanged on the group row.
bool RosterModel::sameShape(const Layout& a, const Layout& b) const {
  if (mGroupContacts) {
    if (a.groups.size() != b.groups.size()) return false;
    for (size_t i = 0; i < a.groups.size(); ++i) {
      if (a.groups[i].name != b.groups[i].name || a.groups[i].shown != b.groups[i].shown) return false;
    }
    return true;
  }
  return a.flat == b.flat;
}

void RosterModel::rebuildNow(const std::optional<QStringList>& changed) {
  Layout next = build();
  if (!sameShape(mLayout, next)) {
    // Until this call the views may still read the old layout, which is why the new one was built
    // beside it and is moved in only now.
    beginResetModel();
    mLayout = std::move(next);
    endResetModel();
    return;
  }
  // Same rows; counts, presence or notes may still have changed.
  mLayout = std::move(next);
  // These are the groups in grouped mode and the contacts in flat mode, so for a flat roster the
  // one signal below covers every row.
  const int top = rowCount();
  if (top > 0) emit dataChanged(index(0, 0), index(top - 1, 0));
  if (!mGroupContacts) return;
  if (changed) {
    for (const QString& chatId : *changed) {
      // The search goes on after a hit because the contact may have a row under several groups. A
      // group where it is hidden or absent gives -1 and is passed over.
      for (size_t g = 0; g < mLayout.groups.size(); ++g) {
        const int row = int(mLayout.groups[g].shown.indexOf(chatId));
        if (row < 0) continue;
        const QModelIndex at = index(row, 0, index(int(g), 0));
        emit dataChanged(at, at);
      }
    }
    return;
  }
  for (int g = 0; g < top; ++g) {
    const QModelIndex parent = index(g, 0);
    const int n = rowCount(parent);
    if (n > 0) emit dataChanged(index(0, 0, parent), index(n - 1, 0, parent));
  }
}

// Gives the chat ids directly under `parent`. nullptr means that no contact rows can be there:
// under a contact, under any row of a flat roster, or at the root of a grouped one, whose children
// are groups. The pointer leads into mLayout and must not be kept across a rebuild.
const QStringList* RosterModel::rowsOf(const QModelIndex& parent) const {
  if (!mGroupContacts) return parent.isValid() ? nullptr : &mLayout.flat;
  if (!parent.isValid() || parent.internalId() != 0) return nullptr;
  if (parent.row() < 0 || size_t(parent.row()) >= mLayout.groups.size()) return nullptr;
  return &mLayout.groups[size_t(parent.row())].shown;
}

// Groups and flat rows carry the internal id 0, a contact under a group carries that group's row
// plus one. A contact in the group at row 2 gets id 3, which parent() turns back into row 2.
QModelIndex RosterModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  if (mGroupContacts && !parent.isValid()) {
    return size_t(row) < mLayout.groups.size() ? createIndex(row, 0, quintptr(0)) : QModelIndex();
  }
  const QStringList* rows = rowsOf(parent);
  // rowsOf() has also checked the parent's row, so the id made below names an existing group.
  if (!rows || row >= rows->size()) return {};
  return createIndex(row, 0, mGroupContacts ? quintptr(parent.row() + 1) : quintptr(0));
}

// Works from the internal id alone, without searching the layout.
QModelIndex RosterModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || !mGroupContacts || child.internalId() == 0) return {};
  return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int RosterModel::rowCount(const QModelIndex& parent) const {
  // By Qt's convention only column 0 has children.
  if (parent.isValid() && parent.column() != 0) return 0;
  if (mGroupContacts && !parent.isValid()) return int(mLayout.groups.size());
  const QStringList* rows = rowsOf(parent);
  return rows ? int(rows->size()) : 0;
}

int RosterModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() && !isGroup(parent) ? 0 : 1;
}

// The mode must be tested as well as the id, because contacts in a flat roster carry id 0 too. An
// index of another model is refused first, since its id means something else.
bool RosterModel::isGroup(const QModelIndex& index) const {
  return index.isValid() && index.model() == this && mGroupContacts && index.internalId() == 0;
}

// index.parent() is the root in flat mode and the group row otherwise, so one call of rowsOf()
// serves both. Callers take the empty string as "no contact here".
QString RosterModel::chatIdAt(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this || isGroup(index)) return {};
  const QStringList* rows = rowsOf(index.parent());
  return rows && index.row() < rows->size() ? rows->at(index.row()) : QString();
}

// Looks the entry up anew on each call, so data() reads the contact list as it is now and not as
// it was at the last rebuild.
const ContactEntry* RosterModel::contactAt(const QModelIndex& index) const {
  const QString chatId = chatIdAt(index);
  return chatId.isEmpty() ? nullptr : mContacts.findContact(chatId);
}

QString RosterModel::groupNameAt(const QModelIndex& index) const {
  if (isGroup(index)) return mLayout.groups[size_t(index.row())].name;
  // One step up reaches the group row, where the recursion ends.
  if (index.isValid() && mGroupContacts) return groupNameAt(index.parent());
  return {};
}

QModelIndex RosterModel::indexOfGroup(const QString& name) const {
  if (!mGroupContacts) return {};
  for (size_t i = 0; i < mLayout.groups.size(); ++i) {
    // build() merges names that differ only in case, so the first match is the only one.
    if (mLayout.groups[i].name.compare(name, Qt::CaseInsensitive) == 0) return index(int(i), 0);
  }
  return {};
}

QModelIndex RosterModel::indexOfContact(const QString& chatId, const QString& group) const {
  if (!mGroupContacts) {
    const int row = int(mLayout.flat.indexOf(chatId));
    return row >= 0 ? index(row, 0) : QModelIndex();
  }
  for (size_t i = 0; i < mLayout.groups.size(); ++i) {
    // With a group given, a contact not shown there yields an invalid index, even if it has a row
    // elsewhere.
    if (!group.isEmpty() && mLayout.groups[i].name.compare(group, Qt::CaseInsensitive) != 0) continue;
    const int row = int(mLayout.groups[i].shown.indexOf(chatId));
    if (row >= 0) return index(row, 0, index(int(i), 0));
  }
  return {};
}

QVariant RosterModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.model() != this) return {};
  if (isGroup(index)) {
    const GroupObject& g = mLayout.groups[size_t(index.row())];
    switch (role) {
      case Qt::DisplayRole: return PeerText::oneLine(g.name);
      case Qt::AccessibleTextRole:
        return QStringLiteral("%1 (%2/%3)").arg(PeerText::oneLine(g.name)).arg(g.shown.size()).arg(g.total);
      case IsGroupRole: return true;
      // The raw name, unlike DisplayRole, so it can be passed back to indexOfGroup(), which
      // compares raw names.
      case GroupNameRole: return g.name;
      case ShownCountRole: return int(g.shown.size());
      case TotalCountRole: return g.total;
      default: return {};
    }
  }
  const ContactEntry* e = contactAt(index);
  if (!e) return {};
  switch (role) {
    case Qt::DisplayRole:
    case NameRole: return mShownNames->shown(*e, rosterNameOf(*e));
    case Qt::AccessibleTextRole: {
      const QString name = mShownNames->shown(*e, rosterNameOf(*e));
      const QString note = PeerText::oneLine(e->statusNote);
      // A contact shown as "Ann" with the note "Busy" reads "Ann, Busy".
      return note.isEmpty() ? name : name + QStringLiteral(", ") + note;
    }
    case IsGroupRole: return false;
    case ChatIdRole: return e->jabberId;
    case GroupNameRole: return groupNameAt(index);
    case PresenceRole: return int(rosterPresenceOf(*e));
    case StatusNoteRole: return PeerText::oneLine(e->statusNote);
    default: return {};
  }
}

Qt::ItemFlags RosterModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  // Both kinds of row accept drops, groups for contacts and contacts for files; canDropMimeData()
  // tells which payload suits which row.
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
  if (!isGroup(index)) f |= Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
  return f;
}

QStringList RosterModel::mimeTypes() const {
  // mimeData() never writes the second type; it is listed for files dragged in from outside.
  return {QString::fromLatin1(contactdrop::kContactMimeType), QStringLiteral("text/uri-list")};
}

QMimeData* RosterModel::mimeData(const QModelIndexList& indexes) const {
  // One contact at a time can be dragged. For nullptr, as for a group row below, Qt's views start
  // no drag.
  if (indexes.size() != 1) return nullptr;
  const QString chatId = chatIdAt(indexes.first());
  if (chatId.isEmpty()) return nullptr;
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(contactdrop::kContactMimeType), contactdrop::encodeContact(chatId));
  // The source group tells movedGroups() which of the contact's groups to replace. It is empty in
  // a flat roster, which has no group row to drop on either.
  data->setData(QString::fromLatin1(kSourceGroupMimeType), groupNameAt(indexes.first()).toUtf8());
  data->setText(chatId);
  return data;
}

Qt::DropActions RosterModel::supportedDragActions() const { return Qt::MoveAction; }
// Copy is there for files, which dropMimeData() takes in no other way; contacts dragged from this
// roster offer Move.
Qt::DropActions RosterModel::supportedDropActions() const { return Qt::MoveAction | Qt::CopyAction; }

// Works out the contact's new groups without changing anything, so the check during a drag and the
// drop itself follow the same rule. `chatId` and `nick` are written only when there is a result.
std::optional<QStringList> RosterModel::movedGroups(const QMimeData* data, const QModelIndex& target, QString* chatId,
                                                    QString* nick) const {
  if (!data || !isGroup(target)) return std::nullopt;
  const auto id = contactdrop::decodeContact(data->data(QString::fromLatin1(contactdrop::kContactMimeType)));
  if (!id) return std::nullopt;
  // The entry is read at this moment, not when the drag began, so a contact regrouped meanwhile is
  // judged by its present groups.
  const ContactEntry* entry = mContacts.findContact(*id);
  if (!entry) return std::nullopt;
  const QString from = QString::fromUtf8(data->data(QString::fromLatin1(kSourceGroupMimeType)));
  auto groups = roster::groupsAfterMove(entry->groups, from, groupNameAt(target), ContactListModel::defaultGroupName());
  if (groups) {
    *chatId = *id;
    *nick = entry->nickName;
  }
  return groups;
}

bool RosterModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                  const QModelIndex& parent) const {
  // Qt passes row -1 for a drop onto an item, with that item as `parent`; a row of 0 or more means
  // a place between items.
  if (!data || row >= 0 || !parent.isValid()) return false;  // only onto a row
  if (data->hasFormat(QString::fromLatin1(contactdrop::kContactMimeType))) {
    QString id, nick;
    return movedGroups(data, parent, &id, &nick).has_value();
  }
  if (data->hasUrls()) return contactdrop::takesUrlDrag(action, contactAt(parent) != nullptr);
  return false;
}

bool RosterModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                               const QModelIndex& parent) {
  if (!data || row >= 0 || !parent.isValid()) return false;
  // Data that holds both a contact and urls is handled as a contact, as in canDropMimeData().
  if (data->hasUrls() && !data->hasFormat(QString::fromLatin1(contactdrop::kContactMimeType))) {
    // As the contact list: only a copy, and a refusal says why.
    if (action != Qt::CopyAction) return false;
    const ContactEntry* entry = contactAt(parent);
    const auto verdict = contactdrop::checkFileDrop(data->urls(), entry == nullptr);
    if (verdict != contactdrop::FileVerdict::Accept) {
      emit dropRefused(contactdrop::fileVerdictText(verdict));
      return false;
    }
    emit fileSendRequested(data->urls().first().toLocalFile(), entry->jabberId);
    return true;
  }
  if (!canDropMimeData(data, action, row, column, parent)) return false;
  if (data->hasFormat(QString::fromLatin1(contactdrop::kContactMimeType))) {
    QString chatId, nick;
    const auto groups = movedGroups(data, parent, &chatId, &nick);
    if (!groups) return false;
    // The signal carries the whole new group list, not just the target, and an empty nickname goes
    // out as nullopt.
    emit contactMoveRequested(chatId, nick.isEmpty() ? std::nullopt : std::optional<QString>(nick), *groups);
    // Nothing moves here yet: the roster follows the server's roster push.
    return true;
  }
  return false;
}

}  // namespace velto
