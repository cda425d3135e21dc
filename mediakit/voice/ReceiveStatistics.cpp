/*
 * Classifies each packet by its distance from the highest sequence number so far and keeps the
 * counters that receiver reports need. update() takes its baseline from the first packet, then
 * advances the stream, places a late packet or refuses a jump. The loss methods compare the span
 * from mBaseSeq to extendedMax() with mReceived. takeFractionLost() also moves the interval marks,
 * so a call changes what the next one reports.
 */
#include "mediakit/voice/ReceiveStatistics.h"

#include <algorithm>
#include <cstdlib>

namespace mediakit {

namespace {
constexpr uint16_t kMaxDropout = 3000;
constexpr uint16_t kMaxMisorder = 100;
}  // namespace

// Jitter, the last fraction and the arrival origin survive a restart; clearing mHaveTransit keeps
// the old numbering's transit out of the next jitter step.
void ReceiveStatistics::restart(uint16_t sequence) {
  mMaxSeq = sequence;
  mCycles = 0;
  mBaseSeq = sequence;
  mBadSeq = 0x10000;
  mReceived = 0;
  mExpectedPrior = 0;
  mReceivedPrior = 0;
  mHaveTransit = false;
}

ReceiveStatistics::Result ReceiveStatistics::update(uint16_t sequence, uint32_t timestamp, uint64_t arrivalUs,
                                                    uint32_t& extSeq) {
  Result result = Result::kAccepted;
  if (!mStarted) {
    mStarted = true;
    mFirstArrivalUs = arrivalUs;
    restart(sequence);
    extSeq = sequence;
  } else {
    // The 16-bit difference survives a wrap: from 65535 to 2 it is 3, mCycles grows by 65536 and
    // extSeq becomes 65538.
    const auto delta = static_cast<uint16_t>(sequence - mMaxSeq);
    if (delta < kMaxDropout) {
      if (sequence < mMaxSeq) mCycles += 0x10000;
      mMaxSeq = sequence;
      extSeq = mCycles + mMaxSeq;
    } else if (delta <= 0xFFFF - kMaxMisorder + 1) {
      if (sequence == mBadSeq) {
        // Two packets in a row after the jump: the source restarted its numbering.
        restart(sequence);
        extSeq = sequence;
        result = Result::kResynced;
      } else {
        // Remembers the successor, so a lone stray packet is refused without moving the baseline.
        mBadSeq = (sequence + 1u) & 0xFFFFu;
        return Result::kJump;
      }
    } else {
      // Late or duplicate, inside the misorder window.
      const auto back = static_cast<int16_t>(delta);
      // With 65538 as the highest, packet 65535 gives back = -3 and lands on 65535, in the
      // previous cycle.
      const int64_t ext = static_cast<int64_t>(mCycles + mMaxSeq) + back;
      extSeq = ext < 0 ? 0 : static_cast<uint32_t>(ext);
    }
  }
  // Duplicates count too, so received can exceed expected; the loss methods clamp that to zero.
  ++mReceived;

  if (mClockRate > 0) {
    const auto arrival = static_cast<int64_t>((arrivalUs - mFirstArrivalUs) * static_cast<uint64_t>(mClockRate) / 1000000u);
    const int64_t transit = arrival - static_cast<int64_t>(timestamp);
    if (mHaveTransit && result != Result::kResynced) {
      // Differences are taken modulo 2^32 so a timestamp wrap is no jump.
      const auto d = static_cast<int32_t>(static_cast<uint32_t>(transit - mLastTransit));
      mJitter += (std::abs(static_cast<double>(d)) - mJitter) / 16.0;
    }
    mLastTransit = transit;
    mHaveTransit = true;
  }
  return result;
}

uint32_t ReceiveStatistics::cumulativeLost() const {
  if (!mStarted) return 0;
  const int64_t expected = static_cast<int64_t>(extendedMax()) - mBaseSeq + 1;
  int64_t lost = expected - mReceived;
  if (lost < 0) lost = 0;
  if (lost > 0x7FFFFF) lost = 0x7FFFFF;
  return static_cast<uint32_t>(lost);
}

uint8_t ReceiveStatistics::takeFractionLost() {
  if (!mStarted) return 0;
  const uint32_t expected = extendedMax() - mBaseSeq + 1;
  const uint32_t expectedInterval = expected - mExpectedPrior;
  const uint32_t receivedInterval = mReceived - mReceivedPrior;
  mExpectedPrior = expected;
  mReceivedPrior = mReceived;
  const int64_t lostInterval = static_cast<int64_t>(expectedInterval) - receivedInterval;
  if (expectedInterval == 0 || lostInterval <= 0) {
    mLastFraction = 0;
  } else {
    // Losing 5 of 50 expected packets gives 5 * 256 / 50 = 25.
    mLastFraction = static_cast<uint8_t>(std::min<int64_t>(255, (lostInterval << 8) / expectedInterval));
  }
  return mLastFraction;
}

}  // namespace mediakit
