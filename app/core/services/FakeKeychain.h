#pragma once

#include <QHash>

#include <mutex>

#include "app/core/services/Keychain.h"

namespace velto {

// A keychain in memory for tests, with a switch that makes every operation
// answer a given status (locked, refused, unavailable, failed) and change
// nothing. Thread-safe.
class FakeKeychain : public Keychain {
 public:
  // ok: work normally; anything else: every operation answers it.
  void setForcedStatus(KeychainStatus status);
  qsizetype itemCount() const;

 protected:
  KeychainStatus store(const KeychainItem& item, const QString& password) override;
  KeychainRead find(const KeychainItem& item) override;
  KeychainStatus erase(const KeychainItem& item) override;

 private:
  static QString keyOf(const KeychainItem& item);

  mutable std::mutex mMutex;
  QHash<QString, QString> mItems;                  // guarded by mMutex
  KeychainStatus mForced = KeychainStatus::ok;     // guarded by mMutex
};

}  // namespace velto
