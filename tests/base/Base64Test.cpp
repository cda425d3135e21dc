/*
 * Checks the Base64 and hex codecs with fixed pairs in both directions and with malformed text,
 * for which the decoders return an empty optional.
 */
#include "base/Base64.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  std::string plain;
  std::string encoded;
};

// RFC 4648 section 10 test vectors plus binary bytes.
const Case kCases[] = {
    {"empty", "", ""},
    {"f", "f", "Zg=="},
    {"fo", "fo", "Zm8="},
    {"foo", "foo", "Zm9v"},
    {"foob", "foob", "Zm9vYg=="},
    {"fooba", "fooba", "Zm9vYmE="},
    {"foobar", "foobar", "Zm9vYmFy"},
    {"binary", std::string("\x00\xff\xfe\x80", 4), "AP/+gA=="},
};

TEST(Base64, EncodesAndDecodesRfcVectors) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::base64Encode(c.plain), c.encoded);
    auto decoded = base::base64Decode(c.encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, c.plain);
  }
}

TEST(Base64, RejectsMalformedText) {
  // One entry per fault: a foreign character, a lone character (6 bits, less than a byte), data
  // after padding, too much padding, and padding inside a group.
  for (const char* bad : {"Zm9v!", "Z", "Zg=a", "Zg===", "Zm9=v"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base::base64Decode(bad).has_value());
  }
  // Line breaks are the exception: CR LF between groups is skipped.
  EXPECT_EQ(base::base64Decode("Zm9v\r\nYmFy").value(), "foobar");
}

TEST(Hex, RoundTripsAndRejectsBadDigits) {
  EXPECT_EQ(base::toHex(std::string("\x01\xab\xff", 3)), "01abff");
  // Upper-case digits are read too, though toHex writes lower case.
  EXPECT_EQ(base::fromHex("01ABff").value(), std::string("\x01\xab\xff", 3));
  EXPECT_FALSE(base::fromHex("abc").has_value());
  EXPECT_FALSE(base::fromHex("zz").has_value());
}

}  // namespace
