// The relay link's receive loop against a loopback peer that speaks the framing:
// frames delivered whole and in order however they are split, and each way the
// loop ends (stopped, link closed, a frame too long for any media packet, a
// length that is not digits).

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "engine/net/StreamMediaReceiver.h"
#include "tests/engine/media/MediaTestSupport.h"

namespace korvane::relaytest {
namespace {

using namespace std::chrono_literals;
using mediatest::Fd;
using mediatest::tcpLink;

std::string frame(const std::string& payload) {
  char header[16];
  std::snprintf(header, sizeof(header), "%08zu ", payload.size());
  return header + payload;
}

struct Outcome {
  MediaReceiveEnd end = MediaReceiveEnd::kStopped;
  std::vector<std::string> packets;
  std::string detail;
};

// Runs the loop on its own thread over one end of a link; the test writes on the other.
class LoopRun {
 public:
  explicit LoopRun(int fd) {
    mDone = std::async(std::launch::async, [this, fd] {
      Outcome o;
      o.end = mReceiver.run([fd] { return fd; }, [this] { return mStop.load(); },
                            [&o](char* data, int length, bool rtcp, MediaOrigin) {
                              EXPECT_FALSE(rtcp) << "a stream link carries RTP only";
                              o.packets.emplace_back(data, static_cast<std::size_t>(length));
                            },
                            &o.detail);
      return o;
    });
  }
  ~LoopRun() {
    mStop = true;
    if (mDone.valid()) mDone.wait();
  }
  // Waits (bounded) for the loop to end by itself.
  bool ended(std::chrono::milliseconds within) { return mDone.wait_for(within) == std::future_status::ready; }
  Outcome stopAndGet() {
    mStop = true;
    return mDone.get();
  }
  Outcome get() { return mDone.get(); }

 private:
  StreamMediaReceiver mReceiver;
  std::atomic<bool> mStop{false};
  std::future<Outcome> mDone;
};

void writeAll(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

TEST(StreamMediaReceiver, FramesAreDeliveredWholeAndInOrderWhateverTheSplit) {
  const std::vector<std::string> payloads = {std::string(172, 'a'), std::string(3000, 'b'), "",
                                             std::string(StreamMediaReceiver::kMaxPayload, 'c'), "rtp"};
  std::string wire;
  for (const auto& p : payloads) wire += frame(p);
  // Whole, then cut at offsets inside headers and payloads of each frame.
  for (std::size_t cut : {wire.size(), std::size_t{1}, std::size_t{8}, std::size_t{9}, std::size_t{200},
                          std::size_t{181 + 9 + 1500}, wire.size() - 2}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    auto [a, b] = tcpLink();
    ASSERT_GE(b.fd, 0);
    LoopRun run(b.fd);
    writeAll(a.fd, wire.substr(0, cut));
    std::this_thread::sleep_for(20ms);  // let the first part be read on its own
    writeAll(a.fd, wire.substr(cut));
    ::shutdown(a.fd, SHUT_WR);
    ASSERT_TRUE(run.ended(10s));
    const Outcome o = run.get();
    EXPECT_EQ(o.end, MediaReceiveEnd::kLinkClosed) << o.detail;
    std::vector<std::string> expected;
    for (const auto& p : payloads) {
      if (!p.empty()) expected.push_back(p);  // an empty frame carries nothing to play
    }
    EXPECT_EQ(o.packets, expected);
  }
}

struct EndCase {
  const char* name;
  std::string wire;  // written after one good frame
  bool close;        // then the writer closes its end
  MediaReceiveEnd end;
};

class StreamMediaReceiverEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(StreamMediaReceiverEnds, LoopEndsWithTheReasonAndDeliversNothingAfterIt) {
  const EndCase& c = GetParam();
  auto [a, b] = tcpLink();
  ASSERT_GE(b.fd, 0);
  LoopRun run(b.fd);
  // What follows a bad frame must never be read as a frame of its own.
  writeAll(a.fd, frame("first") + c.wire + frame("never delivered"));
  if (c.close) ::shutdown(a.fd, SHUT_WR);
  ASSERT_TRUE(run.ended(10s)) << "the loop must end by itself";
  const Outcome o = run.get();
  EXPECT_EQ(o.end, c.end) << mediaReceiveEndText(o.end) << ": " << o.detail;
  EXPECT_EQ(o.packets, std::vector<std::string>{"first"});
}

INSTANTIATE_TEST_SUITE_P(
    Ends, StreamMediaReceiverEnds,
    ::testing::Values(
        EndCase{"frame_longer_than_any_media_packet", "00070000 " + std::string(2000, 'x'), false,
                MediaReceiveEnd::kFrameTooLong},
        EndCase{"frame_of_the_largest_length_field", "99999999 ", false, MediaReceiveEnd::kFrameTooLong},
        EndCase{"length_that_is_not_digits", "0000x172 ", false, MediaReceiveEnd::kReadFailed},
        EndCase{"link_closed_inside_a_frame", "00000172 abc", true, MediaReceiveEnd::kLinkClosed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamMediaReceiver, StopIsSeenWithinAPollPeriodOnAnIdleLinkAndOnNoLink) {
  for (bool withLink : {true, false}) {
    SCOPED_TRACE(withLink ? "idle link" : "no link yet");
    auto [a, b] = tcpLink();
    LoopRun run(withLink ? b.fd : -1);
    std::this_thread::sleep_for(50ms);
    const auto asked = std::chrono::steady_clock::now();
    const Outcome o = run.stopAndGet();
    EXPECT_EQ(o.end, MediaReceiveEnd::kStopped);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2 * std::chrono::milliseconds(StreamMediaReceiver::kPollMs) + 200ms);
  }
}

}  // namespace
}  // namespace korvane::relaytest
