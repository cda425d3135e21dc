#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

#include "app/core/transfers/AppEvents.h"
#include "app/core/transfers/NetworkIconFetcher.h"
#include "app/core/bridge/RequestRunner.h"

namespace velto {

class EngineFindFriends;

// What the find-friends work asks of the assistant window. The reads and
// userCanceled() are called from workers; the additions on the main thread.
class FindFriendsAssistant {
 public:
  virtual ~FindFriendsAssistant() = default;

  // Any thread.
  virtual bool shouldSearchAddressBook() const = 0;
  virtual bool didSearchAddressBook() const = 0;
  // The member directory asked by e-mail address, on the worker: the
  // service's answer ("entries"), or nothing when it gave no usable one.
  using DirectoryLookup = std::function<WebReply(const QStringList& emailAddresses)>;
  // Address-book friends: "jabberId", "account", "name".
  virtual QVariantList addressBookFriends(const DirectoryLookup& lookUp) const = 0;
  bool userCanceled() const { return mUserCanceled.load(); }
  void setUserCanceled(bool canceled) { mUserCanceled.store(canceled); }

  // Main thread.
  virtual void addCompletedActions(const QVariantList& actions) = 0;
  virtual void addFoundFriends(const QVariantList& friends) = 0;

 private:
  std::atomic<bool> mUserCanceled{false};
};

// The service work of the find-friends assistant: the IM networks and their
// icons, registering accounts on them, searching them for friends and
// inviting. Each operation runs on a worker of the runner (never dropped by
// a session change) and reports only through AppEvents' signals, posted to
// the main thread without waiting.
//
// Pictures: the service's "kAvatarBinvalue" bytes become "kAvatar" images
// (bounded like the icons), and entries without one get the default picture.
//
// Threads: main thread for every method; the workers touch the facade, the
// assistant's thread-safe reads and their own data only.
class FindFriends : public QObject {
  Q_OBJECT

 public:
  static constexpr int kIconSize = 24;
  static constexpr int kAvatarSize = 48;

  FindFriends(RequestRunner& runner, AppEvents& events, NetworkIconFetcher& icons, QObject* parent = nullptr);

  void setAssistant(std::shared_ptr<FindFriendsAssistant> assistant) { mAssistant = std::move(assistant); }

  // A new run: the work started from now on reports under its number (the
  // first run is 1; 0 is before any). Each wizard begins its own.
  quint64 beginRun() { return ++mRun; }
  quint64 currentRun() const { return mRun; }

  bool startFindFriendsNetworksRetrieval();
  bool startRegisterMetaImAccounts(const QVariantList& accounts);
  // The login-retry sheet's single account: registers (or, when already
  // registered, searches) and posts no batch notification.
  bool startRegisterMetaImAccount(const QVariantMap& account);
  // Searches the networks in reverse order, stopping before the next one
  // once the assistant is cancelled.
  bool startFindFriendsOnNetworks(const QStringList& networks);
  bool startInviteFriends(const QVariantList& invitations);

  // The leading integer of a response code ("404 Not found" -> 404).
  static int responseCode(const QVariant& code);

 private:
  // Worker side.
  static void registerAccount(EngineFindFriends& friends, const QVariantMap& account, QPointer<AppEvents> events,
                              quint64 run);
  // The search of a run, with the assistant of that run (a batch's searches
  // keep the wizard that started it, and see its cancel).
  bool searchNetworks(const QStringList& networks, quint64 run, std::shared_ptr<FindFriendsAssistant> assistant);
  void networksArrived(QVariantList networks);

  RequestRunner& mRunner;
  QPointer<AppEvents> mEvents;
  NetworkIconFetcher& mIcons;
  std::shared_ptr<FindFriendsAssistant> mAssistant;
  quint64 mRun = 0;
};

}  // namespace velto
