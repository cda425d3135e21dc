/*
 * Gives the kit's error numbers their wording within the standard std::error_code scheme. An error
 * code holds a number and a pointer to its category; asking the code for its message calls the
 * category's message() with that number, which picks the text. The category class is private to
 * this source, and voiceCategory() hands out its single shared instance.
 */
#include "mediakit/voice/VoiceError.h"

namespace mediakit {

namespace {

class VoiceCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "mediakit.voice"; }
  std::string message(int value) const override {
    // There is no default label, so compilers that warn about unhandled enumerators can point out
    // an error added without a text. Numbers that match no case leave the switch and reach the
    // return below it.
    switch (static_cast<VoiceError>(value)) {
      case VoiceError::kOk: return "success";
      case VoiceError::kNotInitialized: return "voice engine not initialised";
      case VoiceError::kInvalidChannel: return "no such channel";
      case VoiceError::kInvalidArgument: return "invalid argument";
      case VoiceError::kTooManyChannels: return "no free channel";
      case VoiceError::kNoTransport: return "channel has no transport";
      case VoiceError::kTransportFailed: return "transport failed to send";
      case VoiceError::kNotPlaying: return "channel is not playing";
      case VoiceError::kNotSending: return "channel is not sending";
      case VoiceError::kDtmfQueueFull: return "too many DTMF events waiting";
      case VoiceError::kInvalidPacket: return "malformed packet";
      case VoiceError::kUnknownPayloadType: return "unknown payload type";
      case VoiceError::kWrongSsrc: return "packet from an unexpected source";
      case VoiceError::kSequenceJump: return "sequence number out of range";
      case VoiceError::kSrtpFailed: return "SRTP refused the packet";
      case VoiceError::kSrtpSetupFailed: return "SRTP could not be set up";
      case VoiceError::kCodecFailed: return "codec failed";
      case VoiceError::kRtcpOff: return "RTCP is off";
      case VoiceError::kFileOpenFailed: return "sound file cannot be opened";
      case VoiceError::kFileFormat: return "sound file of the wrong format";
      case VoiceError::kRecordingActive: return "a call recording is already running";
      case VoiceError::kNotRecording: return "no call recording is running";
      case VoiceError::kRecordingFailed: return "call recording could not be written";
      case VoiceError::kNotSupported: return "not supported by this kit";
      case VoiceError::kCodecNotAvailable: return "codec not available";
      case VoiceError::kSrtpModeNotSupported: return "SRTP mode not supported";
      case VoiceError::kNoDeviceLayer: return "no sound device layer";
      case VoiceError::kDeviceNotFound: return "sound device not found";
      case VoiceError::kDeviceStartFailed: return "sound device failed to start";
      case VoiceError::kAudioInputUnavailable: return "no audio input available";
      case VoiceError::kAudioOutputUnavailable: return "no audio output available";
      case VoiceError::kDeviceSettingFailed: return "sound device refused the setting";
    }
    // An error_code can be built from any int, so the number is kept in the text to let an
    // unlisted value still be identified.
    return "unknown voice error " + std::to_string(value);
  }
};

}  // namespace

const std::error_category& voiceCategory() {
  // Error categories compare by address, so there must be exactly one object: with a second one,
  // codes of equal value would compare unequal. A function-local static is built on the first
  // call, thread-safely, which also lets initialisers of other static objects use it.
  static const VoiceCategory category;
  return category;
}

}  // namespace mediakit
