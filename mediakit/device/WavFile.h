#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

namespace mediakit {

// Why a WAV file could not be read or written.
enum class WavError {
  kOk = 0,
  kOpenFailed = 1,     // the file could not be opened or created
  kNotRiff = 2,        // no RIFF/WAVE header
  kTruncated = 3,      // the file ends inside a header or chunk header
  kMissingFormat = 4,  // no "fmt " chunk before the audio
  kBadFormat = 5,      // the format chunk contradicts itself
  kUnsupported = 6,    // a valid format we do not decode (compressed, odd sample sizes)
  kMissingData = 7,    // no "data" chunk
  kReadFailed = 8,
  kWriteFailed = 9,
  kTooLong = 10,       // more audio than a RIFF size field can describe
};
const std::error_category& wavCategory();
inline std::error_code make_error_code(WavError e) { return {static_cast<int>(e), wavCategory()}; }

struct WavFormat {
  uint16_t formatTag = 1;  // 1 PCM, 3 IEEE float (also when carried in an extensible header)
  uint16_t channels = 1;
  uint32_t sampleRate = 16000;
  uint16_t bitsPerSample = 16;
  uint16_t blockAlign = 2;  // bytes per sample frame
};

// Reads the audio of a RIFF WAVE file: PCM of 8, 16, 24 or 32 bits or 32-bit float,
// 1 to 8 channels, mixed down to mono 16-bit on read. Headers are checked before any
// audio is handed out; a data chunk that claims more than the file holds (a writer that
// never finished) is cut to what is there. One thread at a time.
class WavReader {
 public:
  static constexpr uint32_t kMinRate = 1000;
  static constexpr uint32_t kMaxRate = 384000;
  static constexpr uint16_t kMaxChannels = 8;

  // nullptr with ec set when the file is not a WAV file we can read.
  static std::unique_ptr<WavReader> open(const std::string& path, std::error_code& ec);
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  const WavFormat& format() const { return mFormat; }
  uint64_t frameCount() const { return mFrames; }  // sample frames in the data chunk
  uint64_t position() const { return mPosition; }

  // Reads up to count sample frames as mono; returns how many were read, 0 at the end
  // or on a read error (then error() is set).
  std::size_t readMono(int16_t* out, std::size_t count);
  bool rewind();
  std::error_code error() const { return mError; }

 private:
  WavReader() = default;
  std::error_code parse();

  FILE* mFile = nullptr;
  WavFormat mFormat;
  uint64_t mDataOffset = 0;
  uint64_t mFrames = 0;
  uint64_t mPosition = 0;
  std::error_code mError;
};

// Where a WavWriter's bytes go. A file output keeps the bytes away from the final
// path until commit(), so that a reader never sees a half-written file.
class WavOutput {
 public:
  virtual ~WavOutput() = default;
  virtual bool append(const void* data, std::size_t size) = 0;
  virtual bool writeAt(uint64_t offset, const void* data, std::size_t size) = 0;
  // Makes the bytes visible under their final name; the output is closed after it.
  virtual bool commit() = 0;
};

// Writes into PATH.XXXXXX beside PATH and renames it over PATH on commit; dropped
// without commit, it removes the temporary file. nullptr with ec when it cannot be created.
std::unique_ptr<WavOutput> openAtomicFileOutput(const std::string& path, std::error_code& ec);

// Writes 16-bit PCM WAV. The header is written first with zero sizes and completed by
// finish(); a writer destroyed unfinished finishes itself unless a write failed, in which
// case the output is dropped and nothing appears at the final path. One thread at a time.
class WavWriter {
 public:
  WavWriter(std::unique_ptr<WavOutput> out, uint32_t sampleRate, uint16_t channels = 1);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Appends frames of interleaved samples; false once anything has failed.
  bool write(const int16_t* samples, std::size_t frames);
  // Completes the header and commits; false when a write, the header or the commit failed.
  bool finish();
  std::error_code error() const { return mError; }
  uint64_t framesWritten() const { return mFrames; }

 private:
  std::unique_ptr<WavOutput> mOut;
  uint32_t mSampleRate = 0;
  uint16_t mChannels;
  uint64_t mFrames = 0;
  bool mFinished = false;
  std::error_code mError;
};

}  // namespace mediakit

template <>
struct std::is_error_code_enum<mediakit::WavError> : std::true_type {};
