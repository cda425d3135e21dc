/*
 * Checks which capture devices the engine lists and selects, and follows pictures from the test
 * pattern to the renderers. Apart from the test of the engine's own thread, engines that capture
 * are built without one and the test calls tick() itself. Pictures carry a counter, which Frames
 * reads back to tell which picture arrived where; Wire holds the sender's packets until the test
 * flushes them into the receiving channel. Renderers, transports and callbacks are attached before
 * a device is selected, so that the first picture already reaches them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/Clock.h"
#include "mediakit/video/CaptureDevice.h"
#include "mediakit/video/TestPattern.h"
#include "mediakit/video/VideoEngine.h"
#include "mediakit/video/VideoError.h"

namespace mediakit {
namespace {

namespace fs = std::filesystem;

// A folder of our own standing in for /dev: empty, or with files that are no cameras.
struct TempFolder {
  // The process id keeps test processes that run side by side apart; tests of one process use the
  // same path in turn, each leaving it removed.
  TempFolder() : path(fs::temp_directory_path() / ("videodev-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  ~TempFolder() { fs::remove_all(path); }
  fs::path path;
};

// There is no camera source behind the pattern, so the pattern is device 0 whatever cameras the
// machine has.
std::shared_ptr<CaptureDeviceSource> patternOnly() {
  return std::make_shared<DefaultDeviceSource>(true, nullptr);
}

// Three folders without a camera have to give an empty list: an empty one, one with a plain file
// under a camera's name, and one that does not exist.
TEST(CaptureDevices, NoCameraListsNothingAndSelectsNothing) {
  TempFolder dev;
  EXPECT_TRUE(V4l2DeviceSource(dev.path.string()).enumerate().empty());
  std::ofstream(dev.path / "video0") << "not a device";
  EXPECT_TRUE(V4l2DeviceSource(dev.path.string()).enumerate().empty());
  EXPECT_TRUE(V4l2DeviceSource((dev.path / "missing").string()).enumerate().empty());

  VideoEngine engine({nullptr, false,
                      std::make_shared<DefaultDeviceSource>(false, std::make_unique<V4l2DeviceSource>(dev.path.string()))});
  EXPECT_TRUE(engine.captureDevices().empty());
  EXPECT_EQ(engine.selectCaptureDevice(0), VideoError::kNoSuchCaptureDevice);
  // The empty name must not match as the name of "no device", which is what captureDeviceName()
  // returns below.
  EXPECT_EQ(engine.selectCaptureDevice(""), VideoError::kNoSuchCaptureDevice);
  EXPECT_EQ(engine.captureDeviceName(), "");
}

TEST(CaptureDevices, TestPatternComesFirstWithItsFormats) {
  TempFolder dev;
  VideoEngine engine({nullptr, false,
                      std::make_shared<DefaultDeviceSource>(true, std::make_unique<V4l2DeviceSource>(dev.path.string()))});
  const auto devices = engine.captureDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->name(), TestPatternDevice::kName);
  const auto caps = devices[0]->capabilities();
  EXPECT_TRUE(std::any_of(caps.begin(), caps.end(), [](const auto& c) { return c.width == 352 && c.height == 288; }));
  // Selecting returns an error code, which tests true on failure, so EXPECT_FALSE means success
  // here and in the tests below.
  EXPECT_FALSE(engine.selectCaptureDevice(TestPatternDevice::kName));
  EXPECT_EQ(engine.captureDeviceName(), TestPatternDevice::kName);
  EXPECT_FALSE(engine.releaseCaptureDevice());
  EXPECT_EQ(engine.captureDeviceName(), "");
}

// The kit's own list (no device source given) holds the test pattern only
// when the environment asks for it with "1"; whatever cameras the machine has
// come either way.
TEST(CaptureDevices, TestPatternOnlyWhenTheEnvironmentChoosesIt) {
  const char* variable = DefaultDeviceSource::kTestPatternVariable;
  const char* before = std::getenv(variable);
  // A copy, because the setenv calls below may invalidate the pointer that getenv returned.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  // Builds a new engine on each call, so the list reflects the value set just before and not one
  // read earlier.
  auto listsPattern = [] {
    VideoEngine engine({nullptr, false, nullptr});
    const auto devices = engine.captureDevices();
    return std::any_of(devices.begin(), devices.end(),
                       [](const auto& d) { return d->name() == TestPatternDevice::kName; });
  };
  struct Case {
    const char* value;  // nullptr: unset
    bool listed;
  };
  // Just the exact text "1" turns the pattern on: an empty value, "0" and even "yes" count as off.
  for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"0", false}, Case{"yes", false}, Case{"1", true}}) {
    if (c.value) ::setenv(variable, c.value, 1);
    else ::unsetenv(variable);
    EXPECT_EQ(listsPattern(), c.listed) << (c.value ? c.value : "(unset)");
  }
  ::setenv(variable, "1", 1);
  VideoEngine engine({nullptr, false, nullptr});
  const auto devices = engine.captureDevices();
  ASSERT_FALSE(devices.empty());
  EXPECT_EQ(devices[0]->name(), TestPatternDevice::kName) << "the chosen pattern is device 0";
  // Puts the variable back as it was found, unset included, because the environment is shared by
  // the whole test process.
  if (saved) ::setenv(variable, saved->c_str(), 1);
  else ::unsetenv(variable);
}

// Records the channel number and the pattern's counter of each rendered picture, with -1 when no
// counter can be read, so a damaged picture shows up as a mismatch. The mutex and the condition
// let a test wait for pictures rendered on the engine's own thread.
class Frames : public VideoRenderer {
 public:
  void renderFrame(int channel, const VideoFrame& frame) override {
    std::lock_guard lock(mutex);
    const auto c = TestPattern::readCounter(frame);
    seen.push_back({channel, c ? *c : -1});
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, int>> seen;
};

// Hands packets straight to the far channel: engines run without own threads here.
class Wire : public Transport {
 public:
  std::shared_ptr<VideoChannel> to;
  // Copies the packet and delivers nothing yet, so the far channel does not run inside the
  // sender's call. Returning the full length reports success.
  int sendRtp(int, const uint8_t* d, std::size_t n) override {
    held.push_back({d, d + n});
    return static_cast<int>(n);
  }
  int sendRtcp(int, const uint8_t*, std::size_t n) override { return static_cast<int>(n); }
  // Delivers in sending order. The far channel has to be set, and it must not send over this same
  // wire meanwhile, as a push into held would invalidate the loop.
  void flush() {
    for (auto& p : held) to->receivedRtp(p.data(), p.size());
    held.clear();
  }
  std::vector<std::vector<uint8_t>> held;
};

TEST(VideoEngineKit, PreviewAndChannelsGetFramesWithTheirChannelNumber) {
  base::ManualClock clock(1'000'000);
  VideoEngine a({&clock, false, patternOnly()});
  VideoEngine b({&clock, false, patternOnly()});
  std::error_code ec;
  const int ca = a.createChannel(ec);
  ASSERT_EQ(ca, 0);
  b.createChannel(ec);
  const int cb = b.createChannel(ec);  // the second channel, so numbers differ
  ASSERT_EQ(cb, 1);
  Wire wire;
  wire.to = b.channel(cb);
  VideoSendCodec codec;
  codec.type = VideoCodecType::kMp4v;
  codec.payloadType = 121;
  ASSERT_FALSE(a.channel(ca)->setSendCodec(codec));
  ASSERT_FALSE(b.channel(cb)->setReceiveCodec(121, VideoCodecType::kMp4v));
  a.channel(ca)->setTransport(&wire);
  Frames preview, remote;
  a.setLocalRenderer(&preview);
  b.channel(cb)->setRenderer(&remote);
  ASSERT_FALSE(b.channel(cb)->startRender());
  ASSERT_FALSE(a.channel(ca)->startSend());
  ASSERT_FALSE(a.selectCaptureDevice(0));
  for (int i = 0; i < 10; ++i) {
    a.tick();
    wire.flush();
    // The clock moves nowhere else, and by a fifteenth of a second here, so each tick is expected
    // to capture exactly one picture.
    clock.advanceUs(66'666);
  }
  ASSERT_EQ(preview.seen.size(), 10u);
  ASSERT_EQ(remote.seen.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    // Channel -1 marks the local preview. The remote side reports 1, the receiving channel's
    // number in b, although a sent from its channel 0.
    EXPECT_EQ(preview.seen[i], std::make_pair(-1, i));
    EXPECT_EQ(remote.seen[i], std::make_pair(1, i));
  }
  // An engine has room for four channels: 0 was taken above, 1 to 3 still fit, and the fifth
  // request gives -1 with the error set.
  EXPECT_EQ(a.createChannel(ec), 1);
  EXPECT_EQ(a.createChannel(ec), 2);
  EXPECT_EQ(a.createChannel(ec), 3);
  EXPECT_EQ(a.createChannel(ec), -1);
  EXPECT_EQ(ec, VideoError::kNoFreeChannel);
}

// Each reading of this clock moves it on: coding seems to take `stepUs`.
class SlowClock : public base::Clock {
 public:
  explicit SlowClock(uint64_t stepUs) : mStep(stepUs) {}
  // The first reading gives 1,000,000 plus the step. mNow is mutable because nowUs() is const, and
  // atomic so that readings from several threads each get a different time.
  uint64_t nowUs() const override { return mNow += mStep; }

 private:
  uint64_t mStep;
  mutable std::atomic<uint64_t> mNow{1'000'000};
};

class Alarms : public VideoEngineCallback {
 public:
  void performanceAlarm(int load) override { loads.push_back(load); }
  std::vector<int> loads;
};

TEST(VideoEngineKit, LoadFigureRisesWhenCodingTakesLongerThanAFrame) {
  // With one reading before the work and one after it, 1,000 us is about 1.5 percent of the 66,666
  // us a frame lasts at 15 frames per second, while 100,000 us is more than the whole frame.
  for (const uint64_t step : {1'000u, 100'000u}) {
    SlowClock clock(step);
    VideoEngine engine({&clock, false, patternOnly()});
    std::error_code ec;
    const int c = engine.createChannel(ec);
    Wire wire;
    wire.to = engine.channel(c);
    VideoSendCodec codec;
    codec.type = VideoCodecType::kI420;
    ASSERT_FALSE(engine.channel(c)->setSendCodec(codec));
    engine.channel(c)->setTransport(&wire);
    ASSERT_FALSE(engine.channel(c)->startSend());
    engine.setCaptureFormat(352, 288, 15);
    Alarms alarms;
    engine.setCallback(&alarms);
    ASSERT_FALSE(engine.selectCaptureDevice(0));
    // Stops at the first alarm; if none comes, the limit of 2000 ticks leads to the failing check
    // below.
    for (int i = 0; i < 2000 && alarms.loads.empty(); ++i) {
      engine.tick();
      wire.held.clear();
    }
    ASSERT_FALSE(alarms.loads.empty()) << step;
    if (step > 66'666) {
      EXPECT_GT(alarms.loads[0], 90) << step;
    } else {
      EXPECT_LT(alarms.loads[0], 10) << step;
    }
  }
}

TEST(VideoEngineKit, OwnThreadCapturesAtTheFramePaceUntilStopped) {
  VideoEngine engine({nullptr, true, patternOnly()});
  Frames preview;
  engine.setLocalRenderer(&preview);
  engine.setCaptureFormat(176, 144, 30);
  ASSERT_FALSE(engine.selectCaptureDevice(0));
  ASSERT_FALSE(engine.run());
  {
    // The block gives the mutex back before stop(), since the engine's thread needs it to finish a
    // renderFrame() in progress.
    std::unique_lock lock(preview.mutex);
    ASSERT_TRUE(preview.changed.wait_for(lock, std::chrono::seconds(5), [&] { return preview.seen.size() >= 5; }));
  }
  engine.stop();
  std::lock_guard lock(preview.mutex);
  const auto n = preview.seen.size();
  // Counters have to run 0, 1, 2 and so on without a gap, also for pictures that came between the
  // wait and stop().
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(preview.seen[i].second, static_cast<int>(i));
}

}  // namespace
}  // namespace mediakit
