// The per-frame work of the sound devices: reading a WAV microphone (with and
// without resampling), writing a WAV speaker, and the level meter. One 10 ms frame
// per iteration; real time is 100 frames a second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/device/AudioLevel.h"
#include "mediakit/device/WavFile.h"
#include "mediakit/device/file/WavFileSource.h"

namespace mediakit {
namespace {

// Writes one second of a 440 Hz tone to a temporary WAV file and returns its path. The rate,
// channel count and process id in the name keep the two microphone cases, and runs side by side,
// from sharing a file.
std::string makeToneFile(uint32_t rate, uint16_t channels) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("velto-bench-" + std::to_string(rate) + "-" + std::to_string(channels) + "-" +
                             std::to_string(::getpid()) + ".wav")).string();
  std::error_code ec;
  WavWriter writer(openAtomicFileOutput(path, ec), rate, channels);
  std::vector<int16_t> frames(static_cast<std::size_t>(rate) * channels);
  // The samples are interleaved, so the integer division i / channels gives every channel of a
  // frame the same instant: in stereo, i = 6 and i = 7 both take the sine at frame 3.
  for (std::size_t i = 0; i < frames.size(); ++i)
    frames[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 440 * static_cast<double>(i / channels) / rate));
  // The length counts frames, not samples: the vector holds rate * channels values, but rate is
  // passed.
  writer.write(frames.data(), rate);
  writer.finish();
  return path;
}

void readFrames(benchmark::State& state, uint32_t rate, uint16_t channels) {
  const std::string path = makeToneFile(rate, channels);
  std::error_code ec;
  auto source = WavFileSource::open(path, kDeviceSampleRate, ec);
  std::filesystem::remove(path);  // the open file stays readable
  if (!source) {
    state.SkipWithError(ec.message().c_str());
    return;
  }
  std::vector<int16_t> frame(kDeviceFrameSamples);
  for (auto _ : state) {
    source->read(frame.data(), frame.size());
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(state.iterations());
  // A hundred 10 ms frames make a second, so iterations / 100 is seconds of audio, which kIsRate
  // divides by the elapsed time: 50000 iterations in 0.5 s give 500 / 0.5 = 1000.
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) / 100.0, benchmark::Counter::kIsRate);
}

void BM_FileMicrophone16k(benchmark::State& state) { readFrames(state, 16000, 1); }
void BM_FileMicrophone44kStereoResampled(benchmark::State& state) { readFrames(state, 44100, 2); }
BENCHMARK(BM_FileMicrophone16k);
BENCHMARK(BM_FileMicrophone44kStereoResampled);

// Accepts everything and stores nothing, so the speaker benchmark times WavWriter's own work
// without the disk.
class DiscardOutput : public WavOutput {
 public:
  bool append(const void*, std::size_t) override { return true; }
  bool writeAt(uint64_t, const void*, std::size_t) override { return true; }
  bool commit() override { return true; }
};

void BM_WavSpeakerFrame(benchmark::State& state) {
  auto writer = std::make_unique<WavWriter>(std::make_unique<DiscardOutput>(), kDeviceSampleRate);
  std::vector<int16_t> frame(kDeviceFrameSamples, 1234);
  for (auto _ : state) {
    if (!writer->write(frame.data(), frame.size())) {  // a WAV file holds 37 hours at most
      // A full writer is replaced with the clock stopped, so that its allocation is not charged to
      // the frames.
      state.PauseTiming();
      writer = std::make_unique<WavWriter>(std::make_unique<DiscardOutput>(), kDeviceSampleRate);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) / 100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WavSpeakerFrame);

void BM_LevelMeterFrame(benchmark::State& state) {
  AudioLevel level;
  std::vector<int16_t> frame(kDeviceFrameSamples);
  // Multiplying by a large odd constant scatters the samples over the 16-bit range, the same way
  // in every run. With a 64-bit size_t, i = 1 gives 20251, and i = 2 gives 40503, which the cast
  // turns into -25033.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<int16_t>((i * 2654435761u) >> 17);
  for (auto _ : state) {
    level.update(frame.data(), frame.size());
    benchmark::DoNotOptimize(level.level());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) / 100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LevelMeterFrame);

}  // namespace
}  // namespace mediakit
