// The audio thread's 10 ms callbacks allocate nothing once a call is running:
// an allocation there can block on the allocator's lock and make the sound
// drop out. This executable replaces the global operator new to count, per
// thread, every allocation made while a test has armed the counter.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/device/WavFile.h"
#include "mediakit/voice/AudioCodec.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/mediakit/VoiceTestSupport.h"

namespace {

thread_local bool tCounting = false;
thread_local std::size_t tAllocations = 0;

void* countedAlloc(std::size_t size, std::size_t align = 0) {
  if (tCounting) ++tAllocations;
  void* p = nullptr;
  if (align > alignof(std::max_align_t)) {
    if (posix_memalign(&p, align, size ? size : 1) != 0) p = nullptr;
  } else {
    p = std::malloc(size ? size : 1);
  }
  return p;
}

// Counts the allocations of this thread while alive.
class AllocationCounter {
 public:
  AllocationCounter() {
    tAllocations = 0;
    tCounting = true;
  }
  ~AllocationCounter() { tCounting = false; }
  std::size_t count() const { return tAllocations; }
};

}  // namespace

// The replacements pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (void* p = countedAlloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = countedAlloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = countedAlloc(size, static_cast<std::size_t>(align))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
  if (void* p = countedAlloc(size, static_cast<std::size_t>(align))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace mediakit {
namespace {

using voicetest::FakeClock;
using voicetest::makeTone;

constexpr std::size_t kFrame = kDeviceFrameSamples;

// Keeps RTP packets in slots made once, for the test to hand to the other
// engine; RTCP is dropped (it is not on the audio path).
class SlotTransport : public Transport {
 public:
  int sendRtp(int, const uint8_t* data, std::size_t length) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mHanded;
      if (mCount == mSlots.size() || length > mSlots[0].bytes.size()) return -1;
      Slot& slot = mSlots[(mHead + mCount++) % mSlots.size()];
      slot.length = length;
      std::copy(data, data + length, slot.bytes.begin());
    }
    mHandedOver.notify_all();
    return static_cast<int>(length);
  }
  // Waits until `sent` packets in all have been handed over (the kit's send
  // thread may lag the frames on a loaded machine); false past the deadline.
  bool waitHanded(uint32_t sent, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mHandedOver.wait_until(lock, deadline, [&] { return mHanded >= sent; });
  }
  int sendRtcp(int, const uint8_t*, std::size_t length) override { return static_cast<int>(length); }
  // Hands everything queued to `engine`'s channel.
  void pump(VoiceEngine& engine, int channel) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (; mCount > 0; --mCount, mHead = (mHead + 1) % mSlots.size()) {
      const Slot& slot = mSlots[mHead];
      EXPECT_FALSE(engine.receivedRtp(channel, slot.bytes.data(), slot.length));
    }
  }

 private:
  struct Slot {
    std::size_t length = 0;
    std::array<uint8_t, 1600> bytes;
  };
  std::mutex mMutex;
  std::condition_variable mHandedOver;
  std::array<Slot, 64> mSlots{};
  std::size_t mHead = 0;
  std::size_t mCount = 0;
  uint32_t mHanded = 0;  // packets the sender handed over, kept or not
};

struct AllocationCase {
  const char* name;
  const char* codec;
  int rate;
  bool vad;
  bool srtp;
  bool ownThreads;
  bool media = false;  // a file into a's microphone, one out on b, b in a conference and recording
  bool processingAndDtmf = false;  // echo cancellation, noise suppression, gain control; digits both ways
  const char* laterCodec = nullptr;  // a sends this from the counted part on: b hears a codec for the first time
};

// Counts the telephone events it is told of, allocating nothing.
class CountingEventObserver : public TelephoneEventObserver {
 public:
  void onTelephoneEvent(int, const TelephoneEvent&) override { ++events; }
  std::atomic<int> events{0};
};

class AudioPathAllocations : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(AudioPathAllocations, SteadyStateFramesAllocateNothing) {
  const auto& c = GetParam();
  FakeClock clock;
  SlotTransport aToB, bToA;  // outlive the engines whose send threads call them
  VoiceEngine a({&clock, c.ownThreads, 5000});
  VoiceEngine b({&clock, c.ownThreads, 5000});
  ASSERT_FALSE(a.init(nullptr));
  ASSERT_FALSE(b.init(nullptr));
  int chA = -1, chB = -1;
  ASSERT_FALSE(a.createChannel(chA));
  ASSERT_FALSE(b.createChannel(chB));
  ASSERT_FALSE(a.setTransport(chA, &aToB));
  ASSERT_FALSE(b.setTransport(chB, &bToA));
  const CodecInst codec = *findCodec(c.codec, c.rate);
  const SrtpParams srtp{SrtpCipher::kAesCm128, 30, SrtpAuth::kHmacSha1, 20, 10, SrtpLevel::kBoth,
                        "abcdefghijklmnop01234567890123"};
  for (auto [engine, ch] : {std::pair{&a, chA}, std::pair{&b, chB}}) {
    ASSERT_FALSE(engine->setSendCodec(ch, codec));
    ASSERT_FALSE(engine->setVad(ch, c.vad));
    if (c.srtp) {
      ASSERT_FALSE(engine->enableSrtpSend(ch, srtp));
      ASSERT_FALSE(engine->enableSrtpReceive(ch, srtp));
    }
    ASSERT_FALSE(engine->startPlayout(ch));
    ASSERT_FALSE(engine->startSend(ch));
    if (c.processingAndDtmf) {
      ASSERT_FALSE(engine->setEchoCancellation(1));
      ASSERT_FALSE(engine->setNoiseSuppression(true));
      ASSERT_FALSE(engine->setGainControl(true));
    }
  }
  const auto folder = std::filesystem::temp_directory_path() /
                      ("velto-alloc-" + std::to_string(::getpid()) + "-" + c.name);
  struct RemoveFolder {
    std::filesystem::path path;
    ~RemoveFolder() { std::filesystem::remove_all(path); }
  } removeFolder{folder};
  if (c.media) {
    std::filesystem::create_directories(folder);
    const std::string wav = (folder / "tone.wav").string();
    const auto samples = makeTone(kDeviceSampleRate, 700, 0.3, kDeviceSampleRate);
    std::error_code ec;
    WavWriter writer(openAtomicFileOutput(wav, ec), kDeviceSampleRate);
    ASSERT_TRUE(writer.write(samples.data(), samples.size()));
    ASSERT_TRUE(writer.finish());
    ASSERT_FALSE(a.playFileAsMicrophone(chA, wav, FileFormat::kWav, true, true, 1.0f));
    ASSERT_FALSE(b.playFile(chB, wav, FileFormat::kWav, true, 0.5f));
    ASSERT_FALSE(b.addToConference(chB, true));
    ASSERT_FALSE(b.startRecordingCall((folder / "call.wav").string(), 8000));
  }
  CountingEventObserver observer;
  b.setTelephoneEventObserver(&observer);
  std::mt19937 random(1);
  std::uniform_int_distribution<int> noise(-40, 40);
  std::vector<int16_t> quiet(kFrame);
  std::size_t phase = 0;
  std::size_t allocations = 0;
  std::string where;
  // Talk spurts of 600 ms and pauses of 400 ms, so VAD cases go through comfort
  // noise and back. Two seconds to settle, then three counted.
  for (int frame = 0; frame < 500; ++frame) {
    const bool counted = frame >= 200;
    auto tone = makeTone(kDeviceSampleRate, 440, 0.3, kFrame, phase);
    phase += kFrame;
    for (auto& s : quiet) s = static_cast<int16_t>(noise(random));
    const std::vector<int16_t>& mic = frame % 100 < 60 ? tone : quiet;
    if (c.processingAndDtmf && frame % 40 == 0) {
      ASSERT_FALSE(a.sendDtmf(chA, frame % 12, (frame / 40) % 2 == 0));
      ASSERT_FALSE(b.sendDtmf(chB, frame % 12, (frame / 40) % 2 == 1));
    }
    if (c.laterCodec && frame == 200) {
      ASSERT_FALSE(a.setSendCodec(chA, *findCodec(c.laterCodec, c.rate)));
    }
    int16_t out[kFrame];
    clock.advanceMs(10);
    std::size_t step = 0;
    {
      std::optional<AllocationCounter> counter;
      if (counted) counter.emplace();
      a.recordedData(mic.data(), mic.size());
      b.recordedData(quiet.data(), quiet.size());
      if (!c.ownThreads) {
        aToB.pump(b, chB);
        bToA.pump(a, chA);
      }
      a.needPlayoutData(out, kFrame);
      b.needPlayoutData(out, kFrame);
      if (counter) step = counter->count();
    }
    if (c.ownThreads) {
      // The kit's send thread hands the packets over; the receive calls run here
      // too, once every packet made so far has reached its transport.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      ChannelStatistics sentA, sentB;
      ASSERT_FALSE(a.statistics(chA, sentA));
      ASSERT_FALSE(b.statistics(chB, sentB));
      ASSERT_TRUE(aToB.waitHanded(sentA.packetsSent, deadline)) << "a's send thread stalled at frame " << frame;
      ASSERT_TRUE(bToA.waitHanded(sentB.packetsSent, deadline)) << "b's send thread stalled at frame " << frame;
      std::optional<AllocationCounter> counter;
      if (counted) counter.emplace();
      aToB.pump(b, chB);
      bToA.pump(a, chA);
      if (counter) step += counter->count();
    }
    if (step > 0 && where.size() < 200) where += " frame " + std::to_string(frame) + ": " + std::to_string(step);
    allocations += step;
  }
  EXPECT_EQ(allocations, 0u) << where;
  if (c.media) {
    EXPECT_FALSE(b.stopRecordingCall());
  }
  ChannelStatistics stats;
  ASSERT_FALSE(b.statistics(chB, stats));
  EXPECT_GT(stats.packetsReceived, 50u) << "the call ran";
  if (c.processingAndDtmf) {
    EXPECT_GT(observer.events.load(), 10) << "events were received";
  }
  b.setTelephoneEventObserver(nullptr);
}

// Sits between the device module and the engine and notes, on each device
// thread, how many allocations that thread made up to each callback.
class CountingShim : public AudioTransport {
 public:
  explicit CountingShim(VoiceEngine& engine) : mEngine(engine) {}
  void recordedData(const int16_t* samples, std::size_t count) override {
    note(mCapture);
    mEngine.recordedData(samples, count);
  }
  void needPlayoutData(int16_t* samples, std::size_t count) override {
    note(mRender);
    mEngine.needPlayoutData(samples, count);
  }
  struct Thread {
    std::atomic<int> callbacks{0};
    std::atomic<std::size_t> atWarm{0};  // allocations up to callback kWarm
    std::atomic<std::size_t> latest{0};
  };
  static constexpr int kWarm = 100;  // a second of frames to settle
  Thread mCapture, mRender;

 private:
  static void note(Thread& t) {
    if (!tCounting) {
      tCounting = true;  // this device thread counts from now on
      tAllocations = 0;
    }
    const int n = ++t.callbacks;
    if (n == kWarm) t.atWarm = tAllocations;
    t.latest = tAllocations;
  }
  VoiceEngine& mEngine;
};

// The file: microphone and speaker drive a real call on their own threads: once
// settled, nothing those threads do between two frames allocates.
TEST(AudioPathAllocations, FileDeviceThreadsAllocateNothingPerFrame) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("velto-alloc-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};
  {
    const auto tone = makeTone(16000, 1000.0, 0.5, 16000);
    std::error_code ec;
    WavWriter writer(openAtomicFileOutput((dir / "tone.wav").string(), ec), 16000);
    ASSERT_FALSE(ec);
    ASSERT_TRUE(writer.write(tone.data(), tone.size()));
    ASSERT_TRUE(writer.finish());
  }
  VoiceEngine engine;  // the kit's own threads and clock, as in a call
  ASSERT_FALSE(engine.init(nullptr));
  int ch = -1;
  ASSERT_FALSE(engine.createChannel(ch));
  voicetest::DirectTransport loop(engine, ch);  // the channel hears itself
  ASSERT_FALSE(engine.setTransport(ch, &loop));
  ASSERT_FALSE(engine.setSendCodec(ch, *findCodec("PCMU", 8000)));
  ASSERT_FALSE(engine.startPlayout(ch));
  ASSERT_FALSE(engine.startSend(ch));
  CountingShim shim(engine);
  auto devices = AudioDeviceModule::create();
  devices->registerAudioTransport(&shim);
  ASSERT_TRUE(devices->setRecordingDevice("file:" + (dir / "tone.wav").string()));
  ASSERT_TRUE(devices->setPlayoutDevice("file:" + (dir / "heard.wav").string()));
  ASSERT_TRUE(devices->startRecording());
  ASSERT_TRUE(devices->startPlayout());
  const int frames = CountingShim::kWarm + 150;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (shim.mCapture.callbacks < frames || shim.mRender.callbacks < frames) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the file devices stalled";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  devices->stopRecording();
  devices->stopPlayout();
  devices->registerAudioTransport(nullptr);
  EXPECT_EQ(shim.mCapture.latest - shim.mCapture.atWarm, 0u) << "microphone thread";
  EXPECT_EQ(shim.mRender.latest - shim.mRender.atWarm, 0u) << "speaker thread";
  ChannelStatistics stats;
  ASSERT_FALSE(engine.statistics(ch, stats));
  EXPECT_GT(stats.packetsReceived, 50u) << "the call ran";
  ASSERT_FALSE(engine.terminate());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, AudioPathAllocations,
    ::testing::Values(AllocationCase{"PCMU", "PCMU", 8000, false, false, false},
                      AllocationCase{"PCMU_VAD_SRTP", "PCMU", 8000, true, true, false},
                      AllocationCase{"GSM_VAD", "GSM", 8000, true, false, false},
                      AllocationCase{"speex16000_SRTP", "speex", 16000, false, true, false},
                      AllocationCase{"L16", "L16", 16000, false, false, false},
                      AllocationCase{"PCMU_VAD_SRTP_kit_threads", "PCMU", 8000, true, true, true},
                      AllocationCase{"PCMU_files_conference_recording", "PCMU", 8000, false, false, false, true},
                      AllocationCase{"speex16000_processing_DTMF", "speex", 16000, false, false, false, false, true},
                      AllocationCase{"PCMU_VAD_processing_DTMF_kit_threads", "PCMU", 8000, true, false, true, false, true},
                      AllocationCase{"PCMU_then_PCMA", "PCMU", 8000, false, false, false, false, false, "PCMA"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mediakit
