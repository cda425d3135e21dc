// Two engines call each other through a real NAT: network namespaces made by
// the test and joined by veth pairs, a router with nftables NAT between the
// client side (engine A, alice) and the server side (kamailio, the STUN
// server, the media relay, engine B, bob). Each engine runs in a process of
// its own (velto-engine-peer) and logs in to a service simulator in its own
// namespace (velto-testbed on that namespace's loopback), whose login points
// at the servers. Voice is checked both ways by the tones in the far ends'
// file: speakers. Then A loses its default route: its user agent shuts down
// on its own, un-REGISTERs (the servers stay reachable by a route of their
// own) and cleans up; a restart registers again, or the engine is destroyed
// while that shutdown runs.
// Nothing leaves the namespaces; every process is stopped by pid.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Random.h"
#include "engine/core/KorvaneEventTypes.h"
#include "mediakit/device/WavFile.h"
#include "testbed/facadepeer/HeardTone.h"
#include "tests/integration/engineua/PipePeer.h"
#include "tests/integration/sip/PeerProcess.h"
#include "tests/support/ToneAnalysis.h"

namespace korvane {
namespace {

using testpeer::PeerProcess;
using testpeer::PipePeer;
using namespace std::chrono_literals;

constexpr const char* kSrtpKeying = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde";
constexpr const char* kClient = "192.0.2.10";
constexpr const char* kRouterInside = "192.0.2.1";
constexpr const char* kRouterOutside = "198.51.100.1";
constexpr const char* kServer = "198.51.100.10";
constexpr const char* kServerAlt = "198.51.100.11";
constexpr int kSipPort = 5060;

// A network namespace held by a child process that waits on a pipe: it ends
// when the object goes, or when this process ends, and the namespace with it
// once nothing else runs there.
class NetNs {
 public:
  NetNs() = default;
  ~NetNs() {
    if (mPipe >= 0) ::close(mPipe);
    if (mPid > 0) ::waitpid(mPid, nullptr, 0);
  }
  NetNs(const NetNs&) = delete;
  NetNs& operator=(const NetNs&) = delete;

  bool make() {
    int toChild[2], ready[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (::pipe2(ready, O_CLOEXEC) != 0) return false;
    mPid = ::fork();
    if (mPid == 0) {
      ::close(toChild[1]);
      ::close(ready[0]);
      const char ok = ::unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      char c;
      while (::read(toChild[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(ready[1]);
    mPipe = toChild[1];
    char ok = 'n';
    const bool made = mPid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
    return made;
  }
  std::string pid() const { return std::to_string(mPid); }
  // argv run inside the namespace.
  std::vector<std::string> inside(const std::vector<std::string>& argv) const {
    std::vector<std::string> out = {"-t", pid(), "-n", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }
  // A shell command line inside the namespace; its exit code.
  int run(const std::string& command) const {
    const int rc = std::system(("nsenter -t " + pid() + " -n -- " + command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

 private:
  pid_t mPid = -1;
  int mPipe = -1;
};

// The router's rules of one NAT kind (nft wants a line break before each closing brace).
std::string natRules(const std::string& kind) {
  std::string rules = "table ip nat {\n";
  if (kind == "full-cone") {
    // A static mapping that keeps the client's ports: anything reaching the
    // router's outside address goes on to the client.
    rules += std::string("  chain pre {\n    type nat hook prerouting priority -100;\n    iifname \"r1\" ip daddr ") +
             kRouterOutside + " dnat to " + kClient + "\n  }\n";
    rules += std::string("  chain post {\n    type nat hook postrouting priority 100;\n    oifname \"r1\" ip saddr ") +
             kClient + " snat to " + kRouterOutside + "\n  }\n";
  } else {
    rules += "  chain post {\n    type nat hook postrouting priority 100;\n    oifname \"r1\" masquerade\n  }\n";
  }
  return rules + "}\n";
}

bool writeTone(const std::string& path, double freq) {
  const auto tone = testsupport::makeTone(16000, freq, 0.5, 16000);
  std::error_code ec;
  mediakit::WavWriter writer(mediakit::openAtomicFileOutput(path, ec), 16000);
  return !ec && writer.write(tone.data(), tone.size()) && writer.finish();
}

std::string clientEvent(KORV_CLIENT_EVENT_TYPE e) { return "C " + std::to_string(static_cast<int>(e)) + " 0"; }
std::string sessionPrefix(KORV_SESSION_STATE s, const std::string& callId) {
  return "S " + std::to_string(static_cast<int>(s)) + " " + callId + " ";
}

struct NatCase {
  const char* name;
  const char* kind;  // the router's NAT
  bool restart;      // after the lost route: restart, or destroy the engine during the shutdown
};

class EngineNatCalls : public ::testing::TestWithParam<NatCase> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (run through scripts/ci-env)";
    if (!std::getenv("VELTO_CI_ENV")) GTEST_SKIP() << "run through scripts/ci-env (a private network namespace)";
    for (const char* program : {"kamailio", "nft", "nsenter", "ip"}) {
      if (testpeer::findProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
    }
    nsenter = testpeer::findProgram("nsenter");
    ASSERT_TRUE(client.make() && router.make() && server.make()) << "cannot make network namespaces";
    ASSERT_NO_FATAL_FAILURE(wire());
    ASSERT_NO_FATAL_FAILURE(startServers());
    ASSERT_TRUE(writeTone(dir.path + "/tone-a.wav", 1000.0));
    ASSERT_TRUE(writeTone(dir.path + "/tone-b.wav", 600.0));
  }
  void TearDown() override {
    engineA.stop();
    engineB.stop();
    simA.stop();
    simB.stop();
    kamailio.stop();
    relay.stop();
    stun.stop();
  }

  void sh(const NetNs& ns, const std::string& command) {
    ASSERT_EQ(ns.run(command), 0) << command;
  }

  // client --- router --- server
  void wire() {
    const std::string link = "ip link add c0 netns " + client.pid() + " type veth peer name r0 netns " + router.pid();
    const std::string link2 = "ip link add s0 netns " + server.pid() + " type veth peer name r1 netns " + router.pid();
    if (std::system(link.c_str()) != 0 || std::system(link2.c_str()) != 0) GTEST_SKIP() << "cannot make veth pairs";
    for (const NetNs* ns : {&client, &router, &server}) ASSERT_NO_FATAL_FAILURE(sh(*ns, "ip link set lo up"));
    ASSERT_NO_FATAL_FAILURE(sh(client, std::string("ip addr add ") + kClient + "/24 dev c0"));
    ASSERT_NO_FATAL_FAILURE(sh(client, "ip link set c0 up"));
    ASSERT_NO_FATAL_FAILURE(sh(client, std::string("ip route add default via ") + kRouterInside));
    // The servers' own route: it stays when the default one goes.
    ASSERT_NO_FATAL_FAILURE(sh(client, std::string("ip route add 198.51.100.0/24 via ") + kRouterInside));
    ASSERT_NO_FATAL_FAILURE(sh(router, std::string("ip addr add ") + kRouterInside + "/24 dev r0"));
    ASSERT_NO_FATAL_FAILURE(sh(router, std::string("ip addr add ") + kRouterOutside + "/24 dev r1"));
    ASSERT_NO_FATAL_FAILURE(sh(router, "ip link set r0 up"));
    ASSERT_NO_FATAL_FAILURE(sh(router, "ip link set r1 up"));
    ASSERT_NO_FATAL_FAILURE(sh(router, "sysctl -qw net.ipv4.ip_forward=1"));
    ASSERT_NO_FATAL_FAILURE(sh(server, std::string("ip addr add ") + kServer + "/24 dev s0"));
    ASSERT_NO_FATAL_FAILURE(sh(server, std::string("ip addr add ") + kServerAlt + "/24 dev s0"));
    ASSERT_NO_FATAL_FAILURE(sh(server, "ip link set s0 up"));
    ASSERT_NO_FATAL_FAILURE(sh(server, std::string("ip route add default via ") + kRouterOutside));
    const std::string rulesFile = dir.path + "/nat.nft";
    std::ofstream(rulesFile) << natRules(GetParam().kind);
    if (router.run("nft -f " + rulesFile) != 0) GTEST_SKIP() << "the kernel lacks nftables NAT";
  }

  // The first line of the peer starting with prefix, its rest; fatal failure after 10 s.
  static std::string await(PipePeer& peer, const std::string& prefix, const std::string& log) {
    auto line = peer.waitPrefix(prefix, 10000);
    if (!line) {
      ADD_FAILURE() << "no '" << prefix << "' line: " << peer.transcript() << testpeer::readFile(log);
      return {};
    }
    return line->substr(prefix.size());
  }

  // Something listens on the namespace's port.
  static bool listening(const NetNs& ns, int port, bool tcp) {
    for (int i = 0; i < 200; ++i) {
      const std::string probe = std::string("ss -Hln") + (tcp ? "t" : "u") + " 'sport = :" + std::to_string(port) +
                                "' | grep -q .";
      if (ns.run("sh -c \"" + probe + "\"") == 0) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  void startServers() {
    password = base::Random::getRandomHex(8);
    const std::string stunLog = dir.path + "/stun.log";
    ASSERT_TRUE(stun.start(nsenter, server.inside({VELTO_STUN_SERVER, kServer, kServerAlt}), stunLog));
    const std::string stunLine = await(stun, std::string(kServer) + ":", stunLog);
    ASSERT_FALSE(stunLine.empty());
    const std::string stunServer = std::string(kServer) + ":" + stunLine.substr(0, stunLine.find(' '));

    zavKey = base::Random::getRandomHex(12);
    ::setenv("VELTO_ZAV_KEY", zavKey.c_str(), 1);  // the relay's and both engines'
    const std::string relayLog = dir.path + "/relay.log";
    ASSERT_TRUE(relay.start(nsenter, server.inside({VELTO_ZAV_RELAY, "--address", kServer}), relayLog));
    const std::string relayServer = await(relay, "velto-zavrelay: listening on ", relayLog);
    ASSERT_FALSE(relayServer.empty());

    const std::string listen = std::string(kServer) + ":" + std::to_string(kSipPort);
    std::vector<std::string> argv = {"nsenter"};
    const auto inside = server.inside({"kamailio", "-f", testpeer::sourceDir() + "/testbed/kamailio/kamailio-proxy.cfg",
                                       "-DD", "-E", "-Y", dir.path, "-w", dir.path, "-m", "16", "-M", "4", "-l",
                                       "udp:" + listen, "-l", "tcp:" + listen, "-A",
                                       "TEST_PASSWORD=\"" + password + "\""});
    argv.insert(argv.end(), inside.begin(), inside.end());
    ASSERT_TRUE(kamailio.start(argv, dir.path + "/kamailio.log"));
    ASSERT_TRUE(listening(server, kSipPort, false)) << testpeer::readFile(dir.path + "/kamailio.log");

    // Each side's simulator, its login pointing at the servers behind (or
    // beside) the router.
    const std::string config = "port 0\naccount alice " + password + "\naccount bob " + password +
                               "\nlogin memory:string:Realm velto.test\n"
                               "login memory:string:ProxyVariant " + listen + "\n" +
                               "login memory:string:ProxyVariantResolved " + listen + "\n" +
                               // Nothing answers there: the border test fails fast.
                               "login memory:string:BadSipBorderControllerTester " + kServer + ":9\n" +
                               "login memory:string:ZavVariant " + relayServer + "\n" +
                               "login memory:string:ZavBwTesterVariant " + kServer + "\n" +
                               "login memory:string:ZurVariant " + kServer + "\n" +
                               "login memory:string:StunVariant " + stunServer + "\n" +
                               "login memory:string:ZurMode 0\n"
                               // Both sides' services hand out the same keys.
                               "login media::srtp::key " + std::string(kSrtpKeying) + "\n" +
                               "login network::zav::link_key " + zavKey + "\n";
    ASSERT_NO_FATAL_FAILURE(startSimulator(client, simA, "a", config, hostA, caA));
    ASSERT_NO_FATAL_FAILURE(startSimulator(server, simB, "b", config, hostB, caB));
  }

  void startSimulator(const NetNs& ns, PipePeer& sim, const std::string& name, const std::string& config,
                      std::string& host, std::string& ca) {
    const std::string file = dir.path + "/sim-" + name + ".conf";
    ca = dir.path + "/sim-" + name + "-ca.pem";
    std::ofstream(file) << config << "ca-file " << ca << "\n";
    const std::string log = dir.path + "/sim-" + name + ".log";
    ASSERT_TRUE(sim.start(nsenter, ns.inside({VELTO_TESTBED, "--config", file}), log));
    host = await(sim, "velto-testbed: provisioning host ", log);
    ASSERT_FALSE(host.empty());
  }

  // An engine in the namespace, logged in and registered.
  void startEngine(const NetNs& ns, PipePeer& peer, const std::string& user, const std::string& address,
                   const std::string& host, const std::string& ca, const std::string& tone) {
    const std::string log = dir.path + "/engine-" + user + ".log";
    ASSERT_TRUE(peer.start(nsenter,
                           ns.inside({VELTO_ENGINE_PEER, "--host", host, "--ca", ca, "--user", user, "--password",
                                      password, "--sip-port", "5070", "--audio-port", "20000", "--bind", address,
                                      // The default route decides whether the network is there.
                                      "--reachability", "default", "--srtp-key", kSrtpKeying, "--mic",
                                      "file:" + dir.path + "/" + tone, "--speaker",
                                      "file:" + dir.path + "/heard-" + user + ".wav"}),
                           log));
    auto started = peer.waitPrefix("R start", 30000);
    ASSERT_TRUE(started) << peer.transcript() << testpeer::readFile(log);
    ASSERT_EQ(*started, "R start 0 -") << testpeer::readFile(log);
    ASSERT_TRUE(peer.waitLine([](const std::string& l) { return l == clientEvent(KORVCET_SIP_CLIENT_REGISTERED); },
                              15000))
        << peer.transcript() << testpeer::readFile(dir.path + "/kamailio.log");
  }

  static bool has(PipePeer& peer, const std::string& line, int count = 1, int timeoutMs = 15000) {
    std::size_t from = 0, at = 0;
    for (int i = 0; i < count; ++i) {
      if (!peer.waitLine([&](const std::string& l) { return l == line; }, timeoutMs, from, &at)) return false;
      from = at + 1;
    }
    return true;
  }

  // The peer quits (its engine destroyed right after asking for the
  // shutdown) and exits cleanly, sanitizers included.
  static void quit(PipePeer& peer) {
    peer.send("quit");
    EXPECT_TRUE(peer.waitPrefix("R quit 0", 20000)) << peer.transcript();
    EXPECT_EQ(peer.waitExit(10000), std::optional<int>(0)) << peer.transcript();
  }

  testpeer::TempDir dir;
  std::string nsenter;
  NetNs client, router, server;
  PipePeer stun, relay, simA, simB, engineA, engineB;
  PeerProcess kamailio;
  std::string password, zavKey, hostA, caA, hostB, caB;
};

TEST_P(EngineNatCalls, VoiceBothWaysThenTheLostRouteShutsTheCallerDown) {
  ASSERT_NO_FATAL_FAILURE(startEngine(server, engineB, "bob", kServer, hostB, caB, "tone-b.wav"));
  ASSERT_NO_FATAL_FAILURE(startEngine(client, engineA, "alice", kClient, hostA, caA, "tone-a.wav"));

  engineA.send("call bob");
  auto placed = engineA.waitPrefix("R call", 10000);
  ASSERT_TRUE(placed && placed->rfind("R call 0 ", 0) == 0) << engineA.transcript();
  const std::string callId = placed->substr(9);
  ASSERT_TRUE(engineB.waitPrefix(sessionPrefix(KORVSS_INCOMING_CALL, callId), 15000)) << engineB.transcript();
  engineB.send("answer");
  ASSERT_TRUE(engineB.waitPrefix("R answer 0", 10000)) << engineB.transcript();
  ASSERT_TRUE(engineA.waitPrefix(sessionPrefix(KORVSS_CONNECTED, callId), 15000)) << engineA.transcript();
  ASSERT_TRUE(engineB.waitPrefix(sessionPrefix(KORVSS_CONNECTED, callId), 15000)) << engineB.transcript();
  // Packets arrive at each end, through the NAT (or the relay behind it).
  EXPECT_TRUE(engineA.waitPrefix(sessionPrefix(KORVSS_AUDIO_RECV_RTP_STARTED, callId), 10000))
      << engineA.transcript();
  EXPECT_TRUE(engineB.waitPrefix(sessionPrefix(KORVSS_AUDIO_RECV_RTP_STARTED, callId), 10000))
      << engineB.transcript();
  std::this_thread::sleep_for(3s);  // voice to measure
  engineA.send("hangup");
  EXPECT_TRUE(engineA.waitPrefix(sessionPrefix(KORVSS_TERMINATED, callId), 15000)) << engineA.transcript();
  EXPECT_TRUE(engineB.waitPrefix(sessionPrefix(KORVSS_TERMINATED, callId), 15000)) << engineB.transcript();

  // A loses its default route; the servers' route stays.
  ASSERT_NO_FATAL_FAILURE(sh(client, "ip route del default"));
  if (!GetParam().restart) {
    // Destroyed while the shutdown that its dialog thread asked for runs.
    ASSERT_TRUE(has(engineA, clientEvent(KORVCET_SIP_CLIENT_UNREGISTERING))) << engineA.transcript();
    quit(engineA);
  } else {
    EXPECT_TRUE(has(engineA, clientEvent(KORVCET_SIP_CLIENT_UNREGISTERING))) << engineA.transcript();
    // The registrar's answer to the un-REGISTER came back through the NAT.
    EXPECT_TRUE(has(engineA, clientEvent(KORVCET_SIP_CLIENT_UNREGISTERED))) << engineA.transcript();
    ASSERT_TRUE(has(engineA, clientEvent(KORVCET_SIP_ASYNC_CLEANUP_DONE))) << engineA.transcript();

    ASSERT_NO_FATAL_FAILURE(sh(client, std::string("ip route add default via ") + kRouterInside));
    const std::size_t mark = engineA.lines().size();
    engineA.send("start");
    auto restarted = engineA.waitPrefix("R start", 30000, mark);
    ASSERT_TRUE(restarted) << engineA.transcript();
    EXPECT_EQ(*restarted, "R start 0 -");
    EXPECT_TRUE(has(engineA, clientEvent(KORVCET_SIP_CLIENT_REGISTERED), 2)) << engineA.transcript();
    quit(engineA);
  }
  quit(engineB);

  // Each end heard the other's tone (a file played into a call plays
  // locally too, so each recording holds its own tone as well).
  std::string error;
  const auto bHeardA = testbed::secondsOfTone(dir.path + "/heard-bob.wav", 1000.0, error);
  ASSERT_TRUE(bHeardA) << error;
  EXPECT_GE(*bHeardA, 1.0) << "B heard A's tone for " << *bHeardA << " s";
  const auto aHeardB = testbed::secondsOfTone(dir.path + "/heard-alice.wav", 600.0, error);
  ASSERT_TRUE(aHeardB) << error;
  EXPECT_GE(*aHeardB, 1.0) << "A heard B's tone for " << *aHeardB << " s";
}

// Full cone: the media goes straight to the mapped address. Port restricted
// (masquerade): through the media relay on the server side.
INSTANTIATE_TEST_SUITE_P(Nats, EngineNatCalls,
                         ::testing::Values(NatCase{"full_cone_restart", "full-cone", true},
                                           NatCase{"port_restricted_destroyed_in_shutdown", "masquerade", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvane
