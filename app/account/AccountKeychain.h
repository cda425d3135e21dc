#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>

#include "app/core/services/Keychain.h"

namespace velto {

// The account windows' keychain items, off the main thread: a locked
// keychain's unlock prompt or a slow Secret Service never blocks a window.
// Operations run one at a time in the order given (a store followed by a read
// of the same item reads what was stored); results come back on the main
// thread, dropped when the receiver is gone.
//
// Items: the login password is a generic item (service: the program's
// name, account: the name typed at login); the secondary SIP password an
// internet item (server, account, protocol 'sip ', no domain, no path, port 0,
// authentication 0).
//
// Threads: call from the main thread. The destructor waits for the
// operations already queued.
class AccountKeychain {
 public:
  using ReadDone = std::function<void(const KeychainRead& read)>;

  AccountKeychain(std::shared_ptr<Keychain> keychain, QString serviceName);
  ~AccountKeychain();
  AccountKeychain(const AccountKeychain&) = delete;
  AccountKeychain& operator=(const AccountKeychain&) = delete;

  const QString& serviceName() const { return mServiceName; }
  static KeychainItem loginItem(const QString& serviceName, const QString& account);
  static KeychainItem secondaryItem(const QString& server, const QString& account);

  void read(const KeychainItem& item, QObject* receiver, ReadDone done);
  // An empty password removes the item. Failures are logged (never the secret).
  void store(const KeychainItem& item, const QString& password);
  void remove(const KeychainItem& item);
  // For each account that has a non-empty login item, stores the new password
  // there; accounts without one get none.
  void replaceLoginPasswords(const QStringList& accounts, const QString& password);

  // Waits until every queued operation ran (tests).
  void waitForIdle();

 private:
  void post(std::function<void()> job);

  std::shared_ptr<Keychain> mKeychain;
  QString mServiceName;
  QThreadPool mPool;
};

}  // namespace velto
