#pragma once

#include <functional>

namespace korvane {

// Why a media receive loop ended.
enum class MediaReceiveEnd {
  kStopped,       // the owner asked it to stop
  kLinkClosed,    // the far end closed the stream link
  kReadFailed,    // a read failed: socket error, a stall inside a frame, a length that is not digits
  kFrameTooLong,  // a frame larger than any media packet: the link is out of step and is dropped
};

// "stopped", "link closed", "read failed", "frame too long".
const char* mediaReceiveEndText(MediaReceiveEnd end);

// Which of the peer's streams a packet came from, as far as the receive loop can
// tell: its voice address, the address of a video with ports of its own, or
// unknown (one stream carries both: a relay, a stream link, a peer whose video
// shares the voice's ports).
enum class MediaOrigin { kUnknown, kVoice, kVideo };

// Hands one received packet on (the transport binds MediaEngine::receivedPacket with
// its channels and user-agent slot). Called on the receive thread; the data is only
// valid during the call.
using MediaPacketDelivery = std::function<void(char* data, int length, bool rtcp, MediaOrigin origin)>;
// Polled by a receive loop at least every poll period.
using MediaStopRequested = std::function<bool()>;

}  // namespace korvane
