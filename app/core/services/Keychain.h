#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace velto {

// What a keychain operation came to. A locked keychain, a refusal (the user
// dismissed the unlock prompt, access denied) and a missing item are told
// apart, so a caller never takes a locked keychain for "no password".
enum class KeychainStatus {
  ok,
  notFound,     // no such item
  locked,       // the keychain is locked and was not unlocked
  refused,      // the user or the service refused access
  unavailable,  // no keychain answered (no service, no answer in time)
  invalidItem,  // the item lacks its service or server, or its account
  failed,       // anything else: a damaged store, a failed write
};
// A short English text for logs and error messages.
const char* keychainStatusText(KeychainStatus status);

// The attributes that find one password: a generic item by service and
// account; an internet item by server, security domain, account, path, port,
// protocol and authentication type (four-character codes). Every attribute
// counts in a look-up: an internet item is found only with the same port,
// protocol and authentication type it was stored with.
struct KeychainItem {
  enum class Kind { generic, internet };
  Kind kind = Kind::generic;
  QString service;  // generic
  QString server;   // internet
  QString securityDomain;
  QString account;
  QString path;
  std::uint16_t port = 0;
  std::uint32_t protocol = 0;
  std::uint32_t authType = 0;

  static KeychainItem generic(const QString& service, const QString& account);
  static KeychainItem internet(const QString& server, const QString& securityDomain, const QString& account,
                               const QString& path, std::uint16_t port, std::uint32_t protocol,
                               std::uint32_t authType);
  // The service (generic) or server (internet) and the account are not empty.
  bool isComplete() const;
  // Every attribute as text, in a fixed order; absent texts are empty.
  std::vector<std::pair<QString, QString>> attributes() const;
  // What the keychain shows the user for the item (no secret in it).
  QString label() const;
};

struct KeychainRead {
  KeychainStatus status = KeychainStatus::notFound;
  QString password;  // set only when status is ok
};

// The user's passwords, kept by the desktop's keychain and never in the
// preferences. Storing writes the new password first and replaces the old one
// only once the new one is stored: on any failure the old password is kept and
// the error returned. Storing an empty password removes the item.
// Implementations are thread-safe; operations block the caller (a worker
// thread of the request runner, or the main thread for short local stores).
class Keychain {
 public:
  virtual ~Keychain() = default;

  // The keychain for this desktop: the Secret Service when one answers on the
  // session bus, else the encrypted file store in the data folder (with a
  // warning in the log).
  static std::unique_ptr<Keychain> defaultKeyChain();

  KeychainStatus setPassword(const KeychainItem& item, const QString& password);
  KeychainRead password(const KeychainItem& item);
  // ok when the item was removed, notFound when there was none.
  KeychainStatus removePassword(const KeychainItem& item);

  // The design's operations, over the three above.
  KeychainStatus setGenericPassword(const QString& password, const QString& serviceName, const QString& accountName);
  KeychainRead genericPasswordForServiceName(const QString& serviceName, const QString& accountName);
  KeychainStatus removeGenericPasswordForServiceName(const QString& serviceName, const QString& accountName);
  KeychainStatus setInternetPassword(const QString& password, const QString& serverName, const QString& securityDomain,
                                     const QString& accountName, const QString& path, std::uint16_t port,
                                     std::uint32_t protocol, std::uint32_t authType);
  KeychainRead internetPasswordForServerName(const QString& serverName, const QString& securityDomain,
                                             const QString& accountName, const QString& path, std::uint16_t port,
                                             std::uint32_t protocol, std::uint32_t authType);
  KeychainStatus removeInternetPasswordForServerName(const QString& serverName, const QString& securityDomain,
                                                     const QString& accountName, const QString& path,
                                                     std::uint16_t port, std::uint32_t protocol,
                                                     std::uint32_t authType);

 protected:
  // Called with complete items and non-empty passwords only.
  virtual KeychainStatus store(const KeychainItem& item, const QString& password) = 0;
  virtual KeychainRead find(const KeychainItem& item) = 0;
  virtual KeychainStatus erase(const KeychainItem& item) = 0;
};

// The four-character code of a protocol or authentication type ('sip ').
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

}  // namespace velto
