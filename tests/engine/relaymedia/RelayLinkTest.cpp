// The TCP relay transport's receive thread against a loopback peer that speaks
// the framing: frames reach the engine with the transport's user-agent slot, and
// a link that ends unasked is dropped (the peer sees it closed), fired as a media
// error event and handed to the owner.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/api/KorvaneAPI.h"
#include "engine/net/ZavTransport.h"
#include "tests/engine/relaymedia/TonePeer.h"

namespace korvane::relaytest {
namespace {

using mediatest::Fd;
using mediatest::tcpLink;
using mediatest::waitFor;

constexpr char kKey[] = "Rl6-relay-link-key-2";

std::string frame(const std::string& payload) {
  char header[16];
  std::snprintf(header, sizeof(header), "%08zu ", payload.size());
  return header + payload;
}

// A PCMU packet of silence with sequence number `seq`.
std::string rtpPacket(int seq) {
  std::string p(12 + 160, static_cast<char>(0xff));
  p[0] = static_cast<char>(0x80);
  p[1] = 0;
  p[2] = static_cast<char>(seq >> 8);
  p[3] = static_cast<char>(seq);
  for (int i = 4; i < 12; ++i) p[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return p;
}

class SlotListener : public KorvaneAudioDeviceIntensityListener {
 public:
  bool fireSpkrEventReceived(long, long, long, unsigned uaSlot) override {
    last = static_cast<int>(uaSlot);
    ++count;
    return false;
  }
  bool fireMicEventReceived(long, long, long, unsigned) override { return false; }
  std::atomic<int> last{-1};
  std::atomic<int> count{0};
};

class RelayLink : public ::testing::Test {
 protected:
  void SetUp() override {
    CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, kKey, mErr);
    ASSERT_NO_FATAL_FAILURE(mPeer.setUp("null:", "null:", false));
    ASSERT_FALSE(mPeer.listeners.addAudioIntensityListener(&mSlots, mErr)) << mErr;
    ASSERT_FALSE(mPeer.engine->startPlayoutVoice(mPeer.channel, mErr)) << mErr;
    auto [a, b] = tcpLink();
    ASSERT_GE(b.fd, 0);
    mFar = std::move(a);
    mLinkEnd = std::move(b);
    // The server list only has to resolve: the link is handed in, no control exchange runs.
    mTransport = std::make_unique<ZavTransport>("alice", "velto.com", "pw-Link-3", "127.0.0.1:9", mPeer.engine.get());
    ASSERT_TRUE(mTransport->initialized());
    mTransport->transportProtocol(ZavTransport::ZavTransport_TCP);
    mTransport->rtpConnSocket(mLinkEnd.fd);
    ASSERT_FALSE(mTransport->setMediaEngineVoiceChannel(mPeer.channel, mErr)) << mErr;
    mTransport->setLinkEndedHandler([this](MediaReceiveEnd end, const std::string&) {
      mEnd = static_cast<int>(end);
      ++mEnds;
    });
  }
  void TearDown() override {
    mTransport->shutdown();
    mTransport->join();
    mTransport->rtpConnSocket(-1);  // mLinkEnd closes it
    mTransport.reset();
    mPeer.engine->stopPlayoutVoice(mPeer.channel, mErr);
    CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, "", mErr);
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(mFar.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // The far end sees the link closed: its read finds the end of the stream.
  bool farSeesClose() {
    pollfd p{mFar.fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 3000) == 1 && ::recv(mFar.fd, &byte, 1, 0) == 0;
  }

  TonePeer mPeer;
  SlotListener mSlots;
  Fd mFar, mLinkEnd;
  std::unique_ptr<ZavTransport> mTransport;
  std::atomic<int> mEnd{-1};
  std::atomic<int> mEnds{0};
  char mErr[256] = {};
};

TEST_F(RelayLink, FramesReachTheEngineWithTheUserAgentSlotZeroUntilOneIsGiven) {
  mTransport->run();
  // Level reports are rate-limited: send media at its pace until one names the slot.
  int seq = 0;
  auto reportedSlot = [&](int slot) {
    const int before = mSlots.count.load();
    return waitFor(
        [&] {
          send(frame(rtpPacket(++seq)));
          std::this_thread::sleep_for(20ms);
          return mSlots.count.load() > before && mSlots.last.load() == slot;
        },
        5s);
  };
  EXPECT_TRUE(reportedSlot(0));
  mTransport->setUaSlot(3);
  EXPECT_TRUE(reportedSlot(3));
  EXPECT_TRUE(waitFor([&] { return mPeer.stats().packetsReceived == static_cast<uint32_t>(seq); }, 3s));
  EXPECT_EQ(mEnds.load(), 0);
}

struct EndCase {
  const char* name;
  std::string wire;
  bool farCloses;
  MediaReceiveEnd end;
};

class RelayLinkEnds : public RelayLink, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RelayLinkEnds, AnUnaskedEndDropsTheLinkAndIsReported) {
  const EndCase& c = GetParam();
  mTransport->run();
  send(frame(rtpPacket(1)) + c.wire);
  if (c.farCloses) ::shutdown(mFar.fd, SHUT_WR);
  ASSERT_TRUE(waitFor([&] { return mEnds.load() == 1; }, 10s)) << "the owner hears of it";
  EXPECT_EQ(mEnd.load(), static_cast<int>(c.end));
  mTransport->join();  // the thread has ended by itself
  EXPECT_TRUE(farSeesClose()) << "the link is dropped, not left half read";
  const auto events = mPeer.events.media();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, KORVME_ERROR);
  EXPECT_EQ(events[0].text, std::string(MediaEngine::kMediaReceiveEndedText) + mediaReceiveEndText(c.end));
  EXPECT_EQ(mPeer.stats().packetsReceived, 1u) << "nothing after the bad frame is played";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RelayLinkEnds,
    ::testing::Values(EndCase{"frame_too_long", "00070000 " + std::string(3000, 'x'), false,
                              MediaReceiveEnd::kFrameTooLong},
                      EndCase{"length_not_digits", "0000x172 " + std::string(200, 'x'), false,
                              MediaReceiveEnd::kReadFailed},
                      EndCase{"closed_by_the_relay", "", true, MediaReceiveEnd::kLinkClosed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayLink, AStopEndsTheWaitingLoopAtOnceAndIsNotReported) {
  mTransport->run();
  std::this_thread::sleep_for(30ms);  // the thread sits in its wait on the idle link
  const auto stopping = std::chrono::steady_clock::now();
  mTransport->shutdown();
  mTransport->join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 50ms) << "a call's end does not wait on the loop";
  EXPECT_EQ(mEnds.load(), 0);
  EXPECT_TRUE(mPeer.events.media().empty());
}

}  // namespace
}  // namespace korvane::relaytest
