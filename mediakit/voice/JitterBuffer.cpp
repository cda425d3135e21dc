#include "mediakit/voice/JitterBuffer.h"

#include <algorithm>

namespace mediakit {

JitterBuffer::JitterBuffer(int clockRate)
    : mClockRate(clockRate > 0 ? clockRate : 8000),
      mPacketSamples(static_cast<std::size_t>(mClockRate / 50)),
      mTarget(2 * mPacketSamples) {}

void JitterBuffer::reset() {
  mPackets.clear();
  mPlaying = false;
  mWaited = 0;
}

void JitterBuffer::setTargetDelay(std::size_t samples) {
  mTarget = std::clamp(samples, mPacketSamples, 10 * mPacketSamples);
}

JitterBuffer::Insert JitterBuffer::insert(Packet packet) {
  if (mPlaying && static_cast<int32_t>(packet.extSeq - mLastSeq) <= 0) {
    ++mLate;
    return Insert::kLate;
  }
  if (mPackets.count(packet.extSeq) != 0) return Insert::kDuplicate;
  const uint32_t seq = packet.extSeq;
  mPackets.emplace(seq, std::move(packet));
  while (mPackets.size() > kMaxPackets) {
    mPackets.erase(mPackets.begin());
    ++mDropped;
  }
  return Insert::kStored;
}

std::size_t JitterBuffer::bufferedSpan() const {
  if (mPackets.empty()) return 0;
  const uint32_t from = mPlaying ? mPlayTs : mPackets.begin()->second.timestamp;
  const auto span = static_cast<int32_t>(mPackets.rbegin()->second.timestamp - from);
  return span < 0 ? 0 : static_cast<std::size_t>(span) + mPacketSamples;
}

JitterBuffer::Step JitterBuffer::next(std::size_t wanted) {
  Step step;
  if (!mPlaying) {
    if (mPackets.empty() || (bufferedSpan() < mTarget && mWaited < mTarget)) {
      if (!mPackets.empty()) mWaited += wanted;
      step.kind = Kind::kSilence;
      step.samples = wanted;
      return step;
    }
    mPlaying = true;
    mWaited = 0;
    mPlayTs = mPackets.begin()->second.timestamp;
    mLastSeq = mPackets.begin()->first - 1;
  }
  // Packets the timeline has passed by sequence never play.
  while (!mPackets.empty() && static_cast<int32_t>(mPackets.begin()->first - mLastSeq) <= 0) {
    mPackets.erase(mPackets.begin());
    ++mLate;
  }
  // Too much buffered: drop the oldest packet to catch up. The margin lets the
  // burst after a sender stall play out instead of being thrown away.
  if (mPackets.size() > 1 && mPackets.size() * mPacketSamples > mTarget + kCatchUpMargin * mPacketSamples) {
    auto first = mPackets.begin();
    mLastSeq = first->first;
    mPlayTs = std::next(first)->second.timestamp;
    mPackets.erase(first);
    ++mDropped;
  }
  if (mPackets.empty()) {
    step.kind = Kind::kConceal;
    step.samples = wanted;
    mPlayTs += static_cast<uint32_t>(wanted);
    return step;
  }
  auto& front = mPackets.begin()->second;
  const auto diff = static_cast<int32_t>(front.timestamp - mPlayTs);
  const auto limit = static_cast<int32_t>(mClockRate);  // a second either way is a new timeline
  if (diff > limit || diff < -limit) {
    mPlayTs = front.timestamp;
  } else if (diff > 0) {
    const bool contiguous = front.extSeq == mLastSeq + 1;
    step.kind = contiguous ? Kind::kComfortNoise : Kind::kConceal;
    step.samples = std::min<std::size_t>(wanted, static_cast<std::size_t>(diff));
    mPlayTs += static_cast<uint32_t>(step.samples);
    return step;
  } else if (diff < 0) {
    if (front.extSeq == mLastSeq + 1) {
      // The next packet in sequence, late: the timeline ran ahead on concealment
      // while it was held up. Play it whole; the delay grows by the hold-up.
      mPlayTs = front.timestamp;
      ++mRewinds;
    } else {
      step.skip = static_cast<std::size_t>(-diff);
    }
  }
  step.kind = Kind::kDecode;
  step.packet = std::move(front);
  mLastSeq = step.packet.extSeq;
  mPackets.erase(mPackets.begin());
  return step;
}

void JitterBuffer::played(uint32_t timestamp, std::size_t samples) {
  const uint32_t end = timestamp + static_cast<uint32_t>(samples);
  if (static_cast<int32_t>(end - mPlayTs) > 0) mPlayTs = end;
}

}  // namespace mediakit
