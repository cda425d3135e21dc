// The bandwidth test: its classes, its re-test limits and postponement (on a
// clock of the test's own), and real measurements through two relays of the
// testbed's relay server, with loopback shaped by tc's token bucket (tbf) in a
// network namespace of this process, so no other test's traffic is slowed.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "engine/core/EventListeners.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/MediaKitVoice.h"
#include "engine/net/InetConnectionType.h"
#include "engine/net/ZavTransport.h"
#include "mediakit/voice/VoiceEngine.h"
#include "testbed/zavrelay/ZavRelay.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

constexpr char kKey[] = "Kq7-relay-link-key-9";

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(ConnectionTypeClasses, ThresholdsOfTheTable) {
  struct Case {
    long bits;
    EnConnectionType type;
  };
  const Case cases[] = {
      {-1, KORVBW_CONNTYPE_DIALUP_TO_64K},        {0, KORVBW_CONNTYPE_DIALUP_TO_64K},
      {128000, KORVBW_CONNTYPE_DIALUP_TO_64K},    {128016, KORVBW_CONNTYPE_128_TO_768K},
      {384000, KORVBW_CONNTYPE_128_TO_768K},      {384016, KORVBW_CONNTYPE_768K_TO_1_5MBPS},
      {1500000, KORVBW_CONNTYPE_768K_TO_1_5MBPS}, {1500016, KORVBW_CONNTYPE_1_5MBPS_TO_GREATER},
  };
  for (const Case& c : cases) EXPECT_EQ(InetConnectionType::classify(c.bits), c.type) << c.bits;
  // Whole seconds, the multiplier 2, eight bits: always a multiple of 16.
  EXPECT_EQ(InetConnectionType::rateOf(40004, 5999), 128000);  // 5 s, 8000 bytes a second
  EXPECT_EQ(InetConnectionType::rateOf(40005, 5000), 128016);
  EXPECT_EQ(InetConnectionType::rateOf(40000, 999), 0) << "under a second counts as nothing";
}

TEST(ConnectionTypeClasses, EnoughBytesForTheTopClassAtThePhasesEnd) {
  struct Case {
    long long bytes;
    uint64_t elapsedMs;
    bool enough;
  };
  // 5 s phase: the rate is taken over 5 whole seconds, 93750 bytes a second
  // (1500000 bit/s) is the last threshold, and a rate must exceed it.
  const Case cases[] = {
      {468754, 1000, false}, {468755, 1000, true}, {468755, 5999, true},
      {468755, 7000, false},  // a stalled pass: the phase ends later, the rate is over 7 s
      {656257, 7000, true},   {0, 1000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InetConnectionType::enoughForTopClass(c.bytes, c.elapsedMs, 5000), c.enough)
        << c.bytes << " bytes at " << c.elapsedMs << " ms";
    if (c.enough) {
      EXPECT_EQ(InetConnectionType::classify(InetConnectionType::rateOf(c.bytes, std::max<uint64_t>(c.elapsedMs, 5001))),
                KORVBW_CONNTYPE_1_5MBPS_TO_GREATER);
    }
  }
}

// On the real clock the thread sleeps until a test is due: a re-test request
// wakes it, it sleeps again until the request's time, and a stop ends the
// hour's sleep at once.
TEST(ConnectionTypeSchedule, SleepsUntilTheTestIsDue) {
  // Nothing listens on port 1 of loopback: each test fails at once.
  InetConnectionType t(nullptr, "alice", "velto.com", "pw", "127.0.0.1:1");
  t.run();
  ASSERT_TRUE(waitUntil([&] { return t.testsRun() == 1 && t.getBitsPerSecond() == -1; }, 10s));
  char err[256];
  long seconds = 0;
  ASSERT_FALSE(t.forceDelayedRetest(&seconds, err, 3000)) << err;
  ASSERT_TRUE(waitUntil([&] { return t.testsRun() == 2; }, 20s)) << "the re-test ran";
  // The first test, the request's wake, the request's time: no checks in between.
  EXPECT_EQ(t.scheduleChecks(), 3);
  auto stopped = std::async(std::launch::async, [&] {
    t.shutdown();
    t.join();
  });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready) << "the stop woke the hour's sleep";
}

// A tester whose relay server refuses at once, on a clock the test moves.
class ScheduleTest : public ::testing::Test {
 protected:
  std::unique_ptr<InetConnectionType> make() {
    InetConnectionType::Options options;
    options.clockMs = [this] { return mClock.load(); };
    options.callCount = [this] { return mCalls.load(); };
    options.loopPauseMs = 5;
    // Nothing listens on port 1 of loopback: each test fails at once.
    return std::make_unique<InetConnectionType>(nullptr, "alice", "velto.com", "pw", "127.0.0.1:1", std::move(options));
  }
  // Moves the clock and waits for the thread to have looked at it.
  void advance(InetConnectionType& t, uint64_t ms) {
    mClock += ms;
    const int checks = t.scheduleChecks();
    ASSERT_TRUE(waitUntil([&] { return t.scheduleChecks() > checks + 1; }, 5s));
  }
  std::atomic<uint64_t> mClock{10'000'000'000};
  std::atomic<int> mCalls{0};
};

TEST_F(ScheduleTest, RetestRequestsAreLimited) {
  auto t = make();
  t->run();
  ASSERT_TRUE(waitUntil([&] { return t->testsRun() == 1 && t->getBitsPerSecond() == -1; }, 10s));
  EXPECT_EQ(t->getConnectionType(), KORVBW_CONNTYPE_128_TO_768K) << "a failed test";

  char err[256];
  long seconds = 99;
  ASSERT_FALSE(t->forceDelayedRetest(&seconds, err, 30));
  EXPECT_EQ(seconds, 0);
  EXPECT_STREQ(err, "");
  seconds = 99;
  EXPECT_TRUE(t->forceDelayedRetest(&seconds, err, 30));
  EXPECT_STREQ(err, "wait for the previously requested test to finish ...");
  EXPECT_EQ(seconds, 0);
  advance(*t, 1000);
  ASSERT_TRUE(waitUntil([&] { return t->testsRun() == 2; }, 10s)) << "the re-test ran";

  advance(*t, 10'000);
  seconds = 99;
  EXPECT_TRUE(t->forceDelayedRetest(&seconds, err, 30));
  EXPECT_STREQ(err, "bandwidth test request too soon ...");
  EXPECT_EQ(seconds, 99) << "untouched";

  for (int accepted = 2; accepted <= InetConnectionType::kMaxRetests; ++accepted) {
    SCOPED_TRACE(accepted);
    advance(*t, InetConnectionType::kRetestSpacingMs + 1);
    ASSERT_FALSE(t->forceDelayedRetest(&seconds, err, 30)) << err;
    advance(*t, 1000);
    ASSERT_TRUE(waitUntil([&] { return t->testsRun() == accepted + 1; }, 10s));
  }
  advance(*t, 10'000);
  EXPECT_TRUE(t->forceDelayedRetest(&seconds, err, 30));
  EXPECT_STREQ(err, "too many bandwidth requests ...");
  advance(*t, InetConnectionType::kRetestSpacingMs + 1);
  seconds = 99;
  EXPECT_TRUE(t->forceDelayedRetest(&seconds, err, 30));
  EXPECT_STREQ(err, "too many bandwidth requests ...");
  EXPECT_EQ(seconds, 99);

  t->shutdown();
  t->join();
  EXPECT_TRUE(t->forceDelayedRetest(&seconds, err, 30));
  EXPECT_STREQ(err, "sorry, bandwidth test cannot be performed at this time");
}

TEST_F(ScheduleTest, ACallPostponesTheTestByAnHour) {
  mCalls = 1;
  auto t = make();
  t->run();
  advance(*t, 0);
  EXPECT_EQ(t->testsRun(), 0);
  mCalls = 0;
  advance(*t, 1000);
  EXPECT_EQ(t->testsRun(), 0) << "not a second later";
  advance(*t, InetConnectionType::kIntervalMs - 2000);
  EXPECT_EQ(t->testsRun(), 0);
  advance(*t, 1001);
  EXPECT_TRUE(waitUntil([&] { return t->testsRun() == 1; }, 5s)) << "an hour after the postponement";
}

// Runs a command of the test (ip, tc) and gives its exit code.
int runTool(const std::string& command) {
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Real measurements: loopback of a network namespace of this process, shaped.
class MeasuredTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Only this process's threads made from here on see the new namespace.
    if (unshare(CLONE_NEWNET) != 0) {
      sSkip = "cannot make a network namespace (not root?)";
      return;
    }
    if (runTool("ip link set lo up") != 0 || runTool("ip link set lo mtu 1500") != 0) {
      sSkip = "ip cannot set up loopback";
      return;
    }
    if (runTool("tc qdisc replace dev lo root tbf rate 1mbit burst 16kb latency 2s") != 0 ||
        runTool("tc qdisc del dev lo root") != 0) {
      sSkip = "tc cannot shape loopback (tbf)";
    }
  }
  void SetUp() override {
    if (!sSkip.empty()) GTEST_SKIP() << sSkip;
    char err[256];
    CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, kKey, err);
    std::string why;
    ASSERT_TRUE(mRelay.start(why)) << why;
    MediaEngineOptions options;
    options.kit = &mBinding;
    mEngine = std::make_unique<MediaEngine>(&mListeners, 0, std::move(options));
  }
  void TearDown() override {
    runTool("tc qdisc del dev lo root");
    mRelay.stop();
  }
  void shape(const std::string& rate) {
    runTool("tc qdisc del dev lo root");
    if (!rate.empty()) {
      ASSERT_EQ(runTool("tc qdisc add dev lo root tbf rate " + rate + " burst 16kb latency 2s"), 0);
    }
  }
  // One measurement; the tester is stopped and gone when this returns.
  std::pair<EnConnectionType, long> measure() {
    InetConnectionType::Options options;
    options.mediaEngine = mEngine.get();
    InetConnectionType t(nullptr, "alice", "velto.com", "pw", mRelay.serverList(), std::move(options));
    t.run();
    EXPECT_TRUE(waitUntil([&] { return t.getBitsPerSecond() != 0; }, 30s));
    t.shutdown();
    t.join();
    mBytesMoved = t.bytesMoved();
    return {t.getConnectionType(), t.getBitsPerSecond()};
  }

  static inline std::string sSkip;
  long long mBytesMoved = 0;
  testbed::ZavRelay mRelay{kKey};
  mediakit::VoiceEngine mVoice{{nullptr, true, 500}};
  MediaKitVoice mBinding{mVoice};
  EventListeners mListeners{nullptr};
  std::unique_ptr<MediaEngine> mEngine;
};

TEST_F(MeasuredTest, EachShapedLinkGivesItsClass) {
  struct Case {
    const char* rate;  // tbf rate on loopback; empty: not shaped
    EnConnectionType type;
  };
  const Case cases[] = {
      {"48kbit", KORVBW_CONNTYPE_DIALUP_TO_64K},
      {"200kbit", KORVBW_CONNTYPE_128_TO_768K},
      {"700kbit", KORVBW_CONNTYPE_768K_TO_1_5MBPS},
      {"", KORVBW_CONNTYPE_1_5MBPS_TO_GREATER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.rate ? c.rate : "not shaped");
    shape(c.rate);
    const auto [type, bits] = measure();
    std::printf("[ measured ] %-10s %ld bit/s, %s\n", *c.rate ? c.rate : "unshaped", bits,
                InetConnectionType::typeName(type));
    EXPECT_EQ(type, c.type) << bits;
    EXPECT_GT(bits, 0);
    EXPECT_EQ(bits % 16, 0);
    // The result reached the media engine.
    EXPECT_EQ(mEngine->getConnectionType(), static_cast<int>(c.type));
    EXPECT_EQ(static_cast<long>(mEngine->getConnectionBitRate()), bits);
    EXPECT_TRUE(mRelay.waitForRelayCount(0, 5s)) << "both relays torn down";
    if (!*c.rate) {
      // Unshaped loopback moves far more, but the test stops once the top
      // class is certain: at most the bytes that take (one pass of four
      // frames over). The rate is then over the sending alone, far above
      // what those bytes give over the whole phase.
      EXPECT_LE(mBytesMoved, 468755 + 4 * 575) << "the test went on after its verdict was certain";
      EXPECT_GT(bits, 468755 * 16L) << "a fast link reads as a slow one";
    }
  }
}

TEST_F(MeasuredTest, AFailedTestGivesTheDefaultClass) {
  mRelay.setFault("AL2", testbed::ZavRelay::Fault::Status503);
  const auto [type, bits] = measure();
  EXPECT_EQ(type, KORVBW_CONNTYPE_128_TO_768K);
  EXPECT_EQ(bits, -1);
  EXPECT_EQ(mEngine->getConnectionType(), static_cast<int>(KORVBW_CONNTYPE_128_TO_768K));
  EXPECT_EQ(mRelay.relayCount(), 0u);
}

}  // namespace
}  // namespace korvane
