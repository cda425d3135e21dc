#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Clock.h"

namespace mediakit {

// One codec as the kit lists it and as channels take it for send and receive.
struct CodecInst {
  int payloadType = -1;
  std::string name;      // "PCMU", "speex", "telephone-event", ...
  int clockRate = 0;     // Hz
  int packetSize = 0;    // samples per RTP packet
  int channels = 1;
  int rate = 0;          // bit/s
};

// One audio packet as a channel took it in (after SRTP, before the jitter
// buffer): what arrived, whatever the playout later made of it.
struct ReceivedAudioPacket {
  CodecInst codec;
  uint32_t ssrc = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  std::vector<uint8_t> payload;
};

// RTCP statistics of one channel. The first nine fields are the record the
// engine copies; the rest are extra counters of this kit.
struct ChannelStatistics {
  uint16_t fractionLost = 0;    // the 8-bit fixed-point RTCP byte of the last interval
  uint32_t cumulativeLost = 0;
  uint32_t extendedMax = 0;     // extended highest sequence number received
  uint32_t jitter = 0;          // RFC 3550 interarrival jitter, RTP timestamp units
  int32_t rttMs = -1;           // from the far end's LSR/DLSR; -1 until measured (0: under 1 ms)
  uint32_t bytesSent = 0;       // RTP payload octets
  uint32_t packetsSent = 0;
  uint32_t bytesReceived = 0;   // RTP payload octets of accepted packets
  uint32_t packetsReceived = 0;
  // Kit extras.
  uint32_t receiveErrors = 0;   // packets the receive calls refused (RTP and RTCP)
  uint32_t concealedFrames = 0; // 10 ms frames made up by concealment at playout
  uint32_t rtcpReceived = 0;    // RTCP packets accepted
  uint32_t packetsBuffered = 0; // packets the jitter buffer holds, not yet played
  uint32_t stretchedFrames = 0; // 10 ms frames added by stretching packets at playout (building the delay)
  uint32_t shortenedFrames = 0; // 10 ms frames taken out by shortening them (the start's margin given back)
  // The far end's last report block about our stream (its receiver's view).
  uint32_t remoteReports = 0;        // such blocks received; 0: none yet, the fields below mean nothing
  uint16_t remoteFractionLost = 0;   // 8-bit fixed point, of its last interval
  int32_t remoteCumulativeLost = 0;  // RFC 3550's 24-bit signed count
  uint32_t remoteExtendedMax = 0;    // highest sequence number it received, extended
  uint32_t remoteJitter = 0;         // its interarrival jitter, in our send codec's timestamp units
};

enum class SrtpCipher : int { kNone = 0, kAesCm128 = 1 };
enum class SrtpAuth : int { kNone = 0, kHmacSha1 = 3 };
enum class SrtpLevel : int { kNone = 0, kConfidentiality = 1, kAuthentication = 2, kBoth = 3 };

// The SRTP setting of one direction. It names the RTP protection; RTCP gets
// the protection RFC 4568 pairs with it (SRTCP always authenticated, 80-bit tag).
struct SrtpParams {
  SrtpCipher cipher = SrtpCipher::kAesCm128;
  int keyLength = 30;      // master key plus salt, octets
  SrtpAuth auth = SrtpAuth::kNone;
  int authKeyLength = 0;   // 20 for HMAC-SHA1
  int tagLength = 0;       // 4 or 10 for HMAC-SHA1
  SrtpLevel level = SrtpLevel::kConfidentiality;
  std::string key;         // at least keyLength octets; only the first keyLength are used
};

// The outgoing network road of a channel, implemented by the caller: the kit
// never opens sockets. sendRtp runs on the kit's send thread, sendRtcp on its
// RTCP timer thread, both with finished (and, when on, SRTP-protected) packets.
// Return the bytes sent, -1 on failure. Must not call back into the kit.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual int sendRtp(int channel, const uint8_t* data, std::size_t length) = 0;
  virtual int sendRtcp(int channel, const uint8_t* data, std::size_t length) = 0;
};

// The kit keeps time on the libraries' one clock: monotonic nowUs() for
// arrival times and report timers, wallUs() only for RTCP's NTP stamps.
// SystemClock by default; tests inject a clock they move by hand.
using Clock = base::Clock;
using SystemClock = base::SteadyClock;

}  // namespace mediakit
