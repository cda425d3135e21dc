/*
 * Gives the video error numbers their text and the one category object through which
 * make_error_code() turns a VideoError into a std::error_code.
 */
#include "mediakit/video/VideoError.h"

#include <string>

namespace mediakit {
namespace {

class VideoCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "video"; }
  std::string message(int value) const override {
    // Without a default label the compiler can warn when an enumerator has no text. A number
    // outside the enum drops to the line after the switch: 12050 reads "video error 12050".
    switch (static_cast<VideoError>(value)) {
      case VideoError::kOk: return "no error";
      case VideoError::kNotInitialized: return "video engine not initialized";
      case VideoError::kInvalidChannel: return "no such video channel";
      case VideoError::kInvalidArgument: return "invalid argument";
      case VideoError::kCodecNotAvailable: return "video codec not available";
      case VideoError::kCodecFailed: return "video codec failed";
      case VideoError::kNoTransport: return "no transport set";
      case VideoError::kInvalidPacket: return "invalid packet";
      case VideoError::kUnknownPayloadType: return "payload type not registered for receiving";
      case VideoError::kSrtpFailed: return "SRTP refused the packet";
      case VideoError::kSrtpSetupFailed: return "SRTP could not be set up";
      case VideoError::kAlreadyRendering: return "channel already rendering";
      case VideoError::kNoFreeChannel: return "no free video channel";
      case VideoError::kNotSending: return "channel not sending";
      case VideoError::kNoSuchCaptureDevice: return "no such capture device";
      case VideoError::kCaptureDeviceFailed: return "capture device failed";
    }
    return "video error " + std::to_string(value);
  }
};

}  // namespace

const std::error_category& videoCategory() {
  // Error categories compare by address, so codes match only if they share this object. Being
  // function-local, it is built on first use, even from another file's static initialiser.
  static const VideoCategory category;
  return category;
}

}  // namespace mediakit
