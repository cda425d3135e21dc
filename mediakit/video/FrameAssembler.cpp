#include "mediakit/video/FrameAssembler.h"

namespace mediakit {

void FrameAssembler::reset() {
  mPackets.clear();
  mHaveNext = false;
  mLost = false;
}

void FrameAssembler::insert(uint32_t extSeq, uint32_t timestamp, bool marker, uint8_t payloadType,
                            const uint8_t* payload, std::size_t length, uint64_t nowUs) {
  if (mHaveNext && extSeq < mNextSeq) return;  // late: its frame is gone already
  if (mPackets.size() >= kMaxPackets) dropHeadFrame();
  mPackets.try_emplace(extSeq, Packet{timestamp, marker, payloadType, nowUs, {payload, payload + length}});
}

// Whether two frames after the packet `from` are whole: a hole before them will
// not be filled in time to matter.
bool FrameAssembler::laterFramesWhole(uint32_t from) const {
  int whole = 0;
  bool contiguous = false;
  uint32_t prev = 0;
  for (auto it = mPackets.upper_bound(from); it != mPackets.end(); ++it) {
    if (contiguous && it->first != prev + 1) contiguous = false;
    if (!contiguous) {
      // A run starts after a marker we hold, or right here for a fresh frame.
      auto before = mPackets.find(it->first - 1);
      contiguous = before != mPackets.end() && before->second.marker;
    }
    prev = it->first;
    if (contiguous && it->second.marker && ++whole >= 2) return true;
  }
  return false;
}

void FrameAssembler::dropHeadFrame() {
  if (mPackets.empty()) return;
  const uint32_t ts = mPackets.begin()->second.timestamp;
  uint32_t last = mPackets.begin()->first;
  while (!mPackets.empty() && mPackets.begin()->second.timestamp == ts) {
    last = mPackets.begin()->first;
    mPackets.erase(mPackets.begin());
  }
  mNextSeq = mPackets.empty() ? last + 1 : mPackets.begin()->first;
  mHaveNext = true;
  mLost = true;
  ++mFramesLost;
}

bool FrameAssembler::pop(Frame& out, uint64_t nowUs) {
  while (!mPackets.empty()) {
    auto head = mPackets.begin();
    const bool holeAtHead = mHaveNext && head->first != mNextSeq;
    // Walk the run from the head: it is whole when it reaches a marker without a gap.
    bool whole = false;
    uint32_t end = head->first;  // the last packet of the run
    if (!holeAtHead) {
      for (auto it = head; it != mPackets.end(); ++it) {
        if (it->first != end + (it == head ? 0 : 1) || it->second.timestamp != head->second.timestamp) break;
        end = it->first;
        if (it->second.marker) {
          whole = true;
          break;
        }
      }
    }
    if (whole) {
      out.timestamp = head->second.timestamp;
      out.payloadType = head->second.payloadType;
      out.lostBefore = mLost;
      out.payloads.clear();
      for (uint32_t s = head->first; s <= end; ++s) {
        auto it = mPackets.find(s);
        out.payloads.push_back(std::move(it->second.payload));
        mPackets.erase(it);
      }
      mNextSeq = end + 1;
      mHaveNext = true;
      mLost = false;
      return true;
    }
    // Nothing after the run: the rest of the frame is still on its way, not lost.
    if (!holeAtHead && mPackets.upper_bound(end) == mPackets.end()) return false;
    if (nowUs - head->second.arrivalUs < kHoleWaitUs && !laterFramesWhole(head->first)) return false;
    dropHeadFrame();
  }
  return false;
}

}  // namespace mediakit
