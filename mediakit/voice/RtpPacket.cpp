/*
 * Parses an RTP datagram into a view of its payload and writes the fixed header for outgoing
 * packets. parseRtp() fills out after every check has passed, so a refused packet leaves it
 * untouched.
 */
#include "mediakit/voice/RtpPacket.h"

namespace mediakit {

bool parseRtp(const uint8_t* data, std::size_t length, RtpView& out) {
  if (data == nullptr || length < kRtpHeaderSize || length > kMaxPacketSize) return false;
  if ((data[0] >> 6) != 2) return false;
  const bool padding = (data[0] & 0x20) != 0;
  const bool extension = (data[0] & 0x10) != 0;
  const std::size_t csrcCount = data[0] & 0x0F;
  std::size_t offset = kRtpHeaderSize + 4 * csrcCount;
  if (offset > length) return false;
  if (extension) {
    if (offset + 4 > length) return false;
    // The extension's length counts 32-bit words after its own 4-byte header: a value of 1 skips 8
    // bytes.
    offset += 4 + 4 * static_cast<std::size_t>(readU16(data + offset + 2));
    if (offset > length) return false;
  }
  std::size_t end = length;
  if (padding) {
    const std::size_t pad = data[length - 1];
    // The padding count includes its own byte; it may use up the whole payload, giving length
    // zero, but not reach into the header.
    if (pad == 0 || offset + pad > length) return false;
    end -= pad;
  }
  out.marker = (data[1] & 0x80) != 0;
  out.payloadType = data[1] & 0x7F;
  out.sequence = readU16(data + 2);
  out.timestamp = readU32(data + 4);
  out.ssrc = readU32(data + 8);
  out.payload = data + offset;
  out.payloadLength = end - offset;
  return true;
}

void writeRtpHeader(uint8_t* out, bool marker, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                    uint32_t ssrc) {
  out[0] = 0x80;
  out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
  writeU16(out + 2, sequence);
  writeU32(out + 4, timestamp);
  writeU32(out + 8, ssrc);
}

}  // namespace mediakit
