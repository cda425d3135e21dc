#pragma once

#include <QByteArray>
#include <QCborMap>

#include <mutex>
#include <optional>
#include <string>

#include "app/core/services/Keychain.h"

namespace velto {

// The keychain where no Secret Service runs: every item sealed together with
// AES-256-GCM in one file, "keychain.sealed" (mode 0600), under a random key in
// "keychain.key" (mode 0600) beside it. Each change writes a new sealed file
// (fresh nonce) and renames it into place, so a failed write leaves the old
// file, and its passwords, as they were. A file that does not open with the key
// (damaged, or another key) is never overwritten: it is moved aside with a
// link to its key ("<file>.key" beside it) and reported (platform's
// DamagedFiles), and the store starts empty.
// Nothing is ever written in clear. Thread-safe (one lock, plus an advisory
// file lock against another process on the same folder).
class FileKeychain : public Keychain {
 public:
  explicit FileKeychain(std::string folder);

  std::string sealedPath() const { return mFolder + "/keychain.sealed"; }
  std::string keyPath() const { return mFolder + "/keychain.key"; }

 protected:
  KeychainStatus store(const KeychainItem& item, const QString& password) override;
  KeychainRead find(const KeychainItem& item) override;
  KeychainStatus erase(const KeychainItem& item) override;

 private:
  // The key, made when there is neither key nor sealed file. Nothing on failure.
  std::optional<QByteArray> loadKey(bool create) const;
  // The items by their attribute text. Nothing when the file cannot be opened
  // or does not unseal.
  std::optional<QCborMap> loadItems(const QByteArray& key) const;
  bool saveItems(const QByteArray& key, const QCborMap& items) const;
  static QString itemKey(const KeychainItem& item);

  const std::string mFolder;
  std::mutex mMutex;  // one change at a time in this process
};

}  // namespace velto
