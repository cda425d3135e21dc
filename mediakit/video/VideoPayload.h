#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediakit/video/VideoCodec.h"

namespace mediakit {

// RTP payload formats of the video codecs, without the RTP header:
//  H.263: RFC 2190 (mode A when sending: payloads start at picture or GOB start
//         codes, several GOBs to a packet when they fit; modes A, B and C when
//         receiving, with SBIT/EBIT joining packets that split a byte);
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

// The RFC 2190 payload header of one H.263 packet: mode A (F 0, 4 bytes), B (F 1,
// P 0, 8 bytes) or C (F 1, P 1, 12 bytes).
struct H263PayloadHeader {
  enum class Mode { kA, kB, kC };
  Mode mode = Mode::kA;
  std::size_t headerLength = 4;
  uint8_t sbit = 0;  // bits of the first byte that belong to the packet before
  uint8_t ebit = 0;  // bits of the last byte that belong to the packet after
  uint8_t src = 0;   // source format
  bool intra = false;
  uint8_t tr = 0;     // temporal reference (modes A and C)
  uint8_t quant = 0;  // modes B and C: the state at the first macroblock
  uint8_t gobn = 0;
  uint16_t mba = 0;
};

// False for a packet no longer than its header, an undefined mode (F 0, P 1), or
// a single byte whose SBIT and EBIT leave no bit of it.
bool parseH263PayloadHeader(const uint8_t* data, std::size_t length, H263PayloadHeader& out);

}  // namespace mediakit
