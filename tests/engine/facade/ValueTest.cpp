/*
 * Fixes how Value picks its kind from a constructor argument, what its readers return for each
 * kind, and that copies share nothing. Readers do not fail on a kind they cannot convert: they
 * fall back to false, 0 or empty text, so only the type tells null from empty.
 */
#include "engine/facade/Value.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// A null char pointer becomes Null and "" becomes a String. They compare unequal although both
// read as "", and looking up an absent key gives Null as well.
TEST(ValueTest, NullAndEmptyTextAreDifferent) {
  const char* none = nullptr;
  Value fromNullPointer(none);
  Value empty("");
  EXPECT_TRUE(fromNullPointer.isNull());
  EXPECT_TRUE(empty.isString());
  EXPECT_NE(fromNullPointer, empty);
  EXPECT_EQ(fromNullPointer.toString(), empty.toString());  // both read as ""

  Value dict;
  dict.set("present", "");
  EXPECT_TRUE(dict.contains("present"));
  EXPECT_FALSE(dict.contains("absent"));
  EXPECT_TRUE(dict["absent"].isNull());
  EXPECT_TRUE(dict["present"].isString());
}

// Numbers and flags convert to each other, with 2.5 read as the integer 2. Text is not parsed: "1"
// gives false and 0, as bytes, lists and dicts do. 4000000000 does not fit a signed 32-bit
// integer, so Int has to be wider.
TEST(ValueTest, KindsAndReaders) {
  struct Case {
    const char* name;
    Value value;
    Value::Type type;
    bool asBool;
    int64_t asInt;
    double asDouble;
  } cases[] = {
      {"null", Value(), Value::Type::Null, false, 0, 0.0},
      {"true", Value(true), Value::Type::Bool, true, 1, 1.0},
      {"int", Value(-7), Value::Type::Int, true, -7, -7.0},
      {"unsigned", Value(4000000000u), Value::Type::Int, true, 4000000000LL, 4e9},
      {"long", Value(-5000000000L), Value::Type::Int, true, -5000000000LL, -5e9},
      {"double", Value(2.5), Value::Type::Double, true, 2, 2.5},
      {"text", Value("1"), Value::Type::String, false, 0, 0.0},
      {"bytes", Value(Value::Bytes{0, 255}), Value::Type::Bytes, false, 0, 0.0},
      {"list", Value(Value::List{1, "a"}), Value::Type::List, false, 0, 0.0},
      {"dict", Value(Value::Dict{{"k", 1}}), Value::Type::Dict, false, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.type(), c.type);
    EXPECT_EQ(c.value.toBool(), c.asBool);
    EXPECT_EQ(c.value.toInt(), c.asInt);
    EXPECT_DOUBLE_EQ(c.value.toDouble(), c.asDouble);
  }
}

// C++ prefers the built-in pointer-to-bool conversion to building a std::string, so without an
// overload for char pointers "false" would be stored as the flag true.
TEST(ValueTest, BoolIsNotTakenForTextOrNumber) {
  // A literal text must not turn into a flag through pointer conversion.
  const Value literal("false");
  const std::string text = "x";
  const Value fromText(text);
  const Value zero(0);
  const Value no(false);
  EXPECT_TRUE(literal.isString());
  EXPECT_TRUE(fromText.isString());
  EXPECT_TRUE(zero.isInt());
  EXPECT_TRUE(no.isBool());
}

TEST(ValueTest, NestedCopiesAreDeep) {
  Value inner;
  inner.set("name", "alice");
  Value outer;
  outer.set("contact", inner).set("groups", Value::List{"a", "b"});
  Value copy = outer;
  // Edits two levels down in the copy; a shared inner dict would turn the outer's "alice" into
  // "bob" too.
  copy.dict()["contact"].set("name", "bob");
  EXPECT_EQ(outer["contact"]["name"].toString(), "alice");
  EXPECT_EQ(copy["contact"]["name"].toString(), "bob");
  EXPECT_EQ(outer["groups"].size(), 2u);
  EXPECT_EQ(outer["groups"].toList()[1].toString(), "b");
  EXPECT_EQ(Value(Value::Bytes{1, 2, 3}).toBytes().size(), 3u);
}

}  // namespace
}  // namespace korvane
