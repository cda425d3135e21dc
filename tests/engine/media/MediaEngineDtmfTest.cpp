// DTMF through the media engine: the digit table and failure texts, and two
// engines with file: sound devices sending digits to each other over loopback
// UDP, as RFC 4733 events and in band.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "engine/core/EventListeners.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/MediaKitVoice.h"
#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/device/WavFile.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/engine/media/FaultyKit.h"
#include "tests/engine/media/MediaTestSupport.h"
#include "tests/engine/media/VoiceCallSupport.h"
#include "tests/support/DtmfDetector.h"

namespace korvane::mediatest {
namespace {

namespace fs = std::filesystem;

// Keeps the beginnings of the telephone events a kit receives, as keypad text.
class HeardEvents : public mediakit::TelephoneEventObserver {
 public:
  void onTelephoneEvent(int, const mediakit::TelephoneEvent& event) override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (event.end) {
      ++mEnds;
    } else {
      mBegun += "0123456789*#ABCDF"[event.event];
    }
  }
  std::string begun() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBegun;
  }
  int ends() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEnds;
  }

 private:
  std::mutex mMutex;
  std::string mBegun;
  int mEnds = 0;
};

// Whether `part` appears in `whole` in order, other characters between.
bool inOrderWithin(const std::string& part, const std::string& whole) {
  std::size_t at = 0;
  for (char c : whole) {
    if (at < part.size() && part[at] == c) ++at;
  }
  return at == part.size();
}

// The digits in order, a digit heard twice in a row counted once.
std::string withoutRepeats(const std::string& digits) {
  std::string out;
  for (char c : digits) {
    if (out.empty() || out.back() != c) out += c;
  }
  return out;
}

KORV_DTMF digitOf(char key) { return static_cast<KORV_DTMF>(std::string("0123456789*#ABCDF").find(key)); }

// One end of a call over its own kit, with a null: microphone and a file: speaker,
// and a thread that hands what arrives on its UDP sockets to the engine.
struct DtmfPeer {
  mediakit::VoiceEngine voice{{nullptr, true, 500}};
  MediaKitVoice binding{voice};
  FaultyKit kit{binding};
  EventListeners listeners{nullptr};
  HeardEvents heard;
  ReceivedAudio received;
  std::unique_ptr<MediaEngine> engine;
  int slot = -1;
  int channel = -1;
  Fd rtp = udpSocket(), rtcp = udpSocket();
  std::atomic<bool> stop{false};
  std::thread reader;
  char err[MediaEngine::kErrSize] = {};

  ~DtmfPeer() {
    stopReader();
    voice.setTelephoneEventObserver(nullptr);
    engine.reset();
  }
  void setUp(const std::string& speaker) {
    ASSERT_FALSE(voice.init(mediakit::AudioDeviceModule::create()));
    ASSERT_FALSE(voice.setSoundDevices("null:", speaker));
    voice.setTelephoneEventObserver(&heard);
    MediaEngineOptions options;
    options.kit = &kit;
    engine = std::make_unique<MediaEngine>(&listeners, 0, std::move(options));
    ASSERT_FALSE(engine->getNextAvailableVoiceChannelId(&slot, err)) << err;
    channel = engine->getVoiceChannel(slot);
    ASSERT_GE(rtp.fd, 0);
    ASSERT_GE(rtcp.fd, 0);
  }
  void call(DtmfPeer& far) {
    ASSERT_FALSE(engine->setExtVoiceTransport(kMeExtTransportDatagram, channel, "127.0.0.1", localPort(far.rtp.fd),
                                              localPort(far.rtcp.fd), rtp.fd, rtcp.fd, err, 0))
        << err;
    reader = udpReceiver(*engine, channel, rtp.fd, rtcp.fd, stop,
                         [this](const uint8_t* data, std::size_t length) { received.add(data, length); });
    ASSERT_FALSE(engine->startPlayoutVoice(channel, err)) << err;
    MediaEngine::VoiceCodecInst codec = codecNamed(*engine, "PCMU");
    ASSERT_STREQ(codec.plName, "PCMU");
    ASSERT_FALSE(engine->startSendVoice(channel, "127.0.0.1", 0, &codec, err)) << err;
  }
  void send(const std::string& digits, bool inBand) {
    for (char d : digits) ASSERT_FALSE(engine->sendDTMF(channel, digitOf(d), inBand, err)) << d << ": " << err;
  }
  uint32_t packetsSent() {
    mediakit::ChannelStatistics s;
    voice.statistics(channel, s);
    return s.packetsSent;
  }
  void stopReader() {
    stop = true;
    if (reader.joinable()) reader.join();
  }
};

class MediaEngineDtmf : public ::testing::Test {
 protected:
  void SetUp() override {
    mDir = fs::temp_directory_path() / ("velto-media-dtmf-" + std::to_string(::getpid()));
    fs::create_directories(mDir);
  }
  void TearDown() override { fs::remove_all(mDir); }
  std::vector<int16_t> readWav(const fs::path& path) {
    std::error_code ec;
    auto reader = mediakit::WavReader::open(path.string(), ec);
    EXPECT_TRUE(reader) << ec.message();
    if (!reader) return {};
    std::vector<int16_t> samples(reader->frameCount());
    samples.resize(reader->readMono(samples.data(), samples.size()));
    return samples;
  }
  fs::path mDir;
};

TEST_F(MediaEngineDtmf, DigitsSentEachWayAreReportedAndHeardInOrder) {
  DtmfPeer a, b;
  ASSERT_NO_FATAL_FAILURE(a.setUp("file:" + (mDir / "a.wav").string()));
  ASSERT_NO_FATAL_FAILURE(b.setUp("file:" + (mDir / "b.wav").string()));
  ASSERT_NO_FATAL_FAILURE(a.call(b));
  ASSERT_NO_FATAL_FAILURE(b.call(a));
  // Let the audio run first: the event durations use its clock.
  ASSERT_TRUE(waitFor([&] { return a.packetsSent() > 10 && b.packetsSent() > 10; }, 10s));

  // RFC 4733 events both ways at once.
  a.send("1590*", false);
  b.send("#D28", false);
  ASSERT_TRUE(waitFor([&] { return b.heard.ends() == 5 && a.heard.ends() == 4; }, 10s))
      << "b heard " << b.heard.begun() << ", a heard " << a.heard.begun();
  EXPECT_EQ(b.heard.begun(), "1590*");
  EXPECT_EQ(a.heard.begun(), "#D28");

  // In band, one way and then the other: 210 ms a digit, and the way over.
  // Each side's stream counts once the far end has received it to where the
  // digits were done.
  const uint32_t from = a.packetsSent();
  a.send("47", true);
  ASSERT_TRUE(waitFor([&] { return a.packetsSent() > from + 40; }, 10s));
  const uint32_t aSent = a.packetsSent();
  const uint32_t next = b.packetsSent();
  b.send("3#", true);
  ASSERT_TRUE(waitFor([&] { return b.packetsSent() > next + 40; }, 10s));
  const uint32_t bSent = b.packetsSent();
  ASSERT_TRUE(waitFor([&] { return b.received.span() >= aSent && a.received.span() >= bSent; }, 10s))
      << "b received " << b.received.span() << " of " << aSent << ", a received " << a.received.span() << " of "
      << bSent;
  a.stopReader();
  b.stopReader();
  ASSERT_FALSE(a.engine->stopPlayoutVoice(a.channel, a.err)) << a.err;  // finishes the speaker files
  ASSERT_FALSE(b.engine->stopPlayoutVoice(b.channel, b.err)) << b.err;

  // The in-band digits as sent, in the audio each end received.
  constexpr int kPcmuRate = 8000;
  EXPECT_EQ(testsupport::detectDtmf(b.received.decoded(), kPcmuRate), "47");
  EXPECT_EQ(testsupport::detectDtmf(a.received.decoded(), kPcmuRate), "3#");
  // The speakers: the far end's in-band digits between this end's own digits
  // played back quietly as the kit's DTMF feedback. A playout starved on a busy
  // machine can leave a gap inside a tone (heard as the digit twice), drop late
  // packets of the far end's, or cut a feedback tone short with the next; what
  // the speaker shows for certain is that it heard no digit out of the order
  // they were sent in.
  auto speaker = [&](const char* file) {
    return withoutRepeats(testsupport::detectDtmf(readWav(mDir / file), mediakit::kDeviceSampleRate));
  };
  const std::string bHeard = speaker("b.wav");
  EXPECT_TRUE(inOrderWithin(bHeard, "#D28473#")) << bHeard;
  const std::string aHeard = speaker("a.wav");
  EXPECT_TRUE(inOrderWithin(aHeard, "1590*473#")) << aHeard;
  // Nothing went wrong on the way.
  EXPECT_EQ(a.kit.failures("SendDTMF") + b.kit.failures("SendDTMF"), 0);
}

TEST_F(MediaEngineDtmf, DigitsOutsideTheTableAndKitRefusalsFailWithTheirTexts) {
  DtmfPeer peer;
  ASSERT_NO_FATAL_FAILURE(peer.setUp("null:"));
  MediaEngine& e = *peer.engine;
  char err[MediaEngine::kErrSize];
  struct Case {
    const char* name;
    std::function<bool()> call;
    const char* text;  // nullptr: succeeds
    int kitCalls;      // SendDTMF calls that reached the kit
  };
  const Case cases[] = {
      {"a digit above flash is refused, not sent as 0",
       [&] { return e.sendDTMF(peer.channel, static_cast<KORV_DTMF>(17), false, err); }, "invalid dtmf digit", 0},
      {"a negative digit too", [&] { return e.sendDTMF(peer.channel, static_cast<KORV_DTMF>(-1), true, err); },
       "invalid dtmf digit", 0},
      {"the channel does not send yet", [&] { return e.sendDTMF(peer.channel, KORV_DTMF_POUND, false, err); },
       "sendDtmf failed!", 1},
      {"a channel the kit does not have", [&] { return e.sendDTMF(99, KORV_DTMF_1, false, err); }, "sendDtmf failed!",
       1},
      {"payload type outside the dynamic range", [&] { return e.setDtmfPayloadType(peer.channel, 20, err); },
       "error while setDtmfPayloadType()", 0},
      {"payload type the SDP agreed on", [&] { return e.setDtmfPayloadType(peer.channel, 96, err); }, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.kit.resetCounts();
    std::strcpy(err, "stale");
    EXPECT_EQ(c.call(), c.text != nullptr);
    EXPECT_STREQ(err, c.text ? c.text : "");
    EXPECT_EQ(peer.kit.calls("SendDTMF"), c.kitCalls);
  }
  // The events the kit takes: the table's numbers, unchanged; the flash only out of band.
  DtmfPeer far;
  ASSERT_NO_FATAL_FAILURE(far.setUp("null:"));
  ASSERT_NO_FATAL_FAILURE(peer.call(far));
  ASSERT_NO_FATAL_FAILURE(far.call(peer));
  EXPECT_TRUE(e.sendDTMF(peer.channel, KORV_DTMF_FLASH, true, err));
  EXPECT_STREQ(err, "sendDtmf failed!");
  ASSERT_TRUE(waitFor([&] { return peer.packetsSent() > 5; }, 10s));
  ASSERT_FALSE(e.setDtmfPayloadType(peer.channel, 101, err)) << err;
  for (KORV_DTMF d : {KORV_DTMF_STAR, KORV_DTMF_POUND, KORV_DTMF_A, KORV_DTMF_FLASH}) {
    EXPECT_FALSE(e.sendDTMF(peer.channel, d, false, err)) << err;
  }
  ASSERT_TRUE(waitFor([&] { return far.heard.ends() == 4; }, 10s)) << far.heard.begun();
  EXPECT_EQ(far.heard.begun(), "*#AF");
}

TEST(MediaEngineDtmfInit, RefusedBeforeInit) {
  mediakit::VoiceEngine voice{{nullptr, false, 500}};
  MediaKitVoice binding{voice};
  FaultyKit kit{binding};
  kit.refuse("Init", 8001);
  MediaEngineOptions options;
  options.kit = &kit;
  MediaEngine engine(nullptr, 0, std::move(options));
  char err[MediaEngine::kErrSize];
  EXPECT_TRUE(engine.sendDTMF(0, KORV_DTMF_1, false, err));
  EXPECT_STREQ(err, "cannot call function before calling init()");
  EXPECT_TRUE(engine.setDtmfPayloadType(0, 101, err));
  EXPECT_STREQ(err, "cannot call function before calling init()");
  EXPECT_EQ(kit.calls("SendDTMF"), 0);
}

}  // namespace
}  // namespace korvane::mediatest
