/*
 * Reads WAV files as 16-bit mono and writes 16-bit PCM WAV files. The reader walks the chunks once
 * on open, checks the format, then decodes from the start of the audio and averages the channels.
 * The writer sends a provisional header and the samples to a WavOutput; finish() puts the real
 * sizes over that header and commits. The file output works on a temporary file that takes the
 * final name only on commit, so a failed recording leaves an existing file in place. Errors stick
 * in both classes, except that rewind() clears the reader's.
 */
#include "mediakit/device/WavFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace mediakit {

namespace {

class WavCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "wav"; }
  std::string message(int e) const override {
    switch (static_cast<WavError>(e)) {
      case WavError::kOk: return "no error";
      case WavError::kOpenFailed: return "cannot open the file";
      case WavError::kNotRiff: return "not a RIFF WAVE file";
      case WavError::kTruncated: return "file ends inside a header";
      case WavError::kMissingFormat: return "no format chunk before the audio";
      case WavError::kBadFormat: return "inconsistent format chunk";
      case WavError::kUnsupported: return "unsupported sample format";
      case WavError::kMissingData: return "no data chunk";
      case WavError::kReadFailed: return "read error";
      case WavError::kWriteFailed: return "write error";
      case WavError::kTooLong: return "too much audio for one WAV file";
    }
    // Reached for values outside the enum, since an error_code can carry any int.
    return "unknown WAV error";
  }
};

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr std::size_t kMaxFormatChunk = 1024;
constexpr int kMaxChunks = 256;  // bounds the scan of a hostile file
// 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk header, as fillHeader() lays
// them out.
constexpr uint64_t kHeaderSize = 44;

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  // Each byte is widened to unsigned first; as a plain int, p[3] shifted by 24 could reach the
  // sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool readExact(FILE* f, void* buf, std::size_t n) { return std::fread(buf, 1, n, f) == n; }

// One sample of the file's format as a value in [-32768, 32767].
int32_t decodeSample(const unsigned char* p, const WavFormat& fmt) {
  if (fmt.formatTag == kTagFloat) {
    float v;
    std::memcpy(&v, p, sizeof v);
    // NaN would pass through clamp() and has no integer value, so it becomes silence, and
    // infinities do too.
    if (!std::isfinite(v)) return 0;
    // The scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767, and anything beyond is
    // clipped.
    return static_cast<int32_t>(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
  }
  switch (fmt.bitsPerSample) {
    // 8-bit WAV samples are unsigned with silence at 128: 0 gives -32768 and 255 gives 32512.
    case 8: return (static_cast<int32_t>(p[0]) - 128) << 8;
    case 16: return static_cast<int16_t>(le16(p));
    // The three bytes go to the top of a 32-bit word so that their sign bit lands in bit 31, and
    // the shift keeps the upper 16 bits: FF FF 7F becomes 0x7FFFFF00, then 32767.
    case 24: return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                                        (static_cast<uint32_t>(p[2]) << 24)) >> 16;
    case 32: return static_cast<int32_t>(le32(p)) >> 16;
  }
  return 0;
}

}  // namespace

// Error categories are compared by address, so all WAV error codes must share this one instance.
const std::error_category& wavCategory() {
  static const WavCategory category;
  return category;
}

// ---------------------------------------------------------------- reader

std::unique_ptr<WavReader> WavReader::open(const std::string& path, std::error_code& ec) {
  std::unique_ptr<WavReader> reader(new WavReader);
  reader->mFile = std::fopen(path.c_str(), "rb");
  if (!reader->mFile) {
    ec = WavError::kOpenFailed;
    return nullptr;
  }
  ec = reader->parse();
  // The destructor closes the file, so a failed parse needs no cleanup here.
  if (ec) return nullptr;
  return reader;
}

WavReader::~WavReader() {
  if (mFile) std::fclose(mFile);
}

std::error_code WavReader::parse() {
  struct stat st {};
  // Only a regular file has a size that the bounds checks below can use; pipes, devices and
  // directories are refused.
  if (fstat(fileno(mFile), &st) != 0 || !S_ISREG(st.st_mode)) return WavError::kOpenFailed;
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

  unsigned char riff[12];
  if (!readExact(mFile, riff, sizeof riff)) return WavError::kNotRiff;
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return WavError::kNotRiff;

  bool haveFormat = false;
  // Kept in 64 bits, so adding a 32-bit chunk size cannot wrap around.
  uint64_t offset = 12;
  for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
    unsigned char head[8];
    // Ends the walk when no whole chunk header can be read. Once a format was seen, the audio is
    // what is missing. Before that, 1 to 7 leftover bytes count as truncated and an exact end as a
    // missing format.
    if (offset + 8 > fileSize || std::fseek(mFile, static_cast<long>(offset), SEEK_SET) != 0 || !readExact(mFile, head, 8))
      return haveFormat ? WavError::kMissingData : (offset + 8 > fileSize && offset < fileSize ? WavError::kTruncated : WavError::kMissingFormat);
    const uint32_t size = le32(head + 4);
    const uint64_t body = offset + 8;
    if (std::memcmp(head, "fmt ", 4) == 0) {
      // The size is bounded before it becomes a read length, because f holds kMaxFormatChunk bytes
      // and the fields below need the first 16.
      if (size < 16 || size > kMaxFormatChunk) return WavError::kBadFormat;
      if (body + size > fileSize) return WavError::kTruncated;
      unsigned char f[kMaxFormatChunk];
      if (!readExact(mFile, f, size)) return WavError::kTruncated;
      WavFormat fmt;
      fmt.formatTag = le16(f);
      fmt.channels = le16(f + 2);
      fmt.sampleRate = le32(f + 4);
      fmt.blockAlign = le16(f + 12);
      fmt.bitsPerSample = le16(f + 14);
      if (fmt.formatTag == kTagExtensible) {
        // cbSize, valid bits, channel mask, then the sub-format GUID whose first two bytes are the tag.
        if (size < 40 || le16(f + 16) < 22) return WavError::kBadFormat;
        fmt.formatTag = le16(f + 24);
      }
      if (fmt.channels == 0 || fmt.sampleRate == 0 || fmt.bitsPerSample == 0) return WavError::kBadFormat;
      // Bits are rounded up to whole bytes: 24-bit stereo needs 2 * 3 = 6. readMono() steps
      // through its buffer by this value, so a wrong one would misplace the samples.
      if (fmt.blockAlign != fmt.channels * ((fmt.bitsPerSample + 7) / 8)) return WavError::kBadFormat;
      const bool pcm = fmt.formatTag == kTagPcm &&
                       (fmt.bitsPerSample == 8 || fmt.bitsPerSample == 16 || fmt.bitsPerSample == 24 || fmt.bitsPerSample == 32);
      const bool flt = fmt.formatTag == kTagFloat && fmt.bitsPerSample == 32;
      if (!pcm && !flt) return WavError::kUnsupported;
      if (fmt.channels > kMaxChannels || fmt.sampleRate < kMinRate || fmt.sampleRate > kMaxRate) return WavError::kUnsupported;
      mFormat = fmt;
      haveFormat = true;
    } else if (std::memcmp(head, "data", 4) == 0) {
      // The frame count below divides by blockAlign, which is known and nonzero only after a valid
      // format chunk.
      if (!haveFormat) return WavError::kMissingFormat;
      // A writer that died leaves its placeholder size: take what the file holds.
      const uint64_t available = fileSize - body;
      const uint64_t bytes = std::min<uint64_t>(size, available);
      mDataOffset = body;
      // Rounds down, so an incomplete last frame is dropped: 10 bytes of 4-byte frames count as 2
      // frames.
      mFrames = bytes / mFormat.blockAlign;
      mPosition = 0;
      if (std::fseek(mFile, static_cast<long>(mDataOffset), SEEK_SET) != 0) return WavError::kReadFailed;
      return {};
    }
    offset = body + size + (size & 1u);  // chunks are padded to even sizes
  }
  return haveFormat ? WavError::kMissingData : WavError::kMissingFormat;
}

std::size_t WavReader::readMono(int16_t* out, std::size_t count) {
  // The result is 0 both at the end of the audio and after an error; mError tells them apart. A
  // short count can also mean that a read failed partway.
  if (mError) return 0;
  count = static_cast<std::size_t>(std::min<uint64_t>(count, mFrames - mPosition));
  if (count == 0) return 0;
  const std::size_t bytesPerSample = mFormat.blockAlign / mFormat.channels;
  // On the stack: a file: microphone reads every 10 ms on the audio thread.
  std::array<unsigned char, 8192> buf;
  // 16-bit stereo has 4-byte frames, so 2048 of them fit in one pass; at the widest, 32 bytes, it
  // is 256.
  const std::size_t chunkFrames = buf.size() / mFormat.blockAlign;  // blockAlign <= 8 channels x 4 bytes
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = std::min(count - done, chunkFrames);
    if (!readExact(mFile, buf.data(), n * mFormat.blockAlign)) {
      mError = WavError::kReadFailed;
      break;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char* frame = buf.data() + i * mFormat.blockAlign;
      int32_t sum = 0;
      for (uint16_t c = 0; c < mFormat.channels; ++c) sum += decodeSample(frame + c * bytesPerSample, mFormat);
      // The mean is truncated toward zero: 100 and -301 add up to -201 and give -100.
      out[done + i] = static_cast<int16_t>(std::clamp<int32_t>(sum / mFormat.channels, -32768, 32767));
    }
    done += n;
  }
  mPosition += done;
  return done;
}

bool WavReader::rewind() {
  if (std::fseek(mFile, static_cast<long>(mDataOffset), SEEK_SET) != 0) {
    mError = WavError::kReadFailed;
    return false;
  }
  // Clearing the error lets readMono() work again after a failed read.
  mError.clear();
  mPosition = 0;
  return true;
}

// ---------------------------------------------------------------- atomic file output

namespace {

class AtomicFileOutput : public WavOutput {
 public:
  // Takes over the descriptor and the temporary file, both of which end in commit() or in the
  // destructor.
  AtomicFileOutput(int fd, std::string tempPath, std::string finalPath)
      : mFd(fd), mTempPath(std::move(tempPath)), mFinalPath(std::move(finalPath)) {}
  ~AtomicFileOutput() override {
    // Still open means never committed: the temporary file is removed and the final path stays as
    // it was.
    if (mFd >= 0) {
      ::close(mFd);
      ::unlink(mTempPath.c_str());
    }
  }
  bool append(const void* data, std::size_t size) override {
    // mEnd moves only after a complete write, so the bytes of a failed append do not count.
    // writeAt() leaves mEnd alone, which lets the header be rewritten without disturbing appends.
    if (!pwriteAll(mEnd, data, size)) return false;
    mEnd += size;
    return true;
  }
  bool writeAt(uint64_t offset, const void* data, std::size_t size) override { return pwriteAll(offset, data, size); }
  bool commit() override {
    if (mFd < 0) return false;
    // The data is flushed before the rename, so the final name is not given to a file whose
    // contents failed to reach the disk.
    bool ok = ::fsync(mFd) == 0;
    // close() stands first in the condition so that it runs even when fsync() failed; its own
    // error counts as well.
    ok = ::close(mFd) == 0 && ok;
    // Keeps the destructor from closing the descriptor again and makes later writes fail.
    mFd = -1;
    if (ok) ok = ::rename(mTempPath.c_str(), mFinalPath.c_str()) == 0;
    if (!ok) ::unlink(mTempPath.c_str());
    return ok;
  }

 private:
  bool pwriteAll(uint64_t offset, const void* data, std::size_t size) {
    if (mFd < 0) return false;
    auto p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::pwrite(mFd, p, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      // A write of 0 bytes counts as an error, since retrying it could loop forever. Short writes
      // go on with the rest.
      if (n <= 0) return false;
      p += n;
      offset += static_cast<uint64_t>(n);
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  int mFd;
  uint64_t mEnd = 0;
  std::string mTempPath;
  std::string mFinalPath;
};

}  // namespace

std::unique_ptr<WavOutput> openAtomicFileOutput(const std::string& path, std::error_code& ec) {
  struct stat st {};
  // An existing target must be a regular file, because the rename in commit() would otherwise
  // replace something like a device node.
  if (path.empty() || path.back() == '/' || (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
    ec = WavError::kOpenFailed;
    return nullptr;
  }
  // The temporary file sits beside the target, since rename() cannot move a file to another file
  // system.
  std::string temp = path + ".XXXXXX";
  // mkstemp() writes the chosen name over the X characters, so it needs a modifiable,
  // null-terminated copy.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());  // mode 0600: recordings are private
  if (fd < 0) {
    ec = WavError::kOpenFailed;
    return nullptr;
  }
  ec.clear();
  return std::make_unique<AtomicFileOutput>(fd, std::string(name.data()), path);
}

// ---------------------------------------------------------------- writer

namespace {

void fillHeader(unsigned char* h, uint32_t rate, uint16_t channels, uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, so 320 bytes of audio
  // give 356.
  put32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, kTagPcm);
  put16(h + 22, channels);
  put32(h + 24, rate);
  put32(h + 28, rate * channels * 2u);
  put16(h + 32, static_cast<uint16_t>(channels * 2));
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, dataBytes);
}

}  // namespace

WavWriter::WavWriter(std::unique_ptr<WavOutput> out, uint32_t sampleRate, uint16_t channels)
    : mOut(std::move(out)), mChannels(channels == 0 ? 1 : channels) {
  unsigned char header[kHeaderSize];
  // The length is not known yet; this header holds the first 44 bytes until finish() replaces it.
  fillHeader(header, sampleRate, mChannels, 0);
  mSampleRate = sampleRate;
  if (!mOut || !mOut->append(header, sizeof header)) mError = WavError::kWriteFailed;
}

WavWriter::~WavWriter() {
  // Destroying an unfinished writer commits what was written. After an error nothing is committed,
  // and the output drops its temporary file.
  if (!mFinished && !mError) finish();
}

bool WavWriter::write(const int16_t* samples, std::size_t frames) {
  if (mError || mFinished) return false;
  const uint64_t bytes = static_cast<uint64_t>(frames) * mChannels * 2;
  // Leaves room for the 36 header bytes, so that both 32-bit sizes in the header fit. A block that
  // would pass the limit is refused whole, and the error then keeps finish() from committing.
  if ((mFrames * mChannels * 2) + bytes > 0xFFFFFFFFull - 36) {
    mError = WavError::kTooLong;
    return false;
  }
  // In pieces on the stack: a file: speaker writes every 10 ms on the audio thread.
  std::array<unsigned char, 4096> buf;
  const std::size_t total = frames * mChannels;
  for (std::size_t done = 0; done < total;) {
    const std::size_t n = std::min(total - done, buf.size() / 2);
    for (std::size_t i = 0; i < n; ++i) put16(buf.data() + 2 * i, static_cast<uint16_t>(samples[done + i]));
    if (!mOut->append(buf.data(), 2 * n)) {
      mError = WavError::kWriteFailed;
      return false;
    }
    done += n;
  }
  // Counted in frames, not samples, and only once each piece was appended.
  mFrames += frames;
  return true;
}

bool WavWriter::finish() {
  if (mFinished) return !mError;
  // Set before the work, so a second call only reports the first result, and write() refuses
  // further samples.
  mFinished = true;
  if (!mError) {
    unsigned char header[kHeaderSize];
    fillHeader(header, mSampleRate, mChannels, static_cast<uint32_t>(mFrames * mChannels * 2));
    // The sizes must be in place before commit(), which closes the file and gives it its final
    // name.
    if (!mOut->writeAt(0, header, sizeof header) || !mOut->commit()) mError = WavError::kWriteFailed;
  }
  mOut.reset();  // an uncommitted output drops its bytes
  return !mError;
}

}  // namespace mediakit
