#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Preferences.h"

namespace platform {

// In-memory preferences for tests: the same layering as the real ones, a count
// of saves, and a switch that makes every save fail. Thread-safe.
class FakePreferences : public Preferences {
 public:
  FakePreferences() = default;
  explicit FakePreferences(std::map<std::string, std::string> values) : mValues(std::move(values)) {}

  std::optional<std::string> value(std::string_view key) const override;
  bool setValue(std::string_view key, std::string_view value) override;
  bool remove(std::string_view key) override;
  void registerDefaults(const std::map<std::string, std::string>& defaults) override;

  void setFailSaves(bool fail);
  int saveCount() const;

 private:
  mutable std::mutex mMutex;
  std::map<std::string, std::string> mValues;    // guarded by mMutex
  std::map<std::string, std::string> mDefaults;  // guarded by mMutex
  bool mFailSaves = false;                       // guarded by mMutex
  int mSaves = 0;                                // guarded by mMutex
};

}  // namespace platform
