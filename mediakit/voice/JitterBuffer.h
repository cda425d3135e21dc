#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace mediakit {

// Adaptive jitter buffer of one receive stream. Packets go in by extended
// sequence number; playout asks, a piece at a time, what fills the next samples:
// a packet to decode, concealment for a lost packet, comfort noise for a silent
// gap the sender left (DTX), or silence while the buffer fills. The timeline is
// in RTP timestamp units. The delay adapts: it grows when packets held up in
// transit arrive after their turn (they still play, late), and shrinks by
// dropping the oldest packet when far more than the target is buffered. Not thread-safe; the channel's lock guards it.
class JitterBuffer {
 public:
  struct Packet {
    uint32_t extSeq = 0;
    uint32_t timestamp = 0;
    uint8_t payloadType = 0;
    std::vector<uint8_t> payload;
  };

  enum class Kind { kDecode, kConceal, kComfortNoise, kSilence };
  struct Step {
    Kind kind = Kind::kSilence;
    std::size_t samples = 0;  // for everything but kDecode: how many to make up
    std::size_t skip = 0;     // kDecode: leading samples already played (late packet)
    Packet packet;            // kDecode only
  };

  enum class Insert { kStored, kLate, kDuplicate };

  explicit JitterBuffer(int clockRate);

  Insert insert(Packet packet);
  // What fills the next `wanted` samples (wanted > 0). For kDecode the caller
  // decodes and reports the result with played(); other kinds move on by themselves.
  Step next(std::size_t wanted);
  // A packet with this timestamp gave `samples` samples (0 for comfort-noise updates).
  void played(uint32_t timestamp, std::size_t samples);

  // Delay to build up before playing, and the most to keep before dropping.
  void setTargetDelay(std::size_t samples);
  std::size_t targetDelay() const { return mTarget; }
  void reset();

  std::size_t size() const { return mPackets.size(); }
  bool playing() const { return mPlaying; }
  uint32_t latePackets() const { return mLate; }
  uint32_t droppedPackets() const { return mDropped; }

  uint32_t rewinds() const { return mRewinds; }

  static constexpr std::size_t kMaxPackets = 64;
  static constexpr std::size_t kCatchUpMargin = 6;  // packets above the target before dropping

 private:
  std::size_t bufferedSpan() const;

  int mClockRate;
  std::size_t mPacketSamples;  // nominal 20 ms
  std::size_t mTarget;
  std::map<uint32_t, Packet> mPackets;
  bool mPlaying = false;
  std::size_t mWaited = 0;
  uint32_t mPlayTs = 0;
  uint32_t mLastSeq = 0;
  uint32_t mLate = 0;
  uint32_t mDropped = 0;
  uint32_t mRewinds = 0;
};

}  // namespace mediakit
