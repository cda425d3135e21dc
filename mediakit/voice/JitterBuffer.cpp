#include "mediakit/voice/JitterBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace mediakit {

// The payload storage is left as it comes: a slot's bytes are read only up to
// the length copied in, and touching all of it (96 KB, a page fault each 4 KB)
// was most of the cost of a new channel.
JitterBuffer::JitterBuffer(int clockRate)
    : mPayloads(std::make_unique_for_overwrite<uint8_t[]>(kMaxPackets * kMaxPayload)) {
  for (std::size_t i = 0; i < kMaxPackets; ++i) mSlots[i].data = mPayloads.get() + i * kMaxPayload;
  reset(clockRate);
}

void JitterBuffer::reset(int clockRate) {
  if (clockRate > 0 || mClockRate == 0) {
    mClockRate = static_cast<std::size_t>(clockRate > 0 ? clockRate : 8000);
    mPacketSamples = mClockRate / 50;
  }
  for (std::size_t i = 0; i < kMaxPackets; ++i) mSlots[i].used = false;
  mCount = 0;
  mTransit = {};
  mLengthPeak = mPacketSamples;
  mLastLength = mPacketSamples;
  mTarget = 2 * mPacketSamples;
  mPlaying = false;
  mSilent = false;
  mSkipping = false;
  mWaited = 0;
  mBuilt = 0;
}

void JitterBuffer::updateTarget() {
  // The spread of the transit times: how far behind the earliest a packet may come.
  int32_t lowest = std::numeric_limits<int32_t>::max();
  int32_t highest = std::numeric_limits<int32_t>::min();
  for (const auto& w : mTransit) {
    if (!w.used) continue;
    lowest = std::min(lowest, w.lowest);
    highest = std::max(highest, w.highest);
  }
  const std::size_t spread = lowest <= highest ? static_cast<std::size_t>(highest - lowest) : 0;
  // A packet must be there a playout request (10 ms) before its first sample is
  // due, and the longest packet must be whole in the buffer when playing starts.
  // At least two packet times: less is paid back in fill-in the first time
  // packets are held up. (Playing starts with less in hand and stretches the
  // first packets up to it.)
  mTarget = std::clamp(spread + mLengthPeak + mPacketSamples / 2, 2 * mPacketSamples, 15 * mPacketSamples);
}

void JitterBuffer::noteArrival(uint32_t timestamp, uint32_t arrival) {
  const auto transit = static_cast<int32_t>(arrival - timestamp);
  const auto rate = static_cast<int64_t>(mClockRate);
  if (std::llabs(static_cast<int64_t>(transit) - mLastTransit) > rate) mTransit = {};  // a new timeline
  mLastTransit = transit;
  const auto second = static_cast<uint32_t>(arrival / mClockRate);
  TransitWindow& w = mTransit[second % kTransitSeconds];
  if (!w.used || w.second != second) {
    w = {true, second, transit, transit};
  } else {
    w.lowest = std::min(w.lowest, transit);
    w.highest = std::max(w.highest, transit);
  }
  // Windows older than the ring are stale.
  for (auto& old : mTransit) {
    if (old.used && second - old.second >= kTransitSeconds) old.used = false;
  }
  updateTarget();
}

JitterBuffer::Insert JitterBuffer::insert(const Packet& packet, uint32_t arrival) {
  if (packet.length > kMaxPayload) return Insert::kTooLarge;
  noteArrival(packet.timestamp, arrival);
  const uint32_t seq = packet.extSeq;
  if (mPlaying && static_cast<int32_t>(seq - mLastSeq) <= 0) {
    ++mLate;
    return Insert::kLate;
  }
  Slot& s = slot(seq);
  if (s.used && s.extSeq == seq) return Insert::kDuplicate;
  if (mCount == 0) {
    mLowSeq = mHighSeq = seq;
  } else if (static_cast<int32_t>(seq - mLowSeq) < 0) {
    if (mHighSeq - seq >= kMaxPackets) {
      ++mDropped;  // older than everything the buffer can hold
      return Insert::kLate;
    }
    mLowSeq = seq;
  } else if (static_cast<int32_t>(seq - mHighSeq) > 0) {
    // Make room: packets a whole buffer behind this one go.
    if (seq - mLowSeq >= kMaxPackets) {
      for (std::size_t i = 0; i < kMaxPackets; ++i) {
        Slot& old = mSlots[i];
        if (old.used && seq - old.extSeq >= kMaxPackets) {
          old.used = false;
          --mCount;
          ++mDropped;
        }
      }
      mLowSeq = seq - static_cast<uint32_t>(kMaxPackets) + 1;
      if (mCount == 0) mLowSeq = seq;
    }
    mHighSeq = seq;
  }
  s.used = true;
  s.extSeq = seq;
  s.timestamp = packet.timestamp;
  s.payloadType = packet.payloadType;
  s.length = packet.length;
  if (packet.length > 0) std::memcpy(s.data, packet.payload, packet.length);
  ++mCount;
  return Insert::kStored;
}

JitterBuffer::Slot* JitterBuffer::front() {
  if (mCount == 0) return nullptr;
  for (uint32_t seq = mLowSeq; static_cast<int32_t>(seq - mHighSeq) <= 0; ++seq) {
    Slot& s = slot(seq);
    if (s.used && s.extSeq == seq) {
      mLowSeq = seq;
      return &s;
    }
  }
  return nullptr;  // not reached: mHighSeq is stored while anything is
}

JitterBuffer::Slot* JitterBuffer::following(const Slot& s) {
  for (uint32_t seq = s.extSeq + 1; static_cast<int32_t>(seq - mHighSeq) <= 0; ++seq) {
    Slot& next = slot(seq);
    if (next.used && next.extSeq == seq) return &next;
  }
  return nullptr;
}

void JitterBuffer::erase(Slot& s) {
  s.used = false;
  --mCount;
  if (s.extSeq == mLowSeq) ++mLowSeq;
}

std::size_t JitterBuffer::bufferedSpan() {
  const Slot* first = front();
  if (!first) return 0;
  const Slot& last = slot(mHighSeq);
  const uint32_t from = mPlaying ? mPlayTs : first->timestamp;
  const auto span = static_cast<int32_t>(last.timestamp + static_cast<uint32_t>(mLastLength) - from);
  return span < 0 ? 0 : static_cast<std::size_t>(span);
}

void JitterBuffer::catchUp() {
  // Playing has kept well above the target for a whole window: drop the oldest
  // audio, a packet at a time, down to the target.
  if (mLowWater <= mTarget + kCatchUpMargin * mPacketSamples) return;
  std::size_t excess = mLowWater - mTarget;
  const std::size_t before = excess;
  // The packets dropped still go out, as kSkip, for the decoder to run over.
  for (Slot* first = front(); first;) {
    Slot* second = following(*first);
    if (!second) break;
    const auto length = static_cast<int32_t>(second->timestamp - first->timestamp);
    if (length < 0 || static_cast<std::size_t>(length) > excess) break;
    excess -= static_cast<std::size_t>(length);
    mSkipping = true;
    mSkipThrough = first->extSeq;
    mPlayTs = second->timestamp;
    ++mDropped;
    first = second;
  }
  // What is left is the target (the low water was above it by what went).
  if (excess != before) mBuilt = mTarget;
}

bool JitterBuffer::takeSkip(Step& step) {
  if (!mSkipping) return false;
  Slot* first = front();
  if (!first || static_cast<int32_t>(first->extSeq - mSkipThrough) > 0) {
    mSkipping = false;
    return false;
  }
  step.kind = Kind::kSkip;
  step.packet = {first->extSeq, first->timestamp, first->payloadType, first->data, first->length};
  mLastSeq = first->extSeq;
  erase(*first);
  return true;
}

bool JitterBuffer::takeCrowded(uint32_t extSeq, Packet& out) {
  if (mCount == 0 || static_cast<int32_t>(extSeq - mHighSeq) <= 0 || extSeq - mLowSeq < kMaxPackets) return false;
  Slot* first = front();
  if (!first || extSeq - first->extSeq < kMaxPackets) return false;
  out = {first->extSeq, first->timestamp, first->payloadType, first->data, first->length};
  if (mPlaying) mLastSeq = first->extSeq;
  if (mSkipping && first->extSeq == mSkipThrough) mSkipping = false;
  erase(*first);
  ++mDropped;
  return true;
}

JitterBuffer::Step JitterBuffer::next(std::size_t wanted) {
  Step step;
  if (!mPlaying) {
    // While the packets have come paced (the target at its least), one packet
    // whole in hand is enough to start: the rest of the target is built by
    // stretching what plays. A sender seen to send in bursts waits for the
    // whole target: what a burst brings is gone before the next burst is due.
    const Slot* first = front();
    const std::size_t inHand = bufferedSpan();
    const bool paced = mTarget <= 2 * mPacketSamples;
    const std::size_t needed = paced ? std::min(mTarget, mLengthPeak) : mTarget;
    if (!first || (inHand < needed && mWaited < 2 * mTarget)) {
      if (first) mWaited += wanted;
      step.kind = Kind::kSilence;
      step.samples = wanted;
      return step;
    }
    mPlaying = true;
    mSilent = false;
    mWaited = 0;
    mPlayTs = first->timestamp;
    mLastSeq = first->extSeq - 1;
    mBuilt = inHand;
    mPlayedTotal = 0;
    mGiveBack = 0;
    mLowWater = std::numeric_limits<std::size_t>::max();
    mWindowPlayed = 0;
  }
  if (takeSkip(step)) return step;
  // Packets the timeline has passed by sequence never play.
  for (Slot* first = front(); first && static_cast<int32_t>(first->extSeq - mLastSeq) <= 0; first = front()) {
    erase(*first);
    ++mLate;
  }
  mLowWater = std::min(mLowWater, bufferedSpan());
  mWindowPlayed += wanted;
  if (mPlayedTotal < mClockRate) {
    mPlayedTotal += wanted;
    // The start is over: what was built above the target for it goes back.
    if (mPlayedTotal >= mClockRate && mBuilt > mTarget) mGiveBack = std::min(mBuilt - mTarget, mPacketSamples);
  }
  if (mWindowPlayed >= mClockRate) {
    catchUp();
    mLowWater = std::numeric_limits<std::size_t>::max();
    mWindowPlayed = 0;
    if (takeSkip(step)) return step;
  }
  Slot* first = front();
  if (!first) {
    // Nothing to play: the sender's silence when it said so, else the buffer ran
    // dry; whether the packet is lost only shows when a later one comes.
    step.kind = mSilent ? Kind::kComfortNoise : Kind::kUnderrun;
    step.samples = wanted;
    mPlayTs += static_cast<uint32_t>(wanted);
    return step;
  }
  const bool contiguous = first->extSeq == mLastSeq + 1;
  const auto diff = static_cast<int32_t>(first->timestamp - mPlayTs);
  const auto limit = static_cast<int32_t>(mClockRate);  // a second either way is a new timeline
  if (diff > limit || diff < -limit) {
    mPlayTs = first->timestamp;
  } else if (diff > 0) {
    step.kind = contiguous || mSilent ? Kind::kComfortNoise : Kind::kConceal;
    step.samples = std::min<std::size_t>(wanted, static_cast<std::size_t>(diff));
    mPlayTs += static_cast<uint32_t>(step.samples);
    return step;
  } else if (diff < 0) {
    if (contiguous || mSilent) {
      // The next packet in sequence (or the first after a silence), late: the
      // timeline ran ahead while it was held up. Play it whole; the delay grows
      // by the hold-up.
      mBuilt += static_cast<std::size_t>(-diff);
      mPlayTs = first->timestamp;
      ++mRewinds;
    } else {
      step.skip = static_cast<std::size_t>(-diff);
    }
  }
  // Building the delay: below the target the packet may be stretched, by up
  // to twice its length. For the first second the aim is a packet time above
  // the least target, since the first packets' jitter is not known yet when
  // playing starts; that margin is given back afterwards, by shortening
  // packets while the next one is already here.
  const bool starting = mPlayedTotal < mClockRate;
  const std::size_t aim = starting ? std::max(mTarget, 3 * mPacketSamples) : mTarget;
  if (mBuilt < aim) {
    step.stretch = std::min(aim - mBuilt, 2 * mLastLength);
  } else if (!starting && mGiveBack > 0 && mBuilt > mTarget && following(*first)) {
    step.shorten = std::min({mGiveBack, mBuilt - mTarget, mLastLength / 2});
  }
  step.kind = Kind::kDecode;
  step.packet = {first->extSeq, first->timestamp, first->payloadType, first->data, first->length};
  mLastSeq = first->extSeq;
  erase(*first);  // the data stays until the slot is filled again
  return step;
}

void JitterBuffer::played(uint32_t timestamp, std::size_t samples, std::size_t stretched, std::size_t shortened) {
  mBuilt += stretched;
  mStretched += stretched;
  shortened = std::min({shortened, mBuilt, mGiveBack});
  mBuilt -= shortened;
  mGiveBack -= shortened;
  mShortened += shortened;
  if (samples == 0) {
    mSilent = true;
  } else {
    mSilent = false;
    mLastLength = samples;
    // The longest recent packet, forgotten a sample per packet.
    mLengthPeak = std::max(samples, mLengthPeak > mPacketSamples ? mLengthPeak - 1 : mPacketSamples);
    updateTarget();
  }
  const uint32_t end = timestamp + static_cast<uint32_t>(samples);
  if (static_cast<int32_t>(end - mPlayTs) > 0) mPlayTs = end;
}

}  // namespace mediakit
