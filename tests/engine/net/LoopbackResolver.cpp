#include <gtest/gtest.h>

#include "engine/net/KorvaneDNS.h"
#include "tests/engine/net/NetTestUtil.h"

namespace {

// Every lookup in this executable asks a loopback port with nothing on it, so a
// name that is not in a hosts file fails at once and nothing leaves the machine.
class LoopbackResolverEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    korvane::KorvaneDNS::ResolverSettings s;
    s.servers = "127.0.0.1:" + std::to_string(nettest::deadPort(SOCK_DGRAM));
    s.lookups = "fb";
    s.timeoutMs = 300;
    s.tries = 1;
    korvane::KorvaneDNS::setResolverSettings(s);
  }
};

[[maybe_unused]] ::testing::Environment* const kResolverEnv =
    ::testing::AddGlobalTestEnvironment(new LoopbackResolverEnv);

}  // namespace
