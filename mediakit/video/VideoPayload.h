#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediakit/video/VideoCodec.h"

namespace mediakit {

// RTP payload formats of the video codecs, without the RTP header:
//  H.263: RFC 4629 (two-byte header; a payload that starts at a picture or GOB start
//         code drops the code's two zero bytes and sets P);
//  MPEG-4 Part 2: RFC 3016 (the bitstream cut into pieces, no header);
//  H.264: RFC 6184 packetization mode 1 (single NAL units and FU-A when sending;
//         single NAL units, STAP-A and FU-A when receiving), Annex B in and out;
//  I420: our own frames cut into pieces (only between our own ends).
// The last payload of a frame goes with the RTP marker bit.

// Cuts one access unit into payloads of at most maxPayload bytes.
std::vector<std::vector<uint8_t>> packetizeVideo(VideoCodecType type, const uint8_t* data, std::size_t length,
                                                 std::size_t maxPayload);

struct PayloadView {
  const uint8_t* data = nullptr;
  std::size_t length = 0;
};

// Joins the payloads of one whole frame, in sequence order, into an access unit.
// False when a payload is malformed for the format.
bool depacketizeVideo(VideoCodecType type, const std::vector<PayloadView>& payloads, std::vector<uint8_t>& out);

}  // namespace mediakit
