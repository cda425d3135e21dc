#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "mediakit/voice/RtpPacket.h"

namespace mediakit {

// Adaptive jitter buffer of one receive stream. Packets go in by extended
// sequence number; playout asks, a piece at a time, what fills the next samples:
// a packet to decode, concealment for a lost packet (one behind it is here),
// fill-in while the buffer has run dry (the next packet may still come, late, or
// the sender paused), comfort noise while the sender is silent (a gap it left in
// sequence, or after a comfort-noise packet), or silence while the buffer fills.
// The timeline is in RTP timestamp units.
//
// The delay follows how the packets arrive: the spread of their transit times
// over the last seconds (a sender that sends in bursts, or a network that holds
// packets up, spreads them) plus the longest recent packet and half a packet
// time, between 2 and 15 packet times. While the packets have come paced (the
// target at its least), playing starts once one packet is whole in hand, and
// the delay is built up to the target by stretching the packets played (the
// caller repeats pitch periods): the first sound comes a packet sooner. When
// bursts or jitter showed before the start, playing waits for the whole
// target, as a burst's packets are played out just as the next burst is due.
// A target that grows later (jitter seen) is built the same
// way instead of by running dry. For the first second the aim is a packet
// above the least target (the start's jitter is not known yet); that margin
// is taken out again afterwards by shortening packets. A packet held up past its turn
// still plays, late, and the delay grows by the hold-up; when the buffer has
// stayed well above the target for a while, the oldest audio is dropped to
// catch up. Packet lengths come from the timestamps, so packets of mixed sizes
// are measured as they are. The packets live in storage made once: inserting
// and playing allocate nothing. Not thread-safe; the channel's lock guards it.
class JitterBuffer {
 public:
  static constexpr std::size_t kMaxPackets = 64;
  static constexpr std::size_t kMaxPayload = kMaxPacketSize;

  // A packet going in (copied) or coming out (valid until the next call that
  // changes the buffer).
  struct Packet {
    uint32_t extSeq = 0;
    uint32_t timestamp = 0;
    uint8_t payloadType = 0;
    const uint8_t* payload = nullptr;
    std::size_t length = 0;
  };

  // kSkip: a packet dropped to catch up, handed out in sequence so that the
  // caller's decoder still runs over it (its output is not played).
  enum class Kind { kDecode, kConceal, kUnderrun, kComfortNoise, kSilence, kSkip };
  struct Step {
    Kind kind = Kind::kSilence;
    std::size_t samples = 0;  // for everything but kDecode: how many to make up
    std::size_t skip = 0;     // kDecode: leading samples already played (late packet)
    std::size_t stretch = 0;  // kDecode: at most this many samples may be added by stretching it
    std::size_t shorten = 0;  // kDecode: at most this many may be taken out by shortening it
    Packet packet;            // kDecode and kSkip only
  };

  enum class Insert { kStored, kLate, kDuplicate, kTooLarge };

  explicit JitterBuffer(int clockRate);

  // `arrival` is the arrival time in timestamp units of the same clock (any origin).
  Insert insert(const Packet& packet, uint32_t arrival);
  // What fills the next `wanted` samples (wanted > 0). For kDecode the caller
  // decodes and reports the result with played(); other kinds move on by themselves.
  Step next(std::size_t wanted);
  // The packet with this timestamp gave `samples` samples; 0 for a comfort-noise
  // packet, which starts a silence period. `stretched` and `shortened`: samples
  // the caller added or took out (at most the step's `stretch` or `shorten`).
  void played(uint32_t timestamp, std::size_t samples, std::size_t stretched = 0, std::size_t shortened = 0);
  // Takes out the oldest stored packet when storing `extSeq` would push it out
  // of the buffer (playout has not kept up, or not started), so that the caller
  // can run its decoder over it first; false when nothing would go.
  bool takeCrowded(uint32_t extSeq, Packet& out);

  // Forgets the packets and the timeline (a new stream); a new clock rate when given.
  void reset(int clockRate = 0);

  std::size_t targetDelay() const { return mTarget; }
  int clockRate() const { return static_cast<int>(mClockRate); }
  std::size_t size() const { return mCount; }
  bool playing() const { return mPlaying; }
  uint32_t latePackets() const { return mLate; }
  uint32_t droppedPackets() const { return mDropped; }
  uint32_t rewinds() const { return mRewinds; }
  // Samples added by stretching since the buffer was made.
  uint64_t stretchedSamples() const { return mStretched; }
  // Samples taken out by shortening (the start's margin given back).
  uint64_t shortenedSamples() const { return mShortened; }
  // The delay built since playing started: what was in hand then, plus the
  // stretching, plus the hold-ups, less what catching up dropped.
  std::size_t builtDelay() const { return mBuilt; }

  static constexpr std::size_t kCatchUpMargin = 6;  // packet times above the target before dropping

 private:
  struct Slot {
    bool used = false;
    uint32_t extSeq = 0;
    uint32_t timestamp = 0;
    uint8_t payloadType = 0;
    std::size_t length = 0;
    uint8_t* data = nullptr;  // kMaxPayload bytes of mPayloads
  };
  // Transit times (arrival - timestamp) of the packets of one second of arrivals.
  struct TransitWindow {
    bool used = false;
    uint32_t second = 0;
    int32_t lowest = 0;
    int32_t highest = 0;
  };
  static constexpr std::size_t kTransitSeconds = 8;

  Slot& slot(uint32_t seq) { return mSlots[seq % kMaxPackets]; }
  void updateTarget();
  Slot* front();
  Slot* following(const Slot& s);
  void erase(Slot& s);
  std::size_t bufferedSpan();
  void noteArrival(uint32_t timestamp, uint32_t arrival);
  void catchUp();
  bool takeSkip(Step& step);

  std::size_t mClockRate = 0;
  std::size_t mPacketSamples = 0;  // nominal 20 ms
  std::size_t mTarget = 0;
  std::array<Slot, kMaxPackets> mSlots;
  std::unique_ptr<uint8_t[]> mPayloads;
  std::size_t mCount = 0;
  uint32_t mLowSeq = 0;   // no packet below it is stored
  uint32_t mHighSeq = 0;  // the highest stored (when mCount > 0)
  std::array<TransitWindow, kTransitSeconds> mTransit{};
  int32_t mLastTransit = 0;
  std::size_t mLengthPeak = 0;  // longest recent packet, decaying slowly
  bool mPlaying = false;
  bool mSilent = false;  // a comfort-noise packet played last: the sender is silent
  bool mSkipping = false;     // catching up: packets through mSkipThrough go out as kSkip
  uint32_t mSkipThrough = 0;
  std::size_t mWaited = 0;
  std::size_t mLastLength = 0;  // samples of the last decoded packet
  std::size_t mLowWater = 0;    // least buffered since mWindowPlayed started
  std::size_t mWindowPlayed = 0;
  uint32_t mPlayTs = 0;
  uint32_t mLastSeq = 0;
  uint32_t mLate = 0;
  uint32_t mDropped = 0;
  uint32_t mRewinds = 0;
  std::size_t mBuilt = 0;
  std::size_t mPlayedTotal = 0;  // samples asked for since playing started, up to a second
  std::size_t mGiveBack = 0;     // built above the target for the start, to take out again
  uint64_t mShortened = 0;
  uint64_t mStretched = 0;
};

}  // namespace mediakit
