/*
 * Keeps preferences in two maps, where a set value hides the default of the same key, and counts
 * changes instead of writing them anywhere.
 */
#include "platform/FakePreferences.h"

namespace platform {

std::optional<std::string> FakePreferences::value(std::string_view key) const {
  std::lock_guard<std::mutex> guard(mMutex);
  const std::string k(key);
  if (const auto it = mValues.find(k); it != mValues.end()) return it->second;
  if (const auto it = mDefaults.find(k); it != mDefaults.end()) return it->second;
  return std::nullopt;
}

bool FakePreferences::setValue(std::string_view key, std::string_view value) {
  std::lock_guard<std::mutex> guard(mMutex);
  mValues.insert_or_assign(std::string(key), std::string(value));
  // Stored and counted even when saves are set to fail: the call returns false, yet value() gives
  // the new value.
  ++mSaves;
  return !mFailSaves;
}

bool FakePreferences::remove(std::string_view key) {
  std::lock_guard<std::mutex> guard(mMutex);
  // Only the set value goes, so a registered default shows through again.
  mValues.erase(std::string(key));
  ++mSaves;
  return !mFailSaves;
}

void FakePreferences::registerDefaults(const std::map<std::string, std::string>& defaults) {
  std::lock_guard<std::mutex> guard(mMutex);
  for (const auto& [key, value] : defaults) mDefaults.insert_or_assign(key, value);
}

void FakePreferences::setFailSaves(bool fail) {
  std::lock_guard<std::mutex> guard(mMutex);
  mFailSaves = fail;
}

int FakePreferences::saveCount() const {
  std::lock_guard<std::mutex> guard(mMutex);
  return mSaves;
}

}  // namespace platform
