/*
 * Checks the WAV reader, the WAV writer and the looping file source against files built byte by
 * byte in memory. The small builders below assemble chunks and headers, a temporary folder gives
 * them a path, and each table row is opened through the same calls, so a row needs only its bytes
 * and the expected result. The writer tests close the circle by reading back what was written, and
 * swap in an output with a byte limit to reach the failure paths. The file source tests judge
 * sound by pitch and level, since resampled samples cannot be compared one by one.
 */
#include "mediakit/device/WavFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "mediakit/device/file/WavFileSource.h"
#include "tests/mediakit/DeviceTestSupport.h"

namespace mediakit {
namespace {

using test::TempDir;
using test::WavSpec;

// Overwrites `width` bytes at `offset` with `value`, lowest byte first as RIFF stores numbers.
// With value 500 and width 4 the bytes become F4 01 00 00. The string is taken by value, so the
// caller's copy stays intact, and offset + width must lie inside it.
std::string patched(std::string bytes, std::size_t offset, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// 160 mono 16-bit frames behind a 44-byte header, 364 bytes in all. The tests rely on this layout:
// the format chunk's size sits at offset 16, the data size at offset 40 and the audio from 44 on.
std::string validWav() { return test::wavBytes(WavSpec{}, test::tone(1000, 16000, 0.5, 160)); }

// The size field holds the body's own length, while an odd body gets one more zero byte after it.
// "abc" is stored with size 3 but takes 4 bytes, which keeps the next chunk on an even offset.
std::string chunk(const std::string& id, const std::string& body) {
  std::string c = id;
  test::put(c, static_cast<uint32_t>(body.size()), 4);
  return c + body + (body.size() % 2 ? std::string(1, '\0') : std::string());
}

// The RIFF size counts what follows it, so the 4 bytes of "WAVE" are added to the chunks.
std::string riff(const std::string& chunks) {
  std::string out = "RIFF";
  test::put(out, static_cast<uint32_t>(4 + chunks.size()), 4);
  return out + "WAVE" + chunks;
}

// The 16-byte basic format body. Only the byte rate is derived, as rate * align (8000 * 2 =
// 16000); the other fields are written as given, so a test can make them contradict each other.
std::string fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t align) {
  std::string f;
  test::put(f, tag, 2);
  test::put(f, channels, 2);
  test::put(f, rate, 4);
  test::put(f, rate * align, 4);
  test::put(f, align, 2);
  test::put(f, bits, 2);
  return f;
}

// 320 bytes, which is 160 frames when read as 16-bit mono.
const std::string kSomeData(320, '\x01');

TEST(WavReader, RefusesBrokenHeaders) {
  struct Case {
    const char* name;
    std::string bytes;
    WavError expected;
  };
  const std::string good = validWav();
  // Rows keep the rest of the header consistent so that the named defect decides the error. Nine
  // channels come with a block size of 9 * 2 = 18 and fail only for their number, while the stereo
  // row states 2 bytes where 2 * 2 = 4 are needed. Of the two patched format sizes, 0xFFFFFFF0 is
  // refused as a bad format, but 500 is a size a chunk could have and merely runs past the
  // 364-byte file, so it counts as truncated.
  const std::vector<Case> cases = {
      {"empty file", "", WavError::kNotRiff},
      {"text file", "this is not a sound file at all, just words", WavError::kNotRiff},
      {"RIFF of another kind", good.substr(0, 8) + "AVI " + good.substr(12), WavError::kNotRiff},
      {"no format chunk", riff(chunk("data", kSomeData)), WavError::kMissingFormat},
      {"data before format", riff(chunk("data", kSomeData) + chunk("fmt ", fmtBody(1, 1, 8000, 16, 2))), WavError::kMissingFormat},
      {"format chunk too short", riff(chunk("fmt ", fmtBody(1, 1, 8000, 16, 2).substr(0, 14)) + chunk("data", kSomeData)), WavError::kBadFormat},
      {"format chunk size absurd", patched(good, 16, 0xFFFFFFF0u, 4), WavError::kBadFormat},
      {"format chunk past the end", patched(good, 16, 500, 4), WavError::kTruncated},
      {"zero channels", riff(chunk("fmt ", fmtBody(1, 0, 8000, 16, 0)) + chunk("data", kSomeData)), WavError::kBadFormat},
      {"zero rate", riff(chunk("fmt ", fmtBody(1, 1, 0, 16, 2)) + chunk("data", kSomeData)), WavError::kBadFormat},
      {"block size contradicts format", riff(chunk("fmt ", fmtBody(1, 2, 8000, 16, 2)) + chunk("data", kSomeData)), WavError::kBadFormat},
      {"12-bit samples", riff(chunk("fmt ", fmtBody(1, 1, 8000, 12, 2)) + chunk("data", kSomeData)), WavError::kUnsupported},
      {"compressed (MP3 tag)", riff(chunk("fmt ", fmtBody(0x55, 1, 8000, 16, 2)) + chunk("data", kSomeData)), WavError::kUnsupported},
      {"16-bit float", riff(chunk("fmt ", fmtBody(3, 1, 8000, 16, 2)) + chunk("data", kSomeData)), WavError::kUnsupported},
      {"nine channels", riff(chunk("fmt ", fmtBody(1, 9, 8000, 16, 18)) + chunk("data", kSomeData)), WavError::kUnsupported},
      {"rate below 1000 Hz", riff(chunk("fmt ", fmtBody(1, 1, 500, 16, 2)) + chunk("data", kSomeData)), WavError::kUnsupported},
      {"extensible header too short", riff(chunk("fmt ", fmtBody(0xFFFE, 1, 8000, 16, 2)) + chunk("data", kSomeData)), WavError::kBadFormat},
      {"no data chunk", riff(chunk("fmt ", fmtBody(1, 1, 8000, 16, 2))), WavError::kMissingData},
      {"chunk claims more than the file", riff(chunk("fmt ", fmtBody(1, 1, 8000, 16, 2))) + "LIST\xff\xff\xff\x7f" + kSomeData, WavError::kMissingData},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    EXPECT_EQ(WavReader::open(dir.write("case.wav", c.bytes), ec), nullptr);
    // Comparing the whole error code checks the category as well as the number.
    EXPECT_EQ(ec, make_error_code(c.expected)) << ec.message();
  }
  std::error_code ec;
  EXPECT_EQ(WavReader::open(dir.file("missing.wav"), ec), nullptr);
  EXPECT_EQ(ec, make_error_code(WavError::kOpenFailed));
  EXPECT_EQ(WavReader::open(dir.path().string(), ec), nullptr) << "a folder is not a file";
}

TEST(WavReader, AcceptsWhatRealWritersLeave) {
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t frames;
  };
  const std::string good = validWav();  // 160 frames
  // Damage that a stopped recording leaves is accepted: the frame count then comes from the bytes
  // present, not from the header. The cut row keeps 101 audio bytes, which hold 50 whole frames,
  // and the odd byte is dropped.
  const std::vector<Case> cases = {
      {"plain", good, 160},
      {"data size left at its placeholder", patched(good, 40, 0xFFFFFFFFu, 4), 160},
      {"file cut inside the audio", good.substr(0, 44 + 101), 50},
      {"odd-sized chunk with its pad byte before the format",
       riff(chunk("LIST", "abc") + chunk("fmt ", fmtBody(1, 1, 16000, 16, 2)) + chunk("data", kSomeData)), 160},
      {"extensible PCM", test::wavBytes(WavSpec{1, 1, 16000, 16, true}, test::tone(1000, 16000, 0.5, 160)), 160},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    auto reader = WavReader::open(dir.write("case.wav", c.bytes), ec);
    ASSERT_NE(reader, nullptr) << ec.message();
    EXPECT_EQ(reader->frameCount(), c.frames);
    // The buffer is larger than any row's audio, so the first read must stop at the end by itself
    // and the second must report the end with 0.
    std::vector<int16_t> buf(1000);
    EXPECT_EQ(reader->readMono(buf.data(), buf.size()), c.frames);
    EXPECT_EQ(reader->readMono(buf.data(), buf.size()), 0u);
  }
}

TEST(WavReader, HeaderCutAtEveryByteIsRefusedAndDataCutsAreShortened) {
  const std::string good = validWav();
  TempDir dir;
  // The bound is inclusive, so the last round opens the uncut file.
  for (std::size_t cut = 0; cut <= good.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::error_code ec;
    auto reader = WavReader::open(dir.write("cut.wav", good.substr(0, cut)), ec);
    // Up to 43 bytes some part of the header is missing. From 44 on the file opens, even with no
    // audio at all: a cut at 44 gives 0 frames, at 47 it gives (47 - 44) / 2 = 1, and at 364 the
    // full 160.
    if (cut < 44) {
      EXPECT_EQ(reader, nullptr);
      EXPECT_TRUE(ec);
    } else {
      ASSERT_NE(reader, nullptr) << ec.message();
      EXPECT_EQ(reader->frameCount(), (cut - 44) / 2);
    }
  }
}

TEST(WavReader, DamagedFilesNeverCrashOrOverread) {
  const std::string good = test::wavBytes(WavSpec{1, 2, 22050, 16}, test::tone(440, 22050, 0.5, 400));
  TempDir dir;
  // The fixed seed makes each run damage the files in the same way, so a round number in a failure
  // message can be reproduced.
  std::mt19937 rng(20261217);
  for (int round = 0; round < 400; ++round) {
    std::string bytes = good;
    const int flips = 1 + static_cast<int>(rng() % 4);
    // The first 64 bytes cover the 44-byte header and the first 20 bytes of audio, so the damage
    // falls mostly on fields that steer the parser.
    for (int f = 0; f < flips; ++f) bytes[rng() % 64] = static_cast<char>(rng());
    // The remainder is always below the current size, so this only shortens the file, possibly to
    // nothing.
    if (round % 3 == 0) bytes.resize(rng() % bytes.size());
    std::error_code ec;
    auto reader = WavReader::open(dir.write("damaged.wav", bytes), ec);
    // Refusing a damaged file is a correct outcome; only files that open are checked further.
    if (!reader) continue;
    std::vector<int16_t> buf(256);
    uint64_t total = 0;
    for (std::size_t n; (n = reader->readMono(buf.data(), buf.size())) > 0;) total += n;
    // Block size and data length may both be damaged here, so no exact count can be expected. What
    // must hold is that the frames handed out, at the size the reader itself reports, fit into the
    // bytes on disk.
    EXPECT_LE(total * reader->format().blockAlign, bytes.size()) << "round " << round;
  }
}

TEST(WavReader, DecodesEverySampleFormatToTheSameSignal) {
  struct Case {
    const char* name;
    WavSpec spec;
    // One 8-bit step is 256 steps of 16 bits, so 300 allows one such step and a little rounding.
    // The finer formats may be off by 1 only.
    double tolerance;  // in 16-bit steps
  };
  const std::vector<Case> cases = {
      {"8-bit", {1, 1, 8000, 8}, 300},
      {"16-bit stereo", {1, 2, 8000, 16}, 1},
      {"24-bit", {1, 1, 8000, 24}, 1},
      {"32-bit", {1, 1, 8000, 32}, 1},
      {"32-bit float, 3 channels", {3, 3, 8000, 32}, 1},
      {"extensible float", {3, 1, 8000, 32, true}, 1},
  };
  const auto signal = test::tone(700, 8000, 0.7, 400);
  // One mono reference serves all rows, so reading several channels as mono must not change the
  // level.
  const auto expected = test::toPcm16(signal);
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    auto reader = WavReader::open(dir.write("f.wav", test::wavBytes(c.spec, signal)), ec);
    ASSERT_NE(reader, nullptr) << ec.message();
    EXPECT_EQ(reader->format().channels, c.spec.channels);
    std::vector<int16_t> got(expected.size());
    ASSERT_EQ(reader->readMono(got.data(), got.size()), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], c.tolerance) << "sample " << i;
  }
}

// ---------------------------------------------------------------- writer

// Keeps bytes in memory and fails every write once failAfter bytes have gone through.
class FailingOutput : public WavOutput {
 public:
  // The flag belongs to the caller because the writer owns this object; the test could not ask the
  // object itself.
  FailingOutput(std::size_t failAfter, bool* committed) : mFailAfter(failAfter), mCommitted(committed) {}
  // The comma expression turns the string append into `true` once the budget has allowed it.
  bool append(const void* data, std::size_t size) override { return take(size) && (mBytes.append(static_cast<const char*>(data), size), true); }
  // Replaces bytes in place without changing the length, and counts against the same budget as
  // append, so going back to rewrite a header can fail too.
  bool writeAt(uint64_t offset, const void* data, std::size_t size) override {
    if (!take(size)) return false;
    mBytes.replace(offset, size, static_cast<const char*>(data), size);
    return true;
  }
  bool commit() override {
    *mCommitted = true;
    return true;
  }

 private:
  // All or nothing: a write that would pass the limit stores nothing and uses up nothing. With a
  // limit of 100 and 90 written, 20 more bytes are refused and the count stays at 90.
  bool take(std::size_t size) {
    if (mWritten + size > mFailAfter) return false;
    mWritten += size;
    return true;
  }
  std::size_t mFailAfter;
  std::size_t mWritten = 0;
  bool* mCommitted;
  std::string mBytes;
};

TEST(WavWriter, RoundTripThroughTheReader) {
  struct Case {
    const char* name;
    uint32_t rate;
    uint16_t channels;
    std::size_t frames;
  };
  const std::vector<Case> cases = {
      {"recording rate", 8000, 1, 8000},
      {"device rate", 16000, 1, 1601},
      {"stereo CD rate", 44100, 2, 4410},
      {"no audio at all", 16000, 1, 0},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mono = test::toPcm16(test::tone(440, c.rate, 0.8, c.frames));
    std::vector<int16_t> interleaved;
    // Repeats each sample once per channel, so the mono read at the end must give back exactly the
    // signal that went in.
    for (int16_t s : mono) interleaved.insert(interleaved.end(), c.channels, s);
    const std::string path = dir.file(std::string(c.name) + ".wav");
    std::error_code ec;
    {
      WavWriter writer(openAtomicFileOutput(path, ec), c.rate, c.channels);
      ASSERT_FALSE(ec);
      // Uneven pieces, as a device thread would write them.
      for (std::size_t done = 0; done < c.frames;) {
        // Pieces run from 1 to 333 frames: 1, 2, 4 and so on up to 256, then 1 + 511 % 333 = 179.
        // The added 1 guarantees progress and the minimum trims the last piece.
        const std::size_t n = std::min<std::size_t>(c.frames - done, 1 + done % 333);
        // `done` counts frames while the buffer holds interleaved samples, hence the factor of the
        // channel count.
        ASSERT_TRUE(writer.write(interleaved.data() + done * c.channels, n));
        done += n;
      }
      EXPECT_FALSE(std::filesystem::exists(path)) << "visible before it was finished";
      ASSERT_TRUE(writer.finish());
    }
    auto reader = WavReader::open(path, ec);
    ASSERT_NE(reader, nullptr) << ec.message();
    EXPECT_EQ(reader->format().sampleRate, c.rate);
    EXPECT_EQ(reader->format().channels, c.channels);
    EXPECT_EQ(reader->format().bitsPerSample, 16);
    EXPECT_EQ(reader->frameCount(), c.frames);
    std::vector<int16_t> back(c.frames);
    EXPECT_EQ(reader->readMono(back.data(), back.size()), c.frames);
    EXPECT_EQ(back, mono);
    // Proves that nothing but a 44-byte header and the samples is stored; the stereo row gives 44
    // + 4410 * 2 * 2 = 17684 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 44 + c.frames * c.channels * 2);
    // A name that continues after ".wav." would be a leftover temporary file. Finished files of
    // earlier rows share the folder and do not match.
    for (const auto& entry : dir.entries()) EXPECT_EQ(entry.find(".wav."), std::string::npos) << "left behind: " << entry;
  }
}

TEST(WavWriter, FailedWritesNeverReachTheFinalPath) {
  const auto samples = test::toPcm16(test::tone(440, 16000, 0.5, 160));
  // Five blocks of 160 samples need 5 * 320 = 1600 bytes besides the header, more than any of
  // these limits allows. They stop the output at once, inside the header, right after it, inside
  // the first block and after the third.
  for (std::size_t failAfter : {0u, 20u, 44u, 44u + 100u, 44u + 320u * 3}) {
    SCOPED_TRACE("fails after " + std::to_string(failAfter) + " bytes");
    // Declared before the writer so that it outlives the writer and the output inside it, which
    // keeps a pointer to it.
    bool committed = false;
    WavWriter writer(std::make_unique<FailingOutput>(failAfter, &committed), 16000);
    bool allWritten = true;
    // The write stands on the left of && so that it still runs after an earlier failure; the other
    // way round the loop would stop writing at the first one.
    for (int i = 0; i < 5; ++i) allWritten = writer.write(samples.data(), samples.size()) && allWritten;
    EXPECT_FALSE(allWritten);
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(writer.error(), make_error_code(WavError::kWriteFailed));
    EXPECT_FALSE(committed);
  }
  // The real file output: dropped without commit, the old file stays and no temporary remains.
  TempDir dir;
  const std::string path = dir.write("keep.wav", "previous recording");
  std::error_code ec;
  {
    auto out = openAtomicFileOutput(path, ec);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->append("partial", 7));
  }
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "previous recording");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.wav"});
}

TEST(WavWriter, UnfinishedWriterCompletesItsFileAndBadPathsAreRefused) {
  TempDir dir;
  const std::string path = dir.file("dropped.wav");
  const auto samples = test::toPcm16(test::tone(440, 16000, 0.5, 320));
  std::error_code ec;
  {
    // Leaving the block without finish() must still complete the file. This differs from a bare
    // output, which discards its bytes when dropped without commit.
    WavWriter writer(openAtomicFileOutput(path, ec), 16000);
    ASSERT_TRUE(writer.write(samples.data(), samples.size()));
  }
  auto reader = WavReader::open(path, ec);
  ASSERT_NE(reader, nullptr) << ec.message();
  EXPECT_EQ(reader->frameCount(), samples.size());

  // In turn: a missing parent folder, a folder in place of a file, an empty path, and a folder
  // with a trailing slash.
  for (const std::string& bad : {dir.file("no-such-folder/x.wav"), dir.path().string(), std::string(), dir.path().string() + "/"}) {
    SCOPED_TRACE("path '" + bad + "'");
    EXPECT_EQ(openAtomicFileOutput(bad, ec), nullptr);
    EXPECT_EQ(ec, make_error_code(WavError::kOpenFailed));
  }
}

// ---------------------------------------------------------------- file source

TEST(WavFileSource, ResamplesAnyRateToTheDeviceRate) {
  struct Case {
    const char* name;
    WavSpec spec;
  };
  const std::vector<Case> cases = {
      {"8 kHz", {1, 1, 8000, 16}},         {"11025 Hz", {1, 1, 11025, 16}},
      {"22050 Hz stereo", {1, 2, 22050, 16}}, {"44100 Hz", {1, 1, 44100, 16}},
      {"48 kHz 24-bit stereo", {1, 2, 48000, 24}}, {"16 kHz as is", {1, 1, 16000, 16}},
      {"32 kHz float", {3, 1, 32000, 32}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double freq = 1000, amplitude = 0.5;
    // The frame count equals the rate, so each file lasts one second. The test reads 8000 samples
    // at 16 kHz, half a second, and therefore never reaches the loop point.
    const std::string path = dir.write("in.wav", test::wavBytes(c.spec, test::tone(freq, c.spec.rate, amplitude, c.spec.rate)));
    std::error_code ec;
    auto source = WavFileSource::open(path, 16000, ec);
    ASSERT_NE(source, nullptr) << ec.message();
    std::vector<int16_t> out(8000);
    ASSERT_TRUE(source->read(out.data(), out.size()));
    const std::vector<int16_t> settled(out.begin() + 320, out.end());  // past the resampler's start-up
    EXPECT_NEAR(test::toneFrequency(settled, 16000), freq, 2.0);
    // A sine's RMS is its peak over the square root of 2, here about 11585, with about 983 allowed
    // either way.
    EXPECT_NEAR(test::rms(settled), amplitude * 32767 / std::sqrt(2.0), 0.03 * 32767);
  }
}

TEST(WavFileSource, ShortFileLoopsWithoutGaps) {
  TempDir dir;
  // 25 ms of tone at 44.1 kHz: the loop point falls inside device frames.
  const std::string path = dir.write("short.wav", test::wavBytes({1, 1, 44100, 16}, test::tone(400, 44100, 0.5, 1102)));
  std::error_code ec;
  auto source = WavFileSource::open(path, 16000, ec);
  ASSERT_NE(source, nullptr) << ec.message();
  for (int frame = 0; frame < 50; ++frame) {
    std::vector<int16_t> buf(160);
    ASSERT_TRUE(source->read(buf.data(), buf.size()));
    if (frame > 0) {
      // A full frame of this tone has an RMS near 0.35 of full scale. It drops below 0.2 once
      // about two thirds of the frame is silent. The first frame is left out because of the
      // resampler's start-up.
      EXPECT_GT(test::rms(buf), 0.2 * 32767) << "frame " << frame;
    }
  }
  // 50 reads of 160 samples make half a second, about 20 passes over a 25 ms file; 15 leaves room
  // for samples the source buffers.
  EXPECT_GE(source->loops(), 15u);

  // The reader itself opens a file with zero frames, so this refusal has to come from the source.
  EXPECT_EQ(WavFileSource::open(dir.write("empty.wav", test::wavBytes({}, {})), 16000, ec), nullptr);
  EXPECT_EQ(ec, make_error_code(WavError::kMissingData)) << "an empty file cannot loop";
}

}  // namespace
}  // namespace mediakit
