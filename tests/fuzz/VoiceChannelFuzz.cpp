// The voice channel's receive road: RTP and RTCP checks, SRTP, statistics, the
// jitter buffer and each codec's decoder, driven through the engine's receive
// calls and its playout, with sending and RTCP reports in between. Nothing may
// crash, and the counters must stay within what was fed.
//
// Input: one configuration byte, then operations.
//   config: bits 0-2 send codec, bits 3-4 SRTP (none, AES-CM only, HMAC-80,
//           HMAC-32), bit 5 VAD, bit 6 RTCP off, bit 7 the harness protects what it
//           feeds with a matching SRTP sender (else the bytes go in as they are).
//   op & 7: 0 RTP, 1 RTCP: ((op >> 3) << 8 | next byte) bytes follow;
//           2 play (op >> 3) + 1 frames of 10 ms; 3 send as many microphone frames
//           and run the RTCP timers; 4 jump the clock by (op >> 3) x 250 ms;
//           5 stop or start playout; 6 take a report now; 7 the next packet of a
//           well-formed stream: payload type, timestamp step /10, payload length
//           (two bytes), then the payload.
// At most kMaxOperations operations and kMaxFrames frames played or sent an
// input, of them at most kMaxMicFrames sent: the paths are the same with less
// audio, and each frame is a codec's work (sending dearest). The jitter
// buffer's own long-running states, such as its catch-up window after a second
// of playout, are JitterBufferFuzz's, which gets there without the codecs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mediakit/voice/AudioCodec.h"
#include "mediakit/voice/RtpPacket.h"
#include "mediakit/voice/SrtpSession.h"
#include "mediakit/voice/VoiceEngine.h"

namespace {

using namespace mediakit;

class FuzzClock : public Clock {
 public:
  uint64_t nowUs() const override { return now; }
  uint64_t wallUs() const override { return now; }
  uint64_t now = 1700000000ull * 1000000ull;
};

class DiscardTransport : public Transport {
 public:
  int sendRtp(int, const uint8_t*, std::size_t length) override { return static_cast<int>(length); }
  int sendRtcp(int, const uint8_t*, std::size_t length) override { return static_cast<int>(length); }
};

[[noreturn]] void failWith(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

std::vector<CodecInst> audioCodecs() {
  std::vector<CodecInst> out;
  for (const auto& codec : supportedCodecs()) {
    if (codecKind(codec) == CodecKind::kAudio) out.push_back(codec);
  }
  return out;
}

SrtpParams srtpMode(int mode) {
  const std::string key = "fuzzfuzzfuzzfuzz01234567890123";
  switch (mode) {
    case 1:
      return {SrtpCipher::kAesCm128, 30, SrtpAuth::kNone, 0, 0, SrtpLevel::kConfidentiality, key};
    case 2:
      return {SrtpCipher::kAesCm128, 30, SrtpAuth::kHmacSha1, 20, 10, SrtpLevel::kBoth, key};
    default:
      return {SrtpCipher::kAesCm128, 30, SrtpAuth::kHmacSha1, 20, 4, SrtpLevel::kBoth, key};
  }
}

class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : mData(data), mSize(size) {}
  bool empty() const { return mOffset >= mSize; }
  uint8_t byte() { return empty() ? 0 : mData[mOffset++]; }
  std::vector<uint8_t> bytes(std::size_t n) {
    n = std::min(n, mSize - mOffset);
    std::vector<uint8_t> out(mData + mOffset, mData + mOffset + n);
    mOffset += n;
    return out;
  }

 private:
  const uint8_t* mData;
  std::size_t mSize;
  std::size_t mOffset = 0;
};

// One engine for the whole run: building one (its mixing, conference and echo
// buffers) cost more than most inputs. Each input gets a channel of its own,
// deleted at its end, so what an input sees of the engine is only its devices'
// side, which no input reaches (no devices).
struct Harness {
  Harness() {
    if (engine.init(nullptr)) failWith("engine does not start");
  }
  FuzzClock clock;
  VoiceEngine engine{{&clock, false, 1000}};
};

// 400 ms: the buffer fills to its target and plays on.
constexpr unsigned kMaxFrames = 40;
// 300 ms: room for silence past the 200 ms after which a fresh comfort-noise
// packet goes.
constexpr unsigned kMaxMicFrames = 30;
// After the input, play on until the buffer has drained, for at most this long.
constexpr int kClosingFrames = 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Reader in(data, size);
  const uint8_t config = in.byte();
  static const std::vector<CodecInst> codecs = audioCodecs();
  static Harness& harness = *new Harness;  // never destroyed: its locks outlive the run's thread-local state
  FuzzClock& clock = harness.clock;
  VoiceEngine& engine = harness.engine;

  int ch = -1;
  if (engine.createChannel(ch)) failWith("no channel");
  DiscardTransport transport;
  engine.setTransport(ch, &transport);
  const CodecInst& codec = codecs[(config & 7) % codecs.size()];
  if (engine.setSendCodec(ch, codec)) failWith("codec refused");
  const int srtp = (config >> 3) & 3;
  SrtpSession feeder;
  const bool protect = srtp != 0 && (config & 0x80) != 0;
  const SrtpParams params = srtpMode(srtp);
  if (srtp != 0 && (engine.enableSrtpSend(ch, params) || engine.enableSrtpReceive(ch, params))) {
    failWith("SRTP refused");
  }
  engine.setVad(ch, (config & 0x20) != 0);
  engine.setRtcp(ch, (config & 0x40) == 0);
  engine.startSend(ch);
  engine.startPlayout(ch);

  uint32_t rtpCalls = 0;
  uint32_t rtcpCalls = 0;
  uint16_t seq = 1000;
  uint32_t timestamp = 50000;
  // The microphone: silence, or a square wave of 16 samples a period (a frame
  // holds whole periods, so every frame is the same), made once for the run.
  static const std::vector<int16_t> silence(kDeviceFrameSamples);
  static const std::vector<int16_t> squareWave = [] {
    std::vector<int16_t> frame(kDeviceFrameSamples);
    for (std::size_t s = 0; s < frame.size(); ++s) frame[s] = static_cast<int16_t>((s / 8) % 2 ? 3000 : -3000);
    return frame;
  }();
  static_assert(kDeviceFrameSamples % 16 == 0);
  std::vector<int16_t> speaker(kDeviceFrameSamples);

  auto feed = [&](std::vector<uint8_t> packet, bool rtcp) {
    if (protect) {
      // Made at the first packet: its keys are the dearest part of an SRTP
      // input's set-up, and an input may feed none.
      if (!feeder.active() && feeder.start(SrtpSession::Direction::kSend, params)) failWith("feeder SRTP refused");
      std::size_t length = packet.size();
      packet.resize(length + SrtpSession::kMaxTrailer);
      // When libsrtp refuses (no usable header) the bytes go in as they were.
      if (rtcp) {
        feeder.protectRtcp(packet.data(), length);
      } else {
        feeder.protectRtp(packet.data(), length);
      }
      packet.resize(length);
    }
    if (rtcp) {
      ++rtcpCalls;
      engine.receivedRtcp(ch, packet.data(), packet.size());
    } else {
      ++rtpCalls;
      engine.receivedRtp(ch, packet.data(), packet.size());
    }
  };

  constexpr int kMaxOperations = 128;
  unsigned framesLeft = kMaxFrames;
  unsigned micFramesLeft = kMaxMicFrames;
  auto frames = [&](unsigned wanted, bool mic) {
    unsigned n = std::min(wanted, framesLeft);
    if (mic) n = std::min(n, micFramesLeft);
    framesLeft -= n;
    if (mic) micFramesLeft -= n;
    return n;
  };
  int steps = 0;
  while (!in.empty() && ++steps <= kMaxOperations) {
    const uint8_t op = in.byte();
    const unsigned arg = op >> 3;
    switch (op & 7) {
      case 0:
      case 1: {
        const std::size_t length = (static_cast<std::size_t>(arg) << 8) | in.byte();
        feed(in.bytes(length), (op & 7) == 1);
        break;
      }
      case 2:
        for (unsigned i = frames(arg + 1, false); i > 0; --i) {
          clock.now += 10000;
          engine.needPlayoutData(speaker.data(), speaker.size());
        }
        break;
      case 3: {
        const std::vector<int16_t>& mic = (arg & 1) != 0 ? squareWave : silence;
        for (unsigned i = frames(arg + 1, true); i > 0; --i) {
          clock.now += 10000;
          engine.recordedData(mic.data(), mic.size());
          engine.runRtcpTimers();
        }
        break;
      }
      case 4:
        clock.now += static_cast<uint64_t>(arg) * 250000;
        break;
      case 5:
        if (engine.playing(ch)) {
          engine.stopPlayout(ch);
        } else {
          engine.startPlayout(ch);
        }
        break;
      case 6:
        clock.now += 1000000;
        engine.runRtcpTimers();
        break;
      case 7: {
        const uint8_t pt = in.byte() & 0x7F;
        const uint32_t step = static_cast<uint32_t>(in.byte()) * 10;
        std::size_t length = static_cast<std::size_t>(in.byte()) << 8;
        length |= in.byte();
        std::vector<uint8_t> packet(kRtpHeaderSize);
        writeRtpHeader(packet.data(), (arg & 1) != 0, pt, seq++, timestamp, 0x5EED0000u | (arg >> 1));
        timestamp += step;
        const auto payload = in.bytes(length);
        packet.insert(packet.end(), payload.begin(), payload.end());
        feed(std::move(packet), false);
        break;
      }
    }
  }
  // Whatever was fed, play on for a while: the buffer must drain cleanly. Once
  // a frame is made up with nothing left in the buffer, what was decoded has
  // played, and more frames would only repeat that.
  ChannelStatistics stats;
  if (engine.statistics(ch, stats)) failWith("no statistics");
  const bool playing = engine.playing(ch);  // nothing below stops or starts it
  for (int i = 0; playing && i < kClosingFrames; ++i) {
    const uint32_t concealed = stats.concealedFrames;
    clock.now += 10000;
    engine.needPlayoutData(speaker.data(), speaker.size());
    if (engine.statistics(ch, stats)) failWith("no statistics");
    if (stats.packetsBuffered == 0 && stats.concealedFrames > concealed) break;
  }
  if (stats.packetsReceived > rtpCalls) failWith("more RTP packets counted than fed");
  if (stats.rtcpReceived > rtcpCalls) failWith("more RTCP packets counted than fed");
  if (stats.receiveErrors + stats.packetsReceived + stats.rtcpReceived > rtpCalls + rtcpCalls) {
    failWith("a packet counted twice");
  }
  if (stats.rttMs < -1) failWith("negative round trip");
  if (engine.deleteChannel(ch)) failWith("channel not deleted");
  return 0;
}
