// Mixing five voice channels, per 10 ms device frame: the speaker mix of five
// calls (jitter buffer, PCMU decoding, resampling to the device rate, scaling
// and mixing), and a local conference of the same five, where each call also
// sends its microphone plus the other four far ends (PCMU encoding included).
// "x_realtime" is seconds of audio per second of CPU.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "mediakit/voice/AudioCodec.h"
#include "mediakit/voice/G711.h"
#include "mediakit/voice/RtpPacket.h"
#include "mediakit/voice/VoiceEngine.h"

namespace mediakit {
namespace {

constexpr int kChannels = 5;

// Counts and drops what the conference sends.
class NullTransport : public Transport {
 public:
  int sendRtp(int, const uint8_t*, std::size_t length) override { return static_cast<int>(length); }
  int sendRtcp(int, const uint8_t*, std::size_t length) override { return static_cast<int>(length); }
};

// Five far ends, each a 20 ms PCMU packet of its own tone every second frame.
class FarEnds {
 public:
  FarEnds() {
    for (int c = 0; c < kChannels; ++c) {
      auto& payload = mPayload[static_cast<std::size_t>(c)];
      for (std::size_t i = 0; i < payload.size(); ++i) {
        const double x = 0.3 * std::sin(2 * M_PI * (400.0 + 150.0 * c) * static_cast<double>(i) / 8000.0);
        payload[i] = g711::linearToUlaw(static_cast<int16_t>(x * 32767));
      }
    }
  }
  void deliver(VoiceEngine& engine, const std::array<int, kChannels>& channels) {
    uint8_t packet[kRtpHeaderSize + 160];
    for (int c = 0; c < kChannels; ++c) {
      writeRtpHeader(packet, false, 0, mSequence, mTimestamp, 0x1000u + static_cast<uint32_t>(c));
      std::copy(mPayload[static_cast<std::size_t>(c)].begin(), mPayload[static_cast<std::size_t>(c)].end(),
                packet + kRtpHeaderSize);
      engine.receivedRtp(channels[static_cast<std::size_t>(c)], packet, sizeof(packet));
    }
    ++mSequence;
    mTimestamp += 160;
  }

 private:
  std::array<std::array<uint8_t, 160>, kChannels> mPayload{};
  uint16_t mSequence = 1;
  uint32_t mTimestamp = 1000;
};

void mixFrames(benchmark::State& state, bool conference) {
  VoiceEngine engine({nullptr, false, 5000});
  engine.init(nullptr);
  NullTransport transport;
  std::array<int, kChannels> channels{};
  for (int& ch : channels) {
    engine.createChannel(ch);
    engine.setTransport(ch, &transport);
    engine.setSendCodec(ch, *findCodec("PCMU", 8000));
    engine.startPlayout(ch);
    if (conference) {
      engine.startSend(ch);
      engine.addToConference(ch, true);
    }
  }
  FarEnds far;
  std::vector<int16_t> mic(kDeviceFrameSamples);
  for (std::size_t i = 0; i < mic.size(); ++i) {
    mic[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / kDeviceSampleRate));
  }
  int16_t speaker[kDeviceFrameSamples];
  // Fill the jitter buffers before measuring.
  for (int i = 0; i < 20; ++i) far.deliver(engine, channels);
  for (int i = 0; i < 10; ++i) engine.needPlayoutData(speaker, kDeviceFrameSamples);
  int frame = 0;
  for (auto _ : state) {
    if (++frame % 2 == 0) far.deliver(engine, channels);
    if (conference) engine.recordedData(mic.data(), mic.size());
    engine.needPlayoutData(speaker, kDeviceFrameSamples);
    benchmark::DoNotOptimize(speaker);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 0.010, benchmark::Counter::kIsRate);
}

void BM_MixFiveChannelsToTheSpeaker(benchmark::State& state) { mixFrames(state, false); }
void BM_ConferenceOfFiveChannels(benchmark::State& state) { mixFrames(state, true); }
BENCHMARK(BM_MixFiveChannelsToTheSpeaker);
BENCHMARK(BM_ConferenceOfFiveChannels);

}  // namespace
}  // namespace mediakit
