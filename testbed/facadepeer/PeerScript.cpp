/*
 * Handles the text side of a peer script without keeping any state. A line is split into words,
 * variables are filled into a word, and a key=value word becomes a Condition. matches() then looks
 * up each condition's key in a korvane::Value with findPath() and compares what it finds through
 * valueMatches().
 */
#include "testbed/facadepeer/PeerScript.h"

#include <cctype>
#include <charconv>

namespace testbed {

std::optional<std::vector<std::string>> splitWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i == line.size()) break;
    std::string word;
    // A quote opens a quoted word only at its start; inside a bare word it is an ordinary
    // character. An empty pair of quotes gives an empty word.
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash before any other character stays in the word.
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) c = line[i++];
        word += c;
      }
      if (!closed) return std::nullopt;
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) word += line[i++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::optional<std::string> expandVariables(const std::string& word, const std::map<std::string, std::string>& vars,
                                           std::string* missing) {
  std::string out;
  for (size_t i = 0; i < word.size();) {
    if (word[i] != '$') {
      out += word[i++];
      continue;
    }
    size_t end = i + 1;
    while (end < word.size() && (std::isalnum(static_cast<unsigned char>(word[end])) || word[end] == '_')) ++end;
    const std::string name = word.substr(i + 1, end - i - 1);
    // A '$' with no name after it stands for itself.
    if (name.empty()) {
      out += word[i++];
      continue;
    }
    auto it = vars.find(name);
    if (it == vars.end()) {
      if (missing) *missing = name;
      return std::nullopt;
    }
    // The inserted text is not scanned again, so a '$' inside a variable's value stays as it is.
    out += it->second;
    i = end;
  }
  return out;
}

std::optional<Condition> parseCondition(std::string_view word) {
  // The first '=' splits, so "a=b=c" has key "a" and value "b=c". An empty value is allowed, an
  // empty key is not.
  const size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  return Condition{std::string(word.substr(0, eq)), std::string(word.substr(eq + 1))};
}

namespace {

bool valueMatches(const korvane::Value& v, const std::string& want) {
  if (v.isString()) return v.toString() == want;
  if (v.isBool()) return want == (v.toBool() ? "true" : "false");
  if (v.isInt()) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(want.data(), want.data() + want.size(), n);
    // The whole text must be a number: "007" matches 7, "7x" and an empty text match nothing.
    return ec == std::errc() && end == want.data() + want.size() && n == v.toInt();
  }
  return v.describe() == want;
}

}  // namespace

const korvane::Value* findPath(const korvane::Value& value, std::string_view path) {
  // The full text is tried as one key first, so a key that itself contains dots wins over a path.
  // Otherwise "contactList.0.sip_uri" goes down through "contactList", then position 0, then
  // "sip_uri", one call for each step.
  if (const korvane::Value* whole = value.find(path)) return whole;
  const size_t dot = path.find('.');
  const std::string_view head = path.substr(0, dot);
  const korvane::Value* next = nullptr;
  if (value.isDict()) {
    next = value.find(head);
  } else if (value.isList()) {
    size_t index = 0;
    auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), index);
    if (ec == std::errc() && end == head.data() + head.size() && index < value.toList().size()) {
      next = &value.toList()[index];
    }
  }
  if (!next || dot == std::string_view::npos) return next;
  return findPath(*next, path.substr(dot + 1));
}

// All conditions must hold, so an empty list matches any notification.
bool matches(const korvane::Value& userInfo, const std::vector<Condition>& conditions) {
  for (const auto& c : conditions) {
    const korvane::Value* v = findPath(userInfo, c.key);
    if (c.value == "!") {
      if (v) return false;
      continue;
    }
    if (!v) return false;
    if (c.value != "*" && !valueMatches(*v, c.value)) return false;
  }
  return true;
}

std::string plainText(const korvane::Value& value) {
  return value.isString() ? value.toString() : value.describe();
}

}  // namespace testbed
