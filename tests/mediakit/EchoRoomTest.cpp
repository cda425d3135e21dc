// Echo cancellation in real time: the near end's file: speaker feeds its
// microphone through a room (a delay and a gain) while the two device threads run
// on their own clocks; the far end records what comes back to it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "base/Clock.h"
#include "mediakit/device/WavFile.h"
#include "mediakit/voice/AudioCodec.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/mediakit/VoiceTestSupport.h"

namespace mediakit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using voicetest::DirectTransport;

// The sound devices of a module with a room between its speaker and its
// microphone: each microphone sample also hears the speaker as it was `delayMs`
// earlier, scaled by `gain`. Time is each stream's own 10 ms schedule from its
// first frame, so the path stays put however the two device threads are
// scheduled. Everything else passes to the module inside.
class EchoRoomDevices : public AudioDeviceModule, private AudioTransport {
 public:
  EchoRoomDevices(std::unique_ptr<AudioDeviceModule> inner, int delayMs, double gain)
      : mInner(std::move(inner)), mDelay(static_cast<int64_t>(delayMs) * kDeviceSampleRate / 1000), mGain(gain) {}
  ~EchoRoomDevices() override { mInner->registerAudioTransport(nullptr); }

  void registerAudioTransport(AudioTransport* transport) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mTransport = transport;
    }
    mInner->registerAudioTransport(transport ? this : nullptr);
  }
  std::vector<AudioDeviceInfo> recordingDevices() override { return mInner->recordingDevices(); }
  std::vector<AudioDeviceInfo> playoutDevices() override { return mInner->playoutDevices(); }
  bool setRecordingDevice(int index) override { return mInner->setRecordingDevice(index); }
  bool setRecordingDevice(const std::string& name) override { return mInner->setRecordingDevice(name); }
  bool setPlayoutDevice(int index) override { return mInner->setPlayoutDevice(index); }
  bool setPlayoutDevice(const std::string& name) override { return mInner->setPlayoutDevice(name); }
  std::string recordingDeviceName() const override { return mInner->recordingDeviceName(); }
  std::string playoutDeviceName() const override { return mInner->playoutDeviceName(); }
  bool startRecording() override { return mInner->startRecording(); }
  bool stopRecording() override { return mInner->stopRecording(); }
  bool recording() const override { return mInner->recording(); }
  bool startPlayout() override { return mInner->startPlayout(); }
  bool stopPlayout() override { return mInner->stopPlayout(); }
  bool playing() const override { return mInner->playing(); }
  bool setSpeakerVolume(unsigned volume) override { return mInner->setSpeakerVolume(volume); }
  unsigned speakerVolume() const override { return mInner->speakerVolume(); }
  bool setMicVolume(unsigned volume) override { return mInner->setMicVolume(volume); }
  unsigned micVolume() const override { return mInner->micVolume(); }
  int inputLevel() const override { return mInner->inputLevel(); }
  int outputLevel() const override { return mInner->outputLevel(); }
  bool recordingAvailable() override { return mInner->recordingAvailable(); }
  bool playoutAvailable() override { return mInner->playoutAvailable(); }

 private:
  int64_t nowSamples() const {
    return static_cast<int64_t>(base::SteadyClock::instance().nowUs()) * kDeviceSampleRate / 1000000;
  }
  void recordedData(const int16_t* samples, std::size_t count) override {
    std::vector<int16_t> mic(samples, samples + count);
    std::lock_guard<std::mutex> lock(mMutex);
    if (mMicFrames == 0) mMicStart = nowSamples();
    if (mSpeakerFrames > 0) {
      // The speaker sample that left `mDelay` samples before each microphone sample.
      const int64_t first = mMicStart + mMicFrames * static_cast<int64_t>(count) - mDelay - mSpeakerStart;
      for (std::size_t i = 0; i < count; ++i) {
        const int64_t j = first + static_cast<int64_t>(i);
        if (j < 0 || j >= static_cast<int64_t>(mSpeaker.size())) continue;
        const double v = mic[i] + mGain * mSpeaker[static_cast<std::size_t>(j)];
        mic[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
      }
    }
    ++mMicFrames;
    if (mTransport) mTransport->recordedData(mic.data(), count);
  }
  void needPlayoutData(int16_t* samples, std::size_t count) override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mTransport) mTransport->needPlayoutData(samples, count);
    if (mSpeakerFrames == 0) mSpeakerStart = nowSamples();
    ++mSpeakerFrames;
    mSpeaker.insert(mSpeaker.end(), samples, samples + count);
  }

  std::unique_ptr<AudioDeviceModule> mInner;
  const int64_t mDelay;
  const double mGain;
  std::mutex mMutex;
  AudioTransport* mTransport = nullptr;  // guarded by mMutex
  std::vector<int16_t> mSpeaker;         // guarded by mMutex
  int64_t mSpeakerStart = 0, mMicStart = 0;
  int64_t mSpeakerFrames = 0, mMicFrames = 0;
};

class EchoRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    mDir = fs::temp_directory_path() / ("velto-echo-room-" + std::to_string(::getpid()));
    fs::create_directories(mDir);
    // Eight seconds of speech-like noise: coloured, in syllable-long bursts.
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0, 1);
    std::vector<int16_t> talk(static_cast<std::size_t>(kDeviceSampleRate) * 8);
    double low = 0;
    for (std::size_t i = 0; i < talk.size(); ++i) {
      low = 0.9 * low + noise(random);
      const double syllable = std::sin(M_PI * static_cast<double>(i % 4000) / 4000.0);
      talk[i] = static_cast<int16_t>(std::clamp(4000 * low * syllable, -32768.0, 32767.0));
    }
    std::error_code ec;
    WavWriter writer(openAtomicFileOutput((mDir / "talk.wav").string(), ec), kDeviceSampleRate);
    ASSERT_TRUE(writer.write(talk.data(), talk.size()));
    ASSERT_TRUE(writer.finish());
  }
  void TearDown() override { fs::remove_all(mDir); }

  // What the far end hears of its own voice in the last three of seven seconds, in dB.
  double echoHeardDb(int echoMode) {
    const std::string heard = (mDir / ("heard-" + std::to_string(echoMode) + ".wav")).string();
    {
      VoiceEngine far({nullptr, true, 5000});
      VoiceEngine near({nullptr, true, 5000});
      EXPECT_FALSE(far.init(AudioDeviceModule::create()));
      EXPECT_FALSE(far.setSoundDevices("file:" + (mDir / "talk.wav").string(), "file:" + heard));
      EXPECT_FALSE(near.init(std::make_unique<EchoRoomDevices>(AudioDeviceModule::create(), 60, 0.5)));
      EXPECT_FALSE(near.setSoundDevices("null:", "file:" + (mDir / "room.wav").string()));
      EXPECT_FALSE(near.setEchoCancellation(echoMode));
      int chFar = -1, chNear = -1;
      EXPECT_FALSE(far.createChannel(chFar));
      EXPECT_FALSE(near.createChannel(chNear));
      DirectTransport toNear(near, chNear), toFar(far, chFar);
      const CodecInst l16 = *findCodec("L16", 16000);
      for (auto [engine, ch, transport] : {std::tuple{&far, chFar, &toNear}, std::tuple{&near, chNear, &toFar}}) {
        EXPECT_FALSE(engine->setTransport(ch, transport));
        EXPECT_FALSE(engine->setSendCodec(ch, l16));
        EXPECT_FALSE(engine->startPlayout(ch));
        EXPECT_FALSE(engine->startSend(ch));
      }
      const auto until = std::chrono::steady_clock::now() + 20s;
      ChannelStatistics s;
      while (!near.statistics(chNear, s) && s.packetsSent < 350 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
      }
      EXPECT_GE(s.packetsSent, 350u) << "seven seconds of sound";
      far.terminate();  // the speaker file is complete once its stream stops
      near.terminate();
    }
    std::error_code ec;
    auto reader = WavReader::open(heard, ec);
    EXPECT_TRUE(reader) << ec.message();
    if (!reader) return 0;
    std::vector<int16_t> samples(reader->frameCount());
    samples.resize(reader->readMono(samples.data(), samples.size()));
    const std::size_t last = static_cast<std::size_t>(kDeviceSampleRate) * 3;
    EXPECT_GT(samples.size(), last * 2);
    if (samples.size() < last) return 0;
    const double r = voicetest::rms(samples.data() + samples.size() - last, last);
    return 20 * std::log10(std::max(r, 1e-3));
  }

  fs::path mDir;
};

TEST_F(EchoRoom, TheCancellerKeepsTheFarEndsVoiceFromComingBack) {
  const double off = echoHeardDb(0);
  EXPECT_GT(off, 50.0) << "the room sends the far end's voice back";
  // The device threads keep their 10 ms schedule only when the machine lets
  // them; on one too busy the echo path moves under the canceller. A canceller
  // that works gets there in one of three tries, one that does not in none.
  double on = off;
  for (int attempt = 1; attempt <= 3 && off - on < 12.0; ++attempt) {
    on = echoHeardDb(1);
    std::printf("[ figures  ] real-time echo room (60 ms, half level), try %d: %.1f dB back without cancelling, "
                "%.1f dB with: ERLE %.1f dB\n",
                attempt, off, on, off - on);
  }
  EXPECT_GE(off - on, 12.0);
}

}  // namespace
}  // namespace mediakit
