#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mediakit/video/VideoFrame.h"

namespace mediakit {

class AvCodecLibrary;

enum class VideoCodecType { kH263, kMp4v, kH264, kI420 };

// One codec the video half offers: its RTP name, payload type and clock (90 kHz).
struct VideoCodecInfo {
  VideoCodecType type;
  const char* name;
  uint8_t payloadType;
};

// The codecs this build offers, in the kit's order.
const std::vector<VideoCodecInfo>& videoCodecs();
const VideoCodecInfo* findVideoCodec(const std::string& name);  // letter case ignored
const VideoCodecInfo* findVideoCodec(VideoCodecType type);
// The video half's version with the codec library's, for the log.
std::string videoKitVersion();
// Whether the coder takes this picture size (H.263 takes only its five standard sizes).
bool videoCodecAcceptsSize(VideoCodecType type, int width, int height);

inline constexpr uint32_t kVideoClockRate = 90000;

struct VideoEncoderSettings {
  int width = 352;
  int height = 288;
  int frameRate = 15;
  int bitRateKbps = 500;
};

// Codes I420 frames of the set size into one access unit each (no reordering, so
// out comes what went in). Owner thread only.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // Nullptr when the library lacks the coder or refuses the settings.
  // Opens libavcodec at the first call for a coded (not raw) type.
  static std::unique_ptr<VideoEncoder> create(VideoCodecType type, const VideoEncoderSettings& settings);
  // Through the given library, which outlives the coder; nullptr takes raw I420 only.
  static std::unique_ptr<VideoEncoder> create(VideoCodecType type, const VideoEncoderSettings& settings,
                                              const AvCodecLibrary* library);

  // Codes one frame of the settings' size; forceKey asks for an intra frame.
  // False on a coder failure; an empty out means the coder skipped the frame.
  virtual bool encode(const VideoFrame& frame, bool forceKey, std::vector<uint8_t>& out, bool& isKey) = 0;
  virtual const VideoEncoderSettings& settings() const = 0;
};

// Decodes access units into I420 frames. Owner thread only.
class VideoDecoder {
 public:
  enum class Result { kFrame, kNoFrame, kError };
  virtual ~VideoDecoder() = default;
  // Nullptr when the library lacks the decoder; libavcodec opens as for the encoder.
  static std::unique_ptr<VideoDecoder> create(VideoCodecType type);
  static std::unique_ptr<VideoDecoder> create(VideoCodecType type, const AvCodecLibrary* library);
  virtual Result decode(const uint8_t* data, std::size_t length, VideoFrame& out) = 0;
  // Whether the last frame out was coded alone (intra): a picture whole on its own.
  virtual bool lastFrameKey() const = 0;
};

}  // namespace mediakit
