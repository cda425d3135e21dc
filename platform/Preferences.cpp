/*
 * Turns stored text into typed values and owns the process-wide preferences instance. The typed
 * reads go through the virtual value() and the typed writes through setValue(), so these helpers
 * keep no state and work with any implementation. The shared instance sits in one mutex-guarded
 * holder, which is filled on first use and keeps the instances it replaces.
 */
#include "platform/Preferences.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <vector>

#include "platform/Folders.h"
#include "platform/IniPreferences.h"

namespace platform {

namespace {

// " +42px" gives 42, while "px" and a number too big for int both give nothing. from_chars accepts
// neither leading blanks nor a plus sign, so both are stripped first.
std::optional<int> leadingInteger(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int result = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return result;
}

struct Standard {
  std::mutex mutex;
  std::unique_ptr<Preferences> preferences;  // guarded by mutex
  // Replaced instances stay alive: a thread may still hold a reference to one.
  std::vector<std::unique_ptr<Preferences>> retired;  // guarded by mutex
};

Standard& standard() {
  static auto* instance = new Standard;  // never destroyed: threads may read during exit
  return *instance;
}

}  // namespace

int Preferences::integerValue(std::string_view key, int fallback) const {
  const std::optional<std::string> text = value(key);
  // The fallback answers only a key with no value at all: a stored "abc" gives 0, not the
  // fallback.
  if (!text) return fallback;
  return leadingInteger(*text).value_or(0);
}

bool Preferences::boolValue(std::string_view key, bool fallback) const {
  const std::optional<std::string> text = value(key);
  if (!text) return fallback;
  std::string lower(*text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The word must be the whole text. Anything else is judged by its leading number, so "2" is true
  // and "on" is false.
  if (lower == "true" || lower == "yes") return true;
  return leadingInteger(lower).value_or(0) != 0;
}

std::string Preferences::stringValue(std::string_view key, std::string_view fallback) const {
  std::optional<std::string> text = value(key);
  return text ? std::move(*text) : std::string(fallback);
}

bool Preferences::setInteger(std::string_view key, int value) { return setValue(key, std::to_string(value)); }

bool Preferences::setBool(std::string_view key, bool value) { return setValue(key, value ? "1" : "0"); }

std::string Preferences::perUserKey(std::string_view user, std::string_view key) {
  std::string result(user);
  result += '/';
  result += key;
  return result;
}

Preferences& standardPreferences() {
  Standard& s = standard();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (!s.preferences) s.preferences = std::make_unique<IniPreferences>(configFolder() + "/preferences.ini");
  return *s.preferences;
}

void setStandardPreferences(std::unique_ptr<Preferences> preferences) {
  Standard& s = standard();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (s.preferences) s.retired.push_back(std::move(s.preferences));
  // A null argument leaves the slot empty, and the next standardPreferences() call then builds the
  // file-backed instance.
  s.preferences = std::move(preferences);
}

}  // namespace platform
