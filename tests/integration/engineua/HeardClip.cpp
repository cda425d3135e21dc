/*
 * Makes the marked tone a call test plays, stores it as a WAV file and later judges a recording
 * against it. Making, writing and checking share kRate, so sample positions mean the same time
 * throughout.
 */
#include "tests/integration/engineua/HeardClip.h"

#include <system_error>

#include "mediakit/device/WavFile.h"
#include "tests/support/ClipIntegrity.h"

namespace korvane::enginetest {

namespace {
constexpr int kRate = 16000;
}

std::vector<int16_t> callClip(double hz) { return testsupport::makeMarkedTone(kRate, hz, 0.5); }

bool writeClip(const std::string& wavPath, const std::vector<int16_t>& clip) {
  std::error_code ec;
  mediakit::WavWriter writer(mediakit::openAtomicFileOutput(wavPath, ec), kRate);
  // Stops at the first failure: finish() runs only when the output opened and write() succeeded,
  // and its own result counts too.
  return !ec && writer.write(clip.data(), clip.size()) && writer.finish();
}

::testing::AssertionResult clipHeardWhole(const std::string& wavPath, const std::vector<int16_t>& clip) {
  std::error_code ec;
  auto reader = mediakit::WavReader::open(wavPath, ec);
  if (!reader) return ::testing::AssertionFailure() << wavPath << ": " << ec.message();
  if (reader->format().sampleRate != kRate) {
    return ::testing::AssertionFailure() << wavPath << ": " << reader->format().sampleRate << " Hz";
  }
  std::vector<int16_t> heard;
  int16_t block[4096];
  while (const std::size_t n = reader->readMono(block, sizeof block / sizeof block[0])) heard.insert(heard.end(), block, block + n);
  // A read of 0 samples ends the loop on failure as well as at the end, so the error is asked for
  // before a partial recording is judged.
  if (reader->error()) return ::testing::AssertionFailure() << wavPath << ": " << reader->error().message();
  const testsupport::ClipCheck check = testsupport::checkClipHeard(heard, clip, kRate);
  return (check.whole ? ::testing::AssertionSuccess() : ::testing::AssertionFailure()) << wavPath << ": " << check.detail;
}

}  // namespace korvane::enginetest
