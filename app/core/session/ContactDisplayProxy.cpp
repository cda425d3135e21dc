/*
 * Filters and orders the two-level contact list, groups with contacts below them, for display. Qt
 * calls filterAcceptsRow and lessThan for the source rows, and these pass the actual decisions to
 * shouldDisplayContact, groupBefore and contactBefore. The decisions depend on the display mode,
 * the sort choice and the system-entry rule, so each setter must invalidate the proxy after
 * changing one of them. The readers at the end, data and displayedChatIds, work on the rows that
 * are left after filtering.
 */
#include "app/core/session/ContactDisplayProxy.h"

#include "app/core/session/ContactListModel.h"

namespace velto {
namespace {

// Case decides only between texts that are otherwise equal: "Anna" and "anna" tie in the first
// comparison, and the exact one then puts "Anna" first, as 'A' has the lower code.
int compareText(const QString& a, const QString& b) {
  const int folded = a.compare(b, Qt::CaseInsensitive);
  return folded != 0 ? folded : a.compare(b);
}

// Returns a reference into the entry, so it is valid only as long as the entry is.
const QString& nameKey(const ContactEntry& e) { return e.nameSort.isEmpty() ? e.jabberId : e.nameSort; }

}  // namespace

ContactDisplayProxy::ContactDisplayProxy(QObject* parent) : QSortFilterProxyModel(parent) {
  setDynamicSortFilter(true);
  setRecursiveFilteringEnabled(false);
}

void ContactDisplayProxy::setContactModel(ContactListModel* model) {
  // Set before the source model, since the filter and the comparison use this pointer to read the
  // indexes of the new model.
  mContacts = model;
  setSourceModel(model);
  // The proxy keeps the source order until sort has been called with a column; from then on
  // dynamic sorting places later changes too.
  sort(0);
}

void ContactDisplayProxy::setDisplayMode(int bits) {
  if (bits == mMode.value()) return;
  mMode.setValue(ContactsDisplayMode::All, true);
  mMode.setValue(bits, false);
  // Filtering again is enough here, because contactBefore does not look at the mode.
  invalidateFilter();
}

void ContactDisplayProxy::setSortByStatus(bool byStatus) {
  if (byStatus == mSortByStatus) return;
  mSortByStatus = byStatus;
  invalidate();
}

void ContactDisplayProxy::setSystemEntryRule(SystemEntryRule rule) {
  mIsSystemEntry = std::move(rule);
  // The rule affects both steps: it lets system entries past the filter, and through
  // canTakeOfflineMessages it affects the order among offline contacts.
  invalidate();
}

// A contact without a type, or of type -1, 4 or 5, is refused outright. With no rule set, no entry
// counts as a system entry.
bool ContactDisplayProxy::canTakeOfflineMessages(const ContactEntry& entry) const {
  // The type first: the system-entry rule looks the profile up, and sorting
  // asks for each comparison.
  if (!entry.contactType || *entry.contactType == -1 || *entry.contactType == 4 || *entry.contactType == 5) return false;
  return !(mIsSystemEntry && mIsSystemEntry(entry.jabberId));
}

bool ContactDisplayProxy::shouldDisplayContact(const ContactEntry& entry) const {
  if (mIsSystemEntry && mIsSystemEntry(entry.jabberId)) return true;
  // A contact without a state is filtered as available, whereas contactBefore sorts a missing
  // statusSort as offline.
  switch (entry.state.value_or(ContactPresence::Available)) {
    case ContactPresence::Available:
    case ContactPresence::Idle:
      return mMode.isAvailableOn();
    case ContactPresence::Away:
      return mMode.isAwayOn();
    case ContactPresence::Offline:
      // Offline contacts fall under two separate switches: one of type 4 follows isOfflineOn, and
      // one that can take messages follows isOfflineSmsOn.
      return canTakeOfflineMessages(entry) ? mMode.isOfflineSmsOn() : mMode.isOfflineOn();
    default:
      return true;  // on the phone, do not disturb
  }
}

// An unnamed group sorts under the default group's name, among the others and not ahead of them.
bool ContactDisplayProxy::groupBefore(const QString& a, const QString& b) {
  const QString& na = a.isEmpty() ? ContactListModel::defaultGroupName() : a;
  const QString& nb = b.isEmpty() ? ContactListModel::defaultGroupName() : b;
  return compareText(na, nb) < 0;
}

bool ContactDisplayProxy::contactBefore(const ContactEntry& a, const ContactEntry& b) const {
  const ContactPresence sa = a.statusSort.value_or(ContactPresence::Offline);
  const ContactPresence sb = b.statusSort.value_or(ContactPresence::Offline);
  if (mSortByStatus) {
    if (sa != sb) return sa < sb;
    if (sa == ContactPresence::Offline) {
      const bool oa = canTakeOfflineMessages(a);
      const bool ob = canTakeOfflineMessages(b);
      // Only one of the two can take messages here, and that one goes first. An offline "Ann" of
      // type 4 therefore comes after an offline "Bob" who can take messages, although her name
      // sorts earlier.
      if (oa != ob) return oa;
    }
    const int byName = nameKey(a).compare(nameKey(b), Qt::CaseInsensitive);
    if (byName != 0) return byName < 0;
  } else {
    const int byName = nameKey(a).compare(nameKey(b), Qt::CaseInsensitive);
    if (byName != 0) return byName < 0;
    if (sa != sb) return sa < sb;
  }
  const int byId = compareText(a.jabberId, b.jabberId);
  if (byId != 0) return byId < 0;
  // Last resort for equal ids. Entries equal in everything compared give false both ways, as
  // sorting requires.
  return nameKey(a).compare(nameKey(b)) < 0;
}

bool ContactDisplayProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  // A row without a parent is a group and always passes, even when all its contacts are filtered
  // out.
  if (!mContacts || !sourceParent.isValid()) return true;
  const ContactEntry* entry = mContacts->contactAt(mContacts->index(sourceRow, 0, sourceParent));
  return entry && shouldDisplayContact(*entry);
}

bool ContactDisplayProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  if (!mContacts) return left.row() < right.row();
  if (mContacts->isGroup(left) && mContacts->isGroup(right)) {
    return groupBefore(mContacts->groupNameAt(left), mContacts->groupNameAt(right));
  }
  const ContactEntry* a = mContacts->contactAt(left);
  const ContactEntry* b = mContacts->contactAt(right);
  // A pair that is neither two groups nor two contacts keeps its source order.
  if (!a || !b) return left.row() < right.row();
  return contactBefore(*a, *b);
}

QVariant ContactDisplayProxy::data(const QModelIndex& index, int role) const {
  if (role == ContactListModel::VisibleCountRole && index.isValid() && !index.parent().isValid()) {
    // Counts the proxy's own rows, so contacts that were filtered out are not included.
    return rowCount(index);
  }
  return QSortFilterProxyModel::data(index, role);
}

QStringList ContactDisplayProxy::displayedChatIds() const {
  QStringList out;
  for (int g = 0; g < rowCount(); ++g) {
    const QModelIndex group = index(g, 0);
    if (!group.data(ContactListModel::ExpandedRole).toBool()) continue;
    for (int c = 0, n = rowCount(group); c < n; ++c) {
      out.append(index(c, 0, group).data(ContactListModel::ChatIdRole).toString());
    }
  }
  return out;
}

}  // namespace velto
