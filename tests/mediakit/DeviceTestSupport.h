/*
 * Makes test input for sound devices and captures what they produce. A signal starts as doubles in
 * the range -1 to 1, then becomes either 16-bit samples or the bytes of a WAV file that a
 * temporary folder can hold. On the other side, a transport stores microphone samples and fills
 * playout buffers under one mutex, so a test thread can wait on it while device threads call it.
 * The recorded samples can then be measured for pitch and loudness.
 */
#pragma once

// Signals, WAV bytes and temporary folders for the sound-device tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "mediakit/device/AudioDeviceModule.h"

namespace mediakit::test {

inline std::vector<double> tone(double freq, uint32_t rate, double amplitude, std::size_t count) {
  std::vector<double> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = amplitude * std::sin(2 * M_PI * freq * static_cast<double>(i) / rate);
  return out;
}

inline std::vector<int16_t> toPcm16(const std::vector<double>& v) {
  std::vector<int16_t> out(v.size());
  // Clamping comes first because 1.5 would scale to about 49150, which int16_t cannot hold. Full
  // scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767.
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<int16_t>(std::lrint(std::clamp(v[i], -1.0, 1.0) * 32767));
  return out;
}

// Frequency of a tone from the median period between rising zero crossings
// (interpolated), so a dropout or a click does not move it; 0 when there are too few.
inline double toneFrequency(const int16_t* s, std::size_t n, uint32_t rate) {
  std::vector<double> periods;
  // Negative means no crossing seen yet; a real crossing time is at least 0.
  double previous = -1;
  for (std::size_t i = 1; i < n; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      // With -300 at index 9 and 100 at index 10 the crossing lies at 9 + 300/400 = 9.75. The
      // condition above makes the divisor at least 1.
      const double t = static_cast<double>(i - 1) + (-s[i - 1]) / static_cast<double>(s[i] - s[i - 1]);
      if (previous >= 0) periods.push_back(t - previous);
      previous = t;
    }
  }
  // Three periods take four rising crossings.
  if (periods.size() < 3) return 0;
  // Only the middle element has to be in place, so a full sort is not needed. Periods 16, 16, 40,
  // 16 give 16, which at 16000 samples a second is 1000 Hz; the 40 left by a dropout has no
  // effect.
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  return static_cast<double>(rate) / periods[periods.size() / 2];
}
inline double toneFrequency(const std::vector<int16_t>& s, uint32_t rate) { return toneFrequency(s.data(), s.size(), rate); }

inline double rms(const int16_t* s, std::size_t n) {
  // The sum is a double because two full-scale squares already reach the limit of a 32-bit int.
  // The result is in sample units, and 0 for an empty signal.
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}
inline double rms(const std::vector<int16_t>& s) { return rms(s.data(), s.size()); }

// Little-endian byte building for hand-made WAV files.
inline void put(std::string& b, uint32_t v, int bytes) {
  // Low byte first: 0x1234 in two bytes is appended as 34 12. Higher bits are dropped, which
  // wavBytes uses for negative samples; more than 4 bytes would shift past the width of v.
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

// Tag 3 writes 4-byte floats whatever bits says, while the header is computed from bits, so set
// bits to 32 with it. Integer samples take bits / 8 bytes.
struct WavSpec {
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 16000;
  uint16_t bits = 16;
  bool extensible = false;
};

// A whole WAV file holding the signal (the same on every channel).
inline std::string wavBytes(const WavSpec& spec, const std::vector<double>& signal) {
  std::string data;
  for (double x : signal) {
    x = std::clamp(x, -1.0, 1.0);
    for (uint16_t c = 0; c < spec.channels; ++c) {
      if (spec.tag == 3) {
        float f = static_cast<float>(x);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        put(data, u, 4);
      } else if (spec.bits == 8) {
        // Eight-bit samples are unsigned around 128: -1 becomes 1, 0 becomes 128 and 1 becomes
        // 255.
        put(data, static_cast<uint32_t>(std::lrint(x * 127) + 128), 1);
      } else {
        const double scale = std::ldexp(1.0, spec.bits - 1) - 1;
        // Going through int32_t keeps the two's complement pattern, whose low bytes are the
        // narrower sample. At 16 bits, -0.5 becomes -16384, written as 00 C0.
        put(data, static_cast<uint32_t>(static_cast<int32_t>(std::llrint(x * scale))), spec.bits / 8);
      }
    }
  }
  std::string fmt;
  const uint16_t align = static_cast<uint16_t>(spec.channels * spec.bits / 8);
  put(fmt, spec.extensible ? 0xFFFE : spec.tag, 2);
  put(fmt, spec.channels, 2);
  put(fmt, spec.rate, 4);
  put(fmt, spec.rate * align, 4);
  put(fmt, align, 2);
  put(fmt, spec.bits, 2);
  if (spec.extensible) {
    // Counts the bytes that follow this field: 2 + 4 + 2 + 14 = 22.
    put(fmt, 22, 2);
    put(fmt, spec.bits, 2);
    put(fmt, 0, 4);
    put(fmt, spec.tag, 2);
    // The explicit length is needed because the literal contains zero bytes, at which a plain C
    // string would end.
    fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  std::string out = "RIFF";
  // Leaves out the first 8 bytes of the file. With a 16-byte fmt and 320 bytes of data it is 356,
  // for a file of 364.
  put(out, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()), 4);
  out += "WAVEfmt ";
  put(out, static_cast<uint32_t>(fmt.size()), 4);
  out += fmt;
  out += "data";
  put(out, static_cast<uint32_t>(data.size()), 4);
  out += data;
  return out;
}

// A folder of its own under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velto-mediakit-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    mPath = buf.data();
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
  }
  std::string file(const std::string& name) const { return (mPath / name).string(); }
  std::string write(const std::string& name, const std::string& bytes) const {
    // The temporary stream closes at the end of this statement, so the bytes are flushed before
    // the path is returned.
    std::ofstream(file(name), std::ios::binary) << bytes;
    return file(name);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    // Directory order is unspecified, so sort the names before comparing them with a list.
    // Subfolders are not entered.
    for (const auto& e : std::filesystem::directory_iterator(mPath)) out.push_back(e.path().filename().string());
    return out;
  }
  const std::filesystem::path& path() const { return mPath; }

 private:
  std::filesystem::path mPath;
};

// An AudioTransport that keeps what the microphone gives, plays what a generator makes,
// and lets a test wait, with a deadline, for an amount of either.
class RecordingTransport : public AudioTransport {
 public:
  using Clock = std::chrono::steady_clock;
  using Generator = std::function<void(int16_t*, std::size_t)>;

  void setGenerator(Generator g) {
    std::lock_guard lock(mMutex);
    mGenerator = std::move(g);
  }
  void recordedData(const int16_t* samples, std::size_t count) override {
    std::lock_guard lock(mMutex);
    mRecorded.insert(mRecorded.end(), samples, samples + count);
    mRecordTimes.push_back(Clock::now());
    mCondition.notify_all();
  }
  void needPlayoutData(int16_t* samples, std::size_t count) override {
    // The generator runs with the mutex held, so it must not call back into this transport, or it
    // would deadlock.
    std::lock_guard lock(mMutex);
    if (mGenerator) {
      mGenerator(samples, count);
    } else {
      std::fill_n(samples, count, int16_t{0});
    }
    mPlayoutTimes.push_back(Clock::now());
    mCondition.notify_all();
  }
  bool waitRecordedFrames(std::size_t frames, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mMutex);
    // Frames are callbacks, not samples, counted since construction. The wait returns at once if
    // enough have already come, and gives false when the deadline passes first.
    return mCondition.wait_for(lock, deadline, [&] { return mRecordTimes.size() >= frames; });
  }
  bool waitPlayoutFrames(std::size_t frames, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mMutex);
    return mCondition.wait_for(lock, deadline, [&] { return mPlayoutTimes.size() >= frames; });
  }
  std::vector<int16_t> recorded() {
    std::lock_guard lock(mMutex);
    return mRecorded;
  }
  std::vector<Clock::time_point> recordTimes() {
    std::lock_guard lock(mMutex);
    return mRecordTimes;
  }
  std::vector<Clock::time_point> playoutTimes() {
    std::lock_guard lock(mMutex);
    return mPlayoutTimes;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCondition;
  Generator mGenerator;
  std::vector<int16_t> mRecorded;
  std::vector<Clock::time_point> mRecordTimes;
  std::vector<Clock::time_point> mPlayoutTimes;
};

// A phase-continuous tone generator for needPlayoutData.
inline RecordingTransport::Generator toneGenerator(double freq, double amplitude, uint32_t rate = kDeviceSampleRate) {
  // Copies of the returned function share this counter, so the tone continues across callbacks and
  // copies. Counting whole samples keeps rounding errors from adding up.
  auto phase = std::make_shared<uint64_t>(0);
  return [=](int16_t* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, ++*phase)
      s[i] = static_cast<int16_t>(std::lrint(amplitude * 32767 * std::sin(2 * M_PI * freq * static_cast<double>(*phase) / rate)));
  };
}

}  // namespace mediakit::test
