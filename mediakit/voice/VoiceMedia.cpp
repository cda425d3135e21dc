/*
 * Mixes sound files, conference voices and a call recorder into the audio of up to 32 numbered
 * channels. On the microphone side onMicrophoneFrame has to run first: it gives the device frame
 * to the recorder and reads one block of the shared file. Each channel's tap then applies its own
 * file, or else that shared block, and adds the last playout frames stored for the other
 * conference members. On the playout side a tap stores the incoming frame for the conference and
 * then mixes in the channel's file. Set-up calls swap files and flags under the same mutexes that
 * the audio threads take.
 */
#include "mediakit/voice/VoiceMedia.h"

#include <algorithm>

#include "mediakit/voice/VoiceError.h"

namespace mediakit {

// One channel's files and its place in the conference.
class VoiceMedia::Tap : public ChannelAudioHook {
 public:
  Tap(VoiceMedia& media, int channel) : mMedia(media), mChannel(channel) {}

  // A file set on this channel wins over the shared one for as long as it is set: the test is on
  // the pointer, not on finished().
  void onMicFrame(int16_t* frame, std::size_t count) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mMicFile) {
        mMicFile->read(frame, count, mMicMix);
      } else {
        mMedia.sharedMicrophoneFrame(frame, count);
      }
    }
    // Added last, because a shared block that replaces the microphone would otherwise wipe out the
    // conference voices.
    mMedia.mixConference(mChannel, frame, count);
  }

  void onPlayoutFrame(int16_t* frame, std::size_t count) override {
    // Stored before the file is mixed in, so the other members get this channel's far end without
    // the file played here.
    mMedia.storeConferenceFrame(mChannel, frame, count);
    std::lock_guard<std::mutex> lock(mMutex);
    if (mPlayFile) mPlayFile->read(frame, count, true);
  }

  void setPlayFile(std::unique_ptr<FilePlayer> player) {
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the old
    // player goes only after the mutex is released.
    std::unique_ptr<FilePlayer> old;
    std::lock_guard<std::mutex> lock(mMutex);
    old.swap(mPlayFile);
    mPlayFile = std::move(player);
    // old is freed here, off the audio thread's path (it only waits for the lock)
  }
  void setMicFile(std::unique_ptr<FilePlayer> player, bool mix) {
    std::unique_ptr<FilePlayer> old;
    std::lock_guard<std::mutex> lock(mMutex);
    old.swap(mMicFile);
    mMicFile = std::move(player);
    mMicMix = mix;
  }
  bool playing() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPlayFile && !mPlayFile->finished();
  }
  bool micPlaying() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMicFile && !mMicFile->finished();
  }

 private:
  VoiceMedia& mMedia;
  const int mChannel;
  mutable std::mutex mMutex;
  std::unique_ptr<FilePlayer> mPlayFile;  // guarded by mMutex
  std::unique_ptr<FilePlayer> mMicFile;   // guarded by mMutex
  bool mMicMix = false;                   // guarded by mMutex
};

VoiceMedia::VoiceMedia() {
  // All taps are made here and stay until destruction, so tap() needs no lock and its pointers
  // remain valid across resetChannel(). Each tap keeps a reference to this object.
  for (int i = 0; i < kMaxChannels; ++i) mTaps[static_cast<std::size_t>(i)] = std::make_unique<Tap>(*this, i);
}

VoiceMedia::~VoiceMedia() { stopRecording(); }

namespace {
bool validChannel(int channel) { return channel >= 0 && channel < VoiceMedia::kMaxChannels; }
}  // namespace

ChannelAudioHook* VoiceMedia::tap(int channel) {
  return validChannel(channel) ? mTaps[static_cast<std::size_t>(channel)].get() : nullptr;
}

void VoiceMedia::resetChannel(int channel) {
  if (!validChannel(channel)) return;
  stopFile(channel);
  stopFileAsMicrophone(channel);
  setInConference(channel, false);
}

void VoiceMedia::playFile(int channel, std::unique_ptr<FilePlayer> player) {
  if (validChannel(channel)) mTaps[static_cast<std::size_t>(channel)]->setPlayFile(std::move(player));
}

void VoiceMedia::stopFile(int channel) { playFile(channel, nullptr); }

bool VoiceMedia::playingFile(int channel) const {
  return validChannel(channel) && mTaps[static_cast<std::size_t>(channel)]->playing();
}

// Stopping goes through here too, with a null player. For a number that is neither -1 nor a
// channel, the player is simply destroyed with the parameter.
void VoiceMedia::playFileAsMicrophone(int channel, std::unique_ptr<FilePlayer> player, bool mix) {
  if (channel == -1) {
    std::unique_ptr<FilePlayer> old;
    std::lock_guard<std::mutex> lock(mMutex);
    old.swap(mSharedMicFile);
    mSharedMicFile = std::move(player);
    mSharedMicMix = mix;
    return;
  }
  if (validChannel(channel)) mTaps[static_cast<std::size_t>(channel)]->setMicFile(std::move(player), mix);
}

void VoiceMedia::stopFileAsMicrophone(int channel) { playFileAsMicrophone(channel, nullptr, false); }

bool VoiceMedia::playingFileAsMicrophone(int channel) const {
  if (channel == -1) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSharedMicFile && !mSharedMicFile->finished();
  }
  return validChannel(channel) && mTaps[static_cast<std::size_t>(channel)]->micPlaying();
}

void VoiceMedia::setInConference(int channel, bool in) {
  if (!validChannel(channel)) return;
  std::lock_guard<std::mutex> lock(mConferenceMutex);
  auto& entry = mConference[static_cast<std::size_t>(channel)];
  entry.member = in;
  // Drops the frame of an earlier membership; with 0 samples mixConference adds nothing for this
  // channel until its next playout frame.
  entry.samples = 0;
}

bool VoiceMedia::inConference(int channel) const {
  if (!validChannel(channel)) return false;
  std::lock_guard<std::mutex> lock(mConferenceMutex);
  return mConference[static_cast<std::size_t>(channel)].member;
}

std::error_code VoiceMedia::startRecording(const std::string& path, int sampleRate) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mRecorder) return VoiceError::kRecordingActive;
  std::error_code ec;
  mRecorder = CallRecorder::start(path, sampleRate, ec);
  return ec;
}

std::error_code VoiceMedia::pauseRecording(bool pause) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mRecorder) return VoiceError::kNotRecording;
  mRecorder->setPaused(pause);
  return {};
}

std::error_code VoiceMedia::stopRecording() {
  std::unique_ptr<CallRecorder> recorder;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // From here on the audio threads find no recorder and recording() is false, even while stop()
    // is still at work; a second caller gets kNotRecording.
    recorder = std::move(mRecorder);
  }
  // Finished outside the lock: the audio threads never wait for the disk.
  if (!recorder) return VoiceError::kNotRecording;
  return recorder->stop();
}

bool VoiceMedia::recording() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRecorder != nullptr;
}

void VoiceMedia::onMicrophoneFrame(const int16_t* frame, std::size_t count) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mRecorder) mRecorder->pushMicrophone(frame, count);
  // Cleared before the early return, so that after the file ends or is removed the taps don't
  // repeat its last block.
  mSharedFrameSamples = 0;
  if (!mSharedMicFile || mSharedMicFile->finished()) return;
  const std::size_t n = std::min(count, kMaxFrame);
  // Read once per microphone frame, so every tap gets the same piece and the file moves on by one
  // block however many channels there are. It is read without mixing because the buffer still
  // holds the previous block.
  mSharedMicFile->read(mSharedFrame.data(), n, false);
  mSharedFrameSamples = n;
  mSharedFrameMix = mSharedMicMix;
}

void VoiceMedia::onSpeakerFrame(const int16_t* frame, std::size_t count) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mRecorder) mRecorder->pushSpeaker(frame, count);
}

bool VoiceMedia::sharedMicrophoneFrame(int16_t* frame, std::size_t count) {
  // Same audio thread as onMicrophoneFrame, which filled the frame just before.
  const std::size_t n = std::min(count, mSharedFrameSamples);
  if (n == 0) return false;
  for (std::size_t i = 0; i < n; ++i) {
    // The sum is formed as int, so it cannot wrap: 30000 + 10000 gives 40000 and is clamped to
    // 32767.
    frame[i] = mSharedFrameMix ? static_cast<int16_t>(std::clamp(frame[i] + mSharedFrame[i], -32768, 32767))
                               : mSharedFrame[i];
  }
  return true;
}

// The channel's own entry is skipped so that its far end doesn't hear itself: with members 0, 1
// and 2, channel 1 gets the frames of 0 and 2. Frames are read and not used up, since several
// members need the same one. The number needs no check, as it comes from a tap built with 0 to 31.
void VoiceMedia::mixConference(int channel, int16_t* frame, std::size_t count) {
  std::lock_guard<std::mutex> lock(mConferenceMutex);
  if (!mConference[static_cast<std::size_t>(channel)].member) return;
  for (int other = 0; other < kMaxChannels; ++other) {
    const auto& entry = mConference[static_cast<std::size_t>(other)];
    if (other == channel || !entry.member) continue;
    const std::size_t n = std::min(count, entry.samples);
    for (std::size_t i = 0; i < n; ++i) {
      frame[i] = static_cast<int16_t>(std::clamp(frame[i] + entry.frame[i], -32768, 32767));
    }
  }
}

void VoiceMedia::storeConferenceFrame(int channel, const int16_t* frame, std::size_t count) {
  std::lock_guard<std::mutex> lock(mConferenceMutex);
  auto& entry = mConference[static_cast<std::size_t>(channel)];
  if (!entry.member) return;
  // Cut to the size of the fixed array; mixConference later takes the smaller of this and its own
  // frame length.
  entry.samples = std::min(count, kMaxFrame);
  std::copy(frame, frame + entry.samples, entry.frame.begin());
}

}  // namespace mediakit
