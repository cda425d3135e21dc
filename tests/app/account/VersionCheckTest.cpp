/*
 * Checks how dotted version strings are compared and how the result decides whether a server's
 * advisory counts. A table of pairs exercises isNewerVersion(); effectiveAdvisory() then keeps the
 * advisory's level if its version is newer than ours and gives 0 otherwise.
 */
#include <gtest/gtest.h>

#include "app/account/VersionCheck.h"

namespace velto {
namespace {

struct VersionCase {
  const char* ours;
  const char* servers;
  bool newer;
};

TEST(VersionCheckTest, VersionsCompareAsNumbers) {
  const VersionCase cases[] = {
      {"4.0.0.266", "4.0.0.267", true},
      {"4.0.0.266", "4.0.0.266", false},
      {"4.0.0.266", "4.0.0.99", false},     // as text "99" > "266"
      {"4.0.0.266", "4.0.0.1000", true},    // as text "1000" < "266"
      {"4.0.0.266", "10.0.0.0", true},      // as text "10" < "4"
      {"4.0.0.266", "4.1", true},           // fewer parts: missing parts are 0
      {"4.0.0.266", "4.0.0", false},
      {"4.0.0.266", "4.0.0.266.1", true},
      {"4.0.0.266", "4.0.0.10000", true},   // a part of five digits
      {"4.0.0.266", "", false},
      {"4.0.0.266", "4.0.x.1", false},      // unparsable: never newer
      {"4.0.0.266", "4..0.300", false},
      {"4.0.0.266", " 5.0.0.0", false},
      {"4.0.0.266", "-5.0.0.0", false},
      {"4.0.0.266", "99999999999999999999.0", false},
      {"garbage", "5.0.0.0", false},
  };
  for (const VersionCase& c : cases)
    EXPECT_EQ(isNewerVersion(c.ours, c.servers), c.newer) << c.ours << " vs " << c.servers;
}

TEST(VersionCheckTest, AnAdvisoryForAVersionThatIsNotNewerIsIgnored) {
  EXPECT_EQ(effectiveAdvisory("4.0.0.266", {1, "4.0.0.99", "https://x.test", ""}), 0);
  EXPECT_EQ(effectiveAdvisory("4.0.0.266", {1, "4.0.0.1000", "https://x.test", ""}), 1);
  EXPECT_EQ(effectiveAdvisory("4.0.0.266", {2, "5.0", "https://x.test", ""}), 2);
  EXPECT_EQ(effectiveAdvisory("4.0.0.266", {2, "bad", "https://x.test", ""}), 0);
  EXPECT_EQ(effectiveAdvisory("4.0.0.266", {0, "9.0.0.0", "", ""}), 0);
}

}  // namespace
}  // namespace velto
