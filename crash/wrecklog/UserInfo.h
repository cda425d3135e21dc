#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wrecklog {

// The crash user-information record that Wrecklog keeps in the host's
// preferences and Wrecksend reads back: text keys to text values, stored whole
// as one preferences value. Keys come back in key order.
using UserInfo = std::map<std::string, std::string>;

inline constexpr std::string_view kUserInfoPreferencesKey = "kWrecklogInfoDict";
inline constexpr std::string_view kProductKey = "kv_product";
inline constexpr std::string_view kVersionKey = "kv_version";
inline constexpr std::string_view kUserNameKey = "kv_user_name";
inline constexpr std::string_view kExtraDataKey = "extra_data";
inline constexpr std::string_view kTimestampKey = "kv_timestamp";

// One line per entry, "key=value", with "%", "=", CR, LF and NUL written as %XX,
// so any text survives. Pure functions; any thread.
std::string encodeUserInfo(const UserInfo& info);
// Nothing when the text is not in that form.
std::optional<UserInfo> decodeUserInfo(std::string_view text);

// The preferences file the host and Wrecksend share: $XDG_CONFIG_HOME/velto5/preferences.ini.
std::string hostPreferencesPath();

}  // namespace wrecklog
