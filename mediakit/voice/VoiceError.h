#pragma once

#include <string>
#include <system_error>

namespace mediakit {

// Error numbers of the voice engine. The engine above us picks the text it shows
// by range: 10000-10099 are sound hardware faults, 9000-9099 are things this kit
// does not offer, everything else (8000-8099) is a plain usage or input error.
enum class VoiceError : int {
  kOk = 0,
  // usage and input
  kNotInitialized = 8001,
  kInvalidChannel = 8002,
  kInvalidArgument = 8003,
  kTooManyChannels = 8004,
  kNoTransport = 8005,
  kTransportFailed = 8006,
  kNotPlaying = 8007,
  kNotSending = 8008,         // DTMF on a channel that does not send
  kDtmfQueueFull = 8009,
  kInvalidPacket = 8010,      // too short, wrong version, bad padding or lengths
  kUnknownPayloadType = 8011,
  kWrongSsrc = 8012,
  kSequenceJump = 8013,
  kSrtpFailed = 8014,         // unprotect refused the packet
  kSrtpSetupFailed = 8015,
  kCodecFailed = 8016,
  kRtcpOff = 8017,
  // files and recording
  kFileOpenFailed = 8030,     // a sound file cannot be opened, read or created
  kFileFormat = 8031,         // not a file of the format asked for, or too long
  kRecordingActive = 8032,    // a call recording is already running
  kNotRecording = 8033,
  kRecordingFailed = 8034,    // the recording could not be written completely
  // limited function
  kNotSupported = 9001,
  kCodecNotAvailable = 9002,
  kSrtpModeNotSupported = 9003,
  // hardware
  kNoDeviceLayer = 10001,
  kDeviceNotFound = 10002,
  kDeviceStartFailed = 10003,
  kAudioInputUnavailable = 10004,
  kAudioOutputUnavailable = 10005,
  kDeviceSettingFailed = 10006,
};

const std::error_category& voiceCategory();

inline std::error_code make_error_code(VoiceError e) { return {static_cast<int>(e), voiceCategory()}; }

}  // namespace mediakit

template <>
struct std::is_error_code_enum<mediakit::VoiceError> : std::true_type {};
