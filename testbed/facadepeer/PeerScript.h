#pragma once

// The facade peer's command lines: words, variables and the conditions a
// `wait` puts on a notification. Pure functions, any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/facade/Value.h"

namespace testbed {

// Splits a line at blanks; "double quotes" keep blanks inside one word and
// \" or \\ stand for themselves there. nullopt for an unterminated quote.
std::optional<std::vector<std::string>> splitWords(std::string_view line);

// Replaces each $name (letters, digits, '_') by its variable; nullopt names
// the first unknown one in `missing`.
std::optional<std::string> expandVariables(const std::string& word, const std::map<std::string, std::string>& vars,
                                           std::string* missing);

// A `wait` condition: key=value (the key may be a path, see findPath). The value matches an integer or flag by its
// number ("true"/"false" for flags), a text by equality; key=* only asks that
// the key be present, key=! that it be absent.
struct Condition {
  std::string key;
  std::string value;
};
std::optional<Condition> parseCondition(std::string_view word);
bool matches(const korvane::Value& userInfo, const std::vector<Condition>& conditions);
// The value at a key, or at a path of keys and list positions joined by dots
// ("contactList.0.sip_uri"); null when there is none.
const korvane::Value* findPath(const korvane::Value& value, std::string_view path);

// The value as a line shows it: texts bare, the rest as Value::describe().
std::string plainText(const korvane::Value& value);

}  // namespace testbed
