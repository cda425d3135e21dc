#pragma once

#include <system_error>

namespace mediakit {

// Error numbers of the video half, in the 12000 range the engine above reads as
// "a video library call failed".
enum class VideoError : int {
  kOk = 0,
  kNotInitialized = 12001,
  kInvalidChannel = 12002,
  kInvalidArgument = 12003,
  kCodecNotAvailable = 12004,
  kCodecFailed = 12005,
  kNoTransport = 12006,
  kInvalidPacket = 12007,
  kUnknownPayloadType = 12008,
  kSrtpFailed = 12009,
  kSrtpSetupFailed = 12010,
  kAlreadyRendering = 12011,
  kNoFreeChannel = 12013,
  kNotSending = 12065,
  kNoSuchCaptureDevice = 12101,
  kCaptureDeviceFailed = 12102,
};

const std::error_category& videoCategory();
inline std::error_code make_error_code(VideoError e) { return {static_cast<int>(e), videoCategory()}; }

}  // namespace mediakit

template <>
struct std::is_error_code_enum<mediakit::VideoError> : std::true_type {};
