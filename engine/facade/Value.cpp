/*
 * Implements a tagged value whose variant index serves as its type, so a reader checks the type
 * before it takes the data out. The const readers answer a wrong kind with zero, false or a
 * reference to a shared empty constant. The mutable accessors turn a null into an empty container
 * first, and set and append build on them, which lets a nested structure grow from a default
 * value.
 */
#include "engine/facade/Value.h"

#include <cstdio>

namespace korvane {

namespace {
// The readers return references, so their fallbacks must outlive the call; a local would dangle.
const std::string kEmptyText;
const Value::Bytes kEmptyBytes;
const Value::List kEmptyList;
const Value::Dict kEmptyDict;
const Value kNull;
}  // namespace

bool Value::toBool() const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(mData);
    case Type::Int: return std::get<int64_t>(mData) != 0;
    case Type::Double: return std::get<double>(mData) != 0.0;
    default: return false;
  }
}

int64_t Value::toInt() const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(mData) ? 1 : 0;
    case Type::Int: return std::get<int64_t>(mData);
    // Drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
    case Type::Double: return static_cast<int64_t>(std::get<double>(mData));
    default: return 0;
  }
}

double Value::toDouble() const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(mData) ? 1.0 : 0.0;
    case Type::Int: return static_cast<double>(std::get<int64_t>(mData));
    case Type::Double: return std::get<double>(mData);
    default: return 0.0;
  }
}

const std::string& Value::toString() const {
  return isString() ? std::get<std::string>(mData) : kEmptyText;
}

const Value::Bytes& Value::toBytes() const { return isBytes() ? std::get<Bytes>(mData) : kEmptyBytes; }
const Value::List& Value::toList() const { return isList() ? std::get<List>(mData) : kEmptyList; }
const Value::Dict& Value::toDict() const { return isDict() ? std::get<Dict>(mData) : kEmptyDict; }

Value::List& Value::list() {
  if (isNull()) mData = List();
  return std::get<List>(mData);
}

Value::Dict& Value::dict() {
  if (isNull()) mData = Dict();
  return std::get<Dict>(mData);
}

const Value* Value::find(std::string_view key) const {
  if (!isDict()) return nullptr;
  const auto& d = std::get<Dict>(mData);
  // The map's transparent std::less<> compares the view directly, with no temporary string.
  auto it = d.find(key);
  return it == d.end() ? nullptr : &it->second;
}

const Value& Value::operator[](std::string_view key) const {
  const Value* v = find(key);
  // A missing key yields null, which is no dictionary, so doc["a"]["b"] is null too when "a" is
  // absent.
  return v ? *v : kNull;
}

Value& Value::set(std::string_view key, Value v) {
  auto& d = dict();
  auto it = d.find(key);
  if (it == d.end()) {
    d.emplace(std::string(key), std::move(v));
  } else {
    it->second = std::move(v);
  }
  return *this;
}

Value& Value::append(Value v) {
  // v is a separate object by now, so a copy of an element of this same list can be appended even
  // if the list reallocates.
  list().push_back(std::move(v));
  return *this;
}

size_t Value::size() const {
  if (isList()) return std::get<List>(mData).size();
  if (isDict()) return std::get<Dict>(mData).size();
  return 0;
}

std::string Value::describe() const {
  switch (type()) {
    case Type::Null: return "null";
    case Type::Bool: return std::get<bool>(mData) ? "true" : "false";
    case Type::Int: return std::to_string(std::get<int64_t>(mData));
    case Type::Double: {
      char buf[32];
      // %g keeps six significant digits: 1234567.0 prints as 1.23457e+06.
      std::snprintf(buf, sizeof buf, "%g", std::get<double>(mData));
      return buf;
    }
    case Type::String: return "\"" + std::get<std::string>(mData) + "\"";
    case Type::Bytes: return "<" + std::to_string(std::get<Bytes>(mData).size()) + " bytes>";
    case Type::List: {
      std::string out = "[";
      // Past the opening bracket something has been written, so a comma is due: 1 and true give
      // [1, true].
      for (const auto& v : std::get<List>(mData)) out += (out.size() > 1 ? ", " : "") + v.describe();
      return out + "]";
    }
    case Type::Dict: {
      std::string out = "{";
      for (const auto& [k, v] : std::get<Dict>(mData)) out += (out.size() > 1 ? ", " : "") + k + ": " + v.describe();
      return out + "}";
    }
  }
  return {};
}

}  // namespace korvane
