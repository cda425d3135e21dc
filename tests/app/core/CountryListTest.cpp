/*
 * Parses a small country list from XML and checks the three uses made of it: looking a country up
 * by code, finding the one a phone number belongs to, and turning a typed national number into a
 * chat id. The tests parse the same sample afresh, so none depends on another having run. The last
 * test instead reads the shared list built into the application and checks rules that its entries
 * must keep.
 */
#include "app/core/chat/CountryList.h"

#include <gtest/gtest.h>

using velto::Country;
using velto::CountryList;
namespace smsnumber = velto::smsnumber;

namespace {

// Tag names differ in case between entries (code and Code, DIALPREFIX and DialPrefix), and both
// spellings must be read. US and CA share prefix 1, and AG's 1268 begins with it. XX lacks a
// prefix and ZZ lacks a name.
const QByteArray kCountriesXml = R"(<?xml version="1.0"?>
<list>
  <c><code>US</code><DIALPREFIX>1</DIALPREFIX><Name>United States</Name><MinLength>10</MinLength><MaxLength>10</MaxLength></c>
  <c><Code>CA</Code><DialPrefix>1</DialPrefix><Name>Canada</Name></c>
  <c><Code>AG</Code><DialPrefix>1268</DialPrefix><Names><us>Antigua</us><fr>Antigua-et-Barbuda</fr></Names></c>
  <c><Code>GB</Code><DialPrefix>44</DialPrefix><Name>United Kingdom</Name></c>
  <c><Code>FI</Code><DialPrefix>358</DialPrefix><Name>Finland</Name></c>
  <c><Code>XX</Code><Name>No prefix</Name></c>
  <c><Code>ZZ</Code><DialPrefix>999999</DialPrefix></c>
</list>)";

}  // namespace

TEST(CountryListTest, ReadsTheCountriesWithCodeAndPrefix) {
  QString error;
  const CountryList list = CountryList::fromXml(kCountriesXml, &error);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  // Seven entries minus XX gives 6. ZZ counts, because a missing name does not drop a country.
  ASSERT_EQ(list.countries().size(), 6);  // XX has no prefix
  // Lookup by code ignores case: the sample holds AG.
  EXPECT_EQ(list.findByCode("ag")->names.value("fr"), "Antigua-et-Barbuda");
  EXPECT_EQ(list.findByCode("us")->maxLength, 10);
  EXPECT_EQ(list.findByCode("XX"), nullptr);
  EXPECT_EQ(list.findByCode(""), nullptr);

  // A broken document keeps what was read before the fault.
  const CountryList broken = CountryList::fromXml("<l><c><Code>GB</Code><DialPrefix>44</DialPrefix></c><c><Code>", &error);
  // The string was empty after the first parse, so text in it now comes from the second one.
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(broken.countries().size(), 1);
}

TEST(CountryListTest, LongestPrefixAndPadding) {
  const CountryList list = CountryList::fromXml(kCountriesXml);
  struct Case {
    const char* number;
    const char* code;  // nullptr: none
  } cases[] = {
      {"+1 268 555 0100", "AG"},  // four digits beat the one-digit prefix
      {"1-212-555-0100", "US"},   // first in the list among equal prefixes
      {"+44 20 7946 0000", "GB"},
      {"358.40.123", "FI"},
      {"4", nullptr},
      {"", nullptr},
      {"+7 495", nullptr},
  };
  // Separators and a leading plus do not matter, but a whole prefix must match: "4" only begins
  // 44, so it finds nothing.
  for (const Case& c : cases) {
    const Country* found = list.findByNumber(c.number);
    if (!c.code) EXPECT_EQ(found, nullptr) << c.number;
    else EXPECT_EQ(found ? found->code : QString(), c.code) << c.number;
  }

  // The bracketed prefix is padded to nine characters so that names line up: "(+1)" takes 4 and
  // gets 5 spaces, "(+1268)" takes 7 and gets 2.
  EXPECT_EQ(list.findByCode("US")->formattedWithPrefix(), "(+1)     United States");
  EXPECT_EQ(list.findByCode("GB")->formattedWithPrefix(), "(+44)    United Kingdom");
  EXPECT_EQ(list.findByCode("FI")->formattedWithPrefix(), "(+358)   Finland");
  EXPECT_EQ(list.findByCode("AG")->formattedWithPrefix(), "(+1268)  Antigua");
  EXPECT_EQ(list.findByCode("ZZ")->formattedWithPrefix(), "");  // no name
  // Six digits with plus and brackets fill all nine characters, so no space is left before the
  // name.
  Country six{"QQ", "123456", {{"us", "Six"}}};
  EXPECT_EQ(six.formattedWithPrefix(), "(+123456)Six");
}

TEST(CountryListTest, TypedNumbersBecomeDigitOnlyChatIds) {
  const CountryList list = CountryList::fromXml(kCountriesXml);
  const Country& us = *list.findByCode("US");
  const Country& gb = *list.findByCode("GB");
  using smsnumber::Problem;
  // The number keeps the typed punctuation after trimming, while the chat id keeps digits alone.
  // US needs exactly ten digits, so nine are too short and eleven too long.
  struct Case {
    const Country* country;
    const char* typed;
    Problem problem;
    const char* number;
    const char* chatId;
  } cases[] = {
      {&us, "212-555-0100", Problem::None, "+1212-555-0100", "12125550100@sms.chat.example.net"},
      {&us, " (212) 555.0100 ", Problem::None, "+1(212) 555.0100", "12125550100@sms.chat.example.net"},
      {&gb, "7700 900123", Problem::None, "+447700 900123", "447700900123@sms.chat.example.net"},
      {&us, "212555010", Problem::TooShort, "", ""},
      {&us, "21255501001", Problem::TooLong, "", ""},
      {&us, "212-555-CALL", Problem::NotDigits, "", ""},
      {&gb, "7700@evil.org", Problem::NotDigits, "", ""},  // no other id can be made
      {&gb, "+7700900123", Problem::NotDigits, "", ""},
      {&gb, "  ", Problem::Empty, "", ""},
      {&gb, "--", Problem::NotDigits, "", ""},
  };
  for (const Case& c : cases) {
    // Reset for each row, so a problem left by the row before cannot satisfy this one.
    Problem problem = Problem::None;
    const auto r = smsnumber::recipientFor(*c.country, c.typed, "chat.example.net", &problem);
    EXPECT_EQ(problem, c.problem) << c.typed;
    if (c.problem == Problem::None) {
      ASSERT_TRUE(r) << c.typed;
      EXPECT_EQ(r->number, c.number);
      EXPECT_EQ(r->chatId, c.chatId);
    } else {
      EXPECT_FALSE(r) << c.typed;
      EXPECT_FALSE(smsnumber::problemText(problem).isEmpty());
    }
  }
}

TEST(CountryListTest, TheSharedListComesFromOurResource) {
  const CountryList& list = CountryList::shared();
  ASSERT_GE(list.countries().size(), 50);
  EXPECT_EQ(list.findByCode("US")->dialPrefix, "1");
  // JM wins over US although both match, because 1876 is longer than 1.
  EXPECT_EQ(list.findByNumber("+1 876 555 0100")->code, "JM");
  EXPECT_EQ(list.findByNumber("+49 30 1234567")->currentName(), "Germany");
  for (const Country& c : list.countries()) {
    EXPECT_FALSE(c.currentName().isEmpty()) << c.code.toStdString();
    EXPECT_LE(c.minLength, c.maxLength) << c.code.toStdString();
    for (const QChar ch : c.dialPrefix) EXPECT_TRUE(ch.isDigit()) << c.code.toStdString();
  }
}
