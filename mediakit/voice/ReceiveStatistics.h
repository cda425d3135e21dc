#pragma once

#include <cstdint>

namespace mediakit {

// Receive-side bookkeeping of one RTP source after RFC 3550: extended sequence
// numbers, loss, interarrival jitter and the per-report fraction lost.
// Not thread-safe; the channel's lock guards it.
class ReceiveStatistics {
 public:
  enum class Result {
    kAccepted,   // in order, or a late/duplicate packet inside the window
    kResynced,   // the second packet after a jump: counting restarted from it
    kJump,       // too far from the stream: refused
  };

  explicit ReceiveStatistics(int clockRate = 8000) : mClockRate(clockRate) {}

  // extSeq receives the packet's extended sequence number when not kJump.
  Result update(uint16_t sequence, uint32_t timestamp, uint64_t arrivalUs, uint32_t& extSeq);

  bool started() const { return mStarted; }
  void setClockRate(int clockRate) { mClockRate = clockRate; }
  uint32_t extendedMax() const { return mCycles + mMaxSeq; }
  uint32_t received() const { return mReceived; }
  // Packets expected but not received (never below zero), clamped to 24 bits.
  uint32_t cumulativeLost() const;
  uint32_t jitter() const { return static_cast<uint32_t>(mJitter); }
  // The fraction lost since the previous call, as the RTCP byte; starts a new interval.
  uint8_t takeFractionLost();
  uint8_t lastFractionLost() const { return mLastFraction; }

 private:
  void restart(uint16_t sequence);

  int mClockRate;
  bool mStarted = false;
  uint16_t mMaxSeq = 0;
  uint32_t mCycles = 0;
  uint32_t mBaseSeq = 0;
  uint32_t mBadSeq = 0x10000;  // never matches a 16-bit number
  uint32_t mReceived = 0;
  uint32_t mExpectedPrior = 0;
  uint32_t mReceivedPrior = 0;
  uint8_t mLastFraction = 0;
  bool mHaveTransit = false;
  int64_t mLastTransit = 0;
  double mJitter = 0;
  uint64_t mFirstArrivalUs = 0;
};

}  // namespace mediakit
