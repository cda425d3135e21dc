// The video engine's channel objects: reservation and release, playout start and
// stop, the receive-codec change that restarts the playing channels, the kit's
// channel callbacks, and the kit's shut-down. The kit runs on a hand-driven clock
// with no thread of its own: each tick is one captured frame.

#include <gtest/gtest.h>

#include <set>

#include "base/Clock.h"
#include "engine/core/EventListeners.h"
#include "engine/media/VideoEngineGips.h"
#include "mediakit/video/CaptureDevice.h"
#include "tests/engine/api/TestLogFile.h"
#include "engine/media/MediaKitVoice.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/engine/media/FaultyKit.h"
#include "tests/engine/media/MediaTestSupport.h"

namespace korvane::mediatest {
namespace {

// Runs video engines on clocks the tests move by hand and follows channels through reservation,
// playout, codec changes, encryption and lip sync. In the tests with two engines, one sends
// captured frames to a loopback socket, and the test reads the packets there and passes them to
// the other engine. Results are read from kit counters, channel records and a render listener.
// Each round moves the sender's clock and ticks its kit, then moves the receiver's clock before
// delivering, so both ends stay at the same time.
constexpr const char* kSrtpKey = "abcdefghijklmnop01234567890123456789012345678901234567890123456";

// One engine with its clock and a receiving socket. The clock is declared before the engine, which
// keeps its address, so it is destroyed after it.
struct HandDriven {
  base::ManualClock clock{1'000'000};
  // The kit gets the manual clock and no thread, so nothing is captured until frame() ticks it.
  // The device source offers the built-in test pattern, so no camera is needed.
  CKVVideoEngine engine{0, {&clock, false, std::make_shared<mediakit::DefaultDeviceSource>(true, nullptr)}};
  char err[CKVVideoEngine::kErrSize] = {};
  Fd sink = udpSocket();
  std::vector<Fd> sockets;

  explicit HandDriven(VoiceKit* voice = nullptr) {
    EXPECT_FALSE(engine.Initialize(voice));
    EXPECT_FALSE(engine.LoadGipsCodecs(err));
  }
  // Reserves a channel, points it at the sink, picks a codec and starts sending. The transport
  // comes before StartSend so that the first packets already have somewhere to go. All channels of
  // one fixture share the sink.
  int sendingChannel() {
    int channel = -1;
    EXPECT_FALSE(engine.GetNextAvailableChannel(&channel, err));
    sockets.push_back(udpSocket());
    // Both port arguments name the sink and both descriptors are the new socket, so whatever the
    // channel sends arrives in one place.
    EXPECT_FALSE(engine.SetExtTransport(kMeExtTransportDatagram, channel, "127.0.0.1", localPort(sink.fd),
                                        localPort(sink.fd), sockets.back().fd, sockets.back().fd, err, 0));
    CKVVideoCodec codec;
    EXPECT_FALSE(engine.GetCodecInfo(0, &codec, nullptr, err));  // H263: key frames only when asked
    EXPECT_FALSE(engine.StartSend(channel, &codec, err)) << err;
    return channel;
  }
  void frame() {
    // 66 ms is about 15 frames a second. The clock moves before the tick, so the new frame gets a
    // new time.
    clock.advanceUs(66'000);
    engine.kit().tick();
  }
  // A running total since the channel began, so tests compare it before and after a step.
  uint32_t keyFrames(int channel) { return engine.kit().channel(channel)->counters().keyFramesSent; }
};

TEST(VideoChannelObjects, AReceiveCodecChangeRestartsThePlayingChannelsOnly) {
  HandDriven h;
  const int a = h.sendingChannel(), b = h.sendingChannel(), paused = h.sendingChannel();
  // This channel has been sending and is then paused, so the test can tell restarting playing
  // channels from restarting all of them.
  ASSERT_FALSE(h.engine.SetChannelPlaying(paused, false, h.err));
  h.frame();
  h.frame();
  // Read after two frames, so the key frames that open the streams are already counted and do not
  // blur the comparison.
  const uint32_t before[] = {h.keyFrames(a), h.keyFrames(b), h.keyFrames(paused)};

  CKVVideoCodec h264;
  ASSERT_FALSE(h.engine.GetCodecInfo(1, &h264, nullptr, h.err));
  h264.plType = 99;  // the far end's number for it
  // The change is made through channel a, yet b must restart too, as the counts below show.
  ASSERT_FALSE(h.engine.SetRecvPayloadType(a, &h264, h.err));
  h.frame();
  // A restarted channel opens its stream again with a key frame; the paused one was not touched.
  EXPECT_EQ(h.keyFrames(a), before[0] + 1);
  EXPECT_EQ(h.keyFrames(b), before[1] + 1);
  EXPECT_EQ(h.keyFrames(paused), before[2]);
  EXPECT_TRUE(h.engine.channel(a)->IsPlaying());
  EXPECT_TRUE(h.engine.channel(b)->IsPlaying());
  EXPECT_FALSE(h.engine.channel(paused)->IsPlaying());
  EXPECT_TRUE(h.engine.kit().channel(a)->rendering());

  CKVVideoCodec unknown = h264;
  // A codec name the engine does not know, so the change is refused after the playing channels
  // have been stopped.
  unknown.plName = "LSVX";
  EXPECT_TRUE(h.engine.SetRecvPayloadType(a, &unknown, h.err));
  EXPECT_TRUE(h.engine.channel(a)->IsPlaying()) << "restarted after a refused change too";
  // The engine has four channels, 0 to 3, so 7 is refused.
  EXPECT_TRUE(h.engine.SetRecvPayloadType(7, &h264, h.err));
}

TEST(VideoChannelObjects, ReservationReleaseAndPlayoutStates) {
  HandDriven h;
  std::set<int> reserved;
  // Takes all four channels, so the next request has nothing left to give.
  for (int i = 0; i < 4; ++i) {
    int c = -1;
    ASSERT_FALSE(h.engine.GetNextAvailableChannel(&c, h.err));
    EXPECT_EQ(c, i) << "lowest free first";
    reserved.insert(c);
  }
  int fifth = -1;
  EXPECT_TRUE(h.engine.GetNextAvailableChannel(&fifth, h.err));
  EXPECT_STREQ(h.err, "no video channels available!");
  ASSERT_FALSE(h.engine.ReleaseChannel(2, h.err));
  // A second release of the same channel is an error, not a silent success.
  EXPECT_TRUE(h.engine.ReleaseChannel(2, h.err));
  EXPECT_NE(std::string(h.err).find("channel already released!"), std::string::npos) << h.err;
  int again = -1;
  ASSERT_FALSE(h.engine.GetNextAvailableChannel(&again, h.err));
  // Channel 2 is the one free number, so it must be handed out again.
  EXPECT_EQ(again, 2);
  // -1 is no channel number, yet the call answers with success.
  EXPECT_FALSE(h.engine.ReleaseCall(-1, h.err));

  // From here the channel object is called directly, with the same convention that false means
  // success.
  CKVVideoChannel& c = *h.engine.channel(0);
  EXPECT_FALSE(c.startPlayOut());
  EXPECT_FALSE(c.startPlayOut()) << "already playing: success, nothing called";
  EXPECT_TRUE(c.IsPlaying());
  EXPECT_FALSE(c.stopPlayOut());
  EXPECT_FALSE(c.IsPlaying());
  EXPECT_FALSE(h.engine.kit().channel(0)->sending());
  EXPECT_FALSE(c.stopPlayOut()) << "not playing: success, nothing called";
  // Nine characters are far from 30, and the refused key must leave the channel unencrypted.
  EXPECT_TRUE(c.EnableSRTP("too short")) << "the kit needs 30 octets of key and salt";
  EXPECT_FALSE(c.IsEncrypted());
  EXPECT_FALSE(c.setAudioChannel(3));
  EXPECT_EQ(c.GetAudioChannel(), 3);
}

// Frames from one engine's channel into another's: the receiving channel's record
// learns the far end's codec and size, and its rates, from the kit's callbacks.
TEST(VideoChannelObjects, TheKitsCallbacksFillTheReceiveCodecAndRates) {
  HandDriven tx;
  HandDriven rx;
  const int sending = tx.sendingChannel();
  int receiving = -1;
  ASSERT_FALSE(rx.engine.GetNextAvailableChannel(&receiving, rx.err));
  ASSERT_FALSE(rx.engine.SetChannelPlaying(receiving, true, rx.err));
  int w = -1, h = -1;
  // Asking before anything is decoded succeeds and gives 0, so callers cannot take success to mean
  // that a size is known.
  ASSERT_FALSE(rx.engine.GetVideoDimensions(receiving, w, h, rx.err));
  EXPECT_EQ(w, 0) << "nothing decoded yet";
  std::vector<char> buf(2048);
  // 40 rounds of 66 ms make 2,640 ms of clock time, over which the rates are measured.
  for (int i = 0; i < 40; ++i) {
    tx.frame();
    rx.clock.advanceUs(66'000);
    for (;;) {
      // Reads without blocking until the socket is empty, so all packets of this frame are
      // delivered before the next one is captured.
      const auto n = ::recv(tx.sink.fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n <= 0) break;
      // An RTP header takes 12 bytes, so anything not longer carries no payload. Packets starting
      // with a space are skipped as well.
      if (n > 12 && buf[0] != ' ' && rx.engine.IsVideoPacket(buf.data(), static_cast<int>(n))) {
        rx.engine.ReceivedRtpPacket(receiving, buf.data(), static_cast<int>(n));
      }
    }
  }
  ASSERT_FALSE(rx.engine.GetVideoDimensions(receiving, w, h, rx.err));
  const auto k = rx.engine.kit().channel(receiving)->counters();
  const auto st = rx.engine.kit().channel(receiving)->statistics();
  EXPECT_EQ(w, 352) << "decoded " << k.framesDecoded << " lost " << k.framesLost << " packets " << st.packetsReceived
                    << " errors " << st.receiveErrors;
  EXPECT_EQ(h, 288);
  // The test never sets a receive codec on this side, so the name was learned from the stream.
  EXPECT_EQ(rx.engine.channel(receiving)->receiveCodec().plName, "H263");
  int fps = 0, kbps = 0;
  EXPECT_TRUE(rx.engine.GetIncomingRates(receiving, fps, kbps));
  // 66 ms between frames gives about 15 a second; the lower limit leaves room for how the rate is
  // averaged.
  EXPECT_GE(fps, 10);
  EXPECT_GT(kbps, 0);
  (void)sending;
}

}  // namespace
}  // namespace korvane::mediatest

namespace korvane::mediatest {
namespace {

// What start-up, the codec load, a refused device and shut-down write to the log.
TEST(VideoEngineLog, StartUpCodecLoadAndShutDownWriteTheirLines) {
  // Opened before the engine so that the lines written during construction are caught.
  TestLogFile log(base::kLogDebug);
  {
    CKVVideoEngine engine(0, {nullptr, false, std::make_shared<mediakit::DefaultDeviceSource>(true, nullptr)});
    char err[CKVVideoEngine::kErrSize] = {};
    ASSERT_FALSE(engine.Initialize(nullptr));
    ASSERT_FALSE(engine.LoadGipsCodecs(err));
    // Fails on purpose, to produce the refusal line looked for below.
    EXPECT_TRUE(engine.SetCaptureDevice("no such camera", err));
    engine.Shutdown();
  }
  // Read after the engine is gone, so its shut-down lines are included.
  const std::string text = log.contents();
  // Each text is looked for anywhere in the log, so prefixes and order do not matter. The first
  // one stops before the libavcodec version, which depends on the machine.
  for (const char* line : {
           " GIPS Video Engine version: mediakit video 1.0 (libavcodec ",
           "CKVVideoChannels::Initialize()Created 4 video channels",
           "IterateCaptureDevices() Supported video capture device: Korvane test pattern",
           "LoadGipsCodecs(): construct codec map",
           "LoadGipsCodecs(): construct codec map for: name: H264 freq: 0",
           "LoadGipsCodecs(): [exiting] err: 0",
           "SetCaptureDevice GIPS Error: 12101, No such capture device - no such camera",
           " Finished cleanup codec map.  Orig. size: 4.  Curr. size: 0",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

// Garbage on the wire in bursts between a call's real packets: short packets,
// random bytes under a video payload type, packets cut short, packets whose SRTP
// was made with another key. None of it is rendered, the call's picture goes on.
TEST(VideoChannelObjects, MalformedBurstsDoNotStopThePicture) {
  HandDriven tx;
  HandDriven rx;
  // Both ends get the same key, so the genuine packets decrypt and any loss of picture would come
  // from the garbage.
  ASSERT_FALSE(tx.engine.setSrtpKeyingText(kSrtpKey));
  ASSERT_FALSE(rx.engine.setSrtpKeyingText(kSrtpKey));
  const int sending = tx.sendingChannel();
  ASSERT_FALSE(tx.engine.ToggleSRTPSession(sending, true, tx.err)) << tx.err;
  int receiving = -1;
  ASSERT_FALSE(rx.engine.GetNextAvailableChannel(&receiving, rx.err));
  ASSERT_FALSE(rx.engine.ToggleSRTPSession(receiving, true, rx.err)) << rx.err;
  ASSERT_FALSE(rx.engine.SetChannelPlaying(receiving, true, rx.err));
  ASSERT_FALSE(rx.engine.kit().channel(receiving)->startRender());
  class Count : public KorvaneRenderFrameEventListener {
   public:
    bool fireRenderFrameEventReceived(unsigned char*, int, bool) override { return false; }
    bool fireRenderFrameEventReceived(unsigned char*, int, int w, int h, int, bool isLocal) override {
      // Counts remote pictures by size: one of 352 by 288 is good, and any other size means that
      // damaged data reached the renderer.
      if (!isLocal) (w == 352 && h == 288 ? good : bad)++;
      return false;
    }
    int good = 0, bad = 0;
  } count;
  EventListeners listeners{nullptr};
  ASSERT_FALSE(listeners.addRenderFrameEventsListener(&count, rx.err));
  rx.engine.setEventListeners(&listeners);  // before frames: the renderers were made at Initialize
  uint32_t seed = 12345;
  // A fixed seed gives the same sequence of garbage on each run, so a failure can be repeated.
  // Unsigned arithmetic wraps around without undefined behaviour.
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u; };
  std::vector<char> buf(2048);
  int garbage = 0;
  for (int i = 0; i < 60; ++i) {
    tx.frame();
    rx.clock.advanceUs(66'000);
    for (;;) {
      const auto n = ::recv(tx.sink.fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n <= 0) break;
      if (n <= 12 || buf[0] == ' ' || !rx.engine.IsVideoPacket(buf.data(), static_cast<int>(n))) continue;
      // The real packet goes in first, so the garbage made from it arrives in the middle of a
      // running stream.
      rx.engine.ReceivedRtpPacket(receiving, buf.data(), static_cast<int>(n));
      // A burst after each real packet.
      std::vector<char> bad(buf.begin(), buf.begin() + n);
      switch (rnd() % 4) {
        // The remainder is 0 to 11, always below the 12 bytes of an RTP header, and may be an
        // empty packet.
        case 0: bad.resize(rnd() % 12); break;                                    // too short for RTP
        // Starts at byte 12, so the header stays believable and the damage lies in the encrypted
        // part.
        case 1: for (std::size_t k = 12; k < bad.size(); ++k) bad[k] = char(rnd()); break;  // scrambled payload
        // The filter above ensures more than 12 bytes, so the divisor is never zero. A packet of
        // 100 bytes becomes 12 to 99 bytes long, always shorter than it was.
        case 2: bad.resize(12 + rnd() % (bad.size() - 12)); break;                // cut short
        // In RTP the second byte holds the marker in its top bit and the payload type in the lower
        // seven, so this sets the marker and type 121.
        case 3: bad[1] = char(0x80 | 121); break;                                 // another codec's number
      }
      rx.engine.ReceivedRtpPacket(receiving, bad.data(), static_cast<int>(bad.size()));
      ++garbage;
    }
  }
  // One piece of garbage follows each delivered packet, so this also proves that more than 100
  // real ones came from the 60 frames.
  EXPECT_GT(garbage, 100);
  EXPECT_GE(count.good, 40) << "the picture went on";
  EXPECT_EQ(count.bad, 0);
  // The errors show that the garbage reached the channel and was turned down there.
  EXPECT_GT(rx.engine.kit().channel(receiving)->statistics().receiveErrors, 0u);
}

// With the video SRTP switch off a call's SRTP decision leaves its video plain:
// an end that does not decrypt shows the picture. Switched on, it does not.
TEST(VideoChannelObjects, SrtpSwitchOffLeavesTheVideoPlain) {
  for (const bool switchOn : {false, true}) {
    SCOPED_TRACE(switchOn ? "switch on" : "switch off");
    HandDriven tx;
    HandDriven rx;
    // Just the sender gets a key. The receiver never decrypts, so whether it shows a picture tells
    // whether the video was plain.
    ASSERT_FALSE(tx.engine.setSrtpKeyingText(kSrtpKey));
    EXPECT_TRUE(tx.engine.usingSrtp()) << "on from the start";
    // Set before the session is toggled: with the switch off, the toggle below still reports
    // success but the packets stay unencrypted.
    tx.engine.setUsingSrtp(switchOn);
    const int sending = tx.sendingChannel();
    ASSERT_FALSE(tx.engine.ToggleSRTPSession(sending, true, tx.err)) << tx.err;
    int receiving = -1;
    ASSERT_FALSE(rx.engine.GetNextAvailableChannel(&receiving, rx.err));
    ASSERT_FALSE(rx.engine.SetChannelPlaying(receiving, true, rx.err));
    ASSERT_FALSE(rx.engine.kit().channel(receiving)->startRender());
    class Count : public KorvaneRenderFrameEventListener {
     public:
      bool fireRenderFrameEventReceived(unsigned char*, int, bool) override { return false; }
      bool fireRenderFrameEventReceived(unsigned char*, int, int, int, int, bool isLocal) override {
        if (!isLocal) ++remote;
        return false;
      }
      int remote = 0;
    } count;
    EventListeners listeners{nullptr};
    ASSERT_FALSE(listeners.addRenderFrameEventsListener(&count, rx.err));
    rx.engine.setEventListeners(&listeners);
    std::vector<char> buf(2048);
    int packets = 0;
    for (int i = 0; i < 20; ++i) {
      tx.frame();
      rx.clock.advanceUs(66'000);
      for (;;) {
        const auto n = ::recv(tx.sink.fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) break;
        if (n <= 12 || buf[0] == ' ' || !rx.engine.IsVideoPacket(buf.data(), static_cast<int>(n))) continue;
        rx.engine.ReceivedRtpPacket(receiving, buf.data(), static_cast<int>(n));
        ++packets;
      }
    }
    // Rules out the empty pass in which no picture shows because no packet arrived.
    EXPECT_GT(packets, 0);
    if (switchOn) {
      EXPECT_EQ(count.remote, 0) << "encrypted: nothing to show without the key";
    } else {
      EXPECT_GE(count.remote, 10) << "plain: the picture shows";
    }
    // The listeners are destroyed before the engine, being declared after it, so the engine lets
    // go of them first.
    rx.engine.setEventListeners(nullptr);
  }
}

}  // namespace
}  // namespace korvane::mediatest

namespace korvane::mediatest {
namespace {

// A voice half whose playout delay the test sets.
struct DelayKit : FaultyKit {
  using FaultyKit::FaultyKit;
  int GetPlayoutDelayMs(int channel) override {
    asked = channel;
    return delay.load();
  }
  std::atomic<int> delay{-1};
  std::atomic<int> asked{-1};
};

class CountFrames : public KorvaneRenderFrameEventListener {
 public:
  bool fireRenderFrameEventReceived(unsigned char*, int, bool) override { return false; }
  bool fireRenderFrameEventReceived(unsigned char*, int, int, int, int, bool isLocal) override {
    if (!isLocal) ++frames;
    return false;
  }
  // Atomic, so the count can be read while frames are reported from another thread.
  std::atomic<int> frames{0};
};

// Lip sync: pictures of a video channel tied to a voice channel wait as long as
// that channel's voice waits in its jitter buffer; an unknown delay holds nothing.
TEST(VideoChannelObjects, PicturesWaitForTheTiedVoiceChannelsPlayout) {
  mediakit::VoiceEngine voiceEngine{{nullptr, true, 500}};
  MediaKitVoice binding{voiceEngine};
  // The voice engine, its binding and this wrapper are declared before the video engine that uses
  // them, so they outlive it.
  DelayKit voice{binding};
  EXPECT_EQ(binding.GetPlayoutDelayMs(99), -1) << "no such voice channel: unknown";
  HandDriven tx;
  HandDriven rx(&voice);
  CountFrames count;
  EventListeners listeners{nullptr};
  ASSERT_FALSE(listeners.addRenderFrameEventsListener(&count, rx.err));
  rx.engine.setEventListeners(&listeners);
  tx.sendingChannel();
  int receiving = -1;
  ASSERT_FALSE(rx.engine.GetNextAvailableChannel(&receiving, rx.err));
  // 5 differs from the video channel's own number, so seeing 5 in asked proves that the tied
  // number was used.
  ASSERT_FALSE(rx.engine.SetAudioChannel(receiving, 5, rx.err));
  ASSERT_FALSE(rx.engine.SetChannelPlaying(receiving, true, rx.err));
  ASSERT_FALSE(rx.engine.kit().channel(receiving)->startRender());
  // Set before the first frame, so no picture gets through without waiting.
  voice.delay = 250;
  std::vector<char> buf(2048);
  // One round: capture and send a frame, move the receiver's clock by the same amount, then
  // deliver all waiting packets.
  auto step = [&] {
    tx.frame();
    rx.clock.advanceUs(66'000);
    for (;;) {
      const auto n = ::recv(tx.sink.fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n <= 0) break;
      if (n > 12 && buf[0] != ' ' && rx.engine.IsVideoPacket(buf.data(), static_cast<int>(n))) {
        rx.engine.ReceivedRtpPacket(receiving, buf.data(), static_cast<int>(n));
      }
    }
  };
  // Three rounds span 198 ms, less than the 250 ms delay, so not even the oldest picture is due.
  for (int i = 0; i < 3; ++i) step();
  EXPECT_EQ(voice.asked.load(), 5) << "the tied voice channel's delay was read";
  EXPECT_EQ(rx.engine.kit().channel(receiving)->renderDelayMs(), 250);
  EXPECT_EQ(count.frames.load(), 0) << "younger than the voice's delay";
  // Ten frames have now been sent. 250 ms is about 3.8 periods of 66 ms, so roughly four are held
  // and about six are shown, which fits the range of 5 to 7.
  for (int i = 0; i < 7; ++i) step();
  EXPECT_GE(count.frames.load(), 5);
  EXPECT_LE(count.frames.load(), 7) << "about four frame periods still held";
  // The voice's delay falls (or is unknown): within half a second pictures go at once.
  voice.delay = -1;
  // Eight rounds make 528 ms, just over the half second within which a new delay takes effect.
  for (int i = 0; i < 8; ++i) step();
  voice.delay = 0;
  for (int i = 0; i < 8; ++i) step();
  EXPECT_EQ(rx.engine.kit().channel(receiving)->renderDelayMs(), 0);
  // The backlog is gone by now, so one more round must show exactly one more picture.
  const int before = count.frames.load();
  step();
  EXPECT_EQ(count.frames.load(), before + 1);
}

}  // namespace
}  // namespace korvane::mediatest
