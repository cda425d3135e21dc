#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mediakit {

struct RtcpSenderInfo {
  uint64_t ntp = 0;  // 32.32 fixed point seconds since 1900
  uint32_t rtpTimestamp = 0;
  uint32_t packets = 0;
  uint32_t octets = 0;
};

struct RtcpReportBlock {
  uint32_t ssrc = 0;
  uint8_t fractionLost = 0;
  uint32_t cumulativeLost = 0;  // 24 bits
  uint32_t extendedMax = 0;
  uint32_t jitter = 0;
  uint32_t lastSr = 0;          // middle 32 bits of the last SR's NTP stamp
  uint32_t delaySinceLastSr = 0;  // 1/65536 s
};

// What one compound RTCP packet says.
struct RtcpCompound {
  uint32_t senderSsrc = 0;  // SSRC of the first packet (of the SR/RR when there is one)
  std::optional<RtcpSenderInfo> sender;  // present for a sender report
  std::vector<RtcpReportBlock> blocks;
  std::string cname;
  bool bye = false;
};

// Validates a compound packet after RFC 3550 A.2 (version 2, padding only in
// the last, lengths adding up to the datagram), with RFC 5506's relaxation: the
// first packet may be any RTCP type (a lone feedback message, BYE first). Reads
// the first SR/RR, SDES CNAME and BYE parts; other packet types are skipped.
bool parseRtcp(const uint8_t* data, std::size_t length, RtcpCompound& out);

// SR (with sender) or RR, at most one report block, then SDES with the CNAME.
std::vector<uint8_t> buildRtcp(uint32_t ssrc, const RtcpSenderInfo* sender, const RtcpReportBlock* block,
                               const std::string& cname);

// NTP 32.32 stamp of a Unix time in microseconds, and its middle 32 bits.
uint64_t ntpFromUnixUs(uint64_t unixUs);
inline uint32_t ntpMiddle(uint64_t ntp) { return static_cast<uint32_t>(ntp >> 16); }

}  // namespace mediakit
