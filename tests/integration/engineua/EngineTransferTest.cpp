// Call transfer (REFER) at an engine object registered with kamailio on
// loopback: SIPp calls it, the user answers, and SIPp (the transferor) asks it
// by REFER to call a second SIPp or a second engine (velto-engine-peer, the
// target). The application's transfer listener decides; SIPp checks what goes
// on the wire (the answer to the REFER, the NOTIFYs of the new call's
// progress, the new INVITE's offer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Log.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/core/KorvaneListeners.h"
#include "engine/calls/CallManager.h"
#include "engine/calls/CallState.h"
#include "engine/calls/SipUserAgent.h"
#include "engine/media/MediaEngine.h"
#include "engine/net/NatHelper.h"
#include "testbed/facadepeer/HeardTone.h"
#include "tests/engine/nat/ScopedNetProperty.h"
#include "tests/integration/engineua/EngineTestbed.h"
#include "tests/integration/engineua/HeardClip.h"
#include "tests/integration/engineua/PipePeer.h"
#include "tests/integration/sip/PeerProcess.h"
#include "tests/support/EventLines.h"

namespace korvane {
namespace {

using testpeer::PeerProcess;

constexpr const char* kSrtpKeying = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde";

// Session events as "S <state> <call id>", transfer requests as
// "T <call id> <target> <slot>".
class Recorder : public KorvaneSessionStateEventListener, public KorvaneTransferRequestListener {
 public:
  bool fireEventReceived(KORV_SESSION_STATE state, const char* callId, const char*, unsigned) override {
    lines.add(line(state, callId ? callId : ""));
    return false;
  }
  bool acceptTransfer(const char* callId, const char* target, unsigned slot) override {
    lines.add("T " + std::string(callId ? callId : "") + " " + (target ? target : "") + " " + std::to_string(slot));
    ++asked;
    return accept;
  }
  static std::string line(KORV_SESSION_STATE state, const std::string& callId = {}) {
    return "S " + std::to_string(static_cast<int>(state)) + " " + callId;
  }
  // The call id of the first event of that state not yet taken; empty at the deadline.
  std::string takeCall(KORV_SESSION_STATE state, int ms = 15000) {
    const std::string prefix = line(state);
    const std::string found = lines.take(prefix, ms);
    return found.empty() ? found : found.substr(prefix.size());
  }

  testsupport::EventLines lines;
  std::atomic<bool> accept{true};
  std::atomic<int> asked{0};
};

class EngineTransfer : public ::testing::Test, protected enginetest::EngineTestbed {
 protected:
  void SetUp() override {
    if (testpeer::findProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    if (testpeer::findProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
    enginetest::ServiceLogin accounts;
    accounts.accounts = {"alice", "bob"};
    ASSERT_NO_FATAL_FAILURE(startServers(accounts));
    ASSERT_TRUE(enginetest::writeClip(dir.path + "/tone.wav", enginetest::callClip(1000.0)));
    ASSERT_TRUE(enginetest::writeClip(dir.path + "/tone-b.wav", enginetest::callClip(600.0)));
    char keyErr[256] = "";
    // Engine B is ours too: the two agree on SRTP, keyed from this text.
    ASSERT_FALSE(CKorvaneAPI::setPropertyValue(MediaEngine::kSrtpKeyingTextProperty, kSrtpKeying, keyErr)) << keyErr;
    api = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
    // After the engine opened its own log.
    // VELTO_TEST_LOG=3: errors only (debug lines change the timing).
    if (const char* level = std::getenv("VELTO_TEST_LOG")) {
      base::Log::initialize(base::Log::Type::Cerr, level[0] == '3' ? base::kLogErr : base::kLogDebug, "KORVAPI");
    }
    char err[256] = "";
    ASSERT_FALSE(api->addSessionStateEventListener(&recorder, err)) << err;
    ASSERT_FALSE(api->addClientEventListener(&client, err)) << err;
    ASSERT_FALSE(api->getMediaEngine()->setSoundDevice(("file:" + dir.path + "/tone.wav").c_str(),
                                                       ("file:" + dir.path + "/heard.wav").c_str(), err))
        << err;
    ASSERT_NO_FATAL_FAILURE(login(*api));
    sipPort = static_cast<uint16_t>(testpeer::freePort());
    ASSERT_NO_FATAL_FAILURE(startRegistered(*api, sipPort, [&] {
      return client.waitFor(KORVCET_SIP_CLIENT_REGISTERED);
    }, static_cast<uint16_t>(testpeer::freePort())));
    // Calls with media need the connections the start's NAT discovery makes.
    ASSERT_NE(NatHelper::getConnectionManager(), nullptr);
  }
  void TearDown() override {
    transferor.stop();
    target.stop();
    peer.stop();
    if (api) stopA();
    stopService();
  }
  void stopA() {
    char err[256] = "";
    api->setTransferRequestListener(nullptr);
    api->shutdownSipUserAgent(err, 0);
    client.waitFor(KORVCET_SIP_ASYNC_CLEANUP_DONE);
    api.reset();
  }
  // Engine B: bob, in its own process, registered; its microphone plays a
  // 600 Hz clip, its speaker writes heard-b.wav.
  void startB() {
    ASSERT_TRUE(peer.start(VELTO_ENGINE_PEER,
                           {"--host", sim->provisioningHost(), "--ca", sim->caFile(), "--user", "bob", "--password",
                            password, "--sip-port", std::to_string(testpeer::freePort()), "--audio-port",
                            std::to_string(testpeer::freePort()), "--srtp-key", kSrtpKeying, "--mic",
                            "file:" + dir.path + "/tone-b.wav", "--speaker", "file:" + dir.path + "/heard-b.wav"},
                           dir.path + "/peer.log"));
    auto started = peer.waitPrefix("R start", 20000);
    ASSERT_TRUE(started) << peer.transcript() << testpeer::readFile(dir.path + "/peer.log");
    ASSERT_EQ(*started, "R start 0 -") << testpeer::readFile(dir.path + "/peer.log");
    const std::string registered = "C " + std::to_string(static_cast<int>(KORVCET_SIP_CLIENT_REGISTERED)) + " 0";
    ASSERT_TRUE(peer.waitLine([&](const std::string& l) { return l == registered; }, 15000))
        << peer.transcript() << klog();
  }
  // Seconds of the tone at hz in a speaker file.
  double heard(const std::string& file, double hz) {
    std::string error;
    const auto seconds = testbed::secondsOfTone(dir.path + "/" + file, hz, error);
    EXPECT_TRUE(seconds) << error;
    return seconds.value_or(0);
  }

  // SIPp running a scenario once from 127.0.0.1:sipPort; towards the engine
  // when call is set, else waiting to be called.
  bool startSipp(PeerProcess& sipp, const std::string& name, const std::string& scenario, int port, bool call,
                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"sipp", "-sf", testpeer::sourceDir() + "/testbed/sipp/" + scenario,
                                     "-i", "127.0.0.1", "-p", std::to_string(port),
                                     "-mp", std::to_string(testpeer::freePortRun(4)), "-m", "1", "-s", "alice",
                                     "-timeout", "30", "-timeout_error", "-nostdin", "-trace_err",
                                     "-error_file", dir.path + "/" + name + "-errors.log"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (call) argv.push_back("127.0.0.1:" + std::to_string(sipPort));
    return sipp.start(argv, dir.path + "/" + name + ".log");
  }
  std::string logs() {
    std::string out = recorder.lines.all();
    for (const char* name : {"transferor", "target"}) {
      out += testpeer::readFile(dir.path + "/" + name + ".log") +
             testpeer::readFile(dir.path + "/" + name + "-errors.log");
    }
    return out + klog();
  }
  // SIPp ends with status 0 only when its whole scenario and every check passed.
  void passed(PeerProcess& sipp) {
    auto status = sipp.waitExit(25000);
    ASSERT_TRUE(status) << logs();
    EXPECT_EQ(*status, 0) << logs();
  }
  // The transferor's call rings; the user answers it. Its Call-ID.
  std::string answerTransferor() {
    const std::string callId = recorder.takeCall(KORVSS_INCOMING_CALL);
    EXPECT_FALSE(callId.empty()) << logs();
    if (callId.empty()) return callId;
    char err[256] = "";
    EXPECT_FALSE(api->answerCall(KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, 0, callId.c_str())) << err;
    EXPECT_EQ(recorder.takeCall(KORVSS_CONNECTED), callId) << logs();
    return callId;
  }
  bool registered(const std::string& callId) {
    bool failed = false;
    char err[256] = "";
    CallHold hold = api->fetchCallState(callId.c_str(), failed, err);
    return !failed && callStateOf(hold) != nullptr;
  }
  // The registry empties on the dialog thread after the ended event.
  bool noCallsLeft() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (api->getCallManager()->numCalls(0) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // RTP packets the call's voice channel has received.
  uint32_t packetsReceived(const std::string& callId) {
    bool failed = false;
    char err[256] = "";
    int channel = -1;
    {
      CallHold hold = api->fetchCallState(callId.c_str(), failed, err);
      if (failed || !callStateOf(hold)) return 0;
      channel = api->getMediaEngine()->getVoiceChannel(callStateOf(hold)->getMediaEngineVoiceChannelId(false, err));
    }
    CallStatistics stats;
    if (channel < 0 || api->getMediaEngine()->getCallStatistics(channel, &stats, err)) return 0;
    return stats.packetsReceived;
  }

  // The border test's server (port 9) never answers: its wait is kept short.
  nattest::ScopedNetProperty quickBorderTest{NetProperties::kBorderAnswerWaitMs, "100"};
  Recorder recorder;
  enginetest::ClientEvents client;
  std::unique_ptr<CKorvaneAPI> api;
  uint16_t sipPort = 0;
  PeerProcess transferor;
  PeerProcess target;
  testpeer::PipePeer peer;
};

// The listener accepts: the REFER gets 202 and the transferor NOTIFYs of the
// new call (100, 180, then 200 ending the subscription); the new call goes
// through the proxy to the target with an audio offer and the Referred-By,
// connects and carries voice both ways (the target echoes it). The old call
// leaves the registry at once (a second REFER finds no call: 404); the
// transferor's BYE ends its dialog. A
// transferor that hangs up before the target answers gets no NOTIFY after
// its BYE, and the transfer still goes through; one that holds the call
// before the REFER (the engine's answer does not send) has it transferred
// the same way, the new call not held.
TEST_F(EngineTransfer, AcceptedTransferCallsTheTargetAndTheOldCallEnds) {
  const struct {
    const char* name;
    const char* scenario;
    const char* targetDelayMs;  // before the target rings
  } cases[] = {
      {"the transferor waits for the outcome", "transfer_uac_refer.xml", "0"},
      {"the transferor hangs up first", "transfer_uac_refer_hangs_up.xml", "1500"},
      {"the transferor holds the call first", "transfer_uac_hold_refer.xml", "0"},
  };
  api->setTransferRequestListener(&recorder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int targetPort = testpeer::freePort();
    ASSERT_TRUE(startSipp(target, "target", "transfer_uas_target.xml", targetPort, false,
                          {"-rtp_echo", "-d", c.targetDelayMs}));
    ASSERT_TRUE(target.waitForPort(targetPort, false, 10000)) << logs();
    const std::string to = "sip:carol@127.0.0.1:" + std::to_string(targetPort);
    ASSERT_TRUE(
        startSipp(transferor, "transferor", c.scenario, testpeer::freePort(), true, {"-key", "target", to}));
    const int askedBefore = recorder.asked;
    const std::string oldCall = answerTransferor();
    ASSERT_FALSE(oldCall.empty());

    EXPECT_TRUE(recorder.lines.next("T " + oldCall + " " + to + " 0")) << logs();
    const std::string newCall = recorder.takeCall(KORVSS_CONNECTED);
    ASSERT_FALSE(newCall.empty()) << logs();
    EXPECT_NE(newCall, oldCall);
    EXPECT_FALSE(registered(oldCall));
    EXPECT_TRUE(registered(newCall));
    {
      bool failed = false;
      char err[256] = "";
      CallHold hold = api->fetchCallState(newCall.c_str(), failed, err);
      ASSERT_FALSE(failed) << err;
      MediaEngine::VoiceCodecInst codec;
      ASSERT_TRUE(callStateOf(hold)->getNegotiatedVoiceCodec(&codec, false));
      EXPECT_STREQ(codec.plName, "PCMU");
    }
    // A second of our voice, echoed back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (packetsReceived(newCall) < 50 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(packetsReceived(newCall), 50u) << logs();
    ASSERT_NO_FATAL_FAILURE(passed(transferor));
    EXPECT_EQ(recorder.asked - askedBefore, 1);

    char err[256] = "";
    ASSERT_FALSE(api->terminateCall(err, 0, newCall.c_str())) << err;
    EXPECT_FALSE(recorder.lines.waitPrefix(Recorder::line(KORVSS_TERMINATED, newCall)).empty()) << logs();
    ASSERT_NO_FATAL_FAILURE(passed(target));
    EXPECT_TRUE(noCallsLeft()) << api->getCallManager()->numCalls(0);
    // The old call ended without an event of its own: its record went with the transfer.
    EXPECT_FALSE(recorder.lines.seen(Recorder::line(KORVSS_TERMINATED, oldCall)));
  }
}

// The target is another engine (bob, registered with kamailio): the new call
// goes through the registrar to it, rings there, and once bob answers each
// engine hears the other's tone; bob hangs up.
TEST_F(EngineTransfer, TransferredToAnotherEngineBothHearEachOther) {
  ASSERT_NO_FATAL_FAILURE(startB());
  api->setTransferRequestListener(&recorder);
  const std::string to = "sip:bob@velto.test";
  ASSERT_TRUE(startSipp(transferor, "transferor", "transfer_uac_refer.xml", testpeer::freePort(), true,
                        {"-key", "target", to}));
  const std::string oldCall = answerTransferor();
  ASSERT_FALSE(oldCall.empty());
  EXPECT_TRUE(recorder.lines.next("T " + oldCall + " " + to + " 0")) << logs();
  const std::string incoming = "S " + std::to_string(static_cast<int>(KORVSS_INCOMING_CALL)) + " ";
  ASSERT_TRUE(peer.waitPrefix(incoming, 15000)) << peer.transcript() << logs();
  peer.send("answer");
  ASSERT_TRUE(peer.waitPrefix("R answer 0", 10000)) << peer.transcript();
  const std::string newCall = recorder.takeCall(KORVSS_CONNECTED);
  ASSERT_FALSE(newCall.empty()) << logs();
  EXPECT_FALSE(recorder.lines.waitPrefix(Recorder::line(KORVSS_AUDIO_RECV_RTP_STARTED, newCall), 5000).empty())
      << logs();
  ASSERT_NO_FATAL_FAILURE(passed(transferor));
  // Long enough a stretch of each clip.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  peer.send("hangup");
  ASSERT_TRUE(peer.waitPrefix("R hangup 0", 10000)) << peer.transcript();
  EXPECT_FALSE(recorder.lines.waitPrefix(Recorder::line(KORVSS_TERMINATED, newCall)).empty()) << logs();
  EXPECT_TRUE(noCallsLeft()) << api->getCallManager()->numCalls(0);
  peer.send("quit");
  ASSERT_TRUE(peer.waitPrefix("R quit 0", 15000)) << peer.transcript();
  stopA();  // the speakers' files are complete once their engines are gone
  EXPECT_GE(heard("heard-b.wav", 1000.0), 2.0);
  EXPECT_GE(heard("heard.wav", 600.0), 2.0);
}

// The target refuses the new call: the transferor's last NOTIFY carries the
// refusal and ends the subscription; the new call ends with its ended event
// and, like the old one, leaves the registry.
TEST_F(EngineTransfer, ARefusedNewCallIsReportedToTheTransferor) {
  const int targetPort = testpeer::freePort();
  ASSERT_TRUE(startSipp(target, "target", "transfer_uas_target_busy.xml", targetPort, false));
  ASSERT_TRUE(target.waitForPort(targetPort, false, 10000)) << logs();
  api->setTransferRequestListener(&recorder);
  const std::string to = "sip:carol@127.0.0.1:" + std::to_string(targetPort);
  ASSERT_TRUE(startSipp(transferor, "transferor", "transfer_uac_refer_fails.xml", testpeer::freePort(), true,
                        {"-key", "target", to}));
  const std::string oldCall = answerTransferor();
  ASSERT_FALSE(oldCall.empty());
  EXPECT_TRUE(recorder.lines.next("T " + oldCall + " " + to + " 0")) << logs();
  const std::string newCall = recorder.takeCall(KORVSS_TERMINATED);
  EXPECT_FALSE(newCall.empty()) << logs();
  EXPECT_NE(newCall, oldCall) << logs();
  ASSERT_NO_FATAL_FAILURE(passed(target));
  ASSERT_NO_FATAL_FAILURE(passed(transferor));
  EXPECT_TRUE(noCallsLeft()) << api->getCallManager()->numCalls(0);
}

// REFERs the engine does not follow: the transfer declined by the listener or
// for want of one (603), REFERs without a usable Refer-To (400), a REFER while
// the call still rings (488) and one outside any call (403); the listener,
// which would accept, is not asked for the last three. Each time a call goes
// on: the transferor's later BYE or CANCEL ends it as the engine's call (its
// ended event).
TEST_F(EngineTransfer, RefusedTransfersLeaveTheCallUp) {
  enum class Listener { kNone, kDeclines, kAccepts };
  enum class Call { kAnswered, kRinging, kNone };
  const struct {
    const char* name;
    const char* scenario;
    Listener listener;
    Call call;
    bool asked;
  } cases[] = {
      {"the listener declines: 603", "transfer_uac_declined.xml", Listener::kDeclines, Call::kAnswered, true},
      {"no listener: 603", "transfer_uac_declined.xml", Listener::kNone, Call::kAnswered, false},
      {"no, a malformed or a second Refer-To: 400", "transfer_uac_bad_refer.xml", Listener::kAccepts, Call::kAnswered,
       false},
      {"the call still rings: 488", "transfer_uac_early_refer.xml", Listener::kAccepts, Call::kRinging, false},
      {"outside a call: 403", "transfer_uac_ood_refer.xml", Listener::kAccepts, Call::kNone, false},
  };
  const std::string to = "sip:carol@127.0.0.1:9";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.accept = c.listener == Listener::kAccepts;
    api->setTransferRequestListener(c.listener == Listener::kNone ? nullptr : &recorder);
    ASSERT_TRUE(startSipp(transferor, "transferor", c.scenario, testpeer::freePort(), true, {"-key", "target", to}));
    const int askedBefore = recorder.asked;
    std::string call;
    if (c.call != Call::kNone) {
      call = c.call == Call::kAnswered ? answerTransferor() : recorder.takeCall(KORVSS_INCOMING_CALL);
      ASSERT_FALSE(call.empty()) << logs();
      EXPECT_EQ(recorder.takeCall(KORVSS_TERMINATED), call) << logs();
    }
    ASSERT_NO_FATAL_FAILURE(passed(transferor));
    EXPECT_EQ(recorder.asked - askedBefore, c.asked ? 1 : 0) << logs();
    if (c.asked) {
      EXPECT_TRUE(recorder.lines.seen("T " + call + " " + to + " 0")) << logs();
    }
    EXPECT_TRUE(noCallsLeft()) << api->getCallManager()->numCalls(0);
  }
}

// The transfer listener is asked on a dialog thread while the application may
// remove it: the removal waits for the answer in progress, and a listener
// removed is never asked again.
TEST(EngineTransferListener, RemovalWaitsForTheAnswerInProgress) {
  struct Slow : KorvaneTransferRequestListener {
    bool acceptTransfer(const char*, const char* target, unsigned) override {
      ++asked;
      entered.set_value();
      EXPECT_EQ(release.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      return std::string(target) == "sip:carol@127.0.0.1";
    }
    std::promise<void> entered;
    std::shared_future<void> release;
    std::atomic<int> asked{0};
  } slow;
  std::promise<void> release;
  slow.release = release.get_future().share();
  CKorvaneAPI api("Velto5", 7, "ref", "5.0.1");
  api.setTransferRequestListener(&slow);
  std::future<bool> answer =
      std::async(std::launch::async, [&] { return api.askTransfer("c1", "sip:carol@127.0.0.1", 0); });
  ASSERT_EQ(slow.entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::future<void> removal = std::async(std::launch::async, [&] { api.setTransferRequestListener(nullptr); });
  EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "removed while it answers";
  release.set_value();
  EXPECT_TRUE(answer.get());
  ASSERT_EQ(removal.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(api.askTransfer("c2", "sip:carol@127.0.0.1", 0));
  EXPECT_EQ(slow.asked, 1);
}

}  // namespace
}  // namespace korvane
