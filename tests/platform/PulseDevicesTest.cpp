#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "platform/PulseDevices.h"

#include <unistd.h>

using platform::PulseDevices;
using platform::SoundDevice;

namespace {

bool pulseDevicesTestHas(const std::vector<SoundDevice>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const SoundDevice& d) { return d.name == name; });
}

// Runs pactl and gives its first output line ("" when it failed).
std::string pulseDevicesTestPactl(const std::string& args) {
  const std::string command = "timeout 20 pactl " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "";
  std::array<char, 256> line{};
  std::string out = std::fgets(line.data(), line.size(), pipe) ? line.data() : "";
  const int rc = ::pclose(pipe);
  if (rc != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out.empty() ? "ok" : out;
}

}  // namespace

// ci-env's server holds the null sink "velto_speaker" and the null source
// "velto_microphone"; without a server the test has nothing to look at.
TEST(PulseDevices, ListsTheServersDevicesAndFollowsAHotPluggedSink) {
  std::atomic<int> changes{0};
  PulseDevices devices("Velto5 test", [&] { ++changes; });
  std::string error;
  if (!devices.start(&error)) GTEST_SKIP() << "no PulseAudio server: " << error;

  const auto sinks = devices.sinks();
  const auto sources = devices.sources();
  ASSERT_TRUE(pulseDevicesTestHas(sinks, "velto_speaker"));
  ASSERT_TRUE(pulseDevicesTestHas(sources, "velto_microphone"));
  // A sink's monitor is no microphone.
  EXPECT_FALSE(pulseDevicesTestHas(sources, "velto_speaker.monitor"));
  for (const auto& d : sinks) EXPECT_FALSE(d.description.empty()) << d.name;
  EXPECT_FALSE(devices.defaultSink().empty());
  EXPECT_GE(changes.load(), 1);

  // A second sink plugged in while listening appears; unplugged it goes.
  // A name of this process's own: other suites share the server.
  const std::string second = "velto_second_speaker_" + std::to_string(::getpid());
  const uint64_t before = devices.generation();
  const std::string module = pulseDevicesTestPactl("load-module module-null-sink sink_name=" + second);
  ASSERT_FALSE(module.empty()) << "pactl could not load a null sink";
  bool seen = false;
  for (uint64_t g = before; !seen && devices.waitGeneration(g, std::chrono::seconds(30)); g = devices.generation()) {
    seen = pulseDevicesTestHas(devices.sinks(), second);
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(pulseDevicesTestHas(devices.sinks(), "velto_speaker"));

  // The generation is read before the unload: the removal may be handled before pactl returns.
  const uint64_t beforeUnload = devices.generation();
  ASSERT_FALSE(pulseDevicesTestPactl("unload-module " + module).empty());
  bool gone = false;
  for (uint64_t g = beforeUnload; !gone && devices.waitGeneration(g, std::chrono::seconds(30));
       g = devices.generation()) {
    gone = !pulseDevicesTestHas(devices.sinks(), second);
  }
  EXPECT_TRUE(gone);
}

TEST(PulseDevices, AServerThatCannotBeReachedIsReported) {
  // A server address nobody listens on: libpulse takes it from PULSE_SERVER.
  const char* old = std::getenv("PULSE_SERVER");
  const std::string saved = old ? old : "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/velto-no-pulse", 1);
  PulseDevices devices;
  std::string error;
  const bool started = devices.start(&error);
  if (old) ::setenv("PULSE_SERVER", saved.c_str(), 1); else ::unsetenv("PULSE_SERVER");
  EXPECT_FALSE(started);
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(devices.sinks().empty());
}
