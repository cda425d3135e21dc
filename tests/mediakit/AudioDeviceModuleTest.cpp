/*
 * Drives an AudioDeviceModule end to end on devices that need no sound hardware: "null:" runs on a
 * timer and "file:" reads or writes a WAV file. The two classes under it, AudioClock and
 * AudioLevel, are tested first on times and samples made up by the test. The device tests share a
 * fixture: choose a device, start it, wait until the RecordingTransport has counted enough frames,
 * then judge the samples it kept or the speaker file read back through readAll. A speaker file can
 * be read back once playout has stopped or the module has been destroyed, so such tests end
 * playout first. Sound is checked by tone frequency and RMS.
 */
#include "mediakit/device/AudioDeviceModule.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "mediakit/device/AudioClock.h"
#include "mediakit/device/AudioLevel.h"
#include "mediakit/device/WavFile.h"
#include "tests/mediakit/DeviceTestSupport.h"

namespace mediakit {
namespace {

using namespace std::chrono_literals;
using test::RecordingTransport;
using test::TempDir;

// Upper limit for a wait that should succeed. The longest one, 101 frames of 10 ms, needs about a
// second, which leaves room for a loaded machine.
constexpr auto kDeadline = 5s;

// A file that can't be opened fails the test through EXPECT but does not end it: the caller gets
// an empty vector and `format` stays as it was.
std::vector<int16_t> readAll(const std::string& path, WavFormat* format = nullptr) {
  std::error_code ec;
  auto reader = WavReader::open(path, ec);
  EXPECT_NE(reader, nullptr) << path << ": " << ec.message();
  if (!reader) return {};
  if (format) *format = reader->format();
  std::vector<int16_t> out(reader->frameCount());
  // readMono's result becomes the final size, so a read shorter than frameCount() leaves no
  // trailing zeros to distort an RMS or a length check.
  out.resize(reader->readMono(out.data(), out.size()));
  return out;
}

// ---------------------------------------------------------------- clock and levels

TEST(AudioClock, KeepsAnAbsoluteScheduleAndRestartsAfterAStall) {
  using C = AudioClock::Clock;
  // The test hands every time to the clock itself and never sleeps, so the expected waits are
  // exact.
  const C::time_point t0{};
  // Ticks are 10 ms apart, and 200 ms is the lag beyond which the schedule is given up: below, 150
  // ms is caught up and 1000 ms causes a restart.
  AudioClock clock(10ms, 200ms);
  clock.start(t0);
  EXPECT_EQ(clock.untilNextTick(t0), 0ms);
  clock.tickDone();
  EXPECT_EQ(clock.untilNextTick(t0 + 3ms), 7ms);
  // Woken 4 ms late: the next tick is still due on the 10 ms grid, not 10 ms after the wake-up.
  EXPECT_EQ(clock.untilNextTick(t0 + 14ms), 0ms);
  // Moves the due time from 10 to 20 ms, counted from the previous due time, so at 14 ms there are
  // 6 ms left.
  clock.tickDone();
  EXPECT_EQ(clock.untilNextTick(t0 + 14ms), 6ms);
  // 150 ms behind: catch up, tick after tick, with no wait.
  for (int i = 0; i < 15; ++i) {
    ASSERT_EQ(clock.untilNextTick(t0 + 170ms), 0ms) << i;
    clock.tickDone();
  }
  // The fifteen ticks above were due at 20, 30, ... 160 ms. The sixteenth is due at 170 ms, which
  // is now, so the lag is gone without a restart.
  EXPECT_EQ(clock.untilNextTick(t0 + 170ms), 0ms);
  EXPECT_EQ(clock.restarts(), 0u);
  // A stall of a second: no burst of a hundred ticks, the schedule starts again from now.
  EXPECT_EQ(clock.untilNextTick(t0 + 1170ms), 0ms);
  // The restart happens inside untilNextTick, before tickDone. The new schedule begins at 1170 ms,
  // so after one tick the next is due at 1180 ms, 9 ms after 1171.
  EXPECT_EQ(clock.restarts(), 1u);
  clock.tickDone();
  EXPECT_EQ(clock.untilNextTick(t0 + 1171ms), 9ms);
}

// About 6 dB make one level: -6 dBFS gives 8, -12 gives 7 and -30 gives 4. Quiet peaks stop at 0
// and full scale at 9.
TEST(AudioLevel, FollowsThePeakOnASixDecibelScale) {
  struct Case {
    const char* name;
    int peak;
    int level;
  };
  const std::vector<Case> cases = {
      {"silence", 0, 0},     {"-60 dBFS", 33, 0},    {"-50 dBFS", 104, 1},  {"-30 dBFS", 1036, 4},
      {"-12 dBFS", 8231, 7}, {"-6 dBFS", 16423, 8}, {"-2 dBFS", 26028, 9}, {"full scale", 32767, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AudioLevel::levelOfPeak(c.peak), c.level);
    AudioLevel level;
    std::vector<int16_t> frame(160, 0);
    // One negative sample among zeros: the level must come from the magnitude of the largest
    // sample, not from its sign or from an average over the frame.
    frame[77] = static_cast<int16_t>(-c.peak);
    level.update(frame.data(), frame.size());
    EXPECT_EQ(level.level(), c.level);
  }
  int previous = 0;
  // Levels must never drop as the peak rises. 32767 is 7 * 4681, so the last step lands exactly on
  // full scale.
  for (int peak = 0; peak <= 32767; peak += 7) {
    const int l = AudioLevel::levelOfPeak(peak);
    ASSERT_GE(l, previous) << "peak " << peak;
    previous = l;
  }
}

TEST(AudioLevel, HoldsFor100msThenFalls) {
  AudioLevel level;
  auto loud = test::toPcm16(test::tone(1000, 16000, 0.9, 160));
  std::vector<int16_t> quiet(160, 0);
  level.update(loud.data(), loud.size());
  EXPECT_EQ(level.level(), 9);
  // A frame is 160 samples at 16 kHz, or 10 ms. After nine quiet frames the loud one is the oldest
  // of the last ten; the tenth quiet frame pushes it out and the level falls straight to 0.
  for (int i = 0; i < 9; ++i) level.update(quiet.data(), quiet.size());
  EXPECT_EQ(level.level(), 9) << "the loud frame is still inside the last 100 ms";
  level.update(quiet.data(), quiet.size());
  EXPECT_EQ(level.level(), 0);
}

// ---------------------------------------------------------------- the module on file: and null:

class DeviceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mModule = AudioDeviceModule::create();
    mModule->registerAudioTransport(&mTransport);
  }
  // Also runs after a failed ASSERT, when devices may still be going. It calls through mModule, so
  // a test that destroys the module has to put another in its place.
  void TearDown() override {
    mModule->stopRecording();
    mModule->stopPlayout();
    mModule->registerAudioTransport(nullptr);
  }
  // Writes rate / 2 samples of tone, half a second. The default of 44100 Hz stereo differs from
  // the device format, so a test using it also covers the conversion.
  std::string toneFile(const std::string& name, double freq, double amplitude, uint32_t rate = 44100, uint16_t channels = 2) {
    return mDir.write(name, test::wavBytes({1, channels, rate, 16}, test::tone(freq, rate, amplitude, rate / 2)));
  }

  // Members are destroyed in reverse order: the module goes first, while the transport it may call
  // and the folder it may write to still exist.
  TempDir mDir;
  RecordingTransport mTransport;
  std::unique_ptr<AudioDeviceModule> mModule;
};

TEST_F(DeviceModuleTest, NullDevicesRunAtRealTimePace) {
  ASSERT_TRUE(mModule->setRecordingDevice("null:"));
  ASSERT_TRUE(mModule->setPlayoutDevice("null:"));
  // Taken before either device starts, so it is no later than either schedule's origin and "frame
  // k is never sooner than k * 10 ms" holds for both.
  const auto start = RecordingTransport::Clock::now();
  ASSERT_TRUE(mModule->startRecording());
  ASSERT_TRUE(mModule->startPlayout());
  EXPECT_TRUE(mModule->recording());
  EXPECT_TRUE(mModule->playing());
  // 101 frames, because the times of frames 0 to 100 span 100 periods, exactly one second on
  // schedule.
  ASSERT_TRUE(mTransport.waitRecordedFrames(101, kDeadline));
  ASSERT_TRUE(mTransport.waitPlayoutFrames(101, kDeadline));
  for (const auto& times : {mTransport.recordTimes(), mTransport.playoutTimes()}) {
    // Frame k is due k * 10 ms after the start and never sooner. A loaded machine may
    // deliver late: a two-core run beside other tests took 1.54 s. The bound only
    // catches a clock at half pace (2 s); AudioClock's own test pins the schedule.
    const double seconds = std::chrono::duration<double>(times[100] - start).count();
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 1.9);
    for (std::size_t k = 0; k <= 100; ++k)
      ASSERT_GE(times[k] - start, k * 10ms) << "frame " << k << " came early";
  }
  const auto recorded = mTransport.recorded();
  EXPECT_EQ(test::rms(recorded), 0.0) << "null: records silence";
  EXPECT_EQ(recorded.size() % kDeviceFrameSamples, 0u);
  ASSERT_TRUE(mModule->stopRecording());
  ASSERT_TRUE(mModule->stopPlayout());
  EXPECT_FALSE(mModule->recording());
  EXPECT_FALSE(mModule->playing());
  // Counted after the stop has returned, so a single late frame would satisfy the wait below; 50
  // ms covers five frame periods.
  const std::size_t after = mTransport.recordTimes().size();
  EXPECT_FALSE(mTransport.waitRecordedFrames(after + 1, 50ms)) << "frames after stop";
}

TEST_F(DeviceModuleTest, FileMicrophoneToFileSpeakerCarriesTheTone) {
  // The transport plays back what the microphone gave it, frame for frame.
  const std::string in = toneFile("in.wav", 1000, 0.6);
  const std::string out = mDir.file("out.wav");
  ASSERT_TRUE(mModule->setRecordingDevice("file:" + in)) << mModule->lastErrorText();
  ASSERT_TRUE(mModule->setPlayoutDevice("file:" + out)) << mModule->lastErrorText();
  // The speaker's sound comes from this generator, so the playout checks do not depend on what the
  // microphone delivered.
  mTransport.setGenerator(test::toneGenerator(1000, 0.6));
  ASSERT_TRUE(mModule->startRecording());
  ASSERT_TRUE(mModule->startPlayout());
  ASSERT_TRUE(mTransport.waitRecordedFrames(40, kDeadline));
  ASSERT_TRUE(mTransport.waitPlayoutFrames(40, kDeadline));
  // Levels are read while the devices run, since stopping resets them to 0. A peak of 0.6 is about
  // -4.4 dBFS, between the -6 dBFS that gives 8 and the -2 dBFS that gives 9.
  EXPECT_GE(mModule->inputLevel(), 8);
  EXPECT_GE(mModule->outputLevel(), 8);
  EXPECT_FALSE(std::filesystem::exists(out)) << "the speaker file appears only when complete";
  ASSERT_TRUE(mModule->stopPlayout());
  ASSERT_TRUE(mModule->stopRecording());
  EXPECT_EQ(mModule->inputLevel(), 0);
  EXPECT_EQ(mModule->outputLevel(), 0);

  const auto recorded = mTransport.recorded();
  EXPECT_NEAR(test::toneFrequency(recorded, kDeviceSampleRate), 1000, 3);
  // Leaves out the first 320 samples, two frames. A sine's RMS is its peak divided by the square
  // root of 2, here about 13902, with 983 allowed either way.
  EXPECT_NEAR(test::rms(recorded.data() + 320, recorded.size() - 320), 0.6 * 32767 / std::sqrt(2.0), 0.03 * 32767);
  WavFormat format;
  const auto written = readAll(out, &format);
  EXPECT_EQ(format.sampleRate, static_cast<uint32_t>(kDeviceSampleRate));
  EXPECT_EQ(format.channels, 1);
  // Each playout callback must end up in the file as one whole frame, with none lost at the stop.
  EXPECT_EQ(written.size(), mTransport.playoutTimes().size() * kDeviceFrameSamples);
  EXPECT_NEAR(test::toneFrequency(written, kDeviceSampleRate), 1000, 3);
}

TEST_F(DeviceModuleTest, VolumesAndMuteScaleWhatPasses) {
  const std::string in = toneFile("in.wav", 500, 0.8, 16000, 1);
  ASSERT_TRUE(mModule->setRecordingDevice("file:" + in));
  const std::string out = mDir.file("out.wav");
  ASSERT_TRUE(mModule->setPlayoutDevice("file:" + out));
  EXPECT_EQ(mModule->micVolume(), kMaxDeviceVolume);
  ASSERT_TRUE(mModule->setMicVolume(64));
  ASSERT_TRUE(mModule->setSpeakerVolume(128));
  EXPECT_FALSE(mModule->setMicVolume(256));
  EXPECT_EQ(mModule->lastError(), DeviceError::kBadArgument);
  EXPECT_FALSE(mModule->setSpeakerVolume(1000));
  // A refused volume changes nothing: 64 and 128 stay in force and are the factors the
  // measurements below rely on.
  EXPECT_EQ(mModule->micVolume(), 64u);
  EXPECT_EQ(mModule->speakerVolume(), 128u);

  mTransport.setGenerator(test::toneGenerator(500, 0.8));
  ASSERT_TRUE(mModule->startRecording());
  ASSERT_TRUE(mModule->startPlayout());
  ASSERT_TRUE(mTransport.waitRecordedFrames(20, kDeadline));
  ASSERT_TRUE(mTransport.waitPlayoutFrames(20, kDeadline));
  const double full = 0.8 * 32767 / std::sqrt(2.0);
  auto recorded = mTransport.recorded();
  // Volume is a linear factor out of 255. The full RMS is about 18536, so 64 / 255 gives about
  // 4652, and the speaker's 128 / 255 about 9304.
  EXPECT_NEAR(test::rms(recorded), full * 64 / 255, 0.02 * full);
  // The meter reads the signal after the volume has been applied, so the expected peak is scaled
  // as well.
  EXPECT_EQ(mModule->inputLevel(), AudioLevel::levelOfPeak(static_cast<int>(0.8 * 32767 * 64 / 255)));

  ASSERT_TRUE(mModule->setMicrophoneMute(true));
  EXPECT_TRUE(mModule->microphoneMute());
  const std::size_t before = recorded.size();
  // Twelve frames more than the copy taken before muting: ten to examine and two to spare for
  // frames that got in around the mute call.
  ASSERT_TRUE(mTransport.waitRecordedFrames(before / kDeviceFrameSamples + 12, kDeadline));
  recorded = mTransport.recorded();
  // The frame in flight when mute was set may still carry sound; the last ten may not.
  EXPECT_EQ(test::rms(recorded.data() + recorded.size() - 1600, 1600), 0.0);
  // By now the silent frames fill the meter's 100 ms window, so the earlier tone no longer holds
  // the level up.
  EXPECT_EQ(mModule->inputLevel(), 0);

  ASSERT_TRUE(mModule->stopPlayout());
  const auto written = readAll(out);
  ASSERT_GT(written.size(), 3200u);
  EXPECT_NEAR(test::rms(written), full * 128 / 255, 0.02 * full);
}

TEST_F(DeviceModuleTest, SelectionByNameAndIndex) {
  const std::string good = toneFile("good.wav", 440, 0.5);
  const std::string bad = mDir.write("bad.wav", "RIFF....WAVEjunk");
  struct Case {
    const char* name;
    bool recording;
    std::string device;
    bool ok;
    DeviceError error;
  };
  const std::vector<Case> cases = {
      {"null microphone", true, "null:", true, DeviceError::kNone},
      {"null speaker", false, "null:", true, DeviceError::kNone},
      {"WAV microphone", true, "file:" + good, true, DeviceError::kNone},
      {"speaker file in a folder that exists", false, "file:" + mDir.file("new.wav"), true, DeviceError::kNone},
      {"file: without a path", true, "file:", false, DeviceError::kNoSuchDevice},
      {"microphone file missing", true, "file:" + mDir.file("missing.wav"), false, DeviceError::kUnusable},
      {"microphone file not a WAV", true, "file:" + bad, false, DeviceError::kUnusable},
      {"speaker file in a missing folder", false, "file:" + mDir.file("nope/out.wav"), false, DeviceError::kUnusable},
      {"speaker file that is a folder", false, "file:" + mDir.path().string(), false, DeviceError::kUnusable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides go back to "null:" before each case, so a refusal has a known earlier choice to
    // fall back on.
    ASSERT_TRUE(mModule->setRecordingDevice("null:"));
    ASSERT_TRUE(mModule->setPlayoutDevice("null:"));
    const bool ok = c.recording ? mModule->setRecordingDevice(c.device) : mModule->setPlayoutDevice(c.device);
    EXPECT_EQ(ok, c.ok) << mModule->lastErrorText();
    EXPECT_EQ(mModule->lastError(), c.error);
    EXPECT_EQ(c.recording ? mModule->recordingDeviceName() : mModule->playoutDeviceName(), c.ok ? c.device : "null:")
        << "a refused device leaves the old one selected";
  }
  // The two entries are good.wav and bad.wav. Selecting new.wav as a speaker was accepted, yet
  // must not have created it.
  EXPECT_TRUE(mDir.entries().size() == 2) << "checking a speaker file must not leave files behind";

  // Sound-server names: unknown ones are refused whether or not a server runs here.
  EXPECT_FALSE(mModule->setRecordingDevice("velto-no-such-device"));
  // Which error comes depends on whether the machine running the test has a sound server, so both
  // are accepted.
  EXPECT_TRUE(mModule->lastError() == DeviceError::kNoSuchDevice || mModule->lastError() == DeviceError::kNoServer);

  for (bool recording : {true, false}) {
    SCOPED_TRACE(recording ? "recording list" : "playout list");
    const auto list = recording ? mModule->recordingDevices() : mModule->playoutDevices();
    ASSERT_FALSE(list.empty());
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].index, static_cast<int>(i));
    // "null:" closes both lists, so they are never empty and the last index can be selected on a
    // machine without sound hardware.
    EXPECT_EQ(list.back().name, "null:");
    auto select = [&](int index) { return recording ? mModule->setRecordingDevice(index) : mModule->setPlayoutDevice(index); };
    ASSERT_TRUE(select(list.back().index)) << mModule->lastErrorText();
    EXPECT_EQ(recording ? mModule->recordingDeviceName() : mModule->playoutDeviceName(), "null:");
    // Just below the range, just past its end, and far outside it.
    for (int index : {-1, static_cast<int>(list.size()), 1 << 30}) {
      EXPECT_FALSE(select(index)) << index;
      EXPECT_EQ(mModule->lastError(), DeviceError::kNoSuchDevice);
    }
  }
}

TEST_F(DeviceModuleTest, SwitchingWhileRecordingMovesToTheNewDevice) {
  const std::string low = toneFile("low.wav", 500, 0.5);
  // Differs from the first file in rate and channel count as well as pitch, so the switch also has
  // to change the conversion.
  const std::string high = toneFile("high.wav", 1500, 0.5, 8000, 1);
  ASSERT_TRUE(mModule->setRecordingDevice("file:" + low));
  ASSERT_TRUE(mModule->startRecording());
  ASSERT_TRUE(mTransport.waitRecordedFrames(10, kDeadline));
  const auto before = mTransport.recordTimes().size();
  ASSERT_TRUE(mModule->setRecordingDevice("file:" + low)) << "the same device again";
  // Choosing the current device again must not stop the flow of frames. These five also lengthen
  // the stretch known to be the old tone: with `before` at 10, it is 15 frames or 2400 samples.
  ASSERT_TRUE(mTransport.waitRecordedFrames(before + 5, kDeadline));
  ASSERT_TRUE(mModule->setRecordingDevice("file:" + high)) << mModule->lastErrorText();
  EXPECT_TRUE(mModule->recording());
  // The new device may deliver before this line: what came before the switch call is the old one's.
  const std::size_t lowEnd = (before + 5) * kDeviceFrameSamples;
  // Read after the switch has returned. Frames between lowEnd and this point could belong to
  // either device, so neither frequency check uses them.
  const std::size_t switchedAt = mTransport.recorded().size();
  ASSERT_TRUE(mTransport.waitRecordedFrames(switchedAt / kDeviceFrameSamples + 20, kDeadline));
  const auto recorded = mTransport.recorded();
  EXPECT_NEAR(test::toneFrequency(recorded.data(), lowEnd, kDeviceSampleRate), 500, 5);
  // Skips two more frames after the switch, which leaves at least 18 of the 20 awaited, or 2880
  // samples, to measure.
  EXPECT_NEAR(test::toneFrequency(recorded.data() + switchedAt + 320, recorded.size() - switchedAt - 320, kDeviceSampleRate), 1500, 5);
}

TEST_F(DeviceModuleTest, AvailabilityFollowsTheSelectedDevice) {
  ASSERT_TRUE(mModule->setRecordingDevice("null:"));
  ASSERT_TRUE(mModule->setPlayoutDevice("null:"));
  EXPECT_TRUE(mModule->recordingAvailable());
  EXPECT_TRUE(mModule->playoutAvailable());

  const std::string in = toneFile("in.wav", 440, 0.5);
  ASSERT_TRUE(mModule->setRecordingDevice("file:" + in));
  EXPECT_TRUE(mModule->recordingAvailable());
  // The file vanishes after it was selected, so availability has to be checked afresh at each call
  // and not remembered from the selection.
  std::filesystem::remove(in);
  EXPECT_FALSE(mModule->recordingAvailable());
  EXPECT_EQ(mModule->lastError(), DeviceError::kUnusable);
  EXPECT_FALSE(mModule->startRecording());
  // The two calls report differently: the availability check says kUnusable, a failed start says
  // kStartFailed.
  EXPECT_EQ(mModule->lastError(), DeviceError::kStartFailed);
  EXPECT_FALSE(mModule->recording());

  std::filesystem::create_directory(mDir.file("sub"));
  ASSERT_TRUE(mModule->setPlayoutDevice("file:" + mDir.file("sub/out.wav")));
  EXPECT_TRUE(mModule->playoutAvailable());
  // std::filesystem::remove deletes a folder only when it is empty and throws otherwise, so this
  // also shows that selecting and checking the speaker left no file in it.
  std::filesystem::remove(mDir.file("sub"));
  EXPECT_FALSE(mModule->playoutAvailable());
  EXPECT_EQ(mModule->lastError(), DeviceError::kUnusable);
}

TEST_F(DeviceModuleTest, SpeakerFileIsCompleteWithoutAnExplicitStop) {
  const std::string out = mDir.file("out.wav");
  ASSERT_TRUE(mModule->setPlayoutDevice("file:" + out));
  mTransport.setGenerator(test::toneGenerator(800, 0.5));
  ASSERT_TRUE(mModule->startPlayout());
  ASSERT_TRUE(mTransport.waitPlayoutFrames(10, kDeadline));
  mModule.reset();  // the module goes away while playing
  const auto written = readAll(out);
  // Destroying the module must finish the file just as stopPlayout does, with every frame the
  // transport was asked for.
  EXPECT_EQ(written.size(), mTransport.playoutTimes().size() * kDeviceFrameSamples);
  EXPECT_NEAR(test::toneFrequency(written, kDeviceSampleRate), 800, 5);
  // TearDown calls through mModule, which is null after the reset.
  mModule = AudioDeviceModule::create();
}

TEST_F(DeviceModuleTest, DetachedTransportMeansSilenceNotACrash) {
  const std::string out = mDir.file("out.wav");
  ASSERT_TRUE(mModule->setRecordingDevice("file:" + toneFile("in.wav", 440, 0.5)));
  ASSERT_TRUE(mModule->setPlayoutDevice("file:" + out));
  mTransport.setGenerator(test::toneGenerator(800, 0.5));
  ASSERT_TRUE(mModule->startRecording());
  ASSERT_TRUE(mModule->startPlayout());
  ASSERT_TRUE(mTransport.waitPlayoutFrames(5, kDeadline));
  mModule->registerAudioTransport(nullptr);
  // Both counts are read once the detaching call has returned; from then on mTransport must not be
  // called, which the comparison further down checks.
  const std::size_t played = mTransport.playoutTimes().size();
  const std::size_t recorded = mTransport.recordTimes().size();
  RecordingTransport other;
  mModule->registerAudioTransport(&other);
  // Frames reach the new transport without another start, so the devices kept running while none
  // was attached.
  ASSERT_TRUE(other.waitRecordedFrames(5, kDeadline));
  // `other` is local and is destroyed before the fixture's module, so it has to be detached while
  // it still exists.
  mModule->registerAudioTransport(nullptr);
  EXPECT_EQ(mTransport.playoutTimes().size(), played) << "called after it was detached";
  EXPECT_EQ(mTransport.recordTimes().size(), recorded);
  ASSERT_TRUE(mModule->stopPlayout());
  const auto written = readAll(out);
  ASSERT_GE(written.size(), played * kDeviceFrameSamples);
  // The frames played before the detach hold the generator's tone, whose RMS at amplitude 0.5 is
  // about 11585, far above the limit of 1000.
  EXPECT_GT(test::rms(written.data(), played * kDeviceFrameSamples), 1000);
  EXPECT_EQ(test::rms(written.data() + written.size() - kDeviceFrameSamples, kDeviceFrameSamples), 0.0);
}

}  // namespace
}  // namespace mediakit
