// The PulseAudio back end against a real server: scripts/ci-env starts one with a
// null sink. Without a server these tests skip and say why.

#include <gtest/gtest.h>

#include <algorithm>

#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/device/pulse/PulseContext.h"
#include "tests/mediakit/DeviceTestSupport.h"

namespace mediakit {
namespace {

using namespace std::chrono_literals;

class PulseDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!PulseContext::connect(error))
      GTEST_SKIP() << "no PulseAudio server reachable (" << error
                   << "); run the tests through scripts/ci-env, which starts one with a null sink";
    mModule = AudioDeviceModule::create();
    mModule->registerAudioTransport(&mTransport);
  }
  void TearDown() override {
    if (!mModule) return;
    mModule->stopRecording();
    mModule->stopPlayout();
    mModule->registerAudioTransport(nullptr);
  }

  test::RecordingTransport mTransport;
  std::unique_ptr<AudioDeviceModule> mModule;
};

TEST_F(PulseDeviceTest, ToneToASinkComesBackFromItsMonitor) {
  const auto sinks = mModule->playoutDevices();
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
  const std::size_t tail = kDeviceSampleRate / 2;
  ASSERT_GE(recorded.size(), tail);
  const int16_t* last = recorded.data() + recorded.size() - tail;
  EXPECT_NEAR(test::toneFrequency(last, tail, kDeviceSampleRate), 800, 5);
  EXPECT_GT(test::rms(last, tail), 0.25 * 32767 / std::sqrt(2.0)) << "the monitor carries too little of the tone";
  EXPECT_GE(mModule->inputLevel(), 6);

  // Paced by the server: about a frame per 10 ms, no runaway.
  const auto times = mTransport.recordTimes();
  const double seconds = std::chrono::duration<double>(times.back() - times[times.size() - 101]).count();
  EXPECT_GT(seconds, 0.8);
  EXPECT_LT(seconds, 1.3);

  ASSERT_TRUE(mModule->stopRecording());
  ASSERT_TRUE(mModule->stopPlayout());
}

TEST_F(PulseDeviceTest, UnknownNamesAreRefusedAndDefaultsWork) {
  EXPECT_FALSE(mModule->setPlayoutDevice("velto-no-such-sink"));
  EXPECT_EQ(mModule->lastError(), DeviceError::kNoSuchDevice);
  EXPECT_EQ(mModule->playoutDeviceName(), "default");
  EXPECT_TRUE(mModule->playoutAvailable());
  ASSERT_TRUE(mModule->startPlayout()) << mModule->lastErrorText();
  ASSERT_TRUE(mTransport.waitPlayoutFrames(20, 10s));
  ASSERT_TRUE(mModule->stopPlayout());
}

}  // namespace
}  // namespace mediakit
