/*
 * Measures what a WAV recording holds: the seconds that carry a given tone, and the DTMF keys that
 * sound in it. Both functions read mono 16-bit samples through WavReader and leave the signal
 * maths to testsupport. Failing to open and failing mid-read both give nullopt with the path and
 * reason in error.
 */
#include "testbed/facadepeer/HeardTone.h"

#include <system_error>
#include <vector>

#include "mediakit/device/WavFile.h"
#include "tests/support/DtmfDetector.h"
#include "tests/support/ToneAnalysis.h"

namespace testbed {

std::optional<double> secondsOfTone(const std::string& wavPath, double hz, std::string& error,
                                    std::string* stretches) {
  std::error_code ec;
  auto reader = mediakit::WavReader::open(wavPath, ec);
  if (!reader) {
    error = wavPath + ": " + ec.message();
    return std::nullopt;
  }
  const int rate = static_cast<int>(reader->format().sampleRate);
  // A tenth of a second, 800 samples at 8000 Hz. A shorter remainder at the end of the file is not
  // counted.
  const std::size_t n = static_cast<std::size_t>(rate) / 10;
  std::vector<int16_t> samples(n);
  int matching = 0;
  while (reader->readMono(samples.data(), n) == n) {
    const double rms = testsupport::rms(samples.data(), n);
    // Below about -40 dBFS it is comfort noise or silence, not a tone.
    if (rms < 300) {
      if (stretches) *stretches += '.';
      continue;
    }
    // A pure tone's Goertzel power is (A n / 2)^2 and its energy A^2 n / 2:
    // their ratio, divided by n / 2, is its share of the stretch's energy.
    const double energy = rms * rms * static_cast<double>(n);
    // A pure tone at hz gives about 1 and two equally loud tones about 0.5 each, so 0.25 leaves
    // room for other sound.
    const double share = testsupport::goertzelPower(samples.data(), n, rate, hz) / (energy * static_cast<double>(n) / 2);
    if (share >= 0.25) ++matching;
    if (stretches) *stretches += share >= 0.25 ? 'T' : 'x';
  }
  // The loop ends the same way at the end of the file and on a failed read; only error() tells
  // them apart.
  if (reader->error()) {
    error = wavPath + ": " + reader->error().message();
    return std::nullopt;
  }
  return matching / 10.0;
}

std::optional<std::string> heardKeys(const std::string& wavPath, std::string& error) {
  std::error_code ec;
  auto reader = mediakit::WavReader::open(wavPath, ec);
  if (!reader) {
    error = wavPath + ": " + ec.message();
    return std::nullopt;
  }
  std::vector<int16_t> all, block(1024);
  std::size_t got = 0;
  while ((got = reader->readMono(block.data(), block.size())) > 0)
    all.insert(all.end(), block.begin(), block.begin() + got);
  if (reader->error()) {
    error = wavPath + ": " + reader->error().message();
    return std::nullopt;
  }
  // Detection runs over the joined samples, so a key spanning two blocks stays whole.
  return testsupport::detectDtmf(all, static_cast<int>(reader->format().sampleRate));
}

}  // namespace testbed
