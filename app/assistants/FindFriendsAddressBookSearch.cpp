/*
 * Looks up the address book's e-mail addresses in a directory and turns the answer into friends to
 * suggest. setSnapshot() stores the people and known contacts; addressBookFriends() copies them
 * under the lock, makes one row per address, asks the directory and filters its entries. Additions
 * are passed on to whatever callbacks were set. An object searches once, as nothing resets
 * mDidSearch.
 */
#include "app/assistants/FindFriendsAddressBookSearch.h"

#include "app/core/services/ContactNames.h"
#include "app/core/bridge/ValueVariant.h"

namespace velto {

void FindFriendsAddressBookSearch::setSnapshot(const QVariantList& people, const QSet<QString>& contactIds,
                                               bool searchAddressBook) {
  {
    // People and contacts change under one lock, so a worker cannot pair new people with old
    // contacts.
    std::lock_guard<std::mutex> lock(mMutex);
    mPeople = people;
    mContactIds = contactIds;
  }
  // Stored after the snapshot, so a worker that sees the flag set here also finds the data in
  // place.
  mShouldSearch.store(searchAddressBook);
}

void FindFriendsAddressBookSearch::setCallbacks(Added completedActions, Added foundFriends) {
  mCompletedActions = std::move(completedActions);
  mFoundFriends = std::move(foundFriends);
}

void FindFriendsAddressBookSearch::addCompletedActions(const QVariantList& actions) {
  // Without a callback the additions are dropped.
  if (mCompletedActions) mCompletedActions(actions);
}

void FindFriendsAddressBookSearch::addFoundFriends(const QVariantList& friends) {
  if (mFoundFriends) mFoundFriends(friends);
}

QVariantList FindFriendsAddressBookSearch::addressBookRows(const QVariantList& people) {
  QVariantList rows;
  for (const QVariant& item : people) {
    const QVariantMap person = item.toMap();
    const QString first = person.value(QStringLiteral("firstName")).toString();
    const QString last = person.value(QStringLiteral("lastName")).toString();
    QString name;
    // The display name is "First Last", else whichever of the two exists, else the organization.
    if (!first.isEmpty() && !last.isEmpty()) name = first + QLatin1Char(' ') + last;
    else if (!first.isEmpty()) name = first;
    else if (!last.isEmpty()) name = last;
    else name = person.value(QStringLiteral("organization")).toString();
    // A person with two addresses gives two rows that share a uuid, and one without an address
    // gives none.
    for (const QVariant& address : person.value(QStringLiteral("emailAddresses")).toList()) {
      const QString email = address.toString().trimmed();
      if (email.isEmpty()) continue;
      rows.append(QVariantMap{{"name", name},
                              {"firstName", first},
                              {"lastName", last},
                              {"country", person.value(QStringLiteral("country")).toString()},
                              {"emailAddress", email},
                              {"uuid", person.value(QStringLiteral("uuid")).toString()}});
    }
  }
  return rows;
}

QVariantList FindFriendsAddressBookSearch::foundFriendsOf(const QVariantList& entries, const QSet<QString>& contactIds,
                                                         const std::function<bool()>& canceled) {
  QVariantList found;
  for (const QVariant& item : entries) {
    // Stopping here still returns the friends found so far.
    if (canceled && canceled()) break;
    const QVariantMap entry = item.toMap();
    const QString id = entry.value(QStringLiteral("jabber_id")).toString().trimmed();
    // The id is lowered for this test, so contactIds must hold lower-case ids or known contacts
    // will be suggested again. The row below keeps the id's own spelling.
    if (id.isEmpty() || contactIds.contains(id.toLower())) continue;
    const std::optional<ParsedUserId> parsed = ContactNames::parseUserId(id);
    // Skips ids that do not parse or lack a user part, since that part becomes the account.
    if (!parsed || parsed->user.isEmpty()) continue;
    const ProfileAddress address = ContactNames::addressForProfile(entry);
    found.append(QVariantMap{{"active", true},
                             {"jabberId", id},
                             {"account", parsed->user},
                             {"name", ContactNames::fullNameForProfile(entry).value_or(QString())},
                             {"country", address.country},
                             {"emailAddress", ContactNames::emailAddressForProfile(entry).value_or(QString())}});
  }
  return found;
}

QVariantList FindFriendsAddressBookSearch::addressBookFriends(const DirectoryLookup& lookUp) const {
  // exchange() sets the flag and returns its old value in one step, so of several workers only the
  // first goes on. The flag is thus already true while the search runs, and stays true if it is
  // cancelled or fails.
  if (mDidSearch.exchange(true)) return {};
  QVariantList people;
  QSet<QString> contacts;
  {
    // Copied so the lock is free during the lookup; setSnapshot() on the main thread need not wait
    // for the directory.
    std::lock_guard<std::mutex> lock(mMutex);
    people = mPeople;
    contacts = mContactIds;
  }
  const QVariantList rows = addressBookRows(people);
  // No addresses, a cancelled search or no lookup function: the directory is not asked.
  if (rows.isEmpty() || userCanceled() || !lookUp) return {};
  QStringList addresses;
  for (const QVariant& row : rows) addresses.append(row.toMap().value(QStringLiteral("emailAddress")).toString());
  const WebReply reply = lookUp(addresses);
  if (!reply) return {};
  const QVariantMap answer = toVariant(*reply).toMap();
  // Filters with the contacts copied above, so a snapshot set during the lookup has no effect on
  // this result.
  return foundFriendsOf(answer.value(QStringLiteral("entries")).toList(), contacts, [this] { return userCanceled(); });
}

}  // namespace velto
