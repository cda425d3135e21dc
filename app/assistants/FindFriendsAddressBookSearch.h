#pragma once

#include <QSet>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <mutex>

#include "app/core/transfers/FindFriends.h"

namespace velto {

// The find-friends wizard's side of the search that runs on the workers of
// FindFriends: whether to search the address book, the address-book search
// itself (the member directory asked by e-mail address, from the worker) and
// the cancel flag. The wizard hands it a snapshot of the address book and of
// the contact list before the search starts, so the worker reads nothing of
// the window or the session. The additions reach the wizard on the main
// thread through the two callbacks.
//
// Threads: setSnapshot, setCallbacks and the additions on the main thread;
// the reads and addressBookFriends on any thread. Shared with FindFriends
// (and its workers) by shared_ptr: it outlives the window.
class FindFriendsAddressBookSearch : public FindFriendsAssistant {
 public:
  using Added = std::function<void(const QVariantList&)>;

  // People: {"firstName", "lastName", "organization", "uuid", "country",
  // "emailAddresses" (list)}; the chat ids already in the contact list.
  void setSnapshot(const QVariantList& people, const QSet<QString>& contactIds, bool searchAddressBook);
  void setCallbacks(Added completedActions, Added foundFriends);

  bool shouldSearchAddressBook() const override { return mShouldSearch.load(); }
  bool didSearchAddressBook() const override { return mDidSearch.load(); }
  // Exactly one call searches; the others (and a cancelled one) get nothing.
  QVariantList addressBookFriends(const DirectoryLookup& lookUp) const override;
  void addCompletedActions(const QVariantList& actions) override;
  void addFoundFriends(const QVariantList& friends) override;

  // The address-book rows of the people, one per e-mail address.
  static QVariantList addressBookRows(const QVariantList& people);
  // The directory's answer made into found friends, leaving out entries
  // without a chat id, with an empty user part or already contacts.
  static QVariantList foundFriendsOf(const QVariantList& entries, const QSet<QString>& contactIds,
                                     const std::function<bool()>& canceled = {});

 private:
  std::atomic<bool> mShouldSearch{false};
  mutable std::atomic<bool> mDidSearch{false};
  mutable std::mutex mMutex;
  QVariantList mPeople;        // guarded by mMutex
  QSet<QString> mContactIds;   // guarded by mMutex
  Added mCompletedActions;     // main thread
  Added mFoundFriends;         // main thread
};

}  // namespace velto
