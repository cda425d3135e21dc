#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/PulseInputMeter.h"
#include "tests/platform/TempFolder.h"

#include <chrono>
#include <thread>

#include <unistd.h>

using platform::PulseInputMeter;

namespace {

// Runs a command bounded in time; its first output line, "ok" for none, ""
// when it failed.
std::string inputMeterTestRun(const std::string& command) {
  FILE* pipe = ::popen(("timeout 20 " + command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return "";
  std::array<char, 256> line{};
  std::string out = std::fgets(line.data(), line.size(), pipe) ? line.data() : "";
  if (::pclose(pipe) != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out.empty() ? "ok" : out;
}

// The peaks a meter reported, in order.
struct InputMeterTestPeaks {
  std::mutex mutex;
  std::vector<float> peaks;
  void add(float p) {
    std::lock_guard<std::mutex> lock(mutex);
    peaks.push_back(p);
  }
  std::vector<float> take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(peaks, {});
  }
};

// Waits until the meter measured `count` blocks; false after a minute (a
// stuck server), so the test fails instead of hanging.
bool inputMeterTestBlocks(const PulseInputMeter& meter, uint64_t count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (meter.blocks() < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

// On a null sink of the test's own (nobody else plays there), its monitor
// reads silence, then the tone the test plays into it, and nothing after stop.
TEST(PulseInputMeter, ReadsTheLevelOfWhatReachesTheSource) {
  const std::string sink = "velto_meter_sink_" + std::to_string(::getpid());
  const std::string module = inputMeterTestRun("pactl load-module module-null-sink sink_name=" + sink);
  if (module.empty()) GTEST_SKIP() << "no PulseAudio server (run in scripts/ci-env)";
  struct Unload {
    std::string id;
    ~Unload() { inputMeterTestRun("pactl unload-module " + id); }
  } unload{module};

  InputMeterTestPeaks seen;
  PulseInputMeter meter("Velto5 test", [&](float peak) { seen.add(peak); });
  std::string error;
  ASSERT_TRUE(meter.start(sink + ".monitor", &error)) << error;

  // Silence first: the blocks of a second or so, by count.
  ASSERT_TRUE(inputMeterTestBlocks(meter, 10));
  for (float p : seen.take()) EXPECT_LT(p, 0.01f);

  // A 0.6 full-scale tone for a second, played to the sink (pacat ends once it is out).
  TempFolder folder;
  const std::string raw = folder.path() + "/tone.raw";
  {
    std::ofstream out(raw, std::ios::binary);
    for (int i = 0; i < 8000; ++i) {
      const auto v = static_cast<int16_t>(std::lround(0.6 * 32767 * std::sin(2 * M_PI * 440 * i / 8000.0)));
      out.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
  }
  ASSERT_FALSE(
      inputMeterTestRun("pacat --playback -d " + sink + " --format=s16le --rate=8000 --channels=1 " + raw).empty());
  const uint64_t after = meter.blocks();
  ASSERT_TRUE(inputMeterTestBlocks(meter, after + 4));  // what was still in the server's buffer
  float loudest = 0;
  for (float p : seen.take()) loudest = std::max(loudest, p);
  EXPECT_GT(loudest, 0.45f);
  EXPECT_LT(loudest, 0.75f);

  meter.stop();
  seen.take();
  const uint64_t stopped = meter.blocks();
  ::usleep(200000);
  EXPECT_EQ(meter.blocks(), stopped);
  EXPECT_TRUE(seen.take().empty()) << "no report after stop";

  // A source that is not there is refused with the reason.
  EXPECT_FALSE(meter.start("velto_no_such_source_" + std::to_string(::getpid()), &error));
  EXPECT_NE(error.find("cannot be measured"), std::string::npos) << error;
  EXPECT_FALSE(meter.running());
}
