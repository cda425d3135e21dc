// Video RTP payloads from outside bytes: the first byte picks the format, then
// each payload is a one-byte length and that many bytes. Depacketizing must
// refuse or join them without reading past any payload.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediakit/video/VideoPayload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const mediakit::VideoCodecType kTypes[] = {mediakit::VideoCodecType::kH263, mediakit::VideoCodecType::kMp4v,
                                                    mediakit::VideoCodecType::kH264, mediakit::VideoCodecType::kI420};
  const mediakit::VideoCodecType type = kTypes[data[0] % 4];
  // Each payload in its own allocation, so a read past its end is caught.
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t at = 1; at < size;) {
    const size_t length = data[at++];
    const size_t take = length < size - at ? length : size - at;
    pieces.emplace_back(data + at, data + at + take);
    at += take;
  }
  std::vector<mediakit::PayloadView> views;
  for (const auto& p : pieces) views.push_back({p.data(), p.size()});
  std::vector<uint8_t> out;
  mediakit::depacketizeVideo(type, views, out);
  return 0;
}
