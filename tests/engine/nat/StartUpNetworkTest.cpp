// What the start does with its probes: the contact the registrar is given and
// whether SIP goes over the relay link.
#include <gtest/gtest.h>

#include "engine/api/StartUpNetwork.h"

namespace korvane {
namespace {

TEST(StartUpNetwork, ContactIsOverriddenOnlyWhenTheNatMovesTheSipPort) {
  using R = NatHelper::NatHelperResponse;
  struct Case {
    const char* name;
    R mapping;
    const char* contact;  // null: no override
  } cases[] = {
      {"same address and port", R(false, "", "10.0.0.5", 5070, "10.0.0.5", 5070, NatTypeOpen), nullptr},
      {"other address", R(false, "", "10.0.0.5", 5070, "198.51.100.1", 5070, NatTypePortRestricted),
       "sip:198.51.100.1:5070"},
      {"other port", R(false, "", "10.0.0.5", 5070, "10.0.0.5", 40001, NatTypeSymmetric), "sip:10.0.0.5:40001"},
      {"failed mapping", R(true, "failed to open stun socket"), nullptr},
  };
  for (const Case& c : cases) {
    const auto contact = contactOverride(c.mapping);
    if (c.contact) {
      ASSERT_TRUE(contact.has_value()) << c.name;
      EXPECT_EQ(*contact, c.contact) << c.name;
    } else {
      EXPECT_FALSE(contact.has_value()) << c.name;
    }
  }
}

TEST(StartUpNetwork, RelayLinkByModeAndProbeResult) {
  struct Case {
    const char* mode;
    bool relayNeeded;
    bool overRelay;
  } cases[] = {{"0", false, false}, {"0", true, false}, {"1", false, false}, {"1", true, true},
               {"2", false, true},  {"2", true, true},  {"7", true, true},   {"", false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(useZurRelay(decodeZurMode(c.mode), c.relayNeeded), c.overRelay)
        << "mode '" << c.mode << "' relay needed " << c.relayNeeded;
  }
}

}  // namespace
}  // namespace korvane
