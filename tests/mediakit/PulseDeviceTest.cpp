// The PulseAudio back end against a real server. Each test starts a server of its own
// on a private socket (so that no other test's sound reaches its sink) and falls back
// to the one scripts/ci-env starts; with neither, the tests skip and say why.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>

#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/device/pulse/PulseContext.h"
#include "tests/mediakit/DeviceTestSupport.h"
#include "tests/mediakit/PrivatePulseServer.h"

namespace mediakit {
namespace {

using namespace std::chrono_literals;

using test::PrivatePulseServer;
using test::ScopedPulseServerVariable;

// The condition is tested before the clock, so one that already holds passes whatever the
// deadline. After each sleep it is tested once more, so a change during the last 10 ms still
// counts, and a failing wait can overrun its deadline by about one sleep.
template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class PulseDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v pulseaudio >/dev/null 2>&1") == 0) {
      mServer = std::make_unique<PrivatePulseServer>(mDir.path().string());
      // Set before start(), because start() decides that the server is up by connecting through
      // libpulse, and it is this variable that leads libpulse to the private socket.
      mVariable = std::make_unique<ScopedPulseServerVariable>(mServer->address());
      if (!mServer->start()) {
        // Putting the old PULSE_SERVER back lets the connect below look for the ambient server
        // instead of the private socket that gave no answer. Dropping the server object then kills
        // its process if start() gave up while that was still running.
        mVariable.reset();
        mServer.reset();
      }
    }
    std::string error;
    // The ambient server is tried only when there is no private one. A skip here leaves mModule
    // null, yet GoogleTest still calls TearDown(), which is why that checks the pointer first.
    if (!mServer && !PulseContext::connect(error))
      GTEST_SKIP() << "no PulseAudio server could be started or reached (" << error
                   << "); install pulseaudio, or run the tests through scripts/ci-env, which starts one with a null sink";
    mModule = AudioDeviceModule::create();
    mModule->registerAudioTransport(&mTransport);
  }
  void TearDown() override {
    if (!mModule) return;
    // Both streams stop before the transport is taken from the module, so neither is running when
    // its callback target goes. The results are ignored because a test may have stopped them
    // already.
    mModule->stopRecording();
    mModule->stopPlayout();
    mModule->registerAudioTransport(nullptr);
    mModule.reset();
  }

  // Members are destroyed in reverse order, so the folder outlives the server, whose socket and
  // log lie in it.
  test::TempDir mDir;
  std::unique_ptr<PrivatePulseServer> mServer;  // null when the ambient server is used
  std::unique_ptr<ScopedPulseServerVariable> mVariable;
  test::RecordingTransport mTransport;
  std::unique_ptr<AudioDeviceModule> mModule;
};

TEST_F(PulseDeviceTest, ToneToASinkComesBackFromItsMonitor) {
  const auto sinks = mModule->playoutDevices();
  // Found by its flag and not by name, since the ambient server's default sink can be called
  // anything.
  auto sink = std::find_if(sinks.begin(), sinks.end(), [](const AudioDeviceInfo& d) { return d.isDefault; });
  if (sink == sinks.end()) GTEST_SKIP() << "the PulseAudio server has no default sink";
  const std::string monitor = sink->name + ".monitor";
  const auto sources = mModule->recordingDevices();
  ASSERT_TRUE(std::any_of(sources.begin(), sources.end(), [&](const AudioDeviceInfo& d) { return d.name == monitor; }))
      << "no monitor source " << monitor;
  EXPECT_EQ(sinks.front().name, sink->name) << "the default device comes first";
  EXPECT_EQ(sinks.back().name, "null:");

  ASSERT_TRUE(mModule->setPlayoutDevice(sink->index)) << mModule->lastErrorText();
  EXPECT_EQ(mModule->playoutDeviceName(), sink->name);
  ASSERT_TRUE(mModule->setRecordingDevice(monitor)) << mModule->lastErrorText();
  EXPECT_TRUE(mModule->playoutAvailable());
  EXPECT_TRUE(mModule->recordingAvailable());

  mTransport.setGenerator(test::toneGenerator(800, 0.5));
  ASSERT_TRUE(mModule->startPlayout()) << mModule->lastErrorText();
  ASSERT_TRUE(mModule->startRecording()) << mModule->lastErrorText();
  // 1.5 s of recorded audio; the server's buffering delays the first of the tone.
  ASSERT_TRUE(mTransport.waitRecordedFrames(150, 10s)) << "recorded " << mTransport.recordTimes().size() << " frames";
  EXPECT_TRUE(mModule->playing());
  EXPECT_TRUE(mModule->recording());
  EXPECT_GE(mModule->outputLevel(), 7);
  const auto recorded = mTransport.recorded();
  // Only the last half second is measured: the recording opens with whatever the monitor held
  // before the tone arrived.
  const std::size_t tail = kDeviceSampleRate / 2;
  ASSERT_GE(recorded.size(), tail);
  const int16_t* last = recorded.data() + recorded.size() - tail;
  EXPECT_NEAR(test::toneFrequency(last, tail, kDeviceSampleRate), 800, 5);
  // The bound is the rms of a sine at a quarter of full scale, about 5792, which is half the 0.5
  // given to the generator.
  EXPECT_GT(test::rms(last, tail), 0.25 * 32767 / std::sqrt(2.0)) << "the monitor carries too little of the tone";
  // The meter shows the latest frames: on a loaded machine the sink can run
  // dry for a moment and the monitor hand back silence, so wait for the tone.
  EXPECT_TRUE(waitUntil([&] { return mModule->inputLevel() >= 6; }, 5s)) << "input level " << mModule->inputLevel();

  // Paced by the server: about a frame per 10 ms, no runaway.
  const auto times = mTransport.recordTimes();
  // From the 101st time from the end to the last there are 100 intervals, so 10 ms frames give
  // about 1 s. The wait for 150 frames above keeps the index in range.
  const double seconds = std::chrono::duration<double>(times.back() - times[times.size() - 101]).count();
  EXPECT_GT(seconds, 0.8);
  EXPECT_LT(seconds, 1.3);

  ASSERT_TRUE(mModule->stopRecording());
  ASSERT_TRUE(mModule->stopPlayout());
}

// A refused name must leave the earlier choice in force: the device is still "default", and
// playout on it runs.
TEST_F(PulseDeviceTest, UnknownNamesAreRefusedAndDefaultsWork) {
  EXPECT_FALSE(mModule->setPlayoutDevice("velto-no-such-sink"));
  EXPECT_EQ(mModule->lastError(), DeviceError::kNoSuchDevice);
  EXPECT_EQ(mModule->playoutDeviceName(), "default");
  EXPECT_TRUE(mModule->playoutAvailable());
  ASSERT_TRUE(mModule->startPlayout()) << mModule->lastErrorText();
  ASSERT_TRUE(mTransport.waitPlayoutFrames(20, 10s));
  ASSERT_TRUE(mModule->stopPlayout());
}

TEST_F(PulseDeviceTest, LostServerFailsTheStreamAndTheNextStartFindsTheNewOne) {
  // The ambient server cannot stand in here, because the test kills and restarts the server
  // process.
  if (!mServer) GTEST_SKIP() << "needs a PulseAudio server of the test's own, which did not start here";
  ASSERT_TRUE(mModule->setPlayoutDevice("velto_test_speaker")) << mModule->lastErrorText();
  ASSERT_TRUE(mModule->startPlayout()) << mModule->lastErrorText();
  ASSERT_TRUE(mTransport.waitPlayoutFrames(3, 10s));

  mServer->kill();
  EXPECT_TRUE(waitUntil([&] { return !mModule->playing(); }, 5s)) << "the lost server went unnoticed";
  EXPECT_FALSE(mModule->stopPlayout()) << "a stream cut short reports it";
  EXPECT_FALSE(mModule->playoutAvailable());
  EXPECT_EQ(mModule->lastError(), DeviceError::kNoServer);
  // With no server to ask, the list shrinks to the one entry that does not depend on PulseAudio.
  const auto devices = mModule->playoutDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "null:");

  // The same object can start again because kill() cleared the pid and removed the socket. The
  // path and the sink name are unchanged, so neither PULSE_SERVER nor the chosen device has to be
  // set anew.
  ASSERT_TRUE(mServer->start());
  EXPECT_TRUE(mModule->playoutAvailable()) << mModule->lastErrorText();
  ASSERT_TRUE(mModule->startPlayout()) << mModule->lastErrorText();
  // The wait counts on from here, so that frames played before the server was lost cannot satisfy
  // it.
  const std::size_t before = mTransport.playoutTimes().size();
  EXPECT_TRUE(mTransport.waitPlayoutFrames(before + 3, 10s));
}

}  // namespace
}  // namespace mediakit
