#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/voice/CallRecorder.h"
#include "mediakit/voice/ChannelAudioHook.h"
#include "mediakit/voice/FilePlayer.h"

namespace mediakit {

// What the voice engine adds to its channels' audio beyond the codecs: sound
// files played to the speaker through a channel and sent as (or mixed into) a
// channel's microphone, one file feeding every channel's microphone, the local
// conference mix, and the call recording. Owned by VoiceEngine, one tap per
// channel number; a channel calls its tap on the audio threads with its lock
// held (after the mute on the microphone road, after the volume scale on the
// playout road).
// Threads: the set-up calls from API threads; the taps and the two device
// frame calls from the audio threads. Each tap's files are guarded by its own
// mutex, the conference frames by mConferenceMutex, the shared microphone file
// and the recorder by mMutex; no two of them are held at once except a tap's
// mutex around mConferenceMutex.
class VoiceMedia {
 public:
  static constexpr int kMaxChannels = 32;

  VoiceMedia();
  ~VoiceMedia();
  VoiceMedia(const VoiceMedia&) = delete;
  VoiceMedia& operator=(const VoiceMedia&) = delete;

  // The tap of channel number `channel` (0..kMaxChannels-1).
  ChannelAudioHook* tap(int channel);
  // Forgets the channel's files and conference place (the channel is gone).
  void resetChannel(int channel);

  // One file per channel and road; a new one replaces the one playing.
  void playFile(int channel, std::unique_ptr<FilePlayer> player);
  void stopFile(int channel);
  bool playingFile(int channel) const;
  // channel -1: the file that feeds every sending channel's microphone.
  void playFileAsMicrophone(int channel, std::unique_ptr<FilePlayer> player, bool mix);
  void stopFileAsMicrophone(int channel);
  bool playingFileAsMicrophone(int channel) const;

  // Each channel in the conference sends its microphone plus what the other
  // members' far ends say; the speaker hears every member as before.
  void setInConference(int channel, bool in);
  bool inConference(int channel) const;

  std::error_code startRecording(const std::string& path, int sampleRate);
  std::error_code pauseRecording(bool pause);
  std::error_code stopRecording();
  bool recording() const;

  // Audio threads: the device's microphone frame before the channels take it,
  // and the finished speaker mix.
  void onMicrophoneFrame(const int16_t* frame, std::size_t count);
  void onSpeakerFrame(const int16_t* frame, std::size_t count);

 private:
  class Tap;
  static constexpr std::size_t kMaxFrame = kDeviceFrameSamples * 4;

  // The shared microphone file's frame for the current microphone frame.
  bool sharedMicrophoneFrame(int16_t* frame, std::size_t count);
  void mixConference(int channel, int16_t* frame, std::size_t count);
  void storeConferenceFrame(int channel, const int16_t* frame, std::size_t count);

  std::array<std::unique_ptr<Tap>, kMaxChannels> mTaps;

  mutable std::mutex mMutex;
  std::unique_ptr<FilePlayer> mSharedMicFile;  // guarded by mMutex
  bool mSharedMicMix = false;                  // guarded by mMutex
  std::unique_ptr<CallRecorder> mRecorder;     // guarded by mMutex
  // The current microphone frame of the shared file: written by
  // onMicrophoneFrame, read by the taps on the same audio thread.
  std::array<int16_t, kMaxFrame> mSharedFrame{};
  std::size_t mSharedFrameSamples = 0;
  bool mSharedFrameMix = false;

  mutable std::mutex mConferenceMutex;
  struct ConferenceFrame {
    bool member = false;
    std::size_t samples = 0;
    std::array<int16_t, kMaxFrame> frame{};
  };
  std::array<ConferenceFrame, kMaxChannels> mConference;  // guarded by mConferenceMutex
};

}  // namespace mediakit
