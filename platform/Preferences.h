#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The user's preferences: text values by key, over a layer of registered
// defaults that answer keys the user never set. The application registers its
// defaults at start-up; the engine reads a few keys ("debugLevel",
// "enableVoiceTrace") through the process-wide instance below.
// Implementations are thread-safe.
class Preferences {
 public:
  virtual ~Preferences() = default;

  // The user's value, else the registered default, else nothing.
  virtual std::optional<std::string> value(std::string_view key) const = 0;
  // Stores and saves at once. False when it could not be saved (the value
  // still holds in memory for this process).
  virtual bool setValue(std::string_view key, std::string_view value) = 0;
  // Forgets the user's value (the registered default shows again). False when
  // the change could not be saved.
  virtual bool remove(std::string_view key) = 0;
  // Adds to the defaults layer; a later registration of a key replaces the
  // earlier one. Never saved.
  virtual void registerDefaults(const std::map<std::string, std::string>& defaults) = 0;

  // Typed reads, in the manner of the desktop's user defaults: an integer is
  // the leading decimal number of the text (0 when there is none); a boolean is
  // true for "1", "true" and "yes" (any case) and for a non-zero number.
  int integerValue(std::string_view key, int fallback = 0) const;
  bool boolValue(std::string_view key, bool fallback = false) const;
  std::string stringValue(std::string_view key, std::string_view fallback = {}) const;
  bool setInteger(std::string_view key, int value);
  bool setBool(std::string_view key, bool value);

  // The key of a setting kept for one user: user + "/" + key.
  static std::string perUserKey(std::string_view user, std::string_view key);
};

// The process's own preferences: an IniPreferences on
// configFolder() + "/preferences.ini", made on first use, unless another one
// was installed (tests install a fake). A replaced instance is kept alive until
// the process ends, so references handed out earlier stay valid.
Preferences& standardPreferences();
// Replaces the process's preferences; null goes back to the file on disk.
void setStandardPreferences(std::unique_ptr<Preferences> preferences);

}  // namespace platform
