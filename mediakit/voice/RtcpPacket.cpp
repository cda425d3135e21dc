/*
 * Parses compound RTCP datagrams into one RtcpCompound and builds outgoing ones as a report
 * followed by an SDES packet. parseRtcp() walks the packets by their length fields, checking each
 * against the datagram before its body is read, and hands report blocks and SDES chunks to the two
 * helpers. The sender's SSRC is settled before SDES is read, because the CNAME is matched against
 * it. buildRtcp() sizes each part first and then fills it in network byte order.
 */
#include "mediakit/voice/RtcpPacket.h"

#include <algorithm>

#include "mediakit/voice/RtpPacket.h"

namespace mediakit {

namespace {
constexpr uint8_t kSr = 200;
constexpr uint8_t kRr = 201;
constexpr uint8_t kSdes = 202;
constexpr uint8_t kBye = 203;
constexpr uint8_t kSdesCname = 1;
constexpr uint8_t kFirstRtcpType = 192;  // RFC 5761's RTCP range
constexpr uint8_t kLastRtcpType = 223;
constexpr uint64_t kNtpUnixOffsetSecs = 2208988800ull;

// The caller must have checked that 24 * count bytes are there; nothing is checked here.
void readBlocks(const uint8_t* p, std::size_t count, RtcpCompound& out) {
  for (std::size_t i = 0; i < count; ++i, p += 24) {
    RtcpReportBlock b;
    b.ssrc = readU32(p);
    b.fractionLost = p[4];
    b.cumulativeLost = (static_cast<uint32_t>(p[5]) << 16) | (static_cast<uint32_t>(p[6]) << 8) | p[7];
    b.extendedMax = readU32(p + 8);
    b.jitter = readU32(p + 12);
    b.lastSr = readU32(p + 16);
    b.delaySinceLastSr = readU32(p + 20);
    out.blocks.push_back(b);
  }
}

// Reads the CNAME of the first chunk; false when the items overrun the packet.
bool readSdes(const uint8_t* p, std::size_t length, std::size_t chunks, RtcpCompound& out) {
  std::size_t offset = 0;
  for (std::size_t c = 0; c < chunks; ++c) {
    if (offset + 4 > length) return false;
    const uint32_t ssrc = readU32(p + offset);
    offset += 4;
    for (;;) {
      if (offset >= length) return false;
      const uint8_t type = p[offset];
      if (type == 0) {
        // The null item takes one to four bytes: at offset 8 or 9 the next chunk starts at 12. An
        // offset moved past the end is caught by the next chunk's length check.
        offset = (offset + 4) & ~std::size_t{3};  // end of chunk, pad to 32 bits
        break;
      }
      if (offset + 2 > length) return false;
      const std::size_t itemLength = p[offset + 1];
      if (offset + 2 + itemLength > length) return false;
      // A compound may describe several sources, so a CNAME counts just for the sender's SSRC, and
      // the first non-empty one wins.
      if (type == kSdesCname && ssrc == out.senderSsrc && out.cname.empty()) {
        out.cname.assign(reinterpret_cast<const char*>(p + offset + 2), itemLength);
      }
      offset += 2 + itemLength;
    }
  }
  return true;
}
}  // namespace

bool parseRtcp(const uint8_t* data, std::size_t length, RtcpCompound& out) {
  // Clears results of an earlier call. A later failure can leave out partly filled, so it has
  // meaning only when true is returned.
  out = RtcpCompound{};
  if (data == nullptr || length < 4 || length > kMaxPacketSize || length % 4 != 0) return false;
  std::size_t offset = 0;
  bool first = true;
  bool haveReport = false;
  while (offset < length) {
    if (offset + 4 > length) return false;
    const uint8_t* p = data + offset;
    if ((p[0] >> 6) != 2) return false;
    const bool padding = (p[0] & 0x20) != 0;
    const std::size_t count = p[0] & 0x1F;
    const uint8_t type = p[1];
    // The field holds 32-bit words minus one: 6 means 28 bytes. The result is at least 4, so the
    // loop always advances.
    const std::size_t packetLength = (static_cast<std::size_t>(readU16(p + 2)) + 1) * 4;
    if (offset + packetLength > length) return false;
    if (padding && offset + packetLength != length) return false;
    // Reduced-size packets (RFC 5506) may start with any RTCP type, not only SR
    // or RR; the type range still tells RTCP from stray RTP.
    if (first && (type < kFirstRtcpType || type > kLastRtcpType)) return false;
    std::size_t body = packetLength;
    if (padding) {
      const std::size_t pad = p[packetLength - 1];
      // The last byte counts the padding, itself included, and must leave the 4-byte header whole;
      // body - 4 below therefore cannot underflow.
      if (pad == 0 || pad > packetLength - 4) return false;
      body -= pad;
    }
    // Every RTCP type carries the sender's SSRC (or SDES's first chunk, or
    // BYE's first source) right after its header.
    if (first && body >= 8) out.senderSsrc = readU32(p + 4);
    if (type == kSr || type == kRr) {
      const std::size_t fixed = type == kSr ? 28 : 8;
      // Measured without padding: a sender report with one block needs 28 + 24 = 52 bytes.
      if (body < fixed + 24 * count) return false;
      // Further reports are still length-checked, but do not replace the first one's data.
      if (!haveReport) {
        haveReport = true;
        out.senderSsrc = readU32(p + 4);
        if (type == kSr) {
          RtcpSenderInfo s;
          s.ntp = (static_cast<uint64_t>(readU32(p + 8)) << 32) | readU32(p + 12);
          s.rtpTimestamp = readU32(p + 16);
          s.packets = readU32(p + 20);
          s.octets = readU32(p + 24);
          out.sender = s;
        }
        readBlocks(p + fixed, count, out);
      }
    } else if (type == kSdes) {
      if (!readSdes(p + 4, body - 4, count, out)) return false;
    } else if (type == kBye) {
      if (body < 4 + 4 * count) return false;
      out.bye = true;
    }
    first = false;
    offset += packetLength;
  }
  return true;
}

std::vector<uint8_t> buildRtcp(uint32_t ssrc, const RtcpSenderInfo* sender, const RtcpReportBlock* block,
                               const std::string& cname) {
  std::vector<uint8_t> out;
  const std::size_t blocks = block ? 1 : 0;
  const std::size_t reportLength = (sender ? 28 : 8) + 24 * blocks;
  out.resize(reportLength);
  uint8_t* p = out.data();
  p[0] = static_cast<uint8_t>(0x80 | blocks);
  p[1] = sender ? kSr : kRr;
  // With sender and block the report is 52 bytes, so the field is 52 / 4 - 1 = 12.
  writeU16(p + 2, static_cast<uint16_t>(reportLength / 4 - 1));
  writeU32(p + 4, ssrc);
  uint8_t* q = p + 8;
  if (sender) {
    writeU32(q, static_cast<uint32_t>(sender->ntp >> 32));
    writeU32(q + 4, static_cast<uint32_t>(sender->ntp));
    writeU32(q + 8, sender->rtpTimestamp);
    writeU32(q + 12, sender->packets);
    writeU32(q + 16, sender->octets);
    q += 20;
  }
  if (block) {
    writeU32(q, block->ssrc);
    q[4] = block->fractionLost;
    q[5] = static_cast<uint8_t>(block->cumulativeLost >> 16);
    q[6] = static_cast<uint8_t>(block->cumulativeLost >> 8);
    q[7] = static_cast<uint8_t>(block->cumulativeLost);
    writeU32(q + 8, block->extendedMax);
    writeU32(q + 12, block->jitter);
    writeU32(q + 16, block->lastSr);
    writeU32(q + 20, block->delaySinceLastSr);
  }
  // SDES: one chunk with the CNAME, ended by a null item and padded to 32 bits.
  const std::size_t nameLength = std::min<std::size_t>(cname.size(), 255);
  // A 5-byte name fills 12 bytes with its null; a 6-byte one needs 13 and is padded to 16.
  const std::size_t chunk = (4 + 2 + nameLength + 1 + 3) & ~std::size_t{3};
  const std::size_t sdesLength = 4 + chunk;
  const std::size_t start = out.size();
  // The zero fill supplies the null item and the padding. Growing the vector may move its storage,
  // so p and q must not be used after this.
  out.resize(start + sdesLength, 0);
  uint8_t* s = out.data() + start;
  s[0] = 0x81;
  s[1] = kSdes;
  writeU16(s + 2, static_cast<uint16_t>(sdesLength / 4 - 1));
  writeU32(s + 4, ssrc);
  s[8] = kSdesCname;
  s[9] = static_cast<uint8_t>(nameLength);
  for (std::size_t i = 0; i < nameLength; ++i) s[10 + i] = static_cast<uint8_t>(cname[i]);
  return out;
}

uint64_t ntpFromUnixUs(uint64_t unixUs) {
  const uint64_t secs = unixUs / 1000000u + kNtpUnixOffsetSecs;
  // The remainder is below 2^20, so the shift fits in 64 bits. Half a second, 500000, becomes
  // 0x80000000.
  const uint64_t frac = ((unixUs % 1000000u) << 32) / 1000000u;
  return (secs << 32) | frac;
}

}  // namespace mediakit
