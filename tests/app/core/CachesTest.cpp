/*
 * Checks the two caches of a session, the ZTL status by user name and the call out rate by number.
 * A clock that the test moves by hand is passed to their constructors, so expiry is tried to the
 * second without waiting. The logout test works on the shared instances instead, because those are
 * what clearSessionCaches empties.
 */
#include "app/core/services/CallRatesCache.h"
#include "app/core/services/SessionCaches.h"
#include "app/core/services/ZTLStatusCache.h"

#include <gtest/gtest.h>

namespace {

using velto::CallRatesCache;
using velto::ZTLStatusCache;

// A clock the test moves by hand.
struct TestClock {
  QDateTime now = QDateTime(QDate(2026, 12, 18), QTime(12, 0, 0), Qt::UTC);
  // The returned function refers to this clock and doesn't copy the time, so a cache sees each
  // later change of now. The clock must therefore outlive the caches, which is why the tests
  // declare it first.
  auto function() {
    return [this] { return now; };
  }
};

// An age and whether an entry that old must still be found. The limit itself belongs to the life
// span: 900 seconds is found, 901 is not.
struct ExpiryCase {
  const char* name;
  int ageSeconds;
  bool found;
};

class CacheExpiry : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(CacheExpiry, StatusAndRateLiveFifteenMinutes) {
  const ExpiryCase& c = GetParam();
  TestClock clock;
  ZTLStatusCache status(clock.function());
  CallRatesCache rates(clock.function());
  status.setZTLStatus(true, QStringLiteral("alice"));
  rates.setCallOutRate(QStringLiteral("0.021"), QStringLiteral("+4930123"));

  clock.now = clock.now.addSecs(c.ageSeconds);
  EXPECT_EQ(status.ztlStatusForVeltoName(QStringLiteral("alice")).has_value(), c.found);
  EXPECT_EQ(rates.callOutRateForNumber(QStringLiteral("+4930123")).has_value(), c.found);
  if (c.found) {
    EXPECT_EQ(status.ztlStatusForVeltoName(QStringLiteral("alice")), std::optional<bool>(true));
    EXPECT_EQ(rates.callOutRateForNumber(QStringLiteral("+4930123")), std::optional<QString>(QStringLiteral("0.021")));
  } else {
    // The expired read removed the entry: going back in time finds nothing.
    clock.now = clock.now.addSecs(-c.ageSeconds);
    EXPECT_FALSE(status.ztlStatusForVeltoName(QStringLiteral("alice")).has_value());
    EXPECT_FALSE(rates.callOutRateForNumber(QStringLiteral("+4930123")).has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Ages, CacheExpiry,
                         ::testing::Values(ExpiryCase{"fresh", 0, true}, ExpiryCase{"at899s", 899, true},
                                           ExpiryCase{"at900s", 900, true}, ExpiryCase{"at901s", 901, false},
                                           ExpiryCase{"anHourLater", 3600, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CallRatesCache, KeysAreComparedExactlyAndANewRateReplacesTheOld) {
  TestClock clock;
  CallRatesCache rates(clock.function());
  rates.setCallOutRate(QStringLiteral("0.02"), QStringLiteral("+4930123"));
  // Without the plus sign it is another key: numbers are not normalized before the comparison.
  EXPECT_FALSE(rates.callOutRateForNumber(QStringLiteral("4930123")).has_value());
  clock.now = clock.now.addSecs(800);
  // Storing again also restarts the life span. The read below comes 1600 seconds after the first
  // rate but only 800 after this one; with the old time kept it would find nothing.
  rates.setCallOutRate(QStringLiteral("0.03"), QStringLiteral("+4930123"));
  clock.now = clock.now.addSecs(800);
  EXPECT_EQ(rates.callOutRateForNumber(QStringLiteral("+4930123")), std::optional<QString>(QStringLiteral("0.03")));
  // A missing value is stored as an entry that reads as nothing.
  rates.setCallOutRate(std::nullopt, QStringLiteral("+4930123"));
  EXPECT_FALSE(rates.callOutRateForNumber(QStringLiteral("+4930123")).has_value());
}

TEST(SessionCaches, AreEmptiedAtLogout) {
  // The stored status is false on purpose. Whether an entry exists is asked with has_value, so a
  // known false is not mistaken for no answer.
  ZTLStatusCache::sharedInstance().setZTLStatus(false, QStringLiteral("bob"));
  CallRatesCache::sharedInstance().setCallOutRate(QStringLiteral("-1"), QStringLiteral("123"));
  // Proves that the entry was there, as otherwise the checks after clearing would pass without it
  // having done anything.
  ASSERT_TRUE(ZTLStatusCache::sharedInstance().ztlStatusForVeltoName(QStringLiteral("bob")).has_value());
  velto::clearSessionCaches();
  EXPECT_FALSE(ZTLStatusCache::sharedInstance().ztlStatusForVeltoName(QStringLiteral("bob")).has_value());
  EXPECT_FALSE(CallRatesCache::sharedInstance().callOutRateForNumber(QStringLiteral("123")).has_value());
}

}  // namespace
