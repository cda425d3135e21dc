// Calls end to end on loopback: the service simulator, kamailio (registrar
// and record-routing proxy, also over TLS), the STUN server, the relay-link
// server and the ZAV media relay; engine A in this process,
// engine B in a process of its own (velto-engine-peer), and SIPp as a peer
// nobody here wrote. Audio is checked by the clips that reach the far ends'
// file: speakers: tone, level and pattern whole (HeardClip.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Log.h"
#include "base/Random.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/core/KorvaneListeners.h"
#include "engine/calls/CallManager.h"
#include "engine/calls/CallState.h"
#include "engine/calls/SipExtensions.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/VideoEngineGips.h"
#include "engine/net/NatHelper.h"
#include "engine/net/TransportUtils.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/SslOpsHelper.h"
#include "mediakit/device/WavFile.h"
#include "engine/net/ZavTransport.h"
#include "sip/stack/ZurTransport.h"
#include "testbed/facadepeer/HeardTone.h"
#include "testbed/service/ServiceSimulator.h"
#include "testbed/stunserver/StunServer.h"
#include "testbed/zavrelay/ZavRelay.h"
#include "testbed/zurrelay/ZurRelay.h"
#include "tests/engine/nat/ScopedNetProperty.h"
#include "tests/integration/engineua/EngineTestbed.h"
#include "tests/integration/engineua/HeardClip.h"
#include "tests/support/LogCapture.h"
#include "tests/integration/engineua/PipePeer.h"
#include "tests/integration/sip/PeerProcess.h"
#include "tests/support/ToneAnalysis.h"
#include "tests/support/TestPatternCamera.h"

namespace korvane {
namespace {

using testpeer::PeerProcess;
using testpeer::PipePeer;
using testpeer::TempDir;
using Clock = std::chrono::steady_clock;

// The registrar's second realm, for the engines' secondary accounts.
constexpr const char* kSecondRealm = "second.test";
constexpr const char* kSrtpKeying = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde";

long long nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// The engine's events as the application would see them, with their times.
class Events : public KorvaneSessionStateEventListener,
               public KorvaneClientEventListener,
               public KorvaneHelpfulStringListener {
 public:
  struct Session {
    KORV_SESSION_STATE state;
    std::string callId;
    long long atUs;
    unsigned slot;
  };
  bool fireEventReceived(KORV_SESSION_STATE state, const char* callId, const char*, unsigned slot) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mSession.push_back({state, callId ? callId : "", nowUs(), slot});
    mChanged.notify_all();
    return false;
  }
  bool fireEventReceived(KORV_CLIENT_EVENT_TYPE event, unsigned slot) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mClient.emplace_back(event, slot);
    mChanged.notify_all();
    return false;
  }
  bool fireHelpfulString(const char* text, KORV_HELPSTRING_INTENSITY, unsigned, const char* callId) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mHelpful.emplace_back(text ? text : "", callId ? callId : "");
    return false;
  }
  // The helpful strings given for a call.
  std::vector<std::string> helpful(const std::string& callId) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> out;
    for (const auto& [text, id] : mHelpful) {
      if (id == callId) out.push_back(text);
    }
    return out;
  }
  // The first event of that state (for that call when callId is given) at or
  // after index from; its call id, or nullopt at the deadline.
  std::optional<Session> waitSession(KORV_SESSION_STATE state, const std::string& callId = {}, int timeoutMs = 15000,
                                     std::size_t from = 0) {
    std::unique_lock<std::mutex> lock(mMutex);
    std::optional<Session> found;
    mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (std::size_t i = from; i < mSession.size(); ++i) {
        if (mSession[i].state == state && (callId.empty() || mSession[i].callId == callId)) {
          found = mSession[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  bool waitClient(KORV_CLIENT_EVENT_TYPE event, int count = 1, unsigned slot = 0) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(15), [&] {
      return std::count(mClient.begin(), mClient.end(), std::make_pair(event, slot)) >= count;
    });
  }
  std::size_t sessionCount() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSession.size();
  }
  std::string describe() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::string out;
    for (const auto& s : mSession) {
      out += std::to_string(static_cast<int>(s.state)) + " " + s.callId + " slot " + std::to_string(s.slot) + "\n";
    }
    return out;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Session> mSession;
  std::vector<std::pair<KORV_CLIENT_EVENT_TYPE, unsigned>> mClient;
  std::vector<std::pair<std::string, std::string>> mHelpful;  // text, call id
};

std::string peerLine(KORV_SESSION_STATE state) { return "S " + std::to_string(static_cast<int>(state)) + " "; }

bool writeTone(const std::string& path, double freq) { return enginetest::writeClip(path, enginetest::callClip(freq)); }

class EngineCalls : public ::testing::Test, protected enginetest::EngineTestbed {
 protected:
  void SetUp() override {
    if (testpeer::findProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    enginetest::ServiceLogin accounts;
    accounts.accounts = {"alice", "bob"};
    accounts.locations = {"198.51.100.7 memory:string:City Springfield"};
    if (secondarySlots()) {
      ASSERT_NO_FATAL_FAILURE(answerBorderTests(accounts));
    }
    ASSERT_NO_FATAL_FAILURE(startServers(accounts));
    ASSERT_TRUE(writeTone(dir.path + "/tone-a.wav", 1000.0));
    ASSERT_TRUE(writeTone(dir.path + "/tone-b.wav", 600.0));
  }
  // Secondary slots start straight (not over the relay link) only on a
  // clean path: the border test must be answered.
  virtual bool secondarySlots() const { return false; }
  // The border-test server answers, given time to, here and in the peer.
  void answerBorderTests(enginetest::ServiceLogin& login) {
    ASSERT_NO_FATAL_FAILURE(startBorderTester(login));
    borderWaitMs = "2000";
  }
  void TearDown() override {
    peer.stop();
    if (api) stopA();
    stopService();
  }

  // Engine A: alice, in this process, registered.
  void startA() {
    char keyErr[256] = "";
    // Both ends are ours: they agree on SRTP, keyed from this text (the
    // login's replaces it). Without one of its own nothing but the login keys it.
    ASSERT_FALSE(CKorvaneAPI::setPropertyValue(MediaEngine::kSrtpKeyingTextProperty, ownKeys ? kSrtpKeying : "",
                                               keyErr))
        << keyErr;
    if (!ownKeys) {
      ASSERT_FALSE(CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, "", keyErr)) << keyErr;
    }
    api = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
    if (captureLog) logA.emplace();  // after the engine set up its own log
    // Making the engine set the properties' defaults.
    ASSERT_FALSE(CKorvaneAPI::setPropertyValue(NetProperties::kBorderAnswerWaitMs.name, borderWaitMs.c_str(), keyErr))
        << keyErr;
    for (const auto& [name, value] : propertiesA) {
      ASSERT_FALSE(CKorvaneAPI::setPropertyValue(name.c_str(), value.c_str(), keyErr)) << name << ": " << keyErr;
    }
    if (std::getenv("VELTO_TEST_LOG")) base::Log::initialize(base::Log::Type::Cerr, base::kLogDebug, "KORVAPI");
    char err[256] = "";
    ASSERT_FALSE(api->addSessionStateEventListener(&events, err)) << err;
    ASSERT_FALSE(api->addClientEventListener(&events, err)) << err;
    ASSERT_FALSE(api->addHelpfulStringListener(&events, err)) << err;
    ASSERT_FALSE(api->getMediaEngine()->setSoundDevice(("file:" + dir.path + "/tone-a.wav").c_str(),
                                                       ("file:" + dir.path + "/heard-a.wav").c_str(), err))
        << err;
    ASSERT_NO_FATAL_FAILURE(login(*api));
    sipPortA = static_cast<uint16_t>(testpeer::freePort());
    const auto audio = static_cast<uint16_t>(testpeer::freePort());
    ASSERT_NO_FATAL_FAILURE(
        startRegistered(*api, sipPortA, [&] { return events.waitClient(KORVCET_SIP_CLIENT_REGISTERED); }, audio));
  }
  // Calls with media need the connections NAT discovery makes at the start.
  // The registry empties on the dialog thread after the last answer went out.
  bool noCallsLeft(int timeoutMs = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (api->getCallManager()->numCalls(0) != 0) {
      if (Clock::now() >= deadline) return false;
      ::poll(nullptr, 0, 10);
    }
    return true;
  }
  // Our hold or resume re-INVITE has its answer.
  bool holdAnswered(const std::string& callId, int timeoutMs = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      {
        bool failed = false;
        char err[256] = "";
        CallHold hold = api->fetchCallState(callId.c_str(), failed, err);
        if (failed) return false;
        if (!callStateOf(hold)->holdOfferPending()) return true;
      }
      if (Clock::now() >= deadline) return false;
      ::poll(nullptr, 0, 10);
    }
  }
  bool mediaReady() { return NatHelper::getConnectionManager() != nullptr; }
  // A's secondary account carol (of the second realm) on that slot, registered.
  void startSecondaryA(unsigned slot) {
    char err[256] = "";
    const auto audio = static_cast<uint16_t>(testpeer::freePort());
    ASSERT_FALSE(api->startSipUserAgent(nullptr, static_cast<uint16_t>(testpeer::freePort()), audio, audio + 1,
                                        audio + 4, 0, err, "127.0.0.1", slot, "carol", "carol", password.c_str(),
                                        kSecondRealm))
        << err;
    ASSERT_TRUE(events.waitClient(KORVCET_SIP_CLIENT_REGISTERED, 1, slot)) << klog();
  }
  void stopA() {
    char err[256] = "";
    api->shutdownSipUserAgent(err, 0);
    events.waitClient(KORVCET_SIP_ASYNC_CLEANUP_DONE);
    api.reset();
  }
  // Engine B: bob, in its own process, registered.
  void startB() {
    const int audio = testpeer::freePort();
    std::vector<std::string> args = {"--host", sim->provisioningHost(), "--ca", sim->caFile(), "--user", "bob",
                                     "--password", password, "--sip-port", std::to_string(testpeer::freePort()),
                                     "--audio-port", std::to_string(audio), "--srtp-key", ownKeys ? kSrtpKeying : "", "--mic",
                                     "file:" + dir.path + "/tone-b.wav", "--speaker",
                                     "file:" + dir.path + "/heard-b.wav"};
    args.insert(args.end(), {"--set", std::string(NetProperties::kBorderAnswerWaitMs.name) + "=" + borderWaitMs});
    args.insert(args.end(), peerArgs.begin(), peerArgs.end());
    if (secondaryB) {
      args.insert(args.end(), {"--secondary", std::to_string(secondaryB), "--secondary-user", "dave",
                               "--secondary-realm", kSecondRealm});
    }
    ASSERT_TRUE(peer.start(VELTO_ENGINE_PEER, args, dir.path + "/peer.log"));
    auto started = peer.waitPrefix("R start", 20000);
    ASSERT_TRUE(started) << peer.transcript() << testpeer::readFile(dir.path + "/peer.log");
    ASSERT_EQ(*started, "R start 0 -") << testpeer::readFile(dir.path + "/peer.log");
    for (unsigned slot : {0u, secondaryB}) {
      const std::string registered =
          "C " + std::to_string(static_cast<int>(KORVCET_SIP_CLIENT_REGISTERED)) + " " + std::to_string(slot);
      ASSERT_TRUE(peer.waitLine([&](const std::string& l) { return l == registered; }, 15000))
          << peer.transcript() << klog();
    }
  }
  // The peer's next line for that state and call, from index from on.
  std::optional<std::string> peerEvent(KORV_SESSION_STATE state, const std::string& callId, std::size_t from = 0,
                                       std::size_t* index = nullptr, int timeoutMs = 15000) {
    const std::string prefix = peerLine(state) + callId + " ";
    return peer.waitPrefix(prefix, timeoutMs, from, index);
  }
  static long long stampOf(const std::string& line) { return std::stoll(line.substr(line.rfind(' ') + 1)); }

  bool startSipp(const std::string& scenario, int sippPort, const std::string& target) {
    return startSippPeer(sipp, scenario, sippPort, target);
  }
  std::string slog() { return sippLog(); }

  PeerProcess sipp;
  // The wait for each border-test answer, set in both engines once they are
  // made (making one writes the properties' defaults): short where the
  // border test's server (port 9) never answers, else four sends cost each
  // engine's start four seconds. Put back after the test.
  std::string borderWaitMs = "100";
  nattest::ScopedNetProperty quickBorderTest{NetProperties::kBorderAnswerWaitMs, "100"};
  PipePeer peer;
  std::vector<std::string> peerArgs;  // options for B besides its account's
  std::vector<std::pair<std::string, std::string>> propertiesA;  // set once A's engine is made
  unsigned secondaryB = 0;            // B's secondary account dave's slot, when it has one
  bool ownKeys = true;                // the ends set their SRTP key before the login
  bool captureLog = false;            // A's log goes to logA
  std::optional<testsupport::LogCapture> logA;
  Events events;
  std::unique_ptr<CKorvaneAPI> api;
  uint16_t sipPortA = 0;
};

// The ways two engines reach each other: SIP straight over UDP, over TLS or
// over the relay link; media straight or through the ZAV relays.
enum class SipPath { kUdp, kTls, kRelayLink };
enum class MediaPath { kDirect, kUdpRelay, kTcpRelay };

struct CallPath {
  const char* name;
  SipPath sip;
  MediaPath media;
  unsigned slotA = 0;  // the slot A calls from (not 0: its secondary account carol)
  unsigned slotB = 0;  // the slot B answers on (not 0: its secondary account dave)
};

class EngineCallPaths : public EngineCalls, public ::testing::WithParamInterface<CallPath> {
 protected:
  void SetUp() override {
    if (testpeer::findProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    const CallPath& c = GetParam();
    secondaryB = c.slotB;
    enginetest::ServiceLogin login;
    login.accounts = {"alice", "bob"};
    if (c.sip == SipPath::kTls) {
      if (!kamailioTlsInstalled()) GTEST_SKIP() << "kamailio's tls module is not installed";
      ASSERT_NO_FATAL_FAILURE(startKamailioTls("kamailio-proxy.cfg", login.proxyPort));
      // The registrar's certificate is checked against our CA and its name
      // (127.0.0.1) against the proxy's address.
      setForBoth("sip::security::encryption", "1");
      setForBoth("sip::security::tls_ca_file", caFile());
    } else {
      ASSERT_NO_FATAL_FAILURE(startKamailio());
    }
    if (c.sip == SipPath::kRelayLink) {
      zur = std::make_unique<testbed::ZurRelay>(port);
      login.zurVariant = "127.0.0.1:" + std::to_string(zur->port());
      login.zurMode = "2";
    }
    if (c.slotA || c.slotB) {
      ASSERT_NO_FATAL_FAILURE(answerBorderTests(login));
    }
    if (c.media != MediaPath::kDirect) {
      const std::string key = base::Random::getRandomHex(10);
      zav = std::make_unique<testbed::ZavRelay>(key);
      std::string error;
      ASSERT_TRUE(zav->start(error)) << error;
      login.zavVariant = zav->serverList();
      login.linkKey = key;  // the service hands it out with the login
      const char* how = c.media == MediaPath::kUdpRelay ? "symmetric" : "zavzur";
      peerArgs.insert(peerArgs.end(), {"--force-relay", how});
      char err[256] = "";
      ASSERT_FALSE(c.media == MediaPath::kUdpRelay ? NatHelper::forceSymmNatType(true, err)
                                                   : NatHelper::forceUseZavZur(true, err))
          << err;
    }
    ASSERT_NO_FATAL_FAILURE(startStun());
    ASSERT_NO_FATAL_FAILURE(startService(login));
    ASSERT_TRUE(writeTone(dir.path + "/tone-a.wav", 1000.0));
    ASSERT_TRUE(writeTone(dir.path + "/tone-b.wav", 600.0));
  }
  void TearDown() override {
    EngineCalls::TearDown();
    char err[256] = "";
    NatHelper::forceSymmNatType(false, err);
    NatHelper::forceUseZavZur(false, err);
    for (const auto& [name, value] : restore) CKorvaneAPI::setPropertyValue(name.c_str(), value.c_str(), err);
    sip::ZurTransport::zur_addresses.clear();
  }
  // A property for A (set once its engine is made, put back afterwards) and
  // for the peer.
  void setForBoth(const std::string& name, const std::string& value) {
    char old[1024] = "";
    char err[256] = "";
    CKorvaneAPI::getPropertyValue(name.c_str(), old, sizeof old, err);
    restore.emplace_back(name, old);
    propertiesA.emplace_back(name, value);
    peerArgs.insert(peerArgs.end(), {"--set", name + "=" + value});
  }
  // Seconds of the tone at hz in what an end's speaker played.
  double heard(const std::string& file, double hz) {
    std::string error;
    const auto seconds = testbed::secondsOfTone(dir.path + "/" + file, hz, error);
    EXPECT_TRUE(seconds) << error;
    return seconds.value_or(0);
  }

  // What the media relays carried, for failure messages.
  std::string relayReport() const {
    std::string out;
    if (!zav) return out;
    for (const auto& r : zav->relays()) {
      out += "relay " + r.id + " " + r.protocol + " " + r.type + " ports " + std::to_string(r.rtpPort) + " to " +
             r.destAddress + ":" + std::to_string(r.destRtpPort) + " link " + std::to_string(r.linkOpen) +
             " client " + std::to_string(r.clientKnown) + " to destination " + std::to_string(r.toDestination) +
             " to client " + std::to_string(r.toClient) + " strays " + std::to_string(r.strays) + "\n";
    }
    return out;
  }

  std::unique_ptr<testbed::ZurRelay> zur;
  std::unique_ptr<testbed::ZavRelay> zav;
  std::vector<std::pair<std::string, std::string>> restore;
};

// A calls B through kamailio; B answers; each end's tone reaches the other's
// speaker; A holds and resumes; B hangs up; both see the end and stay registered.
TEST_P(EngineCallPaths, TwoEnginesCallHoldResumeAndTheCalleeHangsUp) {
  const CallPath& c = GetParam();
  const unsigned slot = c.slotA;
  ASSERT_NO_FATAL_FAILURE(startA());
  if (!mediaReady()) GTEST_SKIP() << "no media connections: the start-up made none";
  if (slot) {
    ASSERT_NO_FATAL_FAILURE(startSecondaryA(slot));
  }
  ASSERT_NO_FATAL_FAILURE(startB());
  if (zur) {
    EXPECT_EQ(zur->linksAccepted(), 2) << "each engine's SIP goes over the relay link";
  }
  // The clip's pattern is checked whole on the plain path, with echo
  // cancellation off at both ends: file devices have no echo path, and with
  // both steady tones sounding at once the canceller's residual-echo
  // suppression now and then took pieces out of the clip the check is not
  // about (the path: codec, SRTP, jitter buffer, transport). The other paths
  // keep it and check the tone's presence below.
  const bool plainPath = c.sip == SipPath::kUdp && c.media == MediaPath::kDirect && !c.slotA && !c.slotB;
  char err[256] = "";
  if (plainPath) {
    ASSERT_FALSE(api->setAcousticEchoCancellation(0, err, 0)) << err;
    peer.send("aec 0");
    ASSERT_TRUE(peer.waitPrefix("R aec 0", 10000)) << peer.transcript();
  }
  if (c.slotB) peer.send("slot " + std::to_string(c.slotB));
  char callId[256] = "";
  const std::string target = c.slotB ? std::string("dave@") + kSecondRealm : "bob@velto.test";
  ASSERT_FALSE(api->makeCallEx(target.c_str(), "tone test", KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, slot, callId,
                               sizeof callId))
      << err;
  auto incoming = peerEvent(KORVSS_INCOMING_CALL, callId);
  ASSERT_TRUE(incoming) << peer.transcript() << klog();
  EXPECT_EQ(incoming->rfind(peerLine(KORVSS_INCOMING_CALL) + callId + " " + std::to_string(c.slotB) + " ", 0), 0u)
      << "B's call is on the slot of the account called: " << *incoming;
  auto progress = events.waitSession(KORVSS_IN_PROGRESS, callId);
  ASSERT_TRUE(progress) << events.describe();
  EXPECT_EQ(progress->slot, slot);
  peer.send("answer");
  ASSERT_TRUE(peer.waitPrefix("R answer 0", 10000)) << peer.transcript();
  ASSERT_TRUE(events.waitSession(KORVSS_CONNECTED, callId)) << events.describe();
  ASSERT_TRUE(peerEvent(KORVSS_CONNECTED, callId)) << peer.transcript();
  // Each side's packets arrive and play.
  EXPECT_TRUE(events.waitSession(KORVSS_AUDIO_RECV_RTP_STARTED, callId, 5000)) << events.describe() << relayReport();
  EXPECT_TRUE(peerEvent(KORVSS_AUDIO_RECV_RTP_STARTED, callId, 0, nullptr, 5000)) << peer.transcript();
  if (zav) {
    EXPECT_GE(zav->relays().size(), 2u) << "each end's media goes through a relay";
  }
  // Long enough a stretch of each clip for its checks below.
  ::poll(nullptr, 0, 3000);

  std::size_t mark = peer.lines().size();
  ASSERT_FALSE(api->callOnHold(true, err, nullptr, true, slot, callId)) << err;
  EXPECT_TRUE(events.waitSession(KORVSS_ON_HOLD, callId)) << events.describe();
  EXPECT_TRUE(peerEvent(KORVSS_REINVITE_RECEIVED, callId, mark)) << peer.transcript();
  // The far end moved its media to our hold offer, and its answer reached us.
  EXPECT_TRUE(peerEvent(KORVSS_REINVITE_APPLIED, callId, mark)) << peer.transcript();
  EXPECT_TRUE(holdAnswered(callId));
  EXPECT_TRUE(api->isCallOnHold(slot, callId));
  // Holding stopped A's playout, which wrote its speaker file.
  if (plainPath) {
    EXPECT_TRUE(enginetest::clipHeardWhole(dir.path + "/heard-a.wav", enginetest::callClip(600.0))) << c.name;
  }
  mark = peer.lines().size();
  ASSERT_FALSE(api->callOnHold(false, err, nullptr, true, slot, callId)) << err;
  EXPECT_TRUE(events.waitSession(KORVSS_OFF_HOLD, callId)) << events.describe();
  EXPECT_TRUE(peerEvent(KORVSS_REINVITE_RECEIVED, callId, mark)) << peer.transcript();
  EXPECT_TRUE(peerEvent(KORVSS_REINVITE_APPLIED, callId, mark)) << peer.transcript();
  EXPECT_TRUE(holdAnswered(callId));
  EXPECT_FALSE(api->isCallOnHold(slot, callId));
  // Long enough for A's file after the resume (relayed media starts later).
  ::poll(nullptr, 0, 2500);

  peer.send("hangup");
  ASSERT_TRUE(peer.waitPrefix("R hangup 0", 10000)) << peer.transcript();
  ASSERT_TRUE(events.waitSession(KORVSS_TERMINATED, callId)) << events.describe();
  ASSERT_TRUE(peerEvent(KORVSS_TERMINATED, callId)) << peer.transcript();
  EXPECT_TRUE(api->isSipUserAgentRegistered(0));
  EXPECT_TRUE(api->isSipUserAgentRegistered(slot));
  EXPECT_TRUE(noCallsLeft()) << api->getCallManager()->numCalls(0);

  peer.send("quit");
  ASSERT_TRUE(peer.waitPrefix("R quit 0", 15000)) << peer.transcript();
  stopA();  // the speakers' files are complete once their engines are gone
  // Each heard the other's tone: B all through the call; A after the resume
  // (its hold stopped its playout, and a file: speaker that starts again
  // starts its file again).
  EXPECT_GE(heard("heard-b.wav", 1000.0), 2.0) << c.name;
  EXPECT_GE(heard("heard-a.wav", 600.0), 1.0) << c.name;
  // B's file holds the whole call; the stretch before the hold is the longest.
  if (plainPath) {
    EXPECT_TRUE(enginetest::clipHeardWhole(dir.path + "/heard-b.wav", enginetest::callClip(1000.0))) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, EngineCallPaths,
                         ::testing::Values(CallPath{"Udp", SipPath::kUdp, MediaPath::kDirect},
                                           CallPath{"Tls", SipPath::kTls, MediaPath::kDirect},
                                           CallPath{"RelayLink", SipPath::kRelayLink, MediaPath::kDirect},
                                           CallPath{"UdpRelayMedia", SipPath::kUdp, MediaPath::kUdpRelay},
                                           CallPath{"TcpRelayMediaAndRelayLink", SipPath::kUdp, MediaPath::kTcpRelay},
                                           CallPath{"SecondarySlots", SipPath::kUdp, MediaPath::kDirect, 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The relays lose the engines' links in the middle of a call.
class EngineLinkLoss : public EngineCallPaths {
 protected:
  // A calls B and B answers: the call's id, connected at both ends.
  std::string connectedCall() {
    char err[256] = "";
    char callId[256] = "";
    const std::size_t mark = peer.count();
    if (api->makeCallEx("bob@velto.test", nullptr, KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, 0, callId,
                        sizeof callId)) {
      ADD_FAILURE() << err;
      return {};
    }
    if (!peerEvent(KORVSS_INCOMING_CALL, callId, mark)) {
      ADD_FAILURE() << peer.transcript() << klog();
      return {};
    }
    peer.send("answer");
    if (!events.waitSession(KORVSS_CONNECTED, callId) || !peerEvent(KORVSS_CONNECTED, callId, mark)) {
      ADD_FAILURE() << events.describe() << peer.transcript();
      return {};
    }
    return callId;
  }
};

// B's SIP relay link drops mid-call and comes back over a new connection (A's
// stays): B registers again and sends A a re-INVITE over its new link, since
// the proxy reached B's call through the old connection, which is gone; so a
// hang-up of either side still reaches the other.
class EngineSipLinkLoss : public EngineLinkLoss {};

TEST_P(EngineSipLinkLoss, AHangUpAfterTheLinkCameBackReachesTheOtherSide) {
  ASSERT_NO_FATAL_FAILURE(startA());
  if (!mediaReady()) GTEST_SKIP() << "no media connections: the start-up made none";
  ASSERT_NO_FATAL_FAILURE(startB());  // B's link is the relay's newest
  const struct {
    const char* name;
    bool callerHangsUp;
  } cases[] = {{"the caller hangs up", true}, {"the callee hangs up", false}};
  const std::string registered = "C " + std::to_string(static_cast<int>(KORVCET_SIP_CLIENT_REGISTERED)) + " 0";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string callId = connectedCall();
    ASSERT_FALSE(callId.empty());
    const std::size_t before = events.sessionCount();
    const std::size_t peerBefore = peer.count();
    zur->dropNewestLink();
    ASSERT_TRUE(peer.waitLine([&](const std::string& l) { return l == registered; }, 20000, peerBefore))
        << peer.transcript() << klog();
    // B's re-INVITE reached A.
    EXPECT_TRUE(events.waitSession(KORVSS_REINVITE_APPLIED, callId, 15000, before)) << events.describe() << klog();
    char err[256] = "";
    if (c.callerHangsUp) {
      ASSERT_FALSE(api->terminateCall(err, 0, callId.c_str())) << err;
    } else {
      peer.send("hangup");
      ASSERT_TRUE(peer.waitPrefix("R hangup 0", 10000, peerBefore)) << peer.transcript();
    }
    EXPECT_TRUE(events.waitSession(KORVSS_TERMINATED, callId)) << events.describe() << klog();
    EXPECT_TRUE(peerEvent(KORVSS_TERMINATED, callId, peerBefore)) << peer.transcript() << klog();
    EXPECT_TRUE(noCallsLeft()) << api->getCallManager()->numCalls(0);
  }
  EXPECT_EQ(zur->linksAccepted(), 4) << "B's link made again after each drop, A's kept";
}

// The TCP media relay drops A's link mid-call: nothing carries the call's
// media any more. A ends the call (its BYE reaches B), and the user is told
// why by a helpful string for the call.
class EngineMediaLinkLoss : public EngineLinkLoss {};

TEST_P(EngineMediaLinkLoss, TheCallEndsWithItsReason) {
  ASSERT_NO_FATAL_FAILURE(startA());
  if (!mediaReady()) GTEST_SKIP() << "no media connections: the start-up made none";
  ASSERT_NO_FATAL_FAILURE(startB());
  const std::string callId = connectedCall();
  ASSERT_FALSE(callId.empty());
  ASSERT_TRUE(events.waitSession(KORVSS_AUDIO_RECV_RTP_STARTED, callId, 5000)) << events.describe() << relayReport();
  ASSERT_TRUE(zav->waitFor([](const std::vector<testbed::ZavRelay::RelayInfo>& relays) {
    return std::count_if(relays.begin(), relays.end(), [](const auto& r) { return r.linkOpen; }) >= 2;
  }, std::chrono::seconds(5))) << relayReport();
  const std::size_t peerBefore = peer.count();
  zav->dropLinksOf("alice");
  EXPECT_TRUE(events.waitSession(KORVSS_TERMINATED, callId)) << events.describe();
  EXPECT_TRUE(peerEvent(KORVSS_TERMINATED, callId, peerBefore)) << peer.transcript();
  const auto said = events.helpful(callId);
  EXPECT_NE(std::find_if(said.begin(), said.end(),
                         [](const std::string& t) { return t.rfind(MediaEngine::kMediaReceiveEndedText, 0) == 0; }),
            said.end())
      << "the reason, for the call";
  EXPECT_TRUE(noCallsLeft()) << api->getCallManager()->numCalls(0);
  EXPECT_TRUE(api->isSipUserAgentRegistered(0));
}

INSTANTIATE_TEST_SUITE_P(Links, EngineSipLinkLoss,
                         ::testing::Values(CallPath{"RelayLink", SipPath::kRelayLink, MediaPath::kDirect}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Links, EngineMediaLinkLoss,
                         ::testing::Values(CallPath{"TcpRelayMedia", SipPath::kUdp, MediaPath::kTcpRelay}),
                         [](const auto& info) { return std::string(info.param.name); });

// Engines whose keys nobody but the service sets: the login hands out the
// SRTP keying text and calls are encrypted. Without one, policy "1" carries
// the call in plain RTP (one warning at the start; relays that a symmetric
// NAT would ask for are skipped) and policy "2" refuses it. No key is logged.
struct KeyCase {
  const char* name;
  bool provisioned;
  const char* policy;
};

class EngineCallKeys : public EngineCalls, public ::testing::WithParamInterface<KeyCase> {
 protected:
  void TearDown() override {
    EngineCalls::TearDown();
    char err[256] = "";
    NatHelper::forceSymmNatType(false, err);
  }
};

TEST_P(EngineCallKeys, TheServiceKeysTheCalls) {
  const KeyCase& c = GetParam();
  ownKeys = false;
  captureLog = true;
  if (!c.provisioned) {
    sim->setLoginPair(MediaEngine::kSrtpKeyingTextProperty, "");
    sim->setLoginPair(ZavTransport::kLinkKeyProperty, "");
    // A relay would be asked for: without the link key it is skipped.
    char err[256] = "";
    ASSERT_FALSE(NatHelper::forceSymmNatType(true, err)) << err;
    peerArgs.insert(peerArgs.end(), {"--force-relay", "symmetric"});
  }
  const std::string key = sim->loginValue(MediaEngine::kSrtpKeyingTextProperty);
  ASSERT_EQ(key.empty(), !c.provisioned);
  propertiesA.emplace_back(CallState::kEncryptionProperty, c.policy);
  peerArgs.insert(peerArgs.end(), {"--set", std::string(CallState::kEncryptionProperty) + "=" + c.policy});
  ASSERT_NO_FATAL_FAILURE(startA());
  if (!mediaReady()) GTEST_SKIP() << "no media connections: the start-up made none";
  ASSERT_NO_FATAL_FAILURE(startB());

  char err[256] = "";
  char callId[256] = "";
  ASSERT_FALSE(api->makeCallEx("bob@velto.test", "keys", KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, 0, callId,
                               sizeof callId))
      << err;
  ASSERT_TRUE(peerEvent(KORVSS_INCOMING_CALL, callId)) << peer.transcript() << klog();
  peer.send("answer");
  if (std::string(c.policy) == "2") {
    auto answered = peer.waitPrefix("R answer", 10000);
    ASSERT_TRUE(answered) << peer.transcript();
    EXPECT_EQ(*answered, std::string("R answer 1 ") + CallState::kNoSrtpKeyText);
    EXPECT_TRUE(events.waitSession(KORVSS_TERMINATED, callId)) << events.describe();
    EXPECT_FALSE(events.waitSession(KORVSS_CONNECTED, callId, 200)) << events.describe();
    EXPECT_TRUE(noCallsLeft());
  } else {
    ASSERT_TRUE(peer.waitPrefix("R answer 0", 10000)) << peer.transcript();
    ASSERT_TRUE(events.waitSession(KORVSS_CONNECTED, callId)) << events.describe();
    EXPECT_TRUE(events.waitSession(c.provisioned ? KORVSS_SRTP_ENABLED : KORVSS_SRTP_DISABLED, callId))
        << events.describe();
    // Each side's packets arrive and play.
    EXPECT_TRUE(events.waitSession(KORVSS_AUDIO_RECV_RTP_STARTED, callId, 5000)) << events.describe();
    EXPECT_TRUE(peerEvent(KORVSS_AUDIO_RECV_RTP_STARTED, callId, 0, nullptr, 5000)) << peer.transcript();
    ASSERT_FALSE(api->terminateCall(err, 0, callId)) << err;
    ASSERT_TRUE(peerEvent(KORVSS_TERMINATED, callId)) << peer.transcript();
    EXPECT_TRUE(noCallsLeft());
  }
  int warnings = 0, relaysSkipped = 0;
  for (const auto& line : logA->lines()) {
    if (!key.empty()) {
      EXPECT_EQ(line.text.find(key), std::string::npos) << "a key in the log: " << line.text;
    }
    warnings += line.text.find("no SRTP key provisioned") != std::string::npos;
    relaysSkipped += line.text.find("relay skipped") != std::string::npos;
  }
  EXPECT_EQ(warnings, c.provisioned || std::string(c.policy) != "1" ? 0 : 1);
  if (!c.provisioned && std::string(c.policy) == "1") {
    EXPECT_GE(relaysSkipped, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, EngineCallKeys,
                         ::testing::Values(KeyCase{"Provisioned", true, "1"}, KeyCase{"NoKeyPlainRtp", false, "1"},
                                           KeyCase{"NoKeyEncryptionRequired", false, "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// B calls A's secondary account carol, whose call comes in through A's
// primary binding: carol's slot's auto-answer and do-not-disturb decide, not
// those of the caller's domain (A's primary slot).
class EngineCallsSecondary : public EngineCalls {
 protected:
  bool secondarySlots() const override { return true; }
};

TEST_F(EngineCallsSecondary, AutoAnswerAndDoNotDisturbFollowTheSlotCalled) {
  constexpr unsigned kSlot = 3;
  ASSERT_NO_FATAL_FAILURE(startA());
  if (!mediaReady()) GTEST_SKIP() << "no media connections: the start-up made none";
  ASSERT_NO_FATAL_FAILURE(startSecondaryA(kSlot));
  ASSERT_NO_FATAL_FAILURE(startB());
  char err[256] = "";
  const std::string carol = std::string("carol@") + kSecondRealm;

  // Auto-answer on carol's slot only: answered without the user.
  ASSERT_FALSE(api->setAutoAnswer(true, err, kSlot)) << err;
  peer.send("call " + carol);
  auto placed = peer.waitPrefix("R call", 10000);
  ASSERT_TRUE(placed && placed->rfind("R call 0 ", 0) == 0) << peer.transcript();
  std::string callId = placed->substr(9);
  auto connected = events.waitSession(KORVSS_CONNECTED, callId);
  ASSERT_TRUE(connected) << events.describe() << klog();
  EXPECT_EQ(connected->slot, kSlot);
  ASSERT_TRUE(peerEvent(KORVSS_CONNECTED, callId)) << peer.transcript();
  // The call carries each end's tone to the other, as one answered by hand.
  EXPECT_TRUE(events.waitSession(KORVSS_AUDIO_RECV_RTP_STARTED, callId)) << events.describe();
  EXPECT_TRUE(peerEvent(KORVSS_AUDIO_RECV_RTP_STARTED, callId)) << peer.transcript();
  ASSERT_FALSE(api->terminateCall(err, kSlot, callId.c_str())) << err;
  ASSERT_TRUE(peerEvent(KORVSS_TERMINATED, callId)) << peer.transcript();
  ASSERT_TRUE(events.waitSession(KORVSS_TERMINATED, callId)) << events.describe();
  ASSERT_TRUE(noCallsLeft());
  ASSERT_FALSE(api->setAutoAnswer(false, err, kSlot)) << err;

  // Do-not-disturb on carol's slot: her call is refused, alice's still rings.
  ASSERT_FALSE(api->doNotDisturb(true, err, kSlot)) << err;
  std::size_t mark = peer.lines().size();
  peer.send("call " + carol);
  placed = peer.waitPrefix("R call", 10000, mark);
  ASSERT_TRUE(placed && placed->rfind("R call 0 ", 0) == 0) << peer.transcript();
  callId = placed->substr(9);
  ASSERT_TRUE(peerEvent(KORVSS_TERMINATED, callId, mark)) << peer.transcript();
  EXPECT_FALSE(events.waitSession(KORVSS_CONNECTED, callId, 200)) << events.describe();
  ASSERT_TRUE(noCallsLeft());

  mark = peer.lines().size();
  peer.send("call alice@velto.test");
  placed = peer.waitPrefix("R call", 10000, mark);
  ASSERT_TRUE(placed && placed->rfind("R call 0 ", 0) == 0) << peer.transcript();
  callId = placed->substr(9);
  auto incoming = events.waitSession(KORVSS_INCOMING_CALL, callId);
  ASSERT_TRUE(incoming) << events.describe();
  EXPECT_EQ(incoming->slot, 0u);
  ASSERT_FALSE(api->rejectCall(err, 0, callId.c_str())) << err;
  ASSERT_TRUE(peerEvent(KORVSS_TERMINATED, callId, mark)) << peer.transcript();
  EXPECT_TRUE(noCallsLeft());
  api->doNotDisturb(false, err, kSlot);
}

// B calls A and A hangs up; then A calls B and B rejects: A sees the end.
TEST_F(EngineCalls, EitherSideEndsAndARefusedCallEnds) {
  ASSERT_NO_FATAL_FAILURE(startA());
  if (!mediaReady()) GTEST_SKIP() << "no media connections: the start-up made none";
  ASSERT_NO_FATAL_FAILURE(startB());
  char err[256] = "";
  peer.send("call alice");
  auto placed = peer.waitPrefix("R call", 10000);
  ASSERT_TRUE(placed && placed->rfind("R call 0 ", 0) == 0) << peer.transcript();
  const std::string callId = placed->substr(9);
  ASSERT_TRUE(events.waitSession(KORVSS_INCOMING_CALL, callId)) << events.describe();
  ASSERT_FALSE(api->answerCall(KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, 0, callId.c_str())) << err;
  ASSERT_TRUE(events.waitSession(KORVSS_CONNECTED, callId)) << events.describe();
  ASSERT_TRUE(peerEvent(KORVSS_CONNECTED, callId)) << peer.transcript();
  ASSERT_FALSE(api->terminateCall(err, 0, callId.c_str())) << err;
  ASSERT_TRUE(events.waitSession(KORVSS_TERMINATED, callId)) << events.describe();
  ASSERT_TRUE(peerEvent(KORVSS_TERMINATED, callId)) << peer.transcript();

  char second[256] = "";
  ASSERT_FALSE(api->makeCallEx("bob", nullptr, KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, 0, second, sizeof second))
      << err;
  ASSERT_TRUE(peerEvent(KORVSS_INCOMING_CALL, second)) << peer.transcript();
  peer.send("reject");
  ASSERT_TRUE(events.waitSession(KORVSS_TERMINATED, second)) << events.describe();
  EXPECT_TRUE(noCallsLeft()) << api->getCallManager()->numCalls(0);
  EXPECT_TRUE(api->isSipUserAgentRegistered(0));
}

// SIPp calls A directly; the user answers or rejects.
struct SippInbound {
  const char* name;
  const char* scenario;
  bool answer;
};

class EngineCallsSippInbound : public EngineCalls, public ::testing::WithParamInterface<SippInbound> {};

TEST_P(EngineCallsSippInbound, IncomingCallFromSipp) {
  if (testpeer::findProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
  const SippInbound& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startA());
  if (c.answer && !mediaReady()) GTEST_SKIP() << "no media connections: the start-up made none";
  const int sippPort = testpeer::freePort();
  ASSERT_TRUE(startSipp(c.scenario, sippPort, "127.0.0.1:" + std::to_string(sipPortA)));
  auto incoming = events.waitSession(KORVSS_INCOMING_CALL);
  ASSERT_TRUE(incoming) << events.describe() << slog();
  char err[256] = "";
  if (c.answer) {
    char subject[128] = "";
    ASSERT_FALSE(api->getIncomingSubject(subject, sizeof subject, err, incoming->callId.c_str(), 0)) << err;
    EXPECT_STREQ(subject, "from sipp");
    // A buffer too small for it gets what fits, not an error.
    char cut[5] = "";
    ASSERT_FALSE(api->getIncomingSubject(cut, sizeof cut, err, incoming->callId.c_str(), 0)) << err;
    EXPECT_STREQ(cut, "from");
    // The caller's location, looked up by the RemoteIP of its INVITE.
    char city[64] = "";
    ASSERT_FALSE(api->lbsGetValue("memory:string:City", city, sizeof city, err, 0, incoming->callId.c_str())) << err;
    EXPECT_STREQ(city, "Springfield");
    // The ringing call is in focus; a key the service did not send leaves the buffer.
    char unknown[8] = "kept";
    EXPECT_FALSE(api->lbsGetValue("memory:string:Zip", unknown, sizeof unknown, err, 0)) << err;
    EXPECT_STREQ(unknown, "kept");
    ASSERT_FALSE(api->answerCall(KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, 0, incoming->callId.c_str())) << err;
    EXPECT_TRUE(events.waitSession(KORVSS_CONNECTED, incoming->callId)) << events.describe();
  } else {
    ASSERT_FALSE(api->rejectCall(err, 0, incoming->callId.c_str())) << err;
  }
  EXPECT_TRUE(events.waitSession(KORVSS_TERMINATED, incoming->callId)) << events.describe();
  auto status = sipp.waitExit(20000);
  ASSERT_TRUE(status) << slog();
  EXPECT_EQ(*status, 0) << slog();
  EXPECT_TRUE(noCallsLeft()) << api->getCallManager()->numCalls(0);
}

INSTANTIATE_TEST_SUITE_P(Table, EngineCallsSippInbound,
                         ::testing::Values(SippInbound{"Answered", "engine_uac_answered.xml", true},
                                           SippInbound{"Rejected", "engine_uac_rejected.xml", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A calls a SIPp answering machine through kamailio and hangs up.
TEST_F(EngineCalls, CallsSippThroughTheProxyAndHangsUp) {
  if (testpeer::findProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
  ASSERT_NO_FATAL_FAILURE(startA());
  if (!mediaReady()) GTEST_SKIP() << "no media connections: the start-up made none";
  const int sippPort = testpeer::freePort();
  ASSERT_TRUE(startSipp("engine_uas_answer.xml", sippPort, ""));
  ASSERT_TRUE(sipp.waitForPort(sippPort, false, 10000)) << slog();
  char err[256] = "";
  char callId[256] = "";
  const std::string target = "sip:sipp@127.0.0.1:" + std::to_string(sippPort);
  ASSERT_FALSE(api->makeCallEx(target.c_str(), "hello", KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, 0, callId,
                               sizeof callId))
      << err;
  ASSERT_TRUE(events.waitSession(KORVSS_CONNECTED, callId)) << events.describe() << slog() << klog();
  ASSERT_FALSE(api->terminateCall(err, 0, nullptr)) << err;
  EXPECT_TRUE(events.waitSession(KORVSS_TERMINATED, callId)) << events.describe();
  auto status = sipp.waitExit(20000);
  ASSERT_TRUE(status) << slog();
  EXPECT_EQ(*status, 0) << slog();
}

// The video of calls between engines: B (the peer process) counts the far
// end's frames it shows; A's own sending is read from its video channel.
class EngineCallVideo : public EngineCalls {
 protected:
  // Both engines' camera, A's here and B's in the peer process it starts.
  testsupport::TestPatternCamera camera;
  // The far end's frames B showed so far; -1 when B does not answer.
  long peerFrames() {
    const std::size_t from = peer.lines().size();
    peer.send("frames");
    auto line = peer.waitPrefix("R frames 0 ", 5000, from);
    return line ? std::stol(line->substr(std::strlen("R frames 0 "))) : -1;
  }
  // True once B showed more than `count` frames of A's.
  bool peerFramesAbove(long count, int timeoutMs = 20000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (peerFrames() <= count) {
      if (Clock::now() >= deadline) return false;
      ::poll(nullptr, 0, 100);
    }
    return true;
  }
  // A's video channel of the call and the packets it sent.
  int videoChannel(const std::string& callId) {
    bool failed = false;
    char err[256] = "";
    CallHold hold = api->fetchCallState(callId.c_str(), failed, err);
    return failed ? -1 : callStateOf(hold)->getMediaEngineVideoChannel(err);
  }
  uint32_t videoSent(int channel) {
    CallStatistics stats{};
    char err[256] = "";
    api->getVideoEngine()->GetCallStats(channel, &stats, err);
    return stats.packetsSent;
  }
  // A calls B, B answers and starts its own video (so that it shows A's);
  // the call's id, empty on failure.
  std::string callWithVideo() {
    char err[256] = "";
    char callId[256] = "";
    if (api->makeCallEx("bob", "video", KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, 0, callId, sizeof callId)) {
      ADD_FAILURE() << err;
      return {};
    }
    if (!peerEvent(KORVSS_INCOMING_CALL, callId)) {
      ADD_FAILURE() << peer.transcript();
      return {};
    }
    peer.send("answer");
    if (!events.waitSession(KORVSS_CONNECTED, callId) || !peerEvent(KORVSS_CONNECTED, callId)) {
      ADD_FAILURE() << events.describe() << peer.transcript();
      return {};
    }
    const std::size_t from = peer.lines().size();
    peer.send(std::string("video ") + callId);
    if (!peer.waitPrefix("R video 0", 10000, from)) {
      ADD_FAILURE() << peer.transcript();
      return {};
    }
    return callId;
  }
  // A hangs up; B (when it is the far end) sees the end too.
  void hangUp(const std::string& callId, bool toPeer = true) {
    char err[256] = "";
    ASSERT_FALSE(api->terminateCall(err, 0, callId.c_str())) << err;
    ASSERT_TRUE(events.waitSession(KORVSS_TERMINATED, callId)) << events.describe();
    if (toPeer) {
      ASSERT_TRUE(peerEvent(KORVSS_TERMINATED, callId)) << peer.transcript();
    }
  }
};

// startVideo refuses a slot out of range, a slot not started and an unknown
// call; on a call whose peer offered no video it does nothing and succeeds.
TEST_F(EngineCallVideo, StartVideoRefusalsAndACallWithoutVideo) {
  if (testpeer::findProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
  ASSERT_NO_FATAL_FAILURE(startA());
  if (!mediaReady()) GTEST_SKIP() << "no media connections: the start-up made none";
  struct Refusal {
    unsigned slot;
    const char* callId;
    const char* text;
  };
  for (const Refusal& r : {Refusal{CKorvaneAPI::kSlots, "any", "invalid user agent slot 5"},
                           Refusal{1, "any", "user agent not running to make this call"},
                           Refusal{0, "no-such-call", "could not locate a call state to make this call"},
                           Refusal{0, nullptr, "could not locate a call state to make this call"}}) {
    char err[256] = "stale";
    EXPECT_TRUE(api->startVideo("cam", 0, err, r.slot, r.callId, 0)) << r.text;
    EXPECT_STREQ(err, r.text);
  }

  const int sippPort = testpeer::freePort();
  ASSERT_TRUE(startSipp("engine_uas_answer.xml", sippPort, ""));  // answers with voice only
  ASSERT_TRUE(sipp.waitForPort(sippPort, false, 10000)) << slog();
  char err[256] = "";
  char callId[256] = "";
  const std::string target = "sip:sipp@127.0.0.1:" + std::to_string(sippPort);
  ASSERT_FALSE(api->makeCallEx(target.c_str(), "no video", KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, 0, callId,
                               sizeof callId))
      << err;
  ASSERT_TRUE(events.waitSession(KORVSS_CONNECTED, callId)) << events.describe() << slog();
  std::strcpy(err, "stale");
  EXPECT_FALSE(api->startVideo(nullptr, 0, err, 0, callId, 0)) << err;
  EXPECT_STREQ(err, "");
  bool negotiated = true;
  ASSERT_FALSE(api->hasNegotiatedVideo(callId, &negotiated, err)) << err;
  EXPECT_FALSE(negotiated);
  const int channel = videoChannel(callId);
  ASSERT_GE(channel, 0);
  ::poll(nullptr, 0, 300);
  EXPECT_FALSE(api->getVideoEngine()->channel(channel)->IsPlaying());
  EXPECT_EQ(videoSent(channel), 0u);
  ASSERT_NO_FATAL_FAILURE(hangUp(callId, false));
  auto status = sipp.waitExit(20000);
  ASSERT_TRUE(status) << slog();
  EXPECT_EQ(*status, 0) << slog();
}

// Two engines agree on video: nothing of A's reaches B until A's startVideo,
// then B shows A's frames.
TEST_F(EngineCallVideo, StartVideoSendsTheAgreedVideoToTheOtherEngine) {
  ASSERT_NO_FATAL_FAILURE(startA());
  if (!mediaReady()) GTEST_SKIP() << "no media connections: the start-up made none";
  ASSERT_NO_FATAL_FAILURE(startB());
  const std::string callId = callWithVideo();
  ASSERT_FALSE(callId.empty());
  char err[256] = "";
  bool negotiated = false;
  ASSERT_FALSE(api->hasNegotiatedVideo(callId.c_str(), &negotiated, err)) << err;
  ASSERT_TRUE(negotiated);
  ::poll(nullptr, 0, 500);
  EXPECT_EQ(peerFrames(), 0) << "A sends no video before it starts it";
  std::strcpy(err, "stale");
  ASSERT_FALSE(api->startVideo(nullptr, 0, err, 0, callId.c_str(), 0)) << err;
  EXPECT_STREQ(err, "");
  EXPECT_TRUE(peerFramesAbove(15)) << peerFrames() << "\n" << peer.transcript();
  const int channel = videoChannel(callId);
  ASSERT_GE(channel, 0);
  EXPECT_GT(videoSent(channel), 0u);
  ASSERT_NO_FATAL_FAILURE(hangUp(callId));
}

// Video started with startRemoteVideo follows the call's hold: it stops with
// the hold and starts again with the resume; started while held it waits for
// the resume; stopped with stopRemoteVideo a resume leaves it stopped.
TEST_F(EngineCallVideo, RemoteVideoFollowsHoldAndResume) {
  ASSERT_NO_FATAL_FAILURE(startA());
  if (!mediaReady()) GTEST_SKIP() << "no media connections: the start-up made none";
  ASSERT_NO_FATAL_FAILURE(startB());
  const std::string callId = callWithVideo();
  ASSERT_FALSE(callId.empty());
  const int channel = videoChannel(callId);
  ASSERT_GE(channel, 0);
  char err[256] = "";
  auto hold = [&](bool on) {
    const std::size_t mark = peer.lines().size();
    ASSERT_FALSE(api->callOnHold(on, err, nullptr, true, 0, callId.c_str())) << err;
    ASSERT_TRUE(peerEvent(KORVSS_REINVITE_APPLIED, callId, mark)) << peer.transcript();
    ASSERT_TRUE(holdAnswered(callId));
  };
  // A's video sends nothing for a while (what was on its way has gone).
  auto staysQuiet = [&](const char* when) {
    ::poll(nullptr, 0, 300);
    const auto sent = videoSent(channel);
    ::poll(nullptr, 0, 700);
    EXPECT_EQ(videoSent(channel), sent) << when;
  };

  ASSERT_FALSE(api->startRemoteVideo(callId.c_str(), err)) << err;
  ASSERT_TRUE(peerFramesAbove(10)) << peerFrames();

  ASSERT_NO_FATAL_FAILURE(hold(true));
  staysQuiet("held");
  ASSERT_NO_FATAL_FAILURE(hold(false));
  EXPECT_TRUE(peerFramesAbove(peerFrames() + 10)) << "the resume brings A's video back";

  // Started while held: nothing goes before the resume.
  ASSERT_FALSE(api->stopRemoteVideo(callId.c_str(), err)) << err;
  ASSERT_NO_FATAL_FAILURE(hold(true));
  ASSERT_FALSE(api->startRemoteVideo(callId.c_str(), err)) << err;
  EXPECT_STREQ(err, "");
  staysQuiet("started while held");
  const auto beforeResume = videoSent(channel);
  ASSERT_NO_FATAL_FAILURE(hold(false));
  EXPECT_TRUE(peerFramesAbove(peerFrames() + 10)) << "video started while held goes with the resume";
  EXPECT_GT(videoSent(channel), beforeResume);

  // Stopped: a hold and a resume leave it stopped.
  ASSERT_FALSE(api->stopRemoteVideo(callId.c_str(), err)) << err;
  ASSERT_NO_FATAL_FAILURE(hold(true));
  ASSERT_NO_FATAL_FAILURE(hold(false));
  staysQuiet("stopped before the hold");
  ASSERT_NO_FATAL_FAILURE(hangUp(callId));
}

// Malformed INVITEs straight onto A's SIP port: each gets an error response,
// nothing is left registered as a call, and A still answers a real call.
TEST_F(EngineCalls, MalformedInvitesGetAnErrorAndNoCrash) {
  ASSERT_NO_FATAL_FAILURE(startA());
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  socklen_t len = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  const std::string me = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  const std::string target = "127.0.0.1:" + std::to_string(sipPortA);
  auto invite = [&](const std::string& callId, const std::string& cseq, const std::string& type,
                    const std::string& body, int extraLength) {
    return "INVITE sip:alice@" + target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK" + callId +
           "\r\nFrom: <sip:mal@127.0.0.1>;tag=m" + callId + "\r\nTo: <sip:alice@" + target +
           ">\r\nCall-ID: " + callId + "\r\nCSeq: " + cseq + "\r\nContact: <sip:mal@" + me +
           ">\r\nMax-Forwards: 70\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size() + extraLength) + "\r\n\r\n" + body;
  };
  struct Case {
    const char* name;
    std::string datagram;
    int lowest;  // the error class expected
  };
  const std::string sdpJunk = "v=0\r\no=broken\r\nm=audio notaport RTP/AVP x\r\n";
  const std::vector<Case> cases = {
      {"bad CSeq", invite("mal-1", "abc INVITE", "application/sdp", "", 0), 400},
      {"CSeq method differs", invite("mal-2", "1 BYE", "application/sdp", "", 0), 400},
      {"body shorter than its length", invite("mal-3", "1 INVITE", "application/sdp", "v=0\r\n", 50), 400},
      {"unusable offer", invite("mal-4", "1 INVITE", "application/sdp", sdpJunk, 0), 400},
      {"offer of an unknown type", invite("mal-5", "1 INVITE", "text/x-nothing", "hello", 0), 400},
  };
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(sipPortA);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(::sendto(fd, c.datagram.data(), c.datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // Provisional answers may come first; wait for a final one.
    int final = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (final == 0 && Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
      if (n <= 12) continue;
      buf[n] = 0;
      const int code = std::atoi(buf + 8);
      if (code >= 200) final = code;
    }
    EXPECT_GE(final, c.lowest) << "no error response";
    EXPECT_LT(final, 700);
  }
  ::close(fd);
  EXPECT_TRUE(noCallsLeft()) << api->getCallManager()->numCalls(0);
  EXPECT_TRUE(api->isSipUserAgentStarted(0));

  // Still works: a real call from SIPp rings and is refused by the user.
  if (testpeer::findProgram("sipp").empty()) return;
  const std::size_t mark = events.sessionCount();
  ASSERT_TRUE(startSipp("engine_uac_rejected.xml", testpeer::freePort(), target));
  auto incoming = events.waitSession(KORVSS_INCOMING_CALL, "", 15000, mark);
  ASSERT_TRUE(incoming) << events.describe() << slog();
  char err[256] = "";
  ASSERT_FALSE(api->rejectCall(err, 0, incoming->callId.c_str())) << err;
  auto status = sipp.waitExit(20000);
  ASSERT_TRUE(status) << slog();
  EXPECT_EQ(*status, 0) << slog();
}

// Conference events as the application sees them.
class ConferenceLog : public KorvaneConferenceListener {
 public:
  bool fireParticipantListener(const char* room, const char* user, KORV_AUDIO_MUC_EVENT event,
                               KORV_AUDIO_MUC_EVENT second, const char* domain) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mSeen.push_back({room ? room : "", user ? user : "", static_cast<int>(event), static_cast<int>(second),
                     domain ? domain : ""});
    mChanged.notify_all();
    return false;
  }
  bool waitCount(std::size_t n, int timeoutMs = 15000) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return mSeen.size() >= n; });
  }
  std::vector<ConferenceEvent> seen() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSeen;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<ConferenceEvent> mSeen;
};

class EngineConference : public EngineCalls {
 protected:
  void SetUp() override {
    EngineCalls::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (testpeer::findProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
  }
  void startWithConferenceEvents() {
    ASSERT_NO_FATAL_FAILURE(startA());
    char err[256] = "";
    ASSERT_FALSE(api->addConferenceListener(&conference, err)) << err;
  }
  // SIPp registers user at kamailio with contact host:port (another SIPp).
  void registerSippAs(const std::string& user, int contactPort) {
    PeerProcess registrar;
    ASSERT_TRUE(registrar.start({"sipp", "127.0.0.1:" + std::to_string(port), "-sf",
                                 testpeer::sourceDir() + "/testbed/sipp/register_uac.xml", "-i", "127.0.0.1", "-p",
                                 std::to_string(testpeer::freePort()), "-m", "1", "-s", user, "-au", user, "-ap",
                                 password, "-key", "contact", "127.0.0.1:" + std::to_string(contactPort),
                                 "-timeout", "15", "-timeout_error", "-nostdin"},
                                dir.path + "/sipp-register.log"));
    auto status = registrar.waitExit(20000);
    ASSERT_TRUE(status) << testpeer::readFile(dir.path + "/sipp-register.log") << klog();
    ASSERT_EQ(*status, 0) << testpeer::readFile(dir.path + "/sipp-register.log") << klog();
  }
  ConferenceLog conference;
};

// The user's call into a conference (SIPp as its focus, through kamailio):
// the focus's conference_data and conference_vad INFOs reach the application
// as conference events; MUTE, DEMUTE, BAN and KICK go into the call in focus
// as the focus expects them, word for word (SIPp checks each body). Without a
// call in focus, or before the start, nothing is sent.
TEST_F(EngineConference, ModeratesTheConferenceInFocus) {
  {
    CKorvaneAPI idle("Velto5", 7, "ref", "5.0.1");
    char err[256] = "";
    EXPECT_TRUE(idle.muteFromConference("bob", true, err));
    EXPECT_STREQ(err, "cannot call this function before calling startSipUserAgent( ... )");
    EXPECT_TRUE(idle.joinConference("4711", err));
    EXPECT_STREQ(err, "cannot call this function before calling startSipUserAgent( ... )");
  }
  ASSERT_NO_FATAL_FAILURE(startWithConferenceEvents());
  if (!mediaReady()) GTEST_SKIP() << "no media connections: the start-up made none";
  char err[256] = "";
  EXPECT_FALSE(api->joinConference("4711", err)) << err;
  // No call in focus: a failure without a text; a null participant: nothing to do.
  EXPECT_TRUE(api->kickFromConference("bob", err));
  EXPECT_STREQ(err, "");
  EXPECT_FALSE(api->banFromConference(nullptr, err)) << err;

  const int sippPort = testpeer::freePort();
  ASSERT_TRUE(startSipp("conference_focus_uas.xml", sippPort, ""));
  ASSERT_TRUE(sipp.waitForPort(sippPort, false, 10000)) << slog();
  char callId[256] = "";
  const std::string focus = "sip:12224711@127.0.0.1:" + std::to_string(sippPort);
  ASSERT_FALSE(api->makeCallEx(focus.c_str(), nullptr, KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, 0, callId,
                               sizeof callId))
      << err;
  ASSERT_TRUE(events.waitSession(KORVSS_CONNECTED, callId)) << events.describe() << slog() << klog();
  ASSERT_TRUE(conference.waitCount(3)) << slog();
  EXPECT_FALSE(api->muteFromConference("bob", true, err)) << err;
  EXPECT_FALSE(api->muteFromConference("bob", false, err)) << err;
  EXPECT_FALSE(api->banFromConference("bob", err)) << err;
  EXPECT_FALSE(api->kickFromConference("bob", err)) << err;
  ASSERT_TRUE(conference.waitCount(4)) << slog();
  EXPECT_EQ(conference.seen(), (std::vector<ConferenceEvent>{{"4711", "bob", 6, 9, "velto.test"},
                                                             {"4711", "carol", 6, 10, "velto.test"},
                                                             {"4711", "bob", 11, 15, "velto.test"},
                                                             {"4711", "bob", 7, 9, "velto.test"}}));
  ASSERT_FALSE(api->terminateCall(err, 0, callId)) << err;
  EXPECT_TRUE(events.waitSession(KORVSS_TERMINATED, callId)) << events.describe();
  auto status = sipp.waitExit(20000);
  ASSERT_TRUE(status) << slog();
  EXPECT_EQ(*status, 0) << slog();
}

// A participant added to a conference: the engine calls the participant's
// user at its proxy (kamailio finds the SIPp that registered as that user)
// with a held offer, and once answered transfers the call by REFER to the
// conference (SIPp checks both); the application sees each step. A
// participant who refuses is reported as failed. Texts that would change
// the addresses are refused before anything is sent.
TEST_F(EngineConference, AddsParticipantsThroughTheProxy) {
  ASSERT_NO_FATAL_FAILURE(startWithConferenceEvents());
  char err[256] = "";
  const struct {
    const char* participant;
    const char* conferenceId;
    const char* error;
  } refusals[] = {
      {"bob\r\nX-Injected: 1", "4711", "invalid participant"},
      {"", "4711", "invalid participant"},
      {nullptr, "4711", "invalid participant"},
      {"bob", nullptr, "invalid conference id"},
      {"bob", "47\n11", "invalid conference id"},
  };
  for (const auto& r : refusals) {
    EXPECT_TRUE(api->addConferenceParticipant(r.participant, r.conferenceId, nullptr, err));
    EXPECT_STREQ(err, r.error);
  }
  const std::string longId(CKorvaneAPI::kMaxConferenceIdLength + 1, '7');
  EXPECT_TRUE(api->addConferenceParticipant("bob", longId.c_str(), nullptr, err));
  EXPECT_STREQ(err, "invalid conference id");
  EXPECT_TRUE(conference.seen().empty());

  const struct {
    const char* name;
    const char* scenario;
    std::vector<int> events;
  } cases[] = {
      {"answered: handed over to the conference", "conference_participant_uas.xml",
       {KORVAME_DIALING, KORVAME_DIALING, KORVAME_ANSWERED, KORVAME_ADDED}},
      {"refused: failed", "conference_participant_rejects.xml", {KORVAME_DIALING, KORVAME_FAILED}},
  };
  // Each participant below is a SIPp on this port, registered as bob.
  const int sippPort = testpeer::freePort();
  ASSERT_NO_FATAL_FAILURE(registerSippAs("bob", sippPort));
  std::size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(startSipp(c.scenario, sippPort, ""));
    ASSERT_TRUE(sipp.waitForPort(sippPort, false, 10000)) << slog();
    ASSERT_FALSE(api->addConferenceParticipant("bob", "4711", "unused", err)) << err;
    auto status = sipp.waitExit(20000);
    ASSERT_TRUE(status) << slog() << klog();
    EXPECT_EQ(*status, 0) << slog() << klog();
    ASSERT_TRUE(conference.waitCount(before + c.events.size())) << slog();
    std::vector<ConferenceEvent> expected;
    for (int e : c.events) expected.push_back({"4711", "bob", e, KORVAME_STREAM_NONE, "127.0.0.1"});
    const auto seen = conference.seen();
    EXPECT_EQ(std::vector<ConferenceEvent>(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end()),
              expected);
    before = seen.size();
    // The participant's call never was one of the user's calls.
    EXPECT_TRUE(noCallsLeft()) << api->getCallManager()->numCalls(0);
  }
  EXPECT_TRUE(api->isSipUserAgentRegistered(0));
}

}  // namespace
}  // namespace korvane
