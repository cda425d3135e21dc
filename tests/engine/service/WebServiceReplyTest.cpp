// The web service's reply machinery without a network: tree, status, plain and
// family replies, document form, conversions, error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>

#include "engine/service/KorvaneXML.h"
#include "engine/service/KorvaneXMLAccount.h"
#include "engine/service/KorvaneXMLMetaIm.h"

namespace korvane {
namespace {

using X = KorvaneXML;

TEST(WebServiceTree, KeepsTextAttributesAndChildOrder) {
  // The root's own text is joined from the pieces around its children: a line break and a space,
  // then " mid ", then a line break. That is why two spaces stand before mid in the expected text.
  auto root = X::ParseGeneric(std::string("<r a=\"1\" a2='x'>\n <b>one</b> mid <b>two</b><c/>\n</r>"));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "r");
  EXPECT_EQ(root->attributes.at("a"), "1");
  EXPECT_EQ(root->attributes.at("a2"), "x");
  // Own text only, white space between children included.
  EXPECT_EQ(root->text, "\n  mid \n");
  // The result holds plain pointers into the tree, so root must outlive them. The comparison below
  // shows that FindXMLChild returns the first match itself, not a copy.
  auto bs = X::FindXMLChildren(root.get(), "b");
  ASSERT_EQ(bs.size(), 2u);
  EXPECT_EQ(bs[0]->text, "one");
  EXPECT_EQ(bs[1]->text, "two");
  EXPECT_EQ(X::FindXMLChild(root.get(), "b"), bs[0]);
  EXPECT_EQ(X::FindXMLChildValue(root.get(), "c"), "");
  EXPECT_TRUE(X::FindXMLChildren(root.get(), "B").empty());  // case matters
  EXPECT_TRUE(X::FindXMLChildren(nullptr, "b").empty());
  // A null pointer gives a null tree, whereas an empty string throws, as the next test shows.
  EXPECT_EQ(X::ParseGeneric(nullptr, 0), nullptr);
}

TEST(WebServiceTree, MalformedTextThrowsInvalidXmlWithLine) {
  struct Case {
    const char* name;
    // This is std::string and not a char pointer because one row holds a zero byte: its 9 bytes
    // would otherwise end after "<a>x".
    std::string text;
    const char* message;
  } cases[] = {
      {"empty", "", "Invalid XML at line 1: no element found"},
      {"not xml", "Success=1\n", "Invalid XML at line 1: not well-formed (invalid token)"},
      {"unclosed on line 3", "<a>\n<b>\n</a>", "Invalid XML at line 3: mismatched tag"},
      {"two roots", "<a/><b/>", "Invalid XML at line 1: junk after document element"},
      {"embedded zero", std::string("<a>x\0</a>", 9), "Invalid XML at line 1: not well-formed (invalid token)"},
      // 361 bytes that expanded to a text of 1,000,000.
      {"nested entities",
       "<!DOCTYPE x [<!ENTITY e0 \"" + std::string(100, 'a') +
           "\"><!ENTITY e1 \"&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;\">"
           "<!ENTITY e2 \"&e1;&e1;&e1;&e1;&e1;&e1;&e1;&e1;&e1;&e1;\">"
           "<!ENTITY e3 \"&e2;&e2;&e2;&e2;&e2;&e2;&e2;&e2;&e2;&e2;\">"
           "<!ENTITY e4 \"&e3;&e3;&e3;&e3;&e3;&e3;&e3;&e3;&e3;&e3;\">]><x>&e4;</x>",
       "Invalid XML at line 1: entity declarations are not accepted"},
      {"one small entity", "<!DOCTYPE x [\n<!ENTITY e \"v\">]><x>&e;</x>",
       "Invalid XML at line 2: entity declarations are not accepted"},
  };
  // The nested row grows tenfold per level: 100 characters in e0, 1,000 in e1, and so on to
  // 1,000,000 in e4. Refusal rests on the declaration and not on the size, so a one-character
  // entity is refused too, with the line number of its declaration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      X::ParseGeneric(c.text);
      // Without this, a parse that does not throw would pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const X::Exception& e) {
      EXPECT_EQ(e.code(), X::kInvalidXml);
      EXPECT_EQ(e.text(), c.message);
    }
  }
}

TEST(WebServiceTree, MissingChildThrowsMissingTag) {
  auto root = X::ParseGeneric(std::string("<r><data/></r>"));
  try {
    X::FindXMLChild(root.get(), "xmlfeeds");
    ADD_FAILURE() << "no exception";
  } catch (const X::Exception& e) {
    EXPECT_EQ(e.code(), X::kMissingData);
    EXPECT_EQ(e.text(), "Missing tag <xmlfeeds>");
  }
  // A null parent is treated like a missing child: FindXMLChild throws, while FindXMLChildValue
  // returns an empty string. Use the first for required elements and the second for optional ones.
  EXPECT_THROW(X::FindXMLChild(nullptr, "data"), X::Exception);
  EXPECT_EQ(X::FindXMLChildValue(nullptr, "data"), "");
}

std::string nested(size_t depth) {
  std::string text;
  text.reserve(depth * 7);
  for (size_t i = 0; i < depth; ++i) text += "<a>";
  for (size_t i = 0; i < depth; ++i) text += "</a>";
  return text;
}

// A chain of single children, built without the parser (which refuses depth).
std::unique_ptr<X::Tree> chain(size_t depth) {
  auto root = std::make_unique<X::Tree>("a");
  X::Tree* last = root.get();
  // Starts at 1 because the root is already the first level. The pointer in last stays valid,
  // since each node is owned through a unique_ptr and does not move.
  for (size_t i = 1; i < depth; ++i) {
    last->children.push_back(std::make_unique<X::Tree>("a"));
    last = last->children.back().get();
  }
  return root;
}

// Counts what is written and keeps none of it.
class CountingBuffer : public std::streambuf {
 public:
  uint64_t bytes = 0;
  uint64_t lines = 0;

 protected:
  // The buffer sets up no storage, so single characters arrive here and blocks arrive in xsputn;
  // both have to count. Returning eof would mark the stream as failed and stop further output,
  // hence not_eof.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      ++bytes;
      if (c == '\n') ++lines;
    }
    return traits_type::not_eof(c);
  }
  // Has to return n, because a smaller number tells the stream that the write failed.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    bytes += static_cast<uint64_t>(n);
    // Long runs of spaces are indentation; scanning them would cost as much as keeping them.
    const bool indentation = n > 16 && s[0] == ' ' && s[n - 1] == ' ';
    // A block longer than 16 bytes that begins and ends with a space is taken to hold no line
    // break. This fits the printer's output but would miscount text with a line break between
    // spaces.
    if (!indentation) lines += static_cast<uint64_t>(std::count(s, s + n, '\n'));
    return n;
  }

};

TEST(WebServiceTree, NestingDepthIsLimited) {
  const size_t limit = X::ParserStack::kMaxDepth;
  // The root counts as a level, so a text with exactly limit nested elements is still accepted.
  struct Case {
    const char* name;
    size_t depth;
    bool accepted;
  } cases[] = {
      {"at the limit", limit, true},
      {"one past the limit", limit + 1, false},
      // About 2 MB: freeing the tree it would make overflowed the stack.
      {"300,000 levels", 300000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = nested(c.depth);
    if (c.accepted) {
      EXPECT_TRUE(X::ParseGeneric(text));
      continue;
    }
    try {
      X::ParseGeneric(text);
      ADD_FAILURE() << "no exception";
    } catch (const X::Exception& e) {
      EXPECT_EQ(e.code(), X::kInvalidXml);
      EXPECT_EQ(e.text(), "Invalid XML at line 1: elements nested deeper than " + std::to_string(limit));
    }
    // The same failure seen through ParseResponse: the exception is caught inside and becomes a
    // response with the code.
    auto r = X::ParseResponse(text, "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error_code, X::kInvalidXml);
  }
}

TEST(WebServiceTree, DeepTreeIsFreedAndPrintedWithoutRecursion) {
  const size_t depth = 300000;
  // Built by hand because ParseGeneric refuses this depth.
  auto root = chain(depth);
  CountingBuffer counter;
  std::ostream out(&counter);
  out << root.get();
  EXPECT_EQ(counter.lines, depth);
  // Each level: its indentation, "tag=a" and a line break; the last adds " text=".
  const uint64_t d = depth;
  // Indentation is two spaces per level, and 0 + 2 + 4 + ... over d levels sums to d * (d - 1).
  // For d = 2 the output is 6 bytes, then 2 + 6 + 6, which is 20, as is 2 + 12 + 6. At 300,000
  // levels the total is about 90 billion, so 64 bits are needed.
  EXPECT_EQ(counter.bytes, d * (d - 1) + d * 6 + 6);
  // Freed explicitly, as part of the test: a destructor that called itself for each level could
  // exhaust the stack here.
  root.reset();
}

TEST(WebServiceTree, PrinterWritesDepthFirstWithIndent) {
  auto root = X::ParseGeneric(std::string("<r k=\"v\"><a><b>x</b></a><c>y</c></r>"));
  std::ostringstream out;
  out << root.get();
  // An element with children prints no text, and a leaf does. Attributes are followed by a space,
  // so the first line ends in one.
  EXPECT_EQ(out.str(), "tag=r k=v \n  tag=a\n    tag=b text=x\n  tag=c text=y\n");
}

// The number is read from the leading digits, after blanks and a sign, and is held within the
// int32 range, so 99999999999 becomes INT32_MAX. error_text keeps the element's text as it came,
// blanks and letters included.
TEST(WebServiceStatus, ReadsErrThenErrorThenMsg) {
  struct Case {
    const char* name;
    const char* inner;
    int32_t code;
    const char* text;
    const char* message;
  } cases[] = {
      {"err and msg", "<err>0</err><msg>fine</msg>", 0, "0", "fine"},
      {"empty err falls back to error", "<err></err><error>5</error>", 5, "5", ""},
      {"err wins over error", "<err>0</err><error>5</error>", 0, "0", ""},
      {"digits then letters", "<err>12abc</err>", 12, "12abc", ""},
      {"letters only", "<err>abc</err>", 0, "abc", ""},
      {"blank and sign", "<err>  -7</err>", -7, "  -7", ""},
      {"huge number saturates", "<err>99999999999</err>", INT32_MAX, "99999999999", ""},
      {"first of two", "<err>3</err><err>4</err><msg>a</msg><msg>b</msg>", 3, "3", "a"},
      {"nothing", "", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = X::ParseResponse(std::string("<xml><data>") + c.inner + "</data></xml>", "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error_code, c.code);
    EXPECT_EQ(r->error_text, c.text);
    EXPECT_EQ(r->message, c.message);
  }
}

TEST(WebServiceStatus, ParseResponseFailures) {
  // Empty or null input gives a null pointer and not an error response, so callers must test the
  // pointer first.
  EXPECT_EQ(X::ParseResponse(std::string(), ""), nullptr);
  EXPECT_EQ(X::ParseResponse(nullptr, 5, ""), nullptr);
  struct Case {
    const char* name;
    const char* text;
    const char* sub;
    int32_t code;
    const char* message;
  } cases[] = {
      {"not xml", "<html>oops", "", 2003, "Invalid/Nonexistant XML: Invalid XML at line 1: no element found"},
      {"no data", "<xml><other/></xml>", "", 2004, "Invalid/Nonexistant XML: Missing tag <data>"},
      {"no sub", "<xml><data><err>0</err></data></xml>", "upload", 2004,
       "Invalid/Nonexistant XML: Missing tag <upload>"},
      {"sub carries status", "<xml><data><err>9</err><up><err>0</err><msg>ok</msg></up></data></xml>", "up", 0, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = X::ParseResponse(std::string(c.text), c.sub);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error_code, c.code);
    EXPECT_EQ(r->message, c.message);
    // For failures found while reading, error_text is the code in digits; otherwise it comes from
    // the reply.
    if (c.code >= 2003) {
      EXPECT_EQ(r->error_text, std::to_string(c.code));
    }
  }
}

TEST(WebServiceDocument, EscapesOnlyMarkupCharacters) {
  // Quotes stay as they are, since they need escaping only inside attribute values. xmltag, next,
  // inserts its body unchanged and so suits markup that is already built; plain text belongs in
  // xmltagq.
  EXPECT_EQ(X::xmltagq("v", "a<b&c>d\"e'f"), "<v>a&lt;b&amp;c&gt;d\"e'f</v>");
  EXPECT_EQ(X::xmltag("v", "<i>x</i>"), "<v><i>x</i></v>");
  X::Response r;
  // Only error_text is set here, and freeze writes that as <err>. Reading the document back turns
  // it into error_code 1.
  r.error_text = "1";
  r.message = "a&b";
  EXPECT_EQ(r.freeze(), "<xml><data><err>1</err><msg>a&amp;b</msg></data></xml>");
  // What freeze writes reads back to the same status.
  auto back = X::ParseResponse(r.freeze(), "");
  EXPECT_EQ(back->error_code, 1);
  EXPECT_EQ(back->message, "a&b");
}

TEST(WebServiceConversions, Table) {
  EXPECT_EQ(str2uint("42x"), 42u);
  EXPECT_EQ(str2uint(""), 0u);
  EXPECT_EQ(str2uint("  7"), 7u);
  // A negative number gives 0 and does not wrap round to a large value as strtoul would. Text that
  // can't be read also gives 0, so callers can't tell it from a real zero.
  EXPECT_EQ(str2uint("-3"), 0u);
  EXPECT_EQ(str2uint("99999999999"), UINT32_MAX);
  EXPECT_FLOAT_EQ(str2float("1.25"), 1.25f);
  EXPECT_FLOAT_EQ(str2float(" 12.50 EUR"), 12.5f);
  EXPECT_FLOAT_EQ(str2float("abc"), 0.0f);
  EXPECT_FLOAT_EQ(str2float("-0.5"), -0.5f);
  EXPECT_EQ(uint2str(4294967295u), "4294967295");
  EXPECT_EQ(bool2str(false), "0");
  EXPECT_EQ(bool2str(true), "1");
}

TEST(WebServiceClient, ErrorTextsAndLanguage) {
  X client;
  // The rows test the edges of the ranges: 1, 77 and 2000 share the server text, 2002 to 2004 have
  // their own, and 2007 and -1 fall through to the unknown one.
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {{0, "Operation completed successfully"},   {1, "Server returned error"},
               {77, "Server returned error"},             {2000, "Server returned error"},
               {2002, "XML object has not yet been constructed"},
               {2003, "The server did not return valid a valid XML document"},
               {2004, "The XML document is missing expected data"},
               {2007, "Unknown Reason"},                  {-1, "Unknown Reason"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(client.Error2Str(static_cast<X::Error>(c.code)), c.text);
  }
  EXPECT_EQ(client.Language(), "en");
  EXPECT_TRUE(client.SetLanguage("de"));
  EXPECT_EQ(client.Language(), "de");
  EXPECT_TRUE(client.SetLanguage(""));
  EXPECT_EQ(client.Language(), "en");
}

TEST(WebServiceClient, UnconstructedClientAnswers2002WithoutFetching) {
  X* none = X::Unconstructed();
  // Takes the base type so that one check serves every kind of response.
  auto check = [](const X::Response* r) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error_code, 2002);
    EXPECT_EQ(r->error_text, "2002");
    EXPECT_EQ(r->message, "Invalid/Nonexistant XML: XML object has not yet been constructed");
  };
  // The temporary response lives until the end of the statement, so the pointer from get() is
  // valid during the check.
  check(none->UploadCallStatistics({{"a", "b"}}).get());
  check(none->DownloadBalance().get());
  check(none->MetaImNetworks().get());
  auto stats = none->GetIsUserActive("u", "d");
  check(stats.get());
  EXPECT_FALSE(stats->active);
}

TEST(WebServiceBalance, Replies) {
  struct Case {
    const char* name;
    const char* data;
    int32_t code;
    const char* balance;
    float value;
    const char* pin;
    const char* resultCode;
  } cases[] = {
      {"balance", "<balance><balance>12.50</balance><result_code>1</result_code><pin>77</pin></balance>"
                  "<response><err>0</err></response>", 0, "12.50", 12.5f, "77", "1"},
      {"no record is zero", "<response><err>22</err><msg>none</msg></response>", 0, "0.00", 0.0f, "", "1"},
      {"status 0 without balance", "<response><err>0</err></response>", 2004, "", 0.0f, "", ""},
      {"last pin wins", "<balance><pin>1</pin><balance>x</balance><pin>2</pin></balance><response><err>0</err></response>",
       0, "x", 0.0f, "2", ""},
      {"no response", "<balance/>", 2004, "", 0.0f, "", ""},
  };
  // Code 22 means no balance record and is turned into success with 0.00, while status 0 without a
  // balance is an error, 2004. A balance that isn't a number keeps its text and reads as 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = X::ParseBalance(std::string("<xml><data>") + c.data + "</data></xml>");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->error_code, c.code);
    EXPECT_EQ(b->balance_string, c.balance);
    EXPECT_FLOAT_EQ(b->balance, c.value);
    EXPECT_EQ(b->pin, c.pin);
    EXPECT_EQ(b->result_code, c.resultCode);
  }
  auto zero = X::ParseBalance("<xml><data><response><err>22</err><msg>none</msg></response></data></xml>");
  // The rewritten status covers error_text as well, but the service's message is kept.
  EXPECT_EQ(zero->error_text, "0");
  EXPECT_EQ(zero->message, "none");
  // Unlike ParseResponse, empty input gives an error object here and not null.
  EXPECT_EQ(X::ParseBalance("")->error_code, 2003);
}

TEST(WebServiceUserStatistics, ActiveOnlyForExactlyOne) {
  struct Case {
    const char* name;
    const char* inner;
    bool active;
  } cases[] = {
      {"one", "<err>0</err><isActive>1</isActive>", true},
      {"true is not one", "<err>0</err><isActive>true</isActive>", false},
      {"01 is not one", "<err>0</err><isActive>01</isActive>", false},
      {"missing", "<err>0</err>", false},
      {"last wins", "<err>0</err><isActive>0</isActive><isActive>1</isActive>", true},
      {"refused status ignores children", "<err>4</err><isActive>1</isActive>", false},
  };
  // The text must be exactly "1"; no number is parsed, so "01" fails. A repeated element overrides
  // the earlier one, and a non-zero status leaves active false whatever the children say.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = X::ParseUserStatistics(std::string("<xml><data><statistics>") + c.inner + "</statistics></data></xml>");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->active, c.active);
  }
}

TEST(WebServiceMetaIm, NetworkListReading) {
  auto list = X::ParseMetaImNetworks(std::string(
      "<xml><data><err>0</err><metaIM><supportedNetworks>"
      "<network><account_type>icq</account_type><list_order>12abc</list_order><description>a</description>"
      "<description>b</description></network>"
      "<network><list_order>-3</list_order></network>"
      "<network><list_order>x</list_order><realm>r</realm></network>"
      "<other/></supportedNetworks></metaIM></data></xml>"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->error_code, 0);
  // The <other/> element is skipped, so three networks remain. In the first, the second
  // description replaces the first, and "12abc" gives an order of 12.
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ((*list)[0].account_type, "icq");
  EXPECT_EQ((*list)[0].list_order, 12);
  EXPECT_EQ((*list)[0].description, "b");
  EXPECT_EQ((*list)[0].realm, "");
  EXPECT_EQ((*list)[1].list_order, -3);
  EXPECT_EQ((*list)[2].list_order, 0);
  EXPECT_EQ((*list)[2].realm, "r");
  EXPECT_EQ(X::ParseMetaImNetworks(std::string()), nullptr);
  // With the metaIM element missing, the result is an empty list with code 2004, not null.
  auto missing = X::ParseMetaImNetworks(std::string("<xml><data><err>0</err></data></xml>"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->error_code, 2004);
  EXPECT_EQ(missing->count(), 0);
}

TEST(WebServiceLists, StringListCopiesTextsButNotStatus) {
  X::StringList a;
  a.AddString("1");
  a.AddString("2");
  a.error_code = 5;
  // The copy takes the two strings but starts with a fresh status, so the 5 is not carried over.
  // Adding to a afterwards leaves b alone.
  X::StringList b(a);
  EXPECT_EQ(b.count(), 2);
  EXPECT_EQ(b.error_code, 0);
  a.AddString("3");
  EXPECT_EQ(b.count(), 2);
  // The cast selects the pointer overload. Null adds nothing and returns -1; the next push returns
  // 2, the new string's index, which shows that the list still held two.
  EXPECT_EQ(b.push_back(static_cast<const std::string*>(nullptr)), -1);
  EXPECT_EQ(b.push_back(std::string("x")), 2);
}

}  // namespace
}  // namespace korvane
