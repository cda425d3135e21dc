// What the start does with its probes: the contact the registrar is given and
// whether SIP goes over the relay link.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "engine/api/StartUpNetwork.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/ZurTransport.h"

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

// Mode "0" keeps SIP off the relay link even when the probe asks for it, "1" follows the probe,
// and "2" uses the link either way.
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

// Each start's relay link tries that start's servers only: a list carried
// over from an earlier start (or slot) would be tried first.
TEST(StartUpNetwork, RelayLinkServersAreThoseOfThisStart) {
  // The order of the cases matters: each runs on the static server list the one before it left.
  // The third returns to slot 0 and must show neither its own earlier entry nor those of slot 1.
  const struct {
    const char* name;
    unsigned slot;
    const char* servers;
    std::vector<std::string> expected;
  } cases[] = {
      {"first start", 0, "127.0.0.1:5091", {"127.0.0.1:5091"}},
      {"another slot", 1, "127.0.0.1:5092;127.0.0.1:5093", {"127.0.0.1:5092", "127.0.0.1:5093"}},
      {"slot 0 again, default port", 0, "127.0.0.1", {"127.0.0.1:5060"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stack and usage manager for each case stand for a new start; only the static members
    // of ZurTransport carry over.
    sip::SipStack stack;
    sip::DialogUsageManager dum(stack);
    char err[256] = "";
    ASSERT_FALSE(addZurRelayTransport(c.slot, dum, c.servers, 0, "127.0.0.1", err)) << err;
    std::vector<std::string> got;
    for (const sockaddr_in& a : sip::ZurTransport::zur_addresses) {
      char text[INET_ADDRSTRLEN] = "";
      ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
      // The port is stored in network byte order. An entry without a port reads back as 5060, as
      // the last case expects.
      got.push_back(std::string(text) + ":" + std::to_string(ntohs(a.sin_port)));
    }
    EXPECT_EQ(got, c.expected);
  }
  sip::SipStack stack;
  sip::DialogUsageManager dum(stack);
  char err[256] = "";
  // An out-of-range slot is refused with a message that names it.
  EXPECT_TRUE(addZurRelayTransport(5, dum, "127.0.0.1", 0, "127.0.0.1", err));
  EXPECT_STREQ(err, "invalid user agent slot 5");
  // These static members outlive the stack and usage manager of this test, so they are reset to
  // keep later tests in the same process from meeting leftover servers or a stale callback.
  sip::ZurTransport::zur_addresses.clear();
  sip::ZurTransport::zur_reconnect_callback = nullptr;
  sip::ZurTransport::reconnect_data = nullptr;
}

}  // namespace
}  // namespace korvane
