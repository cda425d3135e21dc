// The NAT-type decision, row by row, with the scripted server answering as a
// NAT of each kind would let it.

#include <unistd.h>

#include <chrono>
#include <ctime>

#include "engine/net/stun/VocalStun.h"
#include "tests/engine/stun/StunTestSupport.h"

namespace korvane::stuntest {
namespace {

using Script = testbed::StunServer::Script;
using Mapping = testbed::StunServer::Mapping;

// Runs the NAT-type decision against a scripted loopback server and checks the type found, the
// time taken and the requests sent. A test describes a NAT as a server script; run() installs it,
// sets the wait and the local-address check, and returns what stunNatType reports. The script has
// to be in place before the call, because the answers it allows are what decide the type. The
// server counts requests by test number, and the tests read those counts once the run is over.
class NatTypeTable : public StunServerTest {
 protected:
  int run(const Script& script, bool behindNat, bool* preservesPort = nullptr, bool* hairpin = nullptr) {
    server.setScript(script);
    Stun::NatTestOptions options;
    // Seven quiet waits end every run, so each must outlast a slow answer on a loaded machine.
    options.waitMs = 150;
    if (behindNat) options.addressIsLocal = [](uint32_t) { return false; };
    StunAddress4 to = serverAddress();
    // Port first, then address; port 0 leaves the choice of local port to the system.
    StunAddress4 iface{0, kPrimary};
    return Stun::stunNatType(to, false, preservesPort, hairpin, 0, &iface, nullptr, nullptr, options);
  }
};

// The remaining fields keep their defaults, so requests for an answer from another address or port
// are still answered. Callers switch off single answers to narrow the filter.
Script natted(Mapping mapping) {
  Script s;
  s.mapping = mapping;
  s.publicAddress = kPrimary;
  return s;
}

TEST_F(NatTypeTable, EveryRow) {
  struct Case {
    const char* name;
    Script script;
    bool behindNat;
    NatType expected;
  };
  Script silent;
  silent.answer = false;
  Script firewall;
  firewall.answerChangeIp = false;
  // From here on scripts are copied and then changed, so the edits add up: portRestricted has a
  // fixed mapping with both the change-IP and the change-port answer off.
  Script restricted = natted(Mapping::Fixed);
  restricted.answerChangeIp = false;
  Script portRestricted = restricted;
  portRestricted.answerChangePort = false;
  Script symmetric = natted(Mapping::PerDestination);
  symmetric.answerChangeIp = false;
  symmetric.answerChangePort = false;
  Script symmetricPortOpen = symmetric;
  symmetricPortOpen.answerChangePort = true;
  Script symmetricOpenFilter = natted(Mapping::PerDestination);
  // Apart from the missing changed address this equals restricted, so that one field turns the
  // result from restricted into unknown.
  Script noChanged = restricted;
  noChanged.changedAddress = false;
  Script alternateSilent = symmetric;
  alternateSilent.answerAlternate = false;
  // One flag separates this from the full-cone row, so the different result comes from the filter
  // opening during the run.
  Script opensAfterAlternate = natted(Mapping::Fixed);
  opensAfterAlternate.changeIpAfterAlternate = true;
  Script forgedOnly;
  forgedOnly.spoofWrongId = forgedOnly.spoofWrongSource = forgedOnly.suppressRealAnswer = true;
  Script forgedThenReal;
  forgedThenReal.spoofWrongId = forgedThenReal.spoofWrongSource = true;

  const Case cases[] = {
      {"no answer: blocked", silent, false, NatTypeBlocked},
      {"no NAT, other address answers: open", Script{}, false, NatTypeOpen},
      {"no NAT, other address dropped: symmetric firewall", firewall, false, NatTypeSymmetricFirewall},
      {"NAT lets the other address through: full cone", natted(Mapping::Fixed), true, NatTypeFullCone},
      {"NAT lets the other port through: restricted", restricted, true, NatTypeRestricted},
      {"NAT lets only the same port through: port restricted", portRestricted, true, NatTypePortRestricted},
      {"mapping per destination: symmetric", symmetric, true, NatTypeSymmetric},
      {"symmetric that lets the other port through is not restricted", symmetricPortOpen, true, NatTypeSymmetric},
      {"symmetric that lets everything through is not full cone", symmetricOpenFilter, true, NatTypeSymmetric},
      {"no alternate address to compare mappings: unknown", noChanged, true, NatTypeUnknown},
      {"alternate address never answers: unknown, not restricted", alternateSilent, true, NatTypeUnknown},
      {"restricted filter opened by the test to the other address: still restricted", opensAfterAlternate, true,
       NatTypeRestricted},
      {"forged answers only: blocked", forgedOnly, false, NatTypeBlocked},
      {"forged answers before the real ones: open", forgedThenReal, false, NatTypeOpen},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.script, c.behindNat), c.expected) << c.name;
  }
}

// CPU seconds the calling thread has used.
double threadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  // Both parts become double before the division, which keeps the fraction: 1 s and 250000000 ns
  // give 1.25.
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST_F(NatTypeTable, UnansweredRunResendsTheFirstThreeTestsOnly) {
  Script silent;
  silent.answer = false;
  const auto start = std::chrono::steady_clock::now();
  const double cpu = threadCpuSeconds();
  EXPECT_EQ(run(silent, false), NatTypeBlocked);
  // Six quiet waits of 150 ms, slept through rather than polled.
  const double used = threadCpuSeconds() - cpu;
  // Seven sends have six waits between them, and 6 x 150 ms = 900 ms. A shorter run would have
  // skipped a wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  // A loop that polled through the silence would burn close to the full 0.9 s of this thread's CPU
  // time.
  EXPECT_LT(used, 0.2) << "CPU seconds while the server was silent";
  EXPECT_EQ(server.requestsSeen(1), 7);
  EXPECT_EQ(server.requestsSeen(2), 7);
  EXPECT_EQ(server.requestsSeen(3), 7);
  // Tests 10 and 11 are not sent while the first three have no answer.
  EXPECT_EQ(server.requestsSeen(10), 0);
  EXPECT_EQ(server.requestsSeen(11), 0);
}

// Once every test has its answer the run ends: quiet waits long enough that
// waiting out even one would show, and no test sent twice.
TEST_F(NatTypeTable, ARunEndsOnceEveryTestIsAnswered) {
  server.setScript(Script{});
  Stun::NatTestOptions options;
  options.waitMs = 30000;
  options.timeouts = 2;  // a run that waits fails in one wait, not seven
  StunAddress4 to = serverAddress();
  StunAddress4 iface{0, kPrimary};
  bool hairpin = false;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Stun::stunNatType(to, false, nullptr, &hairpin, 0, &iface, nullptr, nullptr, options), NatTypeOpen);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(options.waitMs));
  EXPECT_TRUE(hairpin);
  for (const int test : {1, 2, 3, 10}) EXPECT_EQ(server.requestsSeen(test), 1) << "test " << test;
}

TEST_F(NatTypeTable, PortPreservationAndHairpin) {
  bool preserves = false;
  bool hairpin = false;
  // No NAT: the mapped port is our own and the request to it comes straight back.
  EXPECT_EQ(run(Script{}, false, &preserves, &hairpin), NatTypeOpen);
  EXPECT_TRUE(preserves);
  EXPECT_TRUE(hairpin);
  // Set to the opposite of the expected result, and hairpin is still true from the first run, so
  // the call must write both.
  preserves = true;
  EXPECT_EQ(run(natted(Mapping::Fixed), true, &preserves, &hairpin), NatTypeFullCone);
  EXPECT_FALSE(preserves);
  EXPECT_FALSE(hairpin);
}

// The two socket arguments must be given together or both be null. The refusal comes before any
// traffic, so the number 5 need not be an open socket.
TEST_F(NatTypeTable, OneSocketWithoutTheOtherIsRefused) {
  int s = 5;
  StunAddress4 to = serverAddress();
  EXPECT_EQ(Stun::stunNatType(to, false, nullptr, nullptr, 0, nullptr, &s, nullptr), NatTypeFailure);
  EXPECT_EQ(server.requestsSeen(), 0);
}

}  // namespace
}  // namespace korvane::stuntest
