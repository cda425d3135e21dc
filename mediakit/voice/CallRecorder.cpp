/*
 * Turns two live streams of frames into one mono track. The push calls copy frames into the rings
 * under mMutex, and the writer thread takes them out in pairs, sums each pair, then resamples and
 * writes with the mutex released. Stopping raises mStopping, which shuts out new frames and lets
 * the writer empty both rings and finish the file. Joining the thread is what makes mWriteFailed
 * readable without a lock.
 */
#include "mediakit/voice/CallRecorder.h"

#include <algorithm>
#include <cstring>

#include "mediakit/device/WavFile.h"
#include "mediakit/voice/Resampler.h"
#include "mediakit/voice/VoiceError.h"

namespace mediakit {

std::unique_ptr<CallRecorder> CallRecorder::start(const std::string& path, int sampleRate, std::error_code& ec) {
  ec.clear();
  if (sampleRate != 8000 && sampleRate != 16000) {
    ec = VoiceError::kInvalidArgument;
    return nullptr;
  }
  std::error_code wavError;
  auto output = openAtomicFileOutput(path, wavError);
  if (!output) {
    ec = VoiceError::kFileOpenFailed;
    return nullptr;
  }
  auto writer = std::make_unique<WavWriter>(std::move(output), static_cast<uint32_t>(sampleRate));
  return std::unique_ptr<CallRecorder>(new CallRecorder(std::move(writer), sampleRate));
}

CallRecorder::CallRecorder(std::unique_ptr<WavWriter> writer, int sampleRate)
    : mWriter(std::move(writer)), mResampler(std::make_unique<Resampler>(kDeviceSampleRate, sampleRate)) {
  // Started in the body, when the writer, resampler, rings and flags the thread uses are all
  // constructed.
  mThread = std::thread([this] { writerLoop(); });
}

CallRecorder::~CallRecorder() { stop(); }

void CallRecorder::push(Ring& ring, const int16_t* frame, std::size_t count) {
  if (frame == nullptr) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Paused frames are dropped, not stored as silence, so the pause takes no time in the file.
    // Frames already queued are still written.
    if (mPaused || mStopping) return;
    for (std::size_t done = 0; done < count; done += kDeviceFrameSamples) {
      if (ring.count == kFrames) {  // the writer fell behind: the oldest goes
        ring.head = (ring.head + 1) % kFrames;
        --ring.count;
      }
      // The slot after the newest frame, wrapping round: head 250 with count 10 gives 260 % 256 =
      // 4.
      auto& slot = ring.frames[(ring.head + ring.count) % kFrames];
      const std::size_t n = std::min(kDeviceFrameSamples, count - done);
      std::memcpy(slot.data(), frame + done, n * sizeof(int16_t));
      std::fill(slot.begin() + static_cast<std::ptrdiff_t>(n), slot.end(), 0);
      ++ring.count;
    }
    // A side queued alone sends no wake-up; the writer's 20 ms timeout finds it.
    wake = mMic.count > 0 && mSpeaker.count > 0;
  }
  if (wake) mWake.notify_one();
}

void CallRecorder::pushMicrophone(const int16_t* frame, std::size_t count) { push(mMic, frame, count); }
void CallRecorder::pushSpeaker(const int16_t* frame, std::size_t count) { push(mSpeaker, frame, count); }

void CallRecorder::setPaused(bool paused) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPaused = paused;
}

bool CallRecorder::paused() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPaused;
}

bool CallRecorder::takeFrame(int16_t* out, bool draining) {
  const bool haveMic = mMic.count > 0;
  const bool haveSpeaker = mSpeaker.count > 0;
  // Both sides together; one side alone when the other is not running (its
  // backlog grows) or at the end.
  const bool alone = draining || mMic.count > kAloneFrames || mSpeaker.count > kAloneFrames;
  // With no speaker frames, six microphone frames wait and the seventh lets the oldest out alone.
  if (!(haveMic && haveSpeaker) && !((haveMic || haveSpeaker) && alone)) return false;
  std::fill(out, out + kDeviceFrameSamples, 0);
  for (Ring* ring : {&mMic, &mSpeaker}) {
    if (ring->count == 0) continue;
    const auto& frame = ring->frames[ring->head];
    for (std::size_t i = 0; i < kDeviceFrameSamples; ++i) {
      // The sum is an int, so 30000 + 10000 clips to 32767 instead of wrapping.
      out[i] = static_cast<int16_t>(std::clamp(out[i] + frame[i], -32768, 32767));
    }
    ring->head = (ring->head + 1) % kFrames;
    --ring->count;
  }
  return true;
}

void CallRecorder::writerLoop() {
  int16_t frame[kDeviceFrameSamples];
  int16_t converted[kDeviceFrameSamples + 32];
  for (;;) {
    bool draining;
    bool took;
    {
      std::unique_lock<std::mutex> lock(mMutex);
      mWake.wait_for(lock, std::chrono::milliseconds(20));
      // Read before the frames are taken: a stop that arrives during the loop below gets another
      // full round, which drains the rings.
      draining = mStopping;
      took = takeFrame(frame, draining);
    }
    while (took) {
      const std::size_t n = mResampler->process(frame, kDeviceFrameSamples, converted, std::size(converted));
      if (!mWriter->write(converted, n)) mWriteFailed = true;
      std::lock_guard<std::mutex> lock(mMutex);
      took = takeFrame(frame, draining);
    }
    if (draining) break;
  }
  if (!mWriter->finish()) mWriteFailed = true;
}

std::error_code CallRecorder::stop() {
  // A repeated call, such as the destructor's after an explicit stop, returns the first result
  // again.
  if (mStopped) return mWriteFailed ? std::error_code(VoiceError::kRecordingFailed) : std::error_code{};
  mStopped = true;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopping = true;
  }
  mWake.notify_one();
  if (mThread.joinable()) mThread.join();
  return mWriteFailed ? std::error_code(VoiceError::kRecordingFailed) : std::error_code{};
}

}  // namespace mediakit
