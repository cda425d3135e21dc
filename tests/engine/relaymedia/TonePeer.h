#pragma once

// One end of a call for the media transport tests: a kit with file: or null:
// devices, a media engine over it with one reserved voice slot, and the measure
// of what its speaker file heard.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/MediaEngine.h"
#include "mediakit/device/WavFile.h"
#include "tests/engine/media/MediaTestSupport.h"
#include "tests/engine/media/VoiceCallSupport.h"

namespace korvane::relaytest {

using namespace std::chrono_literals;
using mediatest::codecNamed;

inline constexpr const char* kKeyingText = "abcdefghijklmnop01234567890123456789012345678901234567890123456";

struct TonePeer : mediatest::VoiceEnd {
  void setUp(const std::string& mic, const std::string& speaker, bool srtp) {
    ASSERT_NO_FATAL_FAILURE(open(mic, speaker, kKeyingText));
    // SRTP first: the RTCP timer sends as soon as a channel has a transport.
    if (srtp) {
      ASSERT_FALSE(engine->toggleVoiceSRTPSession(slot, true, err, false)) << err;
    }
  }
};

// A folder of its own with a looping one-second 1 kHz tone (and tones of other
// whole frequencies on demand).
class ToneFolder {
 public:
  ToneFolder() {
    mDir = std::filesystem::temp_directory_path() /
           ("velto-relaymedia-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(mDir);
    write(tone_path(), 1000);
  }
  ~ToneFolder() {
    std::error_code ec;
    std::filesystem::remove_all(mDir, ec);
  }
  std::string tone_path() const { return (mDir / "tone.wav").string(); }
  std::string tone_path(int hz) const {
    const std::string file = path("tone-" + std::to_string(hz) + ".wav");
    if (!std::filesystem::exists(file)) write(file, hz);
    return file;
  }
  std::string path(const std::string& name) const { return (mDir / name).string(); }

 private:
  static void write(const std::string& file, int hz) {
    const auto tone = mediatest::makeTone(16000, hz, 0.5, 16000);  // whole cycles: seamless loop
    std::error_code ec;
    mediakit::WavWriter writer(mediakit::openAtomicFileOutput(file, ec), 16000);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(writer.write(tone.data(), tone.size()));
    EXPECT_TRUE(writer.finish());
  }
  std::filesystem::path mDir;
};

struct Heard {
  double toneShare = 0;  // of the best half second: 1 for a pure tone at the frequency asked for
  double frequency = 0;  // its strongest frequency
  std::size_t samples = 0;
};

// Share of the signal's energy that a tone at `freq` explains.
inline double shareAt(const int16_t* s, std::size_t n, double freq) {
  double energy = 0;
  for (std::size_t i = 0; i < n; ++i) energy += static_cast<double>(s[i]) * s[i];
  if (energy <= 0) return 0;
  return mediatest::goertzelPower(s, n, mediakit::kDeviceSampleRate, freq) / (energy * static_cast<double>(n) / 2);
}

inline Heard analyse(const std::string& wav, double freq = 1000.0) {
  Heard h;
  std::error_code ec;
  auto reader = mediakit::WavReader::open(wav, ec);
  EXPECT_TRUE(reader) << ec.message();
  if (!reader) return h;
  std::vector<int16_t> samples(reader->frameCount());
  samples.resize(reader->readMono(samples.data(), samples.size()));
  h.samples = samples.size();
  const std::size_t window = 8000;
  for (std::size_t at = 0; at + window <= samples.size(); at += window / 2) {
    const double share = shareAt(samples.data() + at, window, freq);
    if (share > h.toneShare) {
      h.toneShare = share;
      h.frequency = mediatest::dominantFrequency(samples.data() + at, window, mediakit::kDeviceSampleRate);
    }
  }
  return h;
}

}  // namespace korvane::relaytest
