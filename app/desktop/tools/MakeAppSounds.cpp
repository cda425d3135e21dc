// Writes the application's sounds into a folder: the default sound set, the
// hold music and the sound emoticons, each made here from tones, chirps and
// noise (see resources/sounds/APP-SOUNDS.md).
//   velto_make_app_sounds FOLDER

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Samples per second, for the synthesis as well as for the file header.
constexpr int kRate = 22050;
using Samples = std::vector<double>;

// Cuts off the fraction: 0.15 s is 3307.5 samples and becomes 3307.
std::size_t at(double seconds) { return static_cast<std::size_t>(seconds * kRate); }

// A sweep from f0 to f1 Hz over [start, start + length) s with a soft attack
// and an exponential decay; `shape` 0 sine, 1 square-ish (odd harmonics).
void chirp(Samples& out, double start, double length, double f0, double f1, double amp, double decay = 4, int shape = 0) {
  const std::size_t from = at(start), n = at(length);
  // Only ever grows the buffer, and samples are added to what is there, so sounds can overlap or
  // follow one another in any order.
  if (out.size() < from + n) out.resize(from + n, 0.0);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f = f0 + (f1 - f0) * (t / length);
    // The phase is summed up step by step so that the pitch follows f. Taking sin(2 * pi * f * t)
    // with a changing f would sweep twice as far: 700 to 1400 Hz would end at 2100.
    phase += 2 * M_PI * f / kRate;
    double v = std::sin(phase);
    // The third and fifth harmonics at a third and a fifth of the strength, the start of a square
    // wave's series.
    if (shape == 1) v += std::sin(3 * phase) / 3 + std::sin(5 * phase) / 5;
    // Rises over the first 5 ms and falls over the last 10 ms, so the tone doesn't begin or end
    // with a click.
    const double attack = std::min(1.0, t / 0.005);
    const double release = std::min(1.0, (length - t) / 0.01);
    // The decay is per second: with 8, a tone is down to about 0.3 of its level after 0.15 s.
    out[from + i] += amp * v * attack * release * std::exp(-decay * t);
  }
}

// Filtered noise: `colour` near 1 is dark, near 0 bright.
void noise(Samples& out, double start, double length, double amp, double colour, double decay) {
  const std::size_t from = at(start), n = at(length);
  if (out.size() < from + n) out.resize(from + n, 0.0);
  // A fixed start value, so each run writes the same noise.
  uint32_t seed = 0x2545F491u;
  double low = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Relies on unsigned arithmetic wrapping at 32 bits.
    seed = seed * 1664525u + 1013904223u;
    // The upper 24 bits, scaled to -1 up to just under 1.
    const double white = static_cast<double>(seed >> 8) / (1u << 24) * 2 - 1;
    // A one-pole low-pass: with colour 0.95 a new sample counts for only 5 %, with 0.2 for 80 %.
    low = colour * low + (1 - colour) * white;
    const double t = static_cast<double>(i) / kRate;
    const double release = std::min(1.0, (length - t) / 0.02);
    out[from + i] += amp * low * release * std::exp(-decay * t) * std::min(1.0, t / 0.01);
  }
}

// A plucked note with a few partials, for the hold music.
void note(Samples& out, double start, double length, double f, double amp) {
  // The higher partials start quieter and fade faster, so the note is bright when struck and then
  // mellows. Together they can reach 1.5 times amp.
  chirp(out, start, length, f, f, amp, 3);
  chirp(out, start, length, 2 * f, 2 * f, amp * 0.35, 5);
  chirp(out, start, length, 3 * f, 3 * f, amp * 0.15, 7);
}

// Equal temperament from note 69 at 440 Hz: 12 steps double the frequency, so 81 is 880 Hz and 60
// about 261.6 Hz.
double midi(int n) { return 440.0 * std::pow(2.0, (n - 69) / 12.0); }

Samples holdMusic() {
  Samples out;
  // A cheerful figure over I-V-vi-IV in C, four times round.
  const int chords[4][3] = {{60, 64, 67}, {55, 59, 62}, {57, 60, 64}, {53, 57, 60}};
  // Four notes to a bar, read as bar * 4 + s.
  const int melody[16] = {76, 79, 77, 76, 74, 79, 74, 71, 72, 76, 79, 76, 77, 74, 72, 72};
  double t = 0;
  for (int round = 0; round < 4; ++round) {
    for (int bar = 0; bar < 4; ++bar) {
      // The chord sounds an octave below the written notes and lasts the whole bar of 1.6 s.
      for (int k : chords[bar]) note(out, t, 1.6, midi(k - 12), 0.08);
      // Notes start every 0.4 s but last 0.5 s, so each runs 0.1 s into the next. The last one
      // makes the piece 25.7 s long rather than 25.6 s.
      for (int s = 0; s < 4; ++s) note(out, t + s * 0.4, 0.5, midi(melody[bar * 4 + s]), 0.12);
      t += 1.6;
    }
  }
  return out;
}

// A file's path below the target folder and the function that makes its samples. A plain function
// pointer, so the lambdas in the table can't capture anything.
struct Recipe {
  const char* name;
  Samples (*make)();
};

// Names may contain a folder, which main() creates. Levels needn't be kept below 1 here, since
// writeWav() scales down what is too loud.
const Recipe kSounds[] = {
    {"Default.veltoSoundSet/Alert.wav", [] { Samples s; chirp(s, 0, 0.15, 1200, 1200, 0.4, 8); chirp(s, 0.18, 0.15, 900, 900, 0.4, 8); return s; }},
    {"Default.veltoSoundSet/Ring.wav", [] { Samples s; for (int k = 0; k < 10; ++k) chirp(s, k * 0.05, 0.05, k % 2 ? 1250 : 1000, k % 2 ? 1250 : 1000, 0.3, 0); return s; }},
    {"Default.veltoSoundSet/Call.wav", [] { Samples s; chirp(s, 0, 0.25, 500, 900, 0.4, 3); return s; }},
    {"Default.veltoSoundSet/Hangup.wav", [] { Samples s; chirp(s, 0, 0.3, 900, 400, 0.4, 3); return s; }},
    {"Default.veltoSoundSet/Login.wav", [] { Samples s; chirp(s, 0, 0.12, 660, 660, 0.35, 6); chirp(s, 0.12, 0.12, 880, 880, 0.35, 6); chirp(s, 0.24, 0.3, 1320, 1320, 0.3, 6); return s; }},
    {"Default.veltoSoundSet/ToggleDialpad.wav", [] { Samples s; noise(s, 0, 0.04, 0.5, 0.3, 80); return s; }},
    {"Default.veltoSoundSet/MessageIn.wav", [] { Samples s; chirp(s, 0, 0.18, 700, 1400, 0.35, 10); return s; }},
    {"Default.veltoSoundSet/MessageOut.wav", [] { Samples s; chirp(s, 0, 0.18, 1400, 700, 0.35, 10); return s; }},
    {"Piano Happy.wav", holdMusic},
    {"alarm.wav", [] { Samples s; for (int k = 0; k < 6; ++k) chirp(s, k * 0.2, 0.15, 2000, 2000, 0.3, 0, 1); return s; }},
    {"boing.wav", [] { Samples s; chirp(s, 0, 0.6, 120, 380, 0.5, 4); return s; }},
    {"boo.wav", [] { Samples s; chirp(s, 0, 1.0, 180, 140, 0.3, 1, 1); noise(s, 0, 1.0, 0.2, 0.95, 1); return s; }},
    {"gong.wav", [] { Samples s; for (double f : {110.0, 163.0, 219.0, 297.0}) chirp(s, 0, 2.5, f, f * 0.995, 0.15, 1.2); return s; }},
    {"horse.wav", [] { Samples s; for (int k = 0; k < 8; ++k) chirp(s, k * 0.1, 0.1, 900 - k * 40, 700 - k * 40, 0.3, 2, 1); return s; }},
    {"laughing.wav", [] { Samples s; for (int k = 0; k < 5; ++k) chirp(s, k * 0.18, 0.14, 420 - k * 20, 300 - k * 20, 0.35, 2, 1); return s; }},
    {"tires.wav", [] { Samples s; noise(s, 0, 1.2, 0.5, 0.2, 1.5); chirp(s, 0, 1.2, 1800, 1500, 0.1, 1.5); return s; }},
};

bool writeWav(const std::filesystem::path& path, const Samples& samples) {
  const double peak = std::max(1e-9, std::abs(*std::max_element(samples.begin(), samples.end(), [](double a, double b) {
    return std::abs(a) < std::abs(b);
  })));
  // Only ever turns down: a peak of 1.2 gives a gain of 0.75, while quiet sounds keep their level
  // relative to the others.
  const double gain = peak > 0.9 ? 0.9 / peak : 1.0;
  std::vector<int16_t> pcm(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    pcm[i] = static_cast<int16_t>(std::lround(std::clamp(samples[i] * gain, -1.0, 1.0) * 32767));
  }
  const uint32_t dataBytes = static_cast<uint32_t>(pcm.size() * 2);
  // Bytes are put out lowest first by hand, as WAV wants them, whatever the machine's own order.
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // The 36 is what follows the size field besides the samples: 4 for "WAVE", 24 for the format
  // chunk, 8 for the data chunk's head. The format is PCM, one channel, 2 bytes a sample and so
  // 44100 bytes a second.
  std::string header = "RIFF" + u32(36 + dataBytes) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(kRate) +
                       u32(kRate * 2) + u16(2) + u16(16) + "data" + u32(dataBytes);
  // Written beside the target and renamed at the end, so a failed write leaves an existing sound
  // as it was.
  const std::filesystem::path part = path.string() + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
  for (int16_t v : pcm) ok = ok && std::fwrite(u16(static_cast<uint16_t>(v)).data(), 1, 2, f) == 2;
  // fclose() stands first so that it runs after a failed write too; its result counts because
  // buffered data may only fail to reach the disk here.
  ok = std::fclose(f) == 0 && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(part, path, ec);
  return ok && !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  for (const Recipe& r : kSounds) {
    const std::filesystem::path path = folder / r.name;
    std::error_code ec;
    // The error isn't looked at: without the folder the fopen() in writeWav() fails and is
    // reported.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (!writeWav(path, r.make())) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      // Stops at the first failure; sounds already written stay. Wrong usage returns 2 instead.
      return 1;
    }
  }
  return 0;
}
