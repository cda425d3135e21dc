// The network properties read as numbers: what they hold when it is a number
// in range, their built-in value otherwise (also before the engine wrote them).
#include <gtest/gtest.h>

#include "tests/engine/nat/ScopedNetProperty.h"

namespace korvane::nattest {
namespace {

// The bounds 1 and 60000 are themselves accepted, while 0 and 60001 give the built-in 1000: a bad
// value is replaced, not clamped to the nearest bound. The whole text must be a number, so "12ms"
// does not read as 12.
TEST(NetProperties, NumbersOutsideTheirRangeOrMalformedReadAsTheBuiltInValue) {
  struct Case {
    const char* value;
    int expected;
  } cases[] = {{"250", 250}, {"1", 1},     {"60000", 60000}, {"0", 1000},  {"60001", 1000}, {"-5", 1000},
               {"", 1000},   {"12ms", 1000}, {" 12", 1000},   {"abc", 1000}, {"99999999999", 1000}};
  for (const Case& c : cases) {
    ScopedNetProperty wait(NetProperties::kBorderAnswerWaitMs, c.value);
    EXPECT_EQ(NetProperties::number(NetProperties::kBorderAnswerWaitMs, 1, 60000), c.expected) << "'" << c.value << "'";
  }
}

TEST(NetProperties, MissingKeyReadsAsTheBuiltInValue) {
  // This name is never stored, so both the text and the number must come from the key's own second
  // member.
  const NetProperties::Key unset{"network::test::never_written", "42"};
  EXPECT_EQ(NetProperties::text(unset), "42");
  EXPECT_EQ(NetProperties::number(unset, 0, 100), 42);
}

TEST(NetProperties, DefaultsAreWrittenAsBuiltIn) {
  char err[CKorvaneAPI::kErrSize] = "";
  // A different value is stored first, so reading the built-in host back proves that writeDefaults
  // overwrites what is there.
  CKorvaneAPI::setPropertyValue(NetProperties::kBorderHost.name, "elsewhere", err);
  NetProperties::writeDefaults();
  char value[64] = "";
  ASSERT_FALSE(CKorvaneAPI::getPropertyValue(NetProperties::kBorderHost.name, value, sizeof value, err)) << err;
  EXPECT_STREQ(value, "sbc.velto.com");
  ASSERT_FALSE(CKorvaneAPI::getPropertyValue(NetProperties::kBorderCallId.name, value, sizeof value, err)) << err;
  EXPECT_STREQ(value, "") << "a fresh Call-ID for each test";
}

}  // namespace
}  // namespace korvane::nattest
