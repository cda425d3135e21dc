/*
 * Checks password requests and hands them on to whichever backend keeps the passwords. The generic
 * and internet calls wrap their arguments in a KeychainItem and go through setPassword, password
 * or removePassword; these turn away incomplete items and then call the backend's virtual store,
 * find or erase. Nothing here holds state or takes a lock, so both are left to the backend that
 * defaultKeyChain picks.
 */
#include "app/core/services/Keychain.h"

#include "app/core/services/CLogger.h"
#include "app/core/services/FileKeychain.h"
#include "app/core/services/SecretServiceKeychain.h"
#include "platform/Folders.h"

namespace velto {

const char* keychainStatusText(KeychainStatus status) {
  switch (status) {
    case KeychainStatus::ok: return "ok";
    case KeychainStatus::notFound: return "no such item in the keychain";
    case KeychainStatus::locked: return "the keychain is locked";
    case KeychainStatus::refused: return "access to the keychain was refused";
    case KeychainStatus::unavailable: return "no keychain answered";
    case KeychainStatus::invalidItem: return "the keychain item lacks its service or account";
    case KeychainStatus::failed: return "the keychain failed";
  }
  // Reached by a value outside the enumerators, such as one cast from an integer. The switch has
  // no default, so a compiler can warn when a new status lacks its text.
  return "the keychain failed";
}

KeychainItem KeychainItem::generic(const QString& service, const QString& account) {
  KeychainItem item;
  item.kind = Kind::generic;
  item.service = service;
  item.account = account;
  return item;
}

// Server, domain, account and path are all QStrings, and protocol and authType share a type too,
// so two swapped arguments still compile and describe a different item.
KeychainItem KeychainItem::internet(const QString& server, const QString& securityDomain, const QString& account,
                                    const QString& path, std::uint16_t port, std::uint32_t protocol,
                                    std::uint32_t authType) {
  KeychainItem item;
  item.kind = Kind::internet;
  item.server = server;
  item.securityDomain = securityDomain;
  item.account = account;
  item.path = path;
  item.port = port;
  item.protocol = protocol;
  item.authType = authType;
  return item;
}

bool KeychainItem::isComplete() const {
  // The kind decides which name counts: a generic item with just server and account filled in is
  // incomplete. Domain, path, port and the two codes may stay empty or zero.
  return !account.isEmpty() && !(kind == Kind::generic ? service : server).isEmpty();
}

std::vector<std::pair<QString, QString>> KeychainItem::attributes() const {
  if (kind == Kind::generic) {
    return {{QStringLiteral("kind"), QStringLiteral("generic")},
            {QStringLiteral("service"), service},
            {QStringLiteral("account"), account}};
  }
  // The kind goes in too, so a generic and an internet item never give the same list. Numbers are
  // written in decimal: fourCharCode("sip ") is 0x73697020 and becomes "1936289824". Look-ups go
  // by these attributes, so a changed name or format would no longer match items stored before.
  return {{QStringLiteral("kind"), QStringLiteral("internet")},
          {QStringLiteral("server"), server},
          {QStringLiteral("domain"), securityDomain},
          {QStringLiteral("account"), account},
          {QStringLiteral("path"), path},
          {QStringLiteral("port"), QString::number(port)},
          {QStringLiteral("protocol"), QString::number(protocol)},
          {QStringLiteral("authtype"), QString::number(authType)}};
}

QString KeychainItem::label() const {
  // Both values go into one arg call, which fills the places in a single pass. With chained calls,
  // a service containing "%2" would have the account put inside it.
  return kind == Kind::generic ? QStringLiteral("%1 (%2)").arg(service, account)
                               : QStringLiteral("%1 on %2").arg(account, server);
}

std::unique_ptr<Keychain> Keychain::defaultKeyChain() {
  // The bus is asked at this moment, and the returned object keeps its backend even if a service
  // appears later. Nothing is copied between the two stores here.
  if (SecretServiceKeychain::isAvailable()) return std::make_unique<SecretServiceKeychain>();
  CLogger::Log(QStringLiteral("Keychain: no Secret Service on the session bus; passwords are kept in the "
                              "encrypted file store"));
  return std::make_unique<FileKeychain>(platform::dataFolder());
}

KeychainStatus Keychain::setPassword(const KeychainItem& item, const QString& password) {
  if (!item.isComplete()) return KeychainStatus::invalidItem;
  if (password.isEmpty()) {
    const KeychainStatus status = erase(item);
    // With no item stored, the wanted end state already holds, so notFound counts as success.
    // Other results, such as locked, still reach the caller. removePassword does report notFound.
    return status == KeychainStatus::notFound ? KeychainStatus::ok : status;
  }
  return store(item, password);
}

KeychainRead Keychain::password(const KeychainItem& item) {
  if (!item.isComplete()) return {KeychainStatus::invalidItem, {}};
  return find(item);
}

KeychainStatus Keychain::removePassword(const KeychainItem& item) {
  if (!item.isComplete()) return KeychainStatus::invalidItem;
  return erase(item);
}

KeychainStatus Keychain::setGenericPassword(const QString& password, const QString& serviceName,
                                            const QString& accountName) {
  // The password comes first in this call but last in setPassword, and all are QStrings, so the
  // compiler would not notice a mix-up.
  return setPassword(KeychainItem::generic(serviceName, accountName), password);
}

KeychainRead Keychain::genericPasswordForServiceName(const QString& serviceName, const QString& accountName) {
  return password(KeychainItem::generic(serviceName, accountName));
}

KeychainStatus Keychain::removeGenericPasswordForServiceName(const QString& serviceName, const QString& accountName) {
  return removePassword(KeychainItem::generic(serviceName, accountName));
}

KeychainStatus Keychain::setInternetPassword(const QString& password, const QString& serverName,
                                             const QString& securityDomain, const QString& accountName,
                                             const QString& path, std::uint16_t port, std::uint32_t protocol,
                                             std::uint32_t authType) {
  return setPassword(KeychainItem::internet(serverName, securityDomain, accountName, path, port, protocol, authType),
                     password);
}

KeychainRead Keychain::internetPasswordForServerName(const QString& serverName, const QString& securityDomain,
                                                     const QString& accountName, const QString& path,
                                                     std::uint16_t port, std::uint32_t protocol,
                                                     std::uint32_t authType) {
  // The item is rebuilt from the arguments, so they must equal those used for storing: a password
  // saved with port 5060 is not found with port 0.
  return password(KeychainItem::internet(serverName, securityDomain, accountName, path, port, protocol, authType));
}

KeychainStatus Keychain::removeInternetPasswordForServerName(const QString& serverName, const QString& securityDomain,
                                                             const QString& accountName, const QString& path,
                                                             std::uint16_t port, std::uint32_t protocol,
                                                             std::uint32_t authType) {
  return removePassword(
      KeychainItem::internet(serverName, securityDomain, accountName, path, port, protocol, authType));
}

}  // namespace velto
