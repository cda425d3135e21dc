#pragma once

#include <cstddef>
#include <cstdint>

namespace mediakit {

inline constexpr std::size_t kRtpHeaderSize = 12;
inline constexpr std::size_t kMaxPacketSize = 1500;

// A parsed RTP packet: views into the caller's buffer, valid while it lives.
struct RtpView {
  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  const uint8_t* payload = nullptr;
  std::size_t payloadLength = 0;
};

// Checks version, CSRC list, extension and padding against the length.
// False for anything that is not a well-formed RTP packet.
bool parseRtp(const uint8_t* data, std::size_t length, RtpView& out);

// Writes a 12-byte header (no CSRC, no extension) into out.
void writeRtpHeader(uint8_t* out, bool marker, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                    uint32_t ssrc);

inline uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t readU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void writeU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void writeU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace mediakit
