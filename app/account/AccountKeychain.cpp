/*
 * Runs keychain calls as jobs on a one-thread pool, so that the caller returns at once. read(),
 * store(), remove() and replaceLoginPasswords() each hand post() a closure that holds its own
 * copies of the keychain pointer and the arguments and does not touch the object itself. Only
 * read() reports back, through a call queued to the application object's thread; the writing jobs
 * log a failure and go on.
 */
#include "app/account/AccountKeychain.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "app/core/services/CLogger.h"

namespace velto {

AccountKeychain::AccountKeychain(std::shared_ptr<Keychain> keychain, QString serviceName)
    : mKeychain(std::move(keychain)), mServiceName(std::move(serviceName)) {
  mPool.setMaxThreadCount(1);  // one queue: operations keep their order
  // A negative expiry keeps the worker thread alive between jobs.
  mPool.setExpiryTimeout(-1);
}

AccountKeychain::~AccountKeychain() { mPool.waitForDone(); }

KeychainItem AccountKeychain::loginItem(const QString& serviceName, const QString& account) {
  return KeychainItem::generic(serviceName, account);
}

KeychainItem AccountKeychain::secondaryItem(const QString& server, const QString& account) {
  return KeychainItem::internet(server, QString(), account, QString(), 0, fourCharCode("sip "), 0);
}

void AccountKeychain::post(std::function<void()> job) { mPool.start(std::move(job)); }

void AccountKeychain::read(const KeychainItem& item, QObject* receiver, ReadDone done) {
  QPointer<QObject> guard(receiver);
  // A null receiver and a receiver that died both leave the guard null; the flag tells them apart.
  // Without it a read asked for with no receiver would drop its result.
  const bool hasReceiver = receiver != nullptr;
  post([keychain = mKeychain, item, guard, hasReceiver, done = std::move(done)]() mutable {
    KeychainRead result = keychain->password(item);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, hasReceiver, done = std::move(done), result]() {
          // Tested at delivery, not in the job: the receiver can go while the call waits in the
          // event queue.
          if (hasReceiver && !guard) return;
          done(result);
        },
        Qt::QueuedConnection);
  });
}

void AccountKeychain::store(const KeychainItem& item, const QString& password) {
  post([keychain = mKeychain, item, password] {
    const KeychainStatus status = keychain->setPassword(item, password);
    if (status != KeychainStatus::ok && status != KeychainStatus::notFound)
      CLogger::Log(QStringLiteral("keychain: could not store the password of %1: %2")
                       .arg(item.label(), QString::fromUtf8(keychainStatusText(status))));
  });
}

void AccountKeychain::remove(const KeychainItem& item) {
  post([keychain = mKeychain, item] {
    const KeychainStatus status = keychain->removePassword(item);
    if (status != KeychainStatus::ok && status != KeychainStatus::notFound)
      CLogger::Log(QStringLiteral("keychain: could not remove the password of %1: %2")
                       .arg(item.label(), QString::fromUtf8(keychainStatusText(status))));
  });
}

void AccountKeychain::replaceLoginPasswords(const QStringList& accounts, const QString& password) {
  // The whole loop is one job, so no other queued operation comes between reading an item and
  // overwriting it.
  post([keychain = mKeychain, service = mServiceName, accounts, password] {
    for (const QString& account : accounts) {
      const KeychainItem item = loginItem(service, account);
      const KeychainRead old = keychain->password(item);
      if (old.status != KeychainStatus::ok || old.password.isEmpty()) continue;
      const KeychainStatus status = keychain->setPassword(item, password);
      // Unlike in store(), notFound is logged here too: the item was read a moment before.
      if (status != KeychainStatus::ok)
        CLogger::Log(QStringLiteral("keychain: could not store the new password of %1: %2")
                         .arg(item.label(), QString::fromUtf8(keychainStatusText(status))));
    }
  });
}

void AccountKeychain::waitForIdle() { mPool.waitForDone(); }

}  // namespace velto
