// The provisioning reply format: parser, lookup, escaping.
#include "engine/service/ReplyFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/service/KorvaneSslOpsAPI.h"
#include "engine/service/SslOpsHelper.h"

namespace korvane {
namespace {

struct ParseCase {
  const char* name;
  std::string text;
  ReplyMap expected;
};

std::vector<ParseCase> parseCases() {
  using namespace std::string_literals;
  return {
      {"later equals signs belong to the value", "Success=1\nName=a=b\n", {{"Success", "1"}, {"Name", "a=b"}}},
      {"only the blanks at the very start are skipped", "  Success=1\n Name=x\n",
       {{"Success", "1"}, {" Name", "x"}}},
      {"section lines, blank lines and CR vanish", "[General]\nSuccess=1\n\n\nA=1\r\n",
       {{"Success", "1"}, {"A", "1"}}},
      {"bracketed part inside a key vanishes", "Ke[xyz]y=v\n", {{"Key", "v"}}},
      {"first occurrence of a key wins", "A=1\nA=2\n", {{"A", "1"}}},
      {"last line without line feed is dropped", "A=1\nB=2", {{"A", "1"}}},
      {"line without equals starts the next key", "junk\nA=1\n", {{"junkA", "1"}}},
      {"quotes dropped from values, kept in keys", "A=\"quoted\"\nB\"c=x\n", {{"A", "quoted"}, {"B\"c", "x"}}},
      {"brackets stay in values", "A=[x]\n", {{"A", "[x]"}}},
      {"password value is decoded", "memory:password:Password=a%20b%25c\n",
       {{"memory:password:Password", "a b%c"}}},
      {"other keys keep their escapes", "memory:string:Username=a%20b%25c\n",
       {{"memory:string:Username", "a%20b%25c"}}},
      {"non-ASCII bytes are kept", "memory:string:Name=J\xC3\xBCrgen \xE6\x97\xA5\n",
       {{"memory:string:Name", "J\xC3\xBCrgen \xE6\x97\xA5"}}},
      {"text ends at its zero byte", "A=1\nB=2\n\0C=3\n"s, {{"A", "1"}, {"B", "2"}}},
      {"no complete line gives an empty map", "A=1", {}},
      {"empty value is kept", "A=\n", {{"A", ""}}},
      {"prefixes stay part of the key", "fetch::jabber::security::useSSL=1\n",
       {{"fetch::jabber::security::useSSL", "1"}}},
  };
}

TEST(ReplyFormat, ParsesTable) {
  for (const ParseCase& c : parseCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseReplyText(c.text), c.expected);
  }
}

TEST(ReplyFormat, LongValuesSurviveBufferGrowth) {
  const std::string big(3 * 4096 + 17, 'v');
  const ReplyMap map = parseReplyText("K=" + big + "\nL=2\n");
  EXPECT_EQ(map.at("K"), big);
  EXPECT_EQ(map.at("L"), "2");
}

TEST(ReplyFormat, ParserEntryFlagsNullAndEmptyText) {
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(text ? "empty" : "null");
    bool failed = false;
    const ReplyMap map = SslOpsHelper::parseResponseToStringMap(text, failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(map, (ReplyMap{{"Success", "0"}, {"Failure", "buffer recvd is null or empty!"}}));
  }
  bool failed = true;
  EXPECT_TRUE(SslOpsHelper::parseResponseToStringMap("A=1", failed).empty());
  EXPECT_FALSE(failed) << "a reply with no complete line is no failure";
}

TEST(ReplyFormat, LookupErrorsAndUntouchedValue) {
  char err[256] = "untouched";
  std::string value = "before";
  EXPECT_TRUE(SslOpsHelper::getValueFromStringMap({}, "Success", value, err));
  EXPECT_STREQ(err, "Parameter 1 to getValueFromCStrMap() is empty!");
  EXPECT_EQ(value, "before");

  EXPECT_TRUE(SslOpsHelper::getValueFromStringMap({{"A", "1"}}, "Success", value, err));
  EXPECT_STREQ(err, "Oops! error. could not find a value for key (2)");
  EXPECT_EQ(value, "before");

  std::strcpy(err, "untouched");
  EXPECT_FALSE(SslOpsHelper::getValueFromStringMap({{"Success", "1"}}, "Success", value, err));
  EXPECT_EQ(value, "1");
  EXPECT_STREQ(err, "untouched");
}

struct EscapeCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(ReplyFormat, Escape) {
  using namespace std::string_literals;
  const EscapeCase cases[] = {
      {"separators cannot add a parameter", "a b;c=d&e%f", "a%20b%3Bc%3Dd%26e%25f"},
      {"reserved characters stay", "a/b?c:d", "a/b?c:d"},
      {"all fifteen marks stay", "-_.!~*'()/?:@+$,", "-_.!~*'()/?:@+$,"},
      {"letters and digits stay", "AZaz09", "AZaz09"},
      {"other printable ASCII is escaped", "\"#<>[]\\^`{|}", "%22%23%3C%3E%5B%5D%5C%5E%60%7B%7C%7D"},
      {"control bytes are escaped", "\x01\n\x7F"s, "%01%0A%7F"},
      {"zero byte is escaped", "a\0b"s, "a%00b"},
      {"non-ASCII bytes are escaped", "\xC3\xBC", "%C3%BC"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SslOpsHelper::escape(c.in), c.out);
    EXPECT_EQ(SslOpsHelper::unescape(SslOpsHelper::escape(c.in)), c.in) << "round trip";
  }
}

TEST(ReplyFormat, Unescape) {
  const EscapeCase cases[] = {
      {"upper and lower case hex", "%2f%2F%41", "//A"},
      {"plus stays a plus", "a+b", "a+b"},
      {"lone percent is copied", "100%", "100%"},
      {"percent with one digit is copied", "%4", "%4"},
      {"percent with non-hex is copied", "%zz%4g", "%zz%4g"},
      {"escape at the very end", "a%41", "aA"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SslOpsHelper::unescape(c.in), c.out);
  }
}

TEST(ReplyFormat, Utf8CheckAndLatin1Conversion) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"ASCII", "plain", true},
      {"two and three byte forms", "\xC3\xBC\xE6\x97\xA5", true},
      {"four byte form", "\xF0\x9F\x98\x80", true},
      {"Latin-1 byte", "J\xFCrgen", false},
      {"overlong slash", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"cut sequence", "\xE6\x97", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
  }
  EXPECT_EQ(replyBytesToUtf8("J\xFCrgen"), "J\xC3\xBCrgen");
  EXPECT_EQ(replyBytesToUtf8("J\xC3\xBCrgen"), "J\xC3\xBCrgen") << "UTF-8 is not decoded twice";
}

TEST(ReplyFormat, CharArrayHelpers) {
  int length = -1;
  char* a = string_to_char_array(std::string("a\0b", 3), &length);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::memcmp(a, "a\0b\0", 4), 0);
  KorvaneSslOpsAPI::KorvaneSslOpsAPI_delete_array(a);
  char* q = KorvaneSslOpsAPI::quoteCGIParameter("x y;z");
  EXPECT_STREQ(q, "x%20y%3Bz");
  KorvaneSslOpsAPI::KorvaneSslOpsAPI_delete_array(q);
  KorvaneSslOpsAPI::KorvaneSslOpsAPI_delete_array(nullptr);
}

}  // namespace
}  // namespace korvane
