#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace korvane {

// The engine's own value for notification data and facade results: null,
// bool, integer, double, text, bytes, list and dictionary. Null and the empty
// text are different values, so an absent answer never reads as an empty one.
// A plain value: copies are deep; no sharing between threads is assumed.
class Value {
 public:
  enum class Type { Null, Bool, Int, Double, String, Bytes, List, Dict };
  using Bytes = std::vector<uint8_t>;
  using List = std::vector<Value>;
  using Dict = std::map<std::string, Value, std::less<>>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : mData(b) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Value(T n) : mData(static_cast<int64_t>(n)) {}
  Value(double d) : mData(d) {}
  Value(float f) : mData(static_cast<double>(f)) {}
  // A null pointer gives the null value, not the empty text.
  Value(const char* s) {
    if (s) mData = std::string(s);
  }
  Value(std::string s) : mData(std::move(s)) {}
  Value(std::string_view s) : mData(std::string(s)) {}
  Value(Bytes b) : mData(std::move(b)) {}
  Value(List l) : mData(std::move(l)) {}
  Value(Dict d) : mData(std::move(d)) {}

  Type type() const { return static_cast<Type>(mData.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInt() const { return type() == Type::Int; }
  bool isDouble() const { return type() == Type::Double; }
  bool isString() const { return type() == Type::String; }
  bool isBytes() const { return type() == Type::Bytes; }
  bool isList() const { return type() == Type::List; }
  bool isDict() const { return type() == Type::Dict; }

  // Readers in the manner of a number or text object: a value of another kind
  // gives false, 0 or the empty text (numbers and flags convert to each other).
  bool toBool() const;
  int64_t toInt() const;
  double toDouble() const;
  const std::string& toString() const;
  const Bytes& toBytes() const;
  const List& toList() const;
  const Dict& toDict() const;

  // Mutable access; a null value first becomes an empty list or dictionary.
  // Throws std::bad_variant_access on a value of another kind.
  List& list();
  Dict& dict();

  // Dictionary lookup: null pointer when absent or not a dictionary.
  const Value* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The value under the key, or the null value.
  const Value& operator[](std::string_view key) const;
  // Sets a key (the value becomes a dictionary first when null).
  Value& set(std::string_view key, Value v);
  // Appends (the value becomes a list first when null).
  Value& append(Value v);
  size_t size() const;  // entries of a list or dictionary, else 0

  bool operator==(const Value& other) const = default;

  // A short readable form, for logs and test messages.
  std::string describe() const;

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, Bytes, List, Dict> mData;
};

}  // namespace korvane
