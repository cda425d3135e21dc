// Local-network presence without a daemon: service names, the rendezvous
// header (strict tokens, only our own addresses trusted), browse results into
// events and the nearby map.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/EventListeners.h"
#include "engine/core/KorvaneListeners.h"
#include "engine/net/Rendezvous.h"

namespace korvane {
namespace {

struct Event {
  KORV_RENDEZVOUS_EVENT event;
  std::string instance, user;
  unsigned slot;
};

class RecordingListener : public KorvaneRendezvousListener {
 public:
  bool fireRendezvousServiceListener(const char*, KORV_RENDEZVOUS_EVENT event, const char*, const char*,
                                     const char* instanceName, unsigned userAgentId, const char* username,
                                     const char*) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back({event, instanceName, username, userAgentId});
    return false;
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }

 private:
  std::mutex mMutex;
  std::vector<Event> mEvents;
};

TEST(RendezvousNames, LengthLimitAndTheSecondService) {
  Rendezvous r(0, nullptr);
  char err[256];
  EXPECT_TRUE(r.setParams("bobby", "", std::string(60, 'd'), "", 5060, "", err));  // 70 characters
  EXPECT_STREQ(err, "service name too large!");
  EXPECT_FALSE(r.setParams("bobby", "", std::string(54, 'd'), "", 5060, "", err));  // 64
  EXPECT_FALSE(r.setParams("bob", "Bob Smith", "lan", "", 5060, "", err));
  EXPECT_EQ(r.userServiceName(), "sip:bob@lan");
  EXPECT_EQ(r.usernameStringServiceName(), "sip:Bob Smith@lan");
  EXPECT_FALSE(r.setParams("bob", "", "lan", "", 5060, "", err));
  EXPECT_EQ(r.usernameStringServiceName(), "") << "an empty username string withdraws the second service";
}

TEST(RendezvousHeader, WrittenAndReadBack) {
  char out[64];
  char err[256];
  ASSERT_FALSE(Rendezvous::getRendezvousSipHeader(out, sizeof out, "127.0.0.1", 5060, 8000, err));
  EXPECT_STREQ(out, "a1 127.0.0.1 n1 5060 r0 8000");
  const size_t length = std::strlen(out);
  EXPECT_TRUE(Rendezvous::getRendezvousSipHeader(out, length, "127.0.0.1", 5060, 8000, err));
  EXPECT_STREQ(err, "buffer size too small!");
  EXPECT_FALSE(Rendezvous::getRendezvousSipHeader(out, length + 1, "127.0.0.1", 5060, 8000, err));

  struct Case {
    std::string header;
    const char* error;  // null: parsed as 127.0.0.1, 5060, 8000
  };
  const Case cases[] = {
      {"a1 127.0.0.1 n1 5060 r0 8000", nullptr},
      {"a1 127.0.0.1 n1 5060 r0 8000 a0 anything", nullptr},
      {"  a1   127.0.0.1 n1 5060  r0 8000 ", nullptr},
      {"a1 127.0.0.1 r0 8000", "invalid redezvous header. n1 field not found"},
      {"n1 5060 r0 8000", "invalid redezvous header. a1 field not found"},
      {"a1 127.0.0.1 n1 5060", "invalid redezvous header. r0 field not found"},
      // Tokens are never looked for inside other text.
      {"xa1 127.0.0.1 n1 5060 r0 8000", "invalid redezvous header. a1 field not found"},
      {"a1 127.0.0.1 n1x 5060 r0 8000", "invalid redezvous header. n1 field not found"},
      {"a1 127.0.0.1 n1 5060 r0 8000 extra", "invalid redezvous header. malformed field"},
      {"a1 127.0.0.1 n1 5060 r0 8000 a0", "invalid redezvous header. malformed field"},
      {"a1 127.0.0.1 n1 50x60 r0 8000", "invalid redezvous header. malformed field"},
      {"a1 127.0.0.1 n1 0 r0 8000", "invalid redezvous header. malformed field"},
      {"a1 127.0.0.1 n1 5060 r0 70000", "invalid redezvous header. malformed field"},
      {"a1 127.0.0.300 n1 5060 r0 8000", "invalid redezvous header. malformed field"},
      {"a1 host.lan n1 5060 r0 8000", "invalid redezvous header. malformed field"},
      {std::string("a1 127.0.0.1\0 n1 5060 r0 8000", 29), "invalid redezvous header. malformed field"},
      {std::string("a1 127.0.0.1\0evil n1 5060 r0 8000", 33), "invalid redezvous header. malformed field"},
      // Well formed, but naming another host: never acted on.
      {"a1 10.1.2.3 n1 5060 r0 8000", "rendezvous header ignored: address is not this machine's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    std::string address = "untouched";
    unsigned sip = 1, rtp = 2;
    const bool failed = Rendezvous::parseRendezvousHeader(c.header, address, sip, rtp, err);
    EXPECT_EQ(failed, c.error != nullptr);
    if (c.error) {
      EXPECT_STREQ(err, c.error);
      EXPECT_EQ(address, "untouched");
      EXPECT_EQ(sip, 1u);
      EXPECT_EQ(rtp, 2u);
    } else {
      EXPECT_EQ(address, "127.0.0.1");
      EXPECT_EQ(sip, 5060u);
      EXPECT_EQ(rtp, 8000u);
    }
  }
}

TEST(RendezvousBrowse, EventsAndTheNearbyMap) {
  EventListeners listeners(nullptr);
  RecordingListener recorder;
  char err[256];
  ASSERT_FALSE(listeners.addRendezvousListener(&recorder, err));
  Rendezvous r(3, &listeners);

  r.browseResult(true, "local.", "_sip._udp.", "sip:bob@lan");
  auto map = Rendezvous::nearby();
  EXPECT_EQ(map["bob@lan"], "sip:bob@lan");
  EXPECT_EQ(map["sip:bob@lan"], "sip:bob@lan");
  bool nearby = false;
  char address[32] = "";
  uint16_t port = 0;
  EXPECT_FALSE(Rendezvous::serviceResolve("carol", "lan", &nearby, address, sizeof address, &port, err));
  EXPECT_FALSE(nearby) << "never seen";

  r.browseResult(true, "local.", "_sip._udp.", "printer");
  EXPECT_EQ(Rendezvous::nearby().count("printer"), 1u);
  r.browseResult(false, "local.", "_sip._udp.", "sip:bob@lan");
  map = Rendezvous::nearby();
  EXPECT_EQ(map.count("bob@lan"), 0u);
  EXPECT_EQ(map.count("sip:bob@lan"), 0u);

  // Seen on two interfaces: one peer, which goes when the last interface loses it.
  r.browseResult(true, "local.", "_sip._udp.", "sip:carol@lan", 2);
  r.browseResult(true, "local.", "_sip._udp.", "sip:carol@lan", 3);
  r.browseResult(false, "local.", "_sip._udp.", "sip:carol@lan", 2);
  EXPECT_EQ(Rendezvous::nearby().count("carol@lan"), 1u);
  r.browseResult(false, "local.", "_sip._udp.", "sip:carol@lan", 3);
  EXPECT_EQ(Rendezvous::nearby().count("carol@lan"), 0u);

  auto events = recorder.events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[3].instance, "sip:carol@lan");
  EXPECT_EQ(events[3].event, KORVRE_CAME_ONLINE);
  EXPECT_EQ(events[4].event, KORVRE_WENT_OFFLINE);
  events.resize(3);
  EXPECT_EQ(events[0].event, KORVRE_CAME_ONLINE);
  EXPECT_EQ(events[0].user, "bob");
  EXPECT_EQ(events[0].slot, 3u);
  EXPECT_EQ(events[1].user, "") << "not a SIP identity";
  EXPECT_EQ(events[2].event, KORVRE_WENT_OFFLINE);

  // The map is capped: a flood of advertisements cannot grow it without bound.
  for (size_t i = 0; i < 2 * Rendezvous::kMaxNearby; ++i) {
    r.browseResult(true, "local.", "_sip._udp.", "sip:u" + std::to_string(i) + "@lan");
  }
  EXPECT_LE(Rendezvous::nearby().size(), Rendezvous::kMaxNearby);
  r.browseResult(false, "local.", "_sip._udp.", "printer");
  for (size_t i = 0; i < 2 * Rendezvous::kMaxNearby; ++i) {
    r.browseResult(false, "local.", "_sip._udp.", "sip:u" + std::to_string(i) + "@lan");
  }
  EXPECT_TRUE(Rendezvous::nearby().empty());
}

}  // namespace
}  // namespace korvane
