#include "mediakit/voice/AudioProcessing.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cstring>

#include "base/Lock.h"
#include "mediakit/voice/VoiceError.h"

namespace mediakit {

namespace {
constexpr int kEchoTailSamples[] = {0, kDeviceSampleRate / 4, kDeviceSampleRate / 2};  // by echo mode
constexpr int kNoiseAttenuationDb[] = {-10, -15, -20, -30};                              // by noise level
constexpr float kAgcTarget = 8000.0f;  // about -12 dBFS of speech

double energy(const int16_t* s, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
  return sum;
}
}  // namespace

AudioProcessing::AudioProcessing() = default;

AudioProcessing::~AudioProcessing() {
  base::Lock lock(mMutex);
  if (mPreprocess) speex_preprocess_state_destroy(mPreprocess);
  if (mEcho) speex_echo_state_destroy(mEcho);
}

std::error_code AudioProcessing::setEchoMode(int mode) {
  if (mode < 0 || mode > 2) return VoiceError::kInvalidArgument;
  base::Lock lock(mMutex);
  if (mode == mEchoMode) return {};
  mEchoMode = mode;
  rebuildLocked();
  return {};
}

int AudioProcessing::echoMode() const {
  base::Lock lock(mMutex);
  return mEchoMode;
}

void AudioProcessing::setGainControl(bool on) {
  base::Lock lock(mMutex);
  if (on == mAgc) return;
  mAgc = on;
  rebuildLocked();
}

bool AudioProcessing::gainControl() const {
  base::Lock lock(mMutex);
  return mAgc;
}

void AudioProcessing::setNoiseSuppression(bool on) {
  base::Lock lock(mMutex);
  if (on == mNoise) return;
  mNoise = on;
  rebuildLocked();
}

bool AudioProcessing::noiseSuppression() const {
  base::Lock lock(mMutex);
  return mNoise;
}

std::error_code AudioProcessing::setNoiseLevel(int level) {
  if (level < 0 || level > 3) return VoiceError::kInvalidArgument;
  base::Lock lock(mMutex);
  mNoiseLevel = level;
  configurePreprocessLocked();
  return {};
}

int AudioProcessing::noiseLevel() const {
  base::Lock lock(mMutex);
  return mNoiseLevel;
}

void AudioProcessing::rebuildLocked() {
  // The preprocessor points at the canceller: it goes first and comes back after.
  if (mPreprocess) {
    speex_preprocess_state_destroy(mPreprocess);
    mPreprocess = nullptr;
  }
  if (mEcho) {
    speex_echo_state_destroy(mEcho);
    mEcho = nullptr;
  }
  if (mEchoMode != 0) {
    mEcho = speex_echo_state_init(static_cast<int>(kFrame), kEchoTailSamples[mEchoMode]);
    int rate = kDeviceSampleRate;
    speex_echo_ctl(mEcho, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  }
  const bool active = mEchoMode != 0 || mAgc || mNoise;
  if (active) mPreprocess = speex_preprocess_state_init(static_cast<int>(kFrame), kDeviceSampleRate);
  configurePreprocessLocked();
  {
    // A new canceller starts from a fresh pairing.
    base::Lock far(mFarMutex);
    mFarWritten = mNearRead = 0;
    mFarSynced = false;
    mFarUnpairedAt = -1;
  }
  mEchoOn = mEcho != nullptr;
  mActive = active;
}

void AudioProcessing::configurePreprocessLocked() {
  if (!mPreprocess) return;
  int denoise = mNoise ? 1 : 0;
  speex_preprocess_ctl(mPreprocess, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
  int attenuation = kNoiseAttenuationDb[mNoiseLevel];
  speex_preprocess_ctl(mPreprocess, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &attenuation);
  int agc = mAgc ? 1 : 0;
  speex_preprocess_ctl(mPreprocess, SPEEX_PREPROCESS_SET_AGC, &agc);
  float target = kAgcTarget;
  speex_preprocess_ctl(mPreprocess, SPEEX_PREPROCESS_SET_AGC_LEVEL, &target);
  int off = 0;
  speex_preprocess_ctl(mPreprocess, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  speex_preprocess_ctl(mPreprocess, SPEEX_PREPROCESS_SET_ECHO_STATE, mEcho);
}

void AudioProcessing::farEnd(const int16_t* samples, std::size_t count) {
  if (!mEchoOn.load(std::memory_order_relaxed)) return;
  base::Lock lock(mFarMutex);
  for (std::size_t done = 0; done + kFrame <= count; done += kFrame) {
    std::memcpy(mFar[static_cast<std::size_t>(mFarWritten) % kFarFrames].data(), samples + done,
                kFrame * sizeof(int16_t));
    ++mFarWritten;
  }
}

AudioProcessing::FarFrame AudioProcessing::takeFarFrame(int16_t* out) {
  base::Lock lock(mFarMutex);
  const int64_t newest = mFarWritten - 1;
  const int64_t wanted = mNearRead + mFarOffset;
  if (mFarSynced && newest - wanted > kMaxFarLead) mFarSynced = false;  // a stall: pair again at once
  if (mFarSynced && mFarMisses > kMaxFarMisses) {
    // The speaker stopped or fell behind: pair again once it hands out a new frame,
    // never with frames it played before.
    mFarSynced = false;
    mFarUnpairedAt = newest;
    mFarStopped = true;
  }
  FarFrame result = FarFrame::kPaired;
  if (!mFarSynced && newest >= 0 && newest != mFarUnpairedAt) {
    mFarOffset = newest - kFarMargin - mNearRead;
    mFarSynced = true;
    mFarMisses = 0;
    if (mFarStopped) result = FarFrame::kRepaired;
    mFarStopped = false;
  }
  const int64_t pair = mNearRead + mFarOffset;
  ++mNearRead;
  if (!mFarSynced) return FarFrame::kNone;
  if (pair < 0 || pair <= mFarUnpairedAt || pair < mFarWritten - static_cast<int64_t>(kFarFrames)) {
    std::fill(out, out + kFrame, 0);
    return result;
  }
  if (pair > newest) {
    // The speaker is late this time: nothing of that frame can be in the microphone yet.
    ++mFarMisses;
    std::fill(out, out + kFrame, 0);
    return result;
  }
  mFarMisses = 0;
  std::memcpy(out, mFar[static_cast<std::size_t>(pair) % kFarFrames].data(), kFrame * sizeof(int16_t));
  return result;
}

void AudioProcessing::restartPairing() {
  base::Lock far(mFarMutex);
  mFarSynced = false;
  mFarUnpairedAt = mFarWritten - 1;
  mFarStopped = true;
}

void AudioProcessing::nearEnd(int16_t* samples, std::size_t count) {
  if (!mActive.load(std::memory_order_relaxed)) return;
  base::Lock lock(mMutex);
  for (std::size_t done = 0; done + kFrame <= count; done += kFrame) {
    int16_t* frame = samples + done;
    if (mEcho) {
      int16_t far[kFrame];
      int16_t cleaned[kFrame];
      // While the speaker is stopped (a call on hold) the canceller does not
      // run: there is no far end to pair with. When it starts again the echo
      // path may sit elsewhere against the new pairing, and a canceller that
      // had settled adapts slowly: it starts over, as at the call's start,
      // where it learns the path within a few hundred milliseconds.
      const FarFrame got = takeFarFrame(far);
      if (got == FarFrame::kRepaired) speex_echo_state_reset(mEcho);
      if (got != FarFrame::kNone) {
        speex_echo_cancellation(mEcho, frame, far, cleaned);
        // A canceller that adds to the frame has mistaken the near end for echo
        // (steady tones on both ends can lead it there): the frame stays as it was.
        if (energy(cleaned, kFrame) <= energy(frame, kFrame)) std::memcpy(frame, cleaned, sizeof(cleaned));
      }
    }
    if (mPreprocess) speex_preprocess_run(mPreprocess, frame);
  }
}

}  // namespace mediakit
