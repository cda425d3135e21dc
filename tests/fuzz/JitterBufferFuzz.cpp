// The jitter buffer alone, driven as the voice channel drives it: packets in
// (the crowded ones taken out first), frames out with a stand-in decoder, on an
// arrival clock the input moves. It reaches the states a channel needs seconds
// of audio for (the catch-up window, a full buffer, timeline jumps) without a
// codec's work per frame. What comes out must be what went in, each packet at
// most once, in sequence, and no step may make up more than was asked.
//
// Input: one configuration byte (bits 0-1 the clock rate: 8, 16, 32 or 48 kHz),
// then operations.
//   op & 7: 0 a packet: sequence step (signed byte), timestamp step (signed
//           byte) x 10, payload type, length byte (x 8), then the payload;
//           1 the arrival clock moves on by the next byte x 1 ms;
//           2 take (op >> 3) + 1 frames of 10 ms;
//           3 a steady stream: (op >> 3) + 1 packets of 20 ms, each arriving
//           20 ms after the last and followed by 20 ms of playout;
//           4 a burst: (op >> 3) + 1 packets of 20 ms arriving at once;
//           5 forget everything, at the rate bits 0-1 of the next byte give;
//           6 the stand-in decoder's packet length: the next byte;
//           7 skip (op >> 3) + 1 sequence numbers (a loss).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <optional>

#include "mediakit/voice/JitterBuffer.h"

namespace {

using mediakit::JitterBuffer;

[[noreturn]] void failWith(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

constexpr int kRates[] = {8000, 16000, 32000, 48000};
constexpr uint8_t kComfortNoise = 13;

class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : mData(data), mSize(size) {}
  bool empty() const { return mOffset >= mSize; }
  uint8_t byte() { return empty() ? 0 : mData[mOffset++]; }
  const uint8_t* take(std::size_t& n) {
    n = std::min(n, mSize - mOffset);
    const uint8_t* at = mData + mOffset;
    mOffset += n;
    return at;
  }

 private:
  const uint8_t* mData;
  std::size_t mSize;
  std::size_t mOffset = 0;
};

class Driver {
 public:
  // A new buffer for each input; the driver's own copies are kept for the run.
  void start(int rate) {
    mBuffer.emplace(rate);
    mRate = rate;
    mArrival = 0;
    forget();
  }

  void insert(uint32_t seq, uint32_t timestamp, uint8_t payloadType, const uint8_t* payload, std::size_t length) {
    JitterBuffer::Packet crowded;
    while (mBuffer->takeCrowded(seq, crowded)) handOut(crowded);
    const JitterBuffer::Insert result = mBuffer->insert({seq, timestamp, payloadType, payload, length}, mArrival);
    if (result == JitterBuffer::Insert::kTooLarge && length <= JitterBuffer::kMaxPayload) {
      failWith("refused as too large");
    }
    if (result == JitterBuffer::Insert::kStored) {
      // The buffer spans fewer than 64 sequence numbers, so this entry can only
      // replace one the buffer no longer holds.
      Stored& entry = stored(seq);
      entry = {true, seq, timestamp, payloadType, length};
      if (length > 0) std::memcpy(mPayloads[seq % kRing], payload, length);
    }
    if (mBuffer->size() > JitterBuffer::kMaxPackets) failWith("more packets than slots");
  }

  // One frame of `samples` as the channel makes it: steps until it is full.
  void play(std::size_t samples) {
    std::size_t filled = 0;
    // Every step but a decode moves the timeline on, and a decode takes a
    // packet out: a frame that does not fill within this many steps is a hang.
    for (int steps = 0; filled < samples; ++steps) {
      if (steps > 4 * static_cast<int>(JitterBuffer::kMaxPackets) + 16) failWith("a frame never fills");
      const std::size_t wanted = samples - filled;
      JitterBuffer::Step step = mBuffer->next(wanted);
      switch (step.kind) {
        case JitterBuffer::Kind::kDecode: {
          handOut(step.packet);
          if (step.packet.payloadType == kComfortNoise) {
            mBuffer->played(step.packet.timestamp, 0);
            break;
          }
          const std::size_t n = mDecodedLength;
          mBuffer->played(step.packet.timestamp, n);
          filled += n > step.skip ? n - step.skip : 0;
          break;
        }
        case JitterBuffer::Kind::kSkip:
          handOut(step.packet);
          break;
        default:
          if (step.samples == 0 || step.samples > wanted) failWith("a made-up step outside what was asked");
          filled += step.samples;
          break;
      }
    }
  }

  void reset(int rate) {
    mBuffer->reset(rate);
    mRate = mBuffer->clockRate();
    forget();
  }

  int rate() const { return mRate; }
  uint32_t mArrival = 0;
  std::size_t mDecodedLength = 0;

 private:
  // What went in, by sequence number: no allocation per packet.
  struct Stored {
    bool used = false;
    uint32_t extSeq = 0;
    uint32_t timestamp = 0;
    uint8_t payloadType = 0;
    std::size_t length = 0;
  };
  static constexpr std::size_t kRing = 2 * JitterBuffer::kMaxPackets;
  Stored& stored(uint32_t seq) { return mStored[seq % kRing]; }

  // A packet leaves the buffer for the decoder: it must be one stored, whole,
  // and later in sequence than every packet before it.
  void handOut(const JitterBuffer::Packet& packet) {
    Stored& in = stored(packet.extSeq);
    if (!in.used || in.extSeq != packet.extSeq) failWith("a packet out that was not stored (or out twice)");
    if (packet.timestamp != in.timestamp || packet.payloadType != in.payloadType) failWith("header changed");
    if (packet.length != in.length ||
        (packet.length > 0 && std::memcmp(packet.payload, mPayloads[packet.extSeq % kRing], packet.length) != 0)) {
      failWith("payload changed in the buffer");
    }
    if (mHandedOut && static_cast<int32_t>(packet.extSeq - mLastOut) <= 0) failWith("out of sequence");
    mHandedOut = true;
    mLastOut = packet.extSeq;
    in.used = false;
  }

  void forget() {
    for (Stored& entry : mStored) entry.used = false;
    mHandedOut = false;
  }

  std::optional<JitterBuffer> mBuffer;
  int mRate = 8000;
  std::array<Stored, kRing> mStored;
  uint8_t mPayloads[kRing][JitterBuffer::kMaxPayload];
  bool mHandedOut = false;
  uint32_t mLastOut = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Reader in(data, size);
  static Driver& driver = *new Driver;  // its payload copies are large: made once
  driver.start(kRates[in.byte() & 3]);
  driver.mDecodedLength = static_cast<std::size_t>(driver.rate() / 50);
  uint32_t seq = 0xFFF0;  // wraps the 16-bit field early
  uint32_t timestamp = 0xFFFF0000u;
  static const uint8_t payload[JitterBuffer::kMaxPayload] = {};

  constexpr int kMaxOperations = 256;
  constexpr unsigned kMaxFrames = 600;  // six seconds of playout: several catch-up windows
  unsigned framesLeft = kMaxFrames;
  int steps = 0;
  while (!in.empty() && ++steps <= kMaxOperations) {
    const uint8_t op = in.byte();
    const unsigned arg = op >> 3;
    const auto packetSamples = static_cast<uint32_t>(driver.rate() / 50);
    switch (op & 7) {
      case 0: {
        seq += static_cast<uint32_t>(static_cast<int8_t>(in.byte()));
        timestamp += static_cast<uint32_t>(static_cast<int8_t>(in.byte()) * 10);
        const uint8_t pt = in.byte() & 0x7F;
        std::size_t length = static_cast<std::size_t>(in.byte()) * 8;
        if (length > JitterBuffer::kMaxPayload + 8) length = JitterBuffer::kMaxPayload + 8;
        // Short of input, the rest of the payload is zeros.
        static uint8_t bytes[JitterBuffer::kMaxPayload + 8];
        std::size_t got = length;
        const uint8_t* from = in.take(got);
        if (got > 0) std::memcpy(bytes, from, got);
        std::memset(bytes + got, 0, length - got);
        driver.insert(seq, timestamp, pt, bytes, length);
        break;
      }
      case 1:
        driver.mArrival += static_cast<uint32_t>(in.byte()) * static_cast<uint32_t>(driver.rate() / 1000);
        break;
      case 2:
        for (unsigned i = arg + 1; i > 0 && framesLeft > 0; --i, --framesLeft) {
          driver.play(static_cast<std::size_t>(driver.rate() / 100));
        }
        break;
      case 3:
        for (unsigned i = arg + 1; i > 0 && framesLeft >= 2; --i, framesLeft -= 2) {
          driver.insert(++seq, timestamp += packetSamples, 0, payload, 160);
          driver.mArrival += packetSamples;
          driver.play(packetSamples);
        }
        break;
      case 4:
        for (unsigned i = arg + 1; i > 0; --i) driver.insert(++seq, timestamp += packetSamples, 0, payload, 160);
        break;
      case 5:
        driver.reset(kRates[in.byte() & 3]);
        break;
      case 6:
        driver.mDecodedLength = std::min<std::size_t>(in.byte(), 120) * static_cast<std::size_t>(driver.rate() / 1000);
        break;
      case 7:
        seq += arg + 1;
        timestamp += (arg + 1) * packetSamples;
        break;
    }
  }
  return 0;
}
