// The external transport on real loopback sockets: null packets, framing on
// stream links, a frame that cannot go out whole, and the engine replacing a
// channel's transport.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "engine/core/EventListeners.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/MediaEngineExtTransport.h"
#include "engine/media/MediaKitVoice.h"
#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/engine/media/FaultyKit.h"
#include "tests/engine/media/MediaTestSupport.h"
#include "tests/support/LogCapture.h"

namespace korvane::mediatest {
namespace {

class RecordingCallback : public CKVExtTransportCallback {
 public:
  void OnSendPacket(int channel, int bytes) override { sent.emplace_back(channel, bytes); }
  bool IsVideo() override { return false; }
  void OnLinkFailed(int channel, bool closed) override {
    failed.push_back(channel);
    closedFlags.push_back(closed);
  }
  std::vector<std::pair<int, int>> sent;
  std::vector<int> failed;
  std::vector<bool> closedFlags;  // per failure: the far end closed the link
};

// One datagram within the deadline, with the port it came from; empty when none.
std::string receiveDatagram(int fd, unsigned short* fromPort = nullptr, int timeoutMs = 2000) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return {};
  char buffer[2048];
  sockaddr_in from{};
  socklen_t len = sizeof(from);
  const ssize_t n = ::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (fromPort) *fromPort = ntohs(from.sin_port);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// A connected stream pair with small buffers, so that one large frame fills them.
bool smallStreamPair(Fd& near, Fd& far) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  near = Fd(pair[0]);
  far = Fd(pair[1]);
  int small = 4096;
  ::setsockopt(near.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  ::setsockopt(far.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  return true;
}

// Everything readable on a stream socket until it stays quiet for quietMs.
std::string drain(int fd, int quietMs = 100) {
  std::string out;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, quietMs) <= 0) return out;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(MediaEngineExtTransport, DatagramVariantOpensBothPathsWithANullPacketFromEachSocket) {
  Fd rtp = udpSocket(), rtcp = udpSocket(), farRtp = udpSocket(), farRtcp = udpSocket();
  RecordingCallback callback;
  MediaEngineExtTransport t(kMeExtTransportDatagram, &callback, "127.0.0.1", localPort(farRtp.fd),
                            localPort(farRtcp.fd), rtp.fd, rtcp.fd, 0);
  const std::string spaces(MediaEngineExtTransport::kNullPacketSize, ' ');
  unsigned short from = 0;
  EXPECT_EQ(receiveDatagram(farRtp.fd, &from), spaces);
  EXPECT_EQ(from, localPort(rtp.fd));
  EXPECT_EQ(receiveDatagram(farRtcp.fd, &from), spaces);
  EXPECT_EQ(from, localPort(rtcp.fd));
  EXPECT_EQ(receiveDatagram(farRtp.fd, nullptr, 50), "") << "exactly one each";
  EXPECT_EQ(receiveDatagram(farRtcp.fd, nullptr, 50), "");

  const std::string packet(172, 'r');
  EXPECT_EQ(t.SendPacket(3, packet.data(), static_cast<int>(packet.size())), 172);
  EXPECT_EQ(receiveDatagram(farRtp.fd), packet);
  EXPECT_EQ(t.SendRTCPPacket(3, packet.data(), 60), 60);
  EXPECT_EQ(receiveDatagram(farRtcp.fd), packet.substr(0, 60));
  EXPECT_EQ(callback.sent, (std::vector<std::pair<int, int>>{{3, 172}})) << "RTP only";
}

TEST(MediaEngineExtTransport, AnInvalidDestinationSendsNothing) {
  Fd rtp = udpSocket(), rtcp = udpSocket();
  RecordingCallback callback;
  MediaEngineExtTransport t(kMeExtTransportDatagram, &callback, "255.256.0.1", 4000, 4001, rtp.fd, rtcp.fd, 0);
  EXPECT_EQ(t.SendPacket(0, "x", 1), -1);
  EXPECT_EQ(t.SendRTCPPacket(0, "x", 1), -1);
  EXPECT_TRUE(callback.sent.empty());
}

TEST(MediaEngineExtTransport, StreamVariantFramesRtpAndCarriesNoRtcp) {
  auto [near, far] = tcpLink();
  ASSERT_GE(near.fd, 0);
  RecordingCallback callback;
  MediaEngineExtTransport t(kMeExtTransportStream, &callback, "127.0.0.1", 0, 0, near.fd, near.fd, 0);
  EXPECT_EQ(drain(far.fd, 50), "") << "no null packets on a stream";
  const std::string packet(160, 'p');
  EXPECT_EQ(t.SendPacket(1, packet.data(), 160), 169);
  EXPECT_EQ(t.SendRTCPPacket(1, packet.data(), 60), 0);
  EXPECT_EQ(t.SendPacket(1, packet.data(), 0), 9);
  EXPECT_EQ(drain(far.fd), "00000160 " + packet + "00000000 ");
  EXPECT_EQ(callback.sent, (std::vector<std::pair<int, int>>{{1, 160}, {1, 0}}));
}

TEST(MediaEngineExtTransport, AFrameThatCannotGoOutWholeFailsTheLinkForGood) {
  // A stream whose reader does not read: the frame fills the socket buffers and
  // the send gives up part-way.
  Fd near, far;
  ASSERT_TRUE(smallStreamPair(near, far));
  RecordingCallback callback;
  MediaEngineExtTransport t(kMeExtTransportStream, &callback, "127.0.0.1", 0, 0, near.fd, near.fd, 0);
  const std::string big(1 << 20, 'b');
  EXPECT_EQ(t.SendPacket(0, big.data(), static_cast<int>(big.size())), -1);
  EXPECT_TRUE(t.linkFailed());
  const std::string small160(160, 's');
  EXPECT_EQ(t.SendPacket(0, small160.data(), 160), -1) << "nothing more goes on a link out of step";
  const std::string got = drain(far.fd);
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), big.size() + 9);
  EXPECT_EQ(got.find('s'), std::string::npos) << "the later frame was never written";
  EXPECT_TRUE(callback.sent.empty());
  EXPECT_EQ(callback.failed, std::vector<int>{0}) << "told once, not for every dropped packet";
  EXPECT_EQ(callback.closedFlags, std::vector<bool>{false}) << "a frame cut short, the link itself is up";
  EXPECT_EQ(t.droppedPackets(), 1);
}

// What a stream link does when a frame cannot go out: a link that stalled before
// any byte of the frame stays in step and only that packet is lost; a link that
// broke fails. Either way the next packet shows what became of the link.
TEST(MediaEngineExtTransport, AStalledLinkStaysInStepABrokenOneFails) {
  struct Case {
    const char* name;
    bool breakLink;   // close the far end, else fill the link until it takes nothing
    int firstResult;  // of the packet that met the stall or the break
    bool failed;
  };
  const Case cases[] = {
      {"stalled before any byte", false, 0, false},
      {"far end gone", true, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fd near, far;
    ASSERT_TRUE(smallStreamPair(near, far));
    std::size_t filler = 0;
    if (c.breakLink) {
      far = Fd();
    } else {
      const std::string chunk(512, 'f');
      ssize_t n;
      while ((n = ::send(near.fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) > 0) {
        filler += static_cast<std::size_t>(n);
      }
    }
    RecordingCallback callback;
    MediaEngineExtTransport t(kMeExtTransportStream, &callback, "127.0.0.1", 0, 0, near.fd, near.fd, 0);
    const std::string packet(160, 's');
    EXPECT_EQ(t.SendPacket(2, packet.data(), 160), c.firstResult);
    EXPECT_EQ(t.linkFailed(), c.failed);
    EXPECT_EQ(callback.failed, c.failed ? std::vector<int>{2} : std::vector<int>{});
    if (c.failed) {
      EXPECT_EQ(callback.closedFlags, std::vector<bool>{true}) << "the far end closed it";
      EXPECT_EQ(t.SendPacket(2, packet.data(), 160), -1);
      EXPECT_EQ(callback.failed.size(), 1u);
      continue;
    }
    EXPECT_EQ(drain(far.fd), std::string(filler, 'f')) << "nothing of the stalled frame was written";
    EXPECT_EQ(t.SendPacket(2, packet.data(), 160), 169);
    EXPECT_EQ(drain(far.fd), "00000160 " + packet);
    EXPECT_EQ(t.droppedPackets(), 0);
  }
}

// The engine side: replacing a channel's transport, sends and level events.
class EngineTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(voice.init(nullptr));
    ASSERT_FALSE(listeners.addAudioIntensityListener(&events, err));
    MediaEngineOptions options;
    options.kit = &kit;
    engine = std::make_unique<MediaEngine>(&listeners, 0, std::move(options));
    ASSERT_FALSE(engine->getNextAvailableVoiceChannelId(&slot, err));
    channel = engine->getVoiceChannel(slot);
  }
  void TearDown() override { engine.reset(); }

  bool attach(const Fd& farRtp, const Fd& farRtcp) {
    return engine->setExtVoiceTransport(kMeExtTransportDatagram, channel, "127.0.0.1", localPort(farRtp.fd),
                                        localPort(farRtcp.fd), rtp.fd, rtcp.fd, err, 0);
  }
  // 20 ms of sound: one PCMU packet from the kit's send path.
  void speak() {
    int16_t frame[mediakit::kDeviceFrameSamples] = {};
    voice.recordedData(frame, mediakit::kDeviceFrameSamples);
    voice.recordedData(frame, mediakit::kDeviceFrameSamples);
  }

  mediakit::VoiceEngine voice{{nullptr, false, 5000}};
  MediaKitVoice binding{voice};
  FaultyKit kit{binding};
  EventListeners listeners{nullptr};
  RecordingListener events;
  Fd rtp = udpSocket(), rtcp = udpSocket();
  std::unique_ptr<MediaEngine> engine;
  int slot = -1, channel = -1;
  char err[MediaEngine::kErrSize] = {};
};

// A channel's stream link that fails is reported (log, media error event, the
// owner's handler, isStreamLinkFailed) once; the owner replaces the link and the
// channel sends again.
TEST_F(EngineTransport, AFailedStreamLinkIsReportedOnceAndCanBeReplaced) {
  testsupport::LogCapture log;
  ASSERT_FALSE(listeners.addMediaStateEventListener(&events, err));
  std::mutex m;
  std::vector<int> handled;
  engine->setStreamLinkFailureHandler([&](int failedChannel, const std::string&) {
    std::lock_guard<std::mutex> lock(m);
    handled.push_back(failedChannel);
  });
  auto handledNow = [&] {
    std::lock_guard<std::mutex> lock(m);
    return handled;
  };
  auto [near, far] = tcpLink();
  ASSERT_GE(near.fd, 0);
  ASSERT_FALSE(engine->setExtVoiceTransport(kMeExtTransportStream, channel, "127.0.0.1", 0, 0, near.fd, near.fd, err,
                                            0))
      << err;
  MediaEngine::VoiceCodecInst pcmu;
  ASSERT_FALSE(engine->getVoiceCodecInfo(2, &pcmu, err));
  ASSERT_FALSE(engine->startSendVoice(channel, "127.0.0.1", 0, &pcmu, err)) << err;
  speak();
  EXPECT_EQ(drain(far.fd).size(), 9u + 172u);
  EXPECT_FALSE(engine->isStreamLinkFailed(channel));

  // The far end goes: the first packet may still be taken by the kernel, a later one fails.
  far = Fd();
  ASSERT_TRUE(waitFor(
      [&] {
        speak();
        return engine->isStreamLinkFailed(channel);
      },
      5s));
  speak();
  speak();
  EXPECT_EQ(handledNow(), std::vector<int>{channel});
  const auto media = events.media();
  ASSERT_EQ(media.size(), 1u) << "one event for the failure, none for the packets dropped after it";
  EXPECT_EQ(media[0].event, KORVME_ERROR);
  EXPECT_EQ(media[0].type, KORVMT_MEDIA_ENGINE);
  EXPECT_EQ(media[0].text, std::string(MediaEngine::kMediaReceiveEndedText) + "link closed")
      << "a link the far end closed is a lost connection, not an unexpected error";
  bool logged = false;
  for (const auto& line : log.lines()) {
    logged = logged || (line.level == "ERR" && line.text.find("stream link of channel") != std::string::npos);
  }
  EXPECT_TRUE(logged);

  auto [near2, far2] = tcpLink();
  ASSERT_FALSE(engine->setExtVoiceTransport(kMeExtTransportStream, channel, "127.0.0.1", 0, 0, near2.fd, near2.fd,
                                            err, 0))
      << err;
  EXPECT_FALSE(engine->isStreamLinkFailed(channel));
  speak();
  EXPECT_EQ(drain(far2.fd).size(), 9u + 172u) << "the new link carries the channel again";
  engine.reset();  // before the links close
}

// A link the far end closes is seen by the kit's next send and by the relay
// transport's receive thread, in either order: the call gets one lost-connection
// event, the first side's. A new link makes the next loss news again.
TEST_F(EngineTransport, ALostLinkIsOneEventWhicheverSideSeesItFirst) {
  ASSERT_FALSE(listeners.addMediaStateEventListener(&events, err));
  MediaEngine::VoiceCodecInst pcmu;
  ASSERT_FALSE(engine->getVoiceCodecInfo(2, &pcmu, err));
  struct Case {
    const char* name;
    bool receiveFirst;
    const char* reason;  // of the event
  };
  const Case cases[] = {
      {"send first", false, "link closed"},
      {"receive first", true, "read failed"},
      {"send first on the next link", false, "link closed"},
  };
  bool sending = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    auto [near, far] = tcpLink();
    ASSERT_GE(near.fd, 0);
    ASSERT_FALSE(engine->setExtVoiceTransport(kMeExtTransportStream, channel, "127.0.0.1", 0, 0, near.fd, near.fd,
                                              err, 0))
        << err;
    if (!sending) {
      ASSERT_FALSE(engine->startSendVoice(channel, "127.0.0.1", 0, &pcmu, err)) << err;
      sending = true;
    }
    if (c.receiveFirst) engine->onMediaReceiveEnded(channel, "read failed");
    far = Fd();
    ASSERT_TRUE(waitFor(
        [&] {
          speak();
          return engine->isStreamLinkFailed(channel);
        },
        5s));
    if (!c.receiveFirst) engine->onMediaReceiveEnded(channel, "link closed");
    const auto media = events.media();
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(media[0].text, std::string(MediaEngine::kMediaReceiveEndedText) + c.reason);
    ASSERT_FALSE(engine->clearExtVoiceTransport(channel, err)) << err;  // before the link closes
  }
}

TEST_F(EngineTransport, ASecondTransportReplacesTheFirstUnlessTheKitRefusesIt) {
  Fd aRtp = udpSocket(), aRtcp = udpSocket(), bRtp = udpSocket(), bRtcp = udpSocket(), cRtp = udpSocket(),
     cRtcp = udpSocket();
  ASSERT_FALSE(attach(aRtp, aRtcp)) << err;
  MediaEngine::VoiceCodecInst pcmu;
  ASSERT_FALSE(engine->getVoiceCodecInfo(2, &pcmu, err));
  ASSERT_STREQ(pcmu.plName, "PCMU");
  ASSERT_FALSE(engine->startSendVoice(channel, "127.0.0.1", 0, &pcmu, err)) << err;
  receiveDatagram(aRtp.fd);  // the null packet

  ASSERT_FALSE(attach(bRtp, bRtcp)) << err;
  receiveDatagram(bRtp.fd);
  events.clear();
  speak();
  EXPECT_EQ(receiveDatagram(bRtp.fd).size(), 172u) << "12 header bytes and 160 of PCMU";
  EXPECT_EQ(receiveDatagram(aRtp.fd, nullptr, 50), "");
  EXPECT_EQ(events.micEvents.load(), 1) << "one microphone level for the packets sent (at most ten a second)";

  kit.refuse("SetSendTransport", 8002);
  EXPECT_TRUE(attach(cRtp, cRtcp));
  speak();
  EXPECT_EQ(receiveDatagram(bRtp.fd).size(), 172u) << "the refused one never took over";
  EXPECT_EQ(receiveDatagram(cRtp.fd, nullptr, 50), std::string(32, ' ')) << "only its null packet went out";
}

}  // namespace
}  // namespace korvane::mediatest
