/*
 * Keeps passwords in a hash in memory, keyed by a text built from the item's attributes. Each
 * operation takes the mutex and looks at the forced status before it touches the hash, so a forced
 * failure leaves the items as they were for when ok is set again.
 */
#include "app/core/services/FakeKeychain.h"

namespace velto {

void FakeKeychain::setForcedStatus(KeychainStatus status) {
  std::lock_guard<std::mutex> lock(mMutex);
  mForced = status;
}

// Ignores the forced status, so a test can check that a refused operation changed nothing.
qsizetype FakeKeychain::itemCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mItems.size();
}

// The control character 0x1f ends each attribute, as in "a=1", 0x1f, "b=2", 0x1f.
QString FakeKeychain::keyOf(const KeychainItem& item) {
  QString key;
  for (const auto& [name, value] : item.attributes()) key += name + QLatin1Char('=') + value + QChar(0x1f);
  return key;
}

KeychainStatus FakeKeychain::store(const KeychainItem& item, const QString& password) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mForced != KeychainStatus::ok) return mForced;
  // Replaces the password of an item with the same attributes.
  mItems.insert(keyOf(item), password);
  return KeychainStatus::ok;
}

KeychainRead FakeKeychain::find(const KeychainItem& item) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mForced != KeychainStatus::ok) return {mForced, {}};
  const auto it = mItems.constFind(keyOf(item));
  if (it == mItems.constEnd()) return {KeychainStatus::notFound, {}};
  return {KeychainStatus::ok, *it};
}

KeychainStatus FakeKeychain::erase(const KeychainItem& item) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mForced != KeychainStatus::ok) return mForced;
  return mItems.remove(keyOf(item)) ? KeychainStatus::ok : KeychainStatus::notFound;
}

}  // namespace velto
