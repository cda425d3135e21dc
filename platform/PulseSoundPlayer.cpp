/*
 * Loads WAV files into memory and plays them one after another through PulseAudio. play parses on
 * the caller's thread and queues the sound; a single worker, started by the first play, takes
 * sounds from the queue and writes them to the server in short chunks. One mutex guards the queue,
 * the flags and the counters, and one condition variable serves both the worker waiting for sounds
 * and callers waiting for idle. File errors return to the caller, playback errors go to the report
 * function on the worker thread.
 */
#include "platform/PulseSoundPlayer.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace platform {

namespace {

// The bytes 44 AC 00 00 (hex) give 44100. The top byte is cast first because shifting a value of
// 128 or more by 24 would not fit a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

pa_sample_format_t pulseFormat(WavSound::Sample s) {
  switch (s) {
    case WavSound::Sample::U8: return PA_SAMPLE_U8;
    case WavSound::Sample::S16: return PA_SAMPLE_S16LE;
    case WavSound::Sample::S24: return PA_SAMPLE_S24LE;
    case WavSound::Sample::S32: return PA_SAMPLE_S32LE;
    case WavSound::Sample::F32: return PA_SAMPLE_FLOAT32LE;
  }
  // Reached only by a value outside the enumerators.
  return PA_SAMPLE_S16LE;
}

}  // namespace

std::optional<WavSound> readWavSound(const std::string& path, std::string& error) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    // Checked before the bytes are added, so the buffer never grows beyond kMaxWavBytes.
    if (bytes.size() + n > kMaxWavBytes) {
      error = path + " is too large for a sound";
      return std::nullopt;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  if (std::ferror(file.get())) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  // The twelve bytes are "RIFF", a four-byte size and "WAVE". The size is not looked at; the walk
  // below is bounded by the bytes actually read.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    error = path + " is not a WAV file";
    return std::nullopt;
  }
  WavSound sound;
  bool haveFormat = false;
  std::size_t at = 12;
  uint16_t blockAlign = 0;
  while (at + 8 <= bytes.size()) {
    const uint8_t* chunk = bytes.data() + at;
    const std::size_t size = le32(chunk + 4);
    const std::size_t body = at + 8;
    // The chunk's claimed size is cut to what the file holds, so reads through it stay inside the
    // buffer.
    const std::size_t available = std::min(size, bytes.size() - body);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (available < 16) break;
      const uint8_t* f = bytes.data() + body;
      uint16_t tag = le16(f);
      const uint16_t channels = le16(f + 2);
      const uint32_t rate = le32(f + 4);
      blockAlign = le16(f + 12);
      const uint16_t bits = le16(f + 14);
      if (tag == 0xFFFE && available >= 26) tag = le16(f + 24);  // extensible: the sub-format's tag
      if (tag == 1 && bits == 8) {
        sound.sample = WavSound::Sample::U8;
      } else if (tag == 1 && bits == 16) {
        sound.sample = WavSound::Sample::S16;
      } else if (tag == 1 && bits == 24) {
        sound.sample = WavSound::Sample::S24;
      } else if (tag == 1 && bits == 32) {
        sound.sample = WavSound::Sample::S32;
      } else if (tag == 3 && bits == 32) {
        sound.sample = WavSound::Sample::F32;
      } else {
        error = path + ": unsupported WAV format";
        return std::nullopt;
      }
      // blockAlign must equal one whole frame: 16-bit stereo needs 2 * (16 / 8) = 4. This also
      // keeps it from being zero, which the remainder taken in the data branch relies on.
      if (channels < 1 || channels > 8 || rate < 1000 || rate > 384000 || blockAlign != channels * (bits / 8)) {
        error = path + ": bad WAV format";
        return std::nullopt;
      }
      sound.rate = rate;
      sound.channels = static_cast<uint8_t>(channels);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // Without a format the samples cannot be interpreted, so "fmt " has to come before "data".
      if (!haveFormat) break;
      // A writer that never finished leaves a size past the end: take what is there.
      const std::size_t whole = available - available % blockAlign;
      sound.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(body),
                        bytes.begin() + static_cast<std::ptrdiff_t>(body + whole));
      return sound;
    }
    if (size > bytes.size() - body) break;
    // Chunks start on even offsets, so an odd size is followed by a pad byte: a 5-byte chunk at 12
    // has its body at 20 and the next chunk at 26.
    at = body + size + (size & 1);
  }
  error = path + (haveFormat ? ": no audio in the WAV file" : ": no format in the WAV file");
  return std::nullopt;
}

PulseSoundPlayer::PulseSoundPlayer(std::string appName, Report report)
    : mAppName(std::move(appName)), mReport(std::move(report)) {}

PulseSoundPlayer::~PulseSoundPlayer() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mQuit = true;
    mQueue.clear();
    // Makes a sound in progress see itself as stopped, so the join below need not wait for its
    // end.
    ++mStopGeneration;
  }
  mChanged.notify_all();
  // Joined outside the lock, because the worker takes the mutex on its way out.
  if (mThread.joinable()) mThread.join();
}

bool PulseSoundPlayer::play(const std::string& path, std::string* error) {
  std::string why;
  std::optional<WavSound> sound = readWavSound(path, why);
  if (!sound) {
    if (error) *error = why;
    return false;
  }
  play(std::move(*sound));
  return true;
}

void PulseSoundPlayer::play(WavSound sound) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Once the destructor has begun, new sounds are dropped without notice.
    if (mQuit) return;
    mQueue.push_back(std::move(sound));
    // Started under the lock, so two callers at once cannot start two workers.
    if (!mThread.joinable()) mThread = std::thread([this] { run(); });
  }
  mChanged.notify_all();
}

void PulseSoundPlayer::stop() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mQueue.clear();
    // A counter needs no resetting, unlike a flag: a sound begun later reads the new number and
    // plays normally.
    ++mStopGeneration;
  }
  mChanged.notify_all();
}

bool PulseSoundPlayer::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mMutex);
  return mChanged.wait_for(lock, timeout, [this] { return mQueue.empty() && !mPlaying; });
}

uint64_t PulseSoundPlayer::finished() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mFinished;
}

void PulseSoundPlayer::run() {
  for (;;) {
    WavSound sound;
    {
      std::unique_lock<std::mutex> lock(mMutex);
      mChanged.wait(lock, [this] { return mQuit || !mQueue.empty(); });
      if (mQuit) return;
      sound = std::move(mQueue.front());
      mQueue.pop_front();
      // Set under the same lock as the pop, so waitIdle never finds an empty queue and no playing
      // sound while one is in hand.
      mPlaying = true;
    }
    // Played without the lock, so play and stop can get in meanwhile.
    playOne(sound);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mPlaying = false;
    }
    // Wakes waitIdle callers; the worker itself checks the queue again before it sleeps.
    mChanged.notify_all();
  }
}

void PulseSoundPlayer::playOne(const WavSound& sound) {
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    generation = mStopGeneration;
  }
  auto stopped = [&] {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStopGeneration != generation;
  };
  pa_sample_spec spec{};
  spec.format = pulseFormat(sound.sample);
  spec.rate = sound.rate;
  spec.channels = sound.channels;
  const std::size_t frame = pa_frame_size(&spec);
  // A short buffer, so a stop ends the sound soon.
  const std::size_t chunk = std::max<std::size_t>(frame, pa_usec_to_bytes(20000, &spec) / frame * frame);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  // Asks the server to buffer about 100 ms, which is 17640 bytes for that same format. The fields
  // set to -1 leave the choice to the server.
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(100000, &spec));
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  int err = 0;
  pa_simple* stream =
      pa_simple_new(nullptr, mAppName.c_str(), PA_STREAM_PLAYBACK, nullptr, "event sound", &spec, nullptr, &attr, &err);
  if (!stream) {
    // No lock is held here, so the report function may call play or stop.
    if (mReport) mReport(std::string("no sound: ") + pa_strerror(err));
    return;
  }
  bool ok = true;
  for (std::size_t at = 0; at < sound.data.size() && ok; at += chunk) {
    if (stopped()) {
      // Throws away what the server has buffered, so the sound ends now. A stopped sound is
      // neither reported nor counted as finished.
      pa_simple_flush(stream, &err);
      pa_simple_free(stream);
      return;
    }
    // The last chunk may be shorter: 8000 bytes go out as 3528, 3528 and 944.
    const std::size_t n = std::min(chunk, sound.data.size() - at);
    ok = pa_simple_write(stream, sound.data.data() + at, n, &err) == 0;
  }
  // Waits until the buffered tail has been heard; freeing the stream right after the last write
  // would cut it off.
  if (ok) ok = pa_simple_drain(stream, &err) == 0;
  pa_simple_free(stream);
  if (!ok) {
    if (mReport) mReport(std::string("sound cut short: ") + pa_strerror(err));
    return;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  // Only a sound written and drained to its end gets here, so failed and stopped ones do not
  // count.
  ++mFinished;
}

}  // namespace platform
