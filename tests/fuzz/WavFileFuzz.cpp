// The WAV reader on any bytes: nothing may crash, a file it accepts has a
// format within its limits, reading never yields more frames than the header
// counts, and reading again after rewind yields the same audio.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mediakit/device/WavFile.h"

namespace {

[[noreturn]] void failWith(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The input as a file the reader can open by name, kept in memory.
const std::string& inputPath(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("wav-fuzz", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0) failWith("no memory file");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) failWith("memory file write failed");
    done += static_cast<std::size_t>(n);
  }
  return path;
}

std::vector<int16_t> readAll(mediakit::WavReader& reader) {
  std::vector<int16_t> out;
  int16_t buffer[333];  // odd size: reads end mid-way through blocks
  for (;;) {
    const std::size_t n = reader.readMono(buffer, sizeof(buffer) / sizeof(buffer[0]));
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::error_code ec;
  auto reader = mediakit::WavReader::open(inputPath(data, size), ec);
  if (!reader) {
    if (!ec) failWith("refused without a reason");
    return 0;
  }
  const auto& format = reader->format();
  if (format.channels == 0 || format.channels > mediakit::WavReader::kMaxChannels) failWith("channel count accepted");
  if (format.sampleRate < mediakit::WavReader::kMinRate || format.sampleRate > mediakit::WavReader::kMaxRate) {
    failWith("sample rate accepted");
  }
  if (format.blockAlign == 0) failWith("zero block size accepted");
  if (reader->frameCount() * format.blockAlign > size) failWith("more frames counted than the file holds");
  const auto first = readAll(*reader);
  if (first.size() > reader->frameCount()) failWith("more frames read than counted");
  if (reader->position() != first.size()) failWith("position differs from frames read");
  if (!reader->rewind()) failWith("rewind failed");
  if (reader->position() != 0) failWith("rewind did not go back to the start");
  if (readAll(*reader) != first) failWith("second read differs");
  return 0;
}
