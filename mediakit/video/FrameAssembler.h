#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace mediakit {

// Per-frame jitter handling of one video stream: packets come in by extended
// sequence number, in any order; whole frames (the run of packets up to one with
// the marker bit, under one timestamp) come out in sequence order. A frame with a
// hole is given up when the hole has waited kHoleWaitUs or two later frames are
// already whole; the next frame out then says that frames were lost before it.
// Not thread-safe; the channel's receive lock guards it.
class FrameAssembler {
 public:
  static constexpr uint64_t kHoleWaitUs = 40'000;
  static constexpr std::size_t kMaxPackets = 2048;

  struct Frame {
    uint32_t timestamp = 0;
    uint8_t payloadType = 0;
    bool lostBefore = false;  // frames (or parts of them) were given up before this one
    std::vector<std::vector<uint8_t>> payloads;
  };

  void insert(uint32_t extSeq, uint32_t timestamp, bool marker, uint8_t payloadType, const uint8_t* payload,
              std::size_t length, uint64_t nowUs);
  // The next whole frame, if there is one by now.
  bool pop(Frame& out, uint64_t nowUs);
  uint32_t framesLost() const { return mFramesLost; }
  void reset();

 private:
  struct Packet {
    uint32_t timestamp;
    bool marker;
    uint8_t payloadType;
    uint64_t arrivalUs;
    std::vector<uint8_t> payload;
  };
  void dropHeadFrame();
  bool laterFramesWhole(uint32_t from) const;

  std::map<uint32_t, Packet> mPackets;
  bool mHaveNext = false;
  uint32_t mNextSeq = 0;
  bool mLost = false;
  uint32_t mFramesLost = 0;
};

}  // namespace mediakit
