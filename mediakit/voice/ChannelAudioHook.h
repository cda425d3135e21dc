#pragma once

#include <cstddef>
#include <cstdint>

namespace mediakit {

// A tap on one channel's 10 ms audio frames at the device rate (kDeviceSampleRate),
// where file playout, recording, in-band tones and conference mixing attach.
// Called on the audio thread(s) with the channel's lock held: be quick, and do not
// call back into the engine. Borrowed: it must outlive its registration; once
// VoiceEngine::setAudioHook returns, a replaced hook is not called again.
class ChannelAudioHook {
 public:
  virtual ~ChannelAudioHook() = default;
  // The microphone frame on its way to the encoder, after the channel's mute:
  // may be read, replaced or mixed into. Only while the channel sends.
  virtual void onMicFrame(int16_t* /*frame*/, std::size_t /*count*/) {}
  // The channel's decoded frame on its way to the speaker mix, after its volume
  // scale: may be read, replaced or mixed into. Only while the channel plays.
  virtual void onPlayoutFrame(int16_t* /*frame*/, std::size_t /*count*/) {}
};

}  // namespace mediakit
