// Call statistics: the media-flow monitor on a hand-moved clock, the channel
// index, the Call Statistics Map, and its upload to the service simulator on
// 127.0.0.1 from the manager's own worker.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "engine/core/EventListeners.h"
#include "engine/media/CallStatsMgr.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/KorvaneSslOpsAPI.h"
#include "engine/service/KorvaneXML.h"
#include "engine/service/SslOpsHelper.h"
#include "testbed/service/ServiceSimulator.h"
#include "tests/engine/service/WebServiceLogin.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// Records session events under a lock, since the monitor thread may fire them while a test reads.
// states() hands over what has come and empties the record, so each call shows just the events
// since the one before; count() leaves the record as it is.
class SessionEvents : public KorvaneSessionStateEventListener {
 public:
  bool fireEventReceived(KORV_SESSION_STATE event, const char* callId, const char*, unsigned ua) override {
    std::lock_guard<std::mutex> lock(mMutex);
    // The id is copied into a string, with null turned into an empty one, so the record does not
    // depend on the caller's pointer.
    events.push_back({event, callId ? callId : "", ua});
    return true;
  }
  struct Event {
    int state;
    std::string callId;
    unsigned ua;
  };
  std::vector<int> states() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<int> out;
    for (const auto& e : events) out.push_back(e.state);
    events.clear();
    return out;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return events.size();
  }
  std::vector<Event> events;

 private:
  std::mutex mMutex;
};

class CallStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char err[256];
    ASSERT_FALSE(listeners.addSessionStateEventListener(&events, err));
  }
  // One monitor round after the clock moved.
  std::vector<int> after(uint64_t ms) {
    // Milliseconds to the clock's microseconds. The round runs on the calling thread, and states()
    // drains the record, so the result holds this round's events alone.
    clock.advanceUs(ms * 1000);
    stats.MonitorMedia();
    return events.states();
  }

  base::ManualClock clock{1000000, 0};
  EventListeners listeners{nullptr};
  SessionEvents events;
  // false leaves out the monitor thread, so flows are checked when after() asks. Declared last,
  // stats is destroyed before the listeners and clock it points to.
  CKVCallStatsMgr stats{&listeners, {&clock, false}};
};

TEST_F(CallStatsTest, FlowsStartWithTheFirstPacketAndStopAfterTwoSilentSeconds) {
  ASSERT_FALSE(stats.Register("c1", 0, 3, -1));
  EXPECT_EQ(after(10), std::vector<int>{});
  // t = 0.01 s: the first packets.
  stats.Update(3, false, false, 160);
  stats.Update(3, true, false, 160);
  EXPECT_EQ(after(10), (std::vector<int>{KORVSS_AUDIO_RECV_RTP_STARTED, KORVSS_AUDIO_SEND_RTP_STARTED}));
  // A gap of two seconds keeps a flow going; the sent one has no more packets.
  EXPECT_EQ(after(1990), std::vector<int>{});
  // Now at 2.01 s, exactly 2 s after the packets at 0.01 s, which is not yet silence. This packet
  // keeps the received flow alive, while the sent one is 3.99 s silent at the next round.
  stats.Update(3, false, false, 160);
  EXPECT_EQ(after(1990), std::vector<int>{KORVSS_AUDIO_SEND_RTP_STOPPED});
  stats.Update(3, false, false, 160);
  // From 4.00 s to 6.00 s: again the limit itself, with no stop; the 2001 ms below exceed it.
  EXPECT_EQ(after(2000), std::vector<int>{});
  stats.Update(3, false, false, 160);  // the last packet of the first run, 5.98 s after its start
  EXPECT_EQ(after(2001), std::vector<int>{KORVSS_AUDIO_RECV_RTP_STOPPED});
  stats.Update(3, false, false, 160);
  EXPECT_EQ(after(10), std::vector<int>{KORVSS_AUDIO_RECV_RTP_STARTED});
  // Video packets of a voice-only call count nowhere.
  stats.Update(3, false, true, 1000);
  stats.Update(-1, false, true, 1000);
  EXPECT_EQ(after(10), std::vector<int>{});

  // The flags choose voice and video. The record stays until the upload, which is why the figures
  // can still be read below.
  ASSERT_FALSE(stats.Unregister("c1", true, true));
  EXPECT_EQ(after(5000), std::vector<int>{}) << "an unregistered flow fires no stop";
  ASSERT_FALSE(stats.UploadCallStatsToServer("c1"));
  const auto map = stats.statsMap();
  EXPECT_EQ(map.at("A2_StartRecvd"), "2");
  EXPECT_EQ(map.at("A2_StartSent"), "1");
  // From the round at 0.02 s that reported the start to the last packet at 6.00 s. The second run
  // has a single packet and adds nothing. The text is 12 characters wide with 4 decimals.
  EXPECT_EQ(map.at("A2_RecvdTotDur"), "      5.9800");
  EXPECT_EQ(map.at("A2_SentTotDur"), "      0.0000") << "one packet: no span";
  EXPECT_EQ(map.at("V2_StartRecvd"), "0");
}

TEST_F(CallStatsTest, ANewCallOnAChannelTakesItOverAndRecordsGoAfterUpload) {
  // Left holding channel 3, so that the next Register() has to take the channel from it.
  ASSERT_FALSE(stats.Register("old", 0, 3, -1));  // never unregistered
  ASSERT_FALSE(stats.Register("new", 0, 3, 4));
  stats.Update(3, true, false, 160);
  stats.Update(4, true, true, 1000);
  after(10);
  ASSERT_FALSE(stats.UploadCallStatsToServer("new"));
  EXPECT_EQ(stats.statsMap().at("A2_StartSent"), "1") << "the newer call got the packet";
  EXPECT_EQ(stats.statsMap().at("V2_StartSent"), "1");
  ASSERT_FALSE(stats.UploadCallStatsToServer("old"));
  EXPECT_EQ(stats.statsMap().at("A2_StartSent"), "0");
  EXPECT_EQ(stats.recordCount(), 0u) << "uploaded records are gone";
  // With the record gone, these calls for its id return errors.
  EXPECT_TRUE(stats.UploadCallStatsToServer("old"));
  EXPECT_TRUE(stats.Unregister("old", true, true));
  EXPECT_TRUE(stats.SetCallSetUp("old", "UDP", "", "", "", ""));
  stats.Update(3, true, false, 160);  // nobody's channel any more
  EXPECT_EQ(after(10), std::vector<int>{});
}

TEST_F(CallStatsTest, UnregisteringVoiceLeavesVideoMonitored) {
  ASSERT_FALSE(stats.Register("c", 0, 1, 2));
  stats.Update(1, false, false, 160);
  stats.Update(2, false, true, 900);
  // Within one round video is reported before audio, and the comparison depends on that order.
  EXPECT_EQ(after(10), (std::vector<int>{KORVSS_VIDEO_RECV_RTP_STARTED, KORVSS_AUDIO_RECV_RTP_STARTED}));
  ASSERT_FALSE(stats.Unregister("c", true, false));
  // Both flows have been silent for over 2 s, but the voice one is no longer watched.
  EXPECT_EQ(after(2500), std::vector<int>{KORVSS_VIDEO_RECV_RTP_STOPPED});
}

template <typename Pred>
bool eventually(Pred pred) {
  // Real time, unlike the hand-moved clock, so a condition that never comes true ends in a failure
  // after 10 s.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The monitor thread sleeps without a deadline while no call has a channel,
// checks flows while one has, and sleeps again when it lets go.
TEST(CallStatsMonitor, SleepsWithoutACallAndWakesForOne) {
  // Not moved in this test, so no flow can fall silent and the start is the one event to expect.
  base::ManualClock clock{1000000, 0};
  EventListeners listeners{nullptr};
  SessionEvents events;
  char err[256];
  ASSERT_FALSE(listeners.addSessionStateEventListener(&events, err));
  auto stats = std::make_unique<CKVCallStatsMgr>(&listeners, CallStatsOptions{&clock, true});
  ASSERT_TRUE(eventually([&] { return stats->monitorIdle(); })) << "idle from the start";
  ASSERT_FALSE(stats->Register("nochannel", 0, -1, -1));
  ASSERT_FALSE(stats->Register("c", 0, 2, -1));
  stats->Update(2, false, false, 160);
  ASSERT_TRUE(eventually([&] { return events.count() > 0; })) << "the thread saw the flow start";
  EXPECT_FALSE(stats->monitorIdle());
  EXPECT_EQ(events.states(), std::vector<int>{KORVSS_AUDIO_RECV_RTP_STARTED});
  ASSERT_FALSE(stats->Unregister("c", true, true));
  EXPECT_TRUE(eventually([&] { return stats->monitorIdle(); })) << "idle once no call has a channel";
  ASSERT_FALSE(stats->Register("d", 0, -1, 5));
  EXPECT_TRUE(eventually([&] { return !stats->monitorIdle(); })) << "a video channel wakes it too";
  stats.reset();  // and shutting down a sleeping or running monitor returns
}

TEST_F(CallStatsTest, TheMapHoldsEveryKeyInItsFormat) {
  ASSERT_FALSE(stats.Register("call-1@host", 0, 5, -1));
  ASSERT_FALSE(stats.SetCallSetUp("call-1@host", "ZAV", "PCMU", "PCMU", "", ""));
  CallStatistics audio;
  audio.fractionLost = 12;
  audio.cumulativeLost = 3;
  // Above 65535, to show that the value is not cut to 16 bits.
  audio.extendedMax = 70000;
  audio.jitter = 40;
  audio.rtt = -1;
  audio.bytesSent = 3000000000u;  // printed as the signed 32-bit value
  audio.packetsSent = 100;
  audio.bytesReceived = 16000;
  audio.packetsReceived = 99;
  audio.mos = -1.0f;
  ASSERT_FALSE(stats.SetCallStatsAudio("call-1@host", &audio));
  ASSERT_FALSE(stats.Unregister("call-1@host", true, true));
  ASSERT_FALSE(stats.UploadCallStatsToServer("call-1@host"));
  const auto map = stats.statsMap();
  const std::vector<std::string> keys = {
      "A1_BytesRecvd", "A1_BytesSent", "A1_CumLost", "A1_ExtMax", "A1_FractionLost", "A1_Jitter", "A1_MOS",
      "A1_PktsRecvd", "A1_PktsSent", "A1_RTT", "A2_RecvdTotDur", "A2_SentTotDur", "A2_StartRecvd", "A2_StartSent",
      "SIP_AudioCodecLocal", "SIP_AudioCodecRemote", "SIP_CallId", "SIP_Transport", "SIP_VideoCodecLocal",
      "SIP_VideoCodecRemote", "V1_BytesRecvd", "V1_BytesSent", "V1_CumLost", "V1_ExtMax", "V1_FractionLost",
      "V1_Jitter", "V1_MOS", "V1_PktsRecvd", "V1_PktsSent", "V1_RTT", "V2_RecvdTotDur", "V2_SentTotDur",
      "V2_StartRecvd", "V2_StartSent"};
  // The map is walked in key order, so the list above has to stay sorted.
  std::vector<std::string> got;
  for (const auto& [key, value] : map) got.push_back(key);
  EXPECT_EQ(got, keys);
  EXPECT_EQ(map.at("A1_MOS"), "     -1.0000");
  EXPECT_EQ(map.at("A1_RTT"), "-1");
  // 3000000000 less 4294967296.
  EXPECT_EQ(map.at("A1_BytesSent"), "-1294967296");
  EXPECT_EQ(map.at("A1_ExtMax"), "70000");
  EXPECT_EQ(map.at("A2_SentTotDur"), "      0.0000");
  // No video figures were set, so this one stays at zero, unlike the -1 given for audio above.
  EXPECT_EQ(map.at("V1_MOS"), "      0.0000");
  EXPECT_EQ(map.at("SIP_Transport"), "ZAV");
  EXPECT_EQ(map.at("SIP_VideoCodecLocal"), "");
  EXPECT_EQ(map.at("SIP_CallId"), "call-1@host");
}

// The upload goes through the web-service client of the call's slot, on the
// manager's worker: the thread that ends the call never waits for the service.
class CallStatsUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string token;
    ASSERT_NO_FATAL_FAILURE(startSimulatorAndLogIn("account alice secret\n", "alice", "secret", sim, client, token));
    // Slot 0 alone has a client; null for the others stands for a slot without a service.
    stats.setWebServiceClients([this](unsigned ua) { return ua == 0 ? &client : nullptr; });
  }
  // These settings are static and would otherwise carry over into later tests.
  void TearDown() override {
    HttpsClient::setCaFile("");
    HttpsClient::setTimeoutSeconds(0);
  }
  // Takes a call through its whole life with no packets and no figures set, so the uploaded
  // numbers are zero. The upload may still be outstanding when this returns.
  void endCall(const char* callId, unsigned ua) {
    ASSERT_FALSE(stats.Register(callId, ua, 2, -1));
    ASSERT_FALSE(stats.SetCallSetUp(callId, "UDP", "speex", "speex", "", ""));
    ASSERT_FALSE(stats.Unregister(callId, true, true));
    ASSERT_FALSE(stats.UploadCallStatsToServer(callId));
  }
  static std::string param(const testbed::LoggedRequest& r, const std::string& key) {
    for (const auto& [k, v] : r.params) {
      if (k == key) return v;
    }
    return "<missing>";
  }

  std::unique_ptr<testbed::ServiceSimulator> sim;
  KorvaneXML client;
  // Declared last so that it is destroyed first, while the client its worker uses still exists.
  CKVCallStatsMgr stats{nullptr, {nullptr, false}};
};

TEST_F(CallStatsUploadTest, ACallsRecordReachesTheServiceWithItsKeys) {
  endCall("abc@127.0.0.1", 0);
  const auto isUpload = [](const testbed::LoggedRequest& r) { return r.operation == "statistics/uploadCallStatistic"; };
  ASSERT_TRUE(sim->waitForRequest(isUpload, 5s));
  testbed::LoggedRequest upload;
  for (const auto& r : sim->requests()) {
    if (isUpload(r)) upload = r;
  }
  EXPECT_EQ(param(upload, "SIP_CallId"), "abc@127.0.0.1");
  EXPECT_EQ(param(upload, "SIP_Transport"), "UDP");
  EXPECT_EQ(param(upload, "SIP_AudioCodecLocal"), "speex");
  EXPECT_EQ(param(upload, "A1_PktsSent"), "0");
  EXPECT_EQ(param(upload, "A1_MOS"), "      0.0000");
  EXPECT_EQ(param(upload, "SIP_VideoCodecLocal"), "<missing>") << "empty values are left out";
  int statisticKeys = 0;
  // Counts the keys with an underscore at index 2: A1_, A2_, V1_ and V2_. SIP_ keys have theirs at
  // index 3 and are passed over.
  for (const auto& [k, v] : upload.params) statisticKeys += k.size() > 3 && k[2] == '_' ? 1 : 0;
  EXPECT_EQ(statisticKeys, 24 + 6 - 2) << "every figure, the texts without the two empty video codecs";

  // A secondary slot has no client: nothing goes out for its calls.
  sim->clearRequests();
  endCall("second@127.0.0.1", 1);
  // Without this wait the check below could pass simply because the worker had not got round to
  // sending.
  ASSERT_TRUE(stats.waitForUploads(5000));
  for (const auto& r : sim->requests()) EXPECT_FALSE(isUpload(r));
}

// The service holds the upload until it is let go: the call has ended, and its
// upload is still outstanding, before the service answers.
TEST_F(CallStatsUploadTest, EndingACallNeverWaitsForTheService) {
  const std::string operation = "statistics/uploadCallStatistic";
  // Set before the call ends, or the service could answer before the stall applies.
  sim->setFault(operation, testbed::SimFault::kStall);
  endCall("slow@127.0.0.1", 0);
  // A wait of 0 just asks whether uploads are outstanding; false means one is.
  EXPECT_FALSE(stats.waitForUploads(0)) << "the call's end waited for the service";
  const auto isUpload = [&](const testbed::LoggedRequest& r) { return r.operation == operation; };
  ASSERT_TRUE(sim->waitForRequest(isUpload, 30s)) << "the upload never reached the service";
  EXPECT_FALSE(stats.waitForUploads(0)) << "the service has not answered yet";
  sim->clearFault(operation);
  ASSERT_TRUE(stats.waitForUploads(30000));
}

}  // namespace
}  // namespace korvane
