/*
 * Checks the arithmetic behind sending an SMS: how many segments a text takes, what the character
 * counter shows, the credit needed, whether the balance covers it, and which digits of a phone
 * number go to the service. These are plain functions checked with values. The last test runs the
 * price check of a picked recipient over fake requests, which hold each question until the test
 * answers it, so asking and answering can be checked apart.
 */
#include "app/core/chat/SmsSegments.h"

#include <QObject>

#include <optional>

#include "app/core/session/SmsRequests.h"
#include "tests/app/support/FakeSmsRequests.h"

#include <gtest/gtest.h>

using namespace velto::smssegments;

// A segment holds 160 characters and a started one counts in full: 161 characters take two
// segments, leaving 320 - 161 = 159. An empty text costs nothing, yet the counter already shows
// the first segment with all 160 left.
TEST(SmsSegmentsTest, TheCounterAndThePriceCountTheSameSegments) {
  const struct {
    int length;
    int segments;
    Counter counter;
  } cases[] = {
      {0, 0, {1, 160}}, {1, 1, {1, 159}}, {159, 1, {1, 1}}, {160, 1, {1, 0}},
      {161, 2, {2, 159}}, {200, 2, {2, 120}}, {320, 2, {2, 0}}, {321, 3, {3, 159}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(segmentsFor(c.length), c.segments) << c.length;
    EXPECT_EQ(counterFor(c.length), c.counter) << c.length;
    // The counter never names a segment the price does not charge for.
    if (c.length > 0) {
      EXPECT_EQ(counterFor(c.length).segment, segmentsFor(c.length)) << c.length;
    }
  }
  EXPECT_EQ(counterText(0), "SMS #1: 160 characters left");
  EXPECT_EQ(counterText(160), "SMS #1: 0 characters left");
}

TEST(SmsSegmentsTest, TheBalanceMustCoverEveryRecipientsSegments) {
  // 200 characters to two recipients at 0.05 and 0.10: two segments each.
  const double needed = creditNeeded(200, {0.05, 0.10});
  // The sum is 2 x 0.05 + 2 x 0.10. It may differ from 0.30 in its last bits, hence the tolerance
  // here, and a balance of exactly 0.30 must still cover it below.
  EXPECT_NEAR(needed, 0.30, 1e-12);
  EXPECT_FALSE(coveredBy(needed, QString("0.29")));
  EXPECT_TRUE(coveredBy(needed, QString("0.30")));
  EXPECT_TRUE(coveredBy(needed, QString("$12.50 USD")));
  // A balance that is absent or holds no number covers nothing, and a negative need is refused
  // even with credit left.
  EXPECT_FALSE(coveredBy(needed, std::nullopt));
  EXPECT_FALSE(coveredBy(needed, QString("n/a")));
  EXPECT_FALSE(coveredBy(-1.0, QString("5")));
  EXPECT_EQ(creditNeeded(0, {0.05}), 0.0);
  EXPECT_NEAR(creditNeeded(160, {0.05}), 0.05, 1e-12);
}

TEST(SmsSegmentsTest, TheServiceTakesTheNumbersDigits) {
  // Only the digits 0 to 9 are kept: the plus is dropped, leading zeros stay, and the Arabic-Indic
  // digits of the last case are left out, not converted.
  const struct {
    const char* number;
    const char* digits;
  } cases[] = {{"+1 503-555-0100", "15035550100"}, {"(0044) 7700 900123", "00447700900123"}, {"", ""},
               {"none", ""}, {"\u0661\u0662", ""}};
  for (const auto& c : cases) EXPECT_EQ(serviceNumber(QString::fromUtf8(c.number)), c.digits) << c.number;
}

// The picker's check: a typed number before the contact's mobile, sent as its
// digits; a refusal, an answer without a price or a negative one gives none,
// and an entry without a number is answered at once without asking.
TEST(SmsSegmentsTest, APickedRecipientIsPricedByItsNumbersDigits) {
  using velto::FakeSmsRequests;
  struct Case {
    const char* name;
    QVariantMap entry;
    const char* sent;  // nullptr: nothing asked
    bool success;
    QVariantMap filled;
    std::optional<double> price;
  };
  const Case cases[] = {
      {"a contact's mobile", {{"mobile", "+1 (503) 555-0100"}}, "15035550100", true, {{"sms_price", 0.05}}, 0.05},
      {"the typed number first", {{"mobile", "+1 503 555 0100"}, {"standalone_mobile_number", "+44 7700 900123"}},
       "447700900123", true, {{"sms_price", 0.10}}, 0.10},
      {"refused", {{"mobile", "5035550100"}}, "5035550100", false, {{"sms_error", "not served"}}, std::nullopt},
      {"no price in the answer", {{"mobile", "5035550100"}}, "5035550100", true, {}, std::nullopt},
      {"a negative price", {{"mobile", "5035550100"}}, "5035550100", true, {{"sms_price", -1}}, std::nullopt},
      {"no number", {{"nameSort", "Bob"}}, nullptr, false, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSmsRequests sms;
    QObject receiver;
    // The outer optional tells whether the callback ran, the inner one is the price it gave. With
    // a single optional, "answered without a price" would look the same as "not answered yet".
    std::optional<std::optional<double>> answer;
    velto::checkPickedSmsPrice(sms, c.entry, &receiver, [&answer](std::optional<double> p) { answer = p; });
    // The answer must be there as soon as the check returns, since no request exists that could
    // bring it later.
    if (!c.sent) {
      EXPECT_TRUE(sms.prices.empty());
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(*answer, std::nullopt);
      continue;
    }
    ASSERT_EQ(sms.prices.size(), 1u);
    EXPECT_EQ(sms.prices[0].contact, (QVariantMap{{"sms_number", c.sent}}));
    EXPECT_FALSE(answer.has_value());
    sms.answerPrice(0, c.success, c.filled);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.price);
  }
}
