#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "engine/net/MediaReceiveEnd.h"
#include "engine/net/StopWake.h"

namespace korvane {

// The receive loop of a relay media link: reads the frames the relay server
// forwards from the peer (eight length digits, a space, the packet) off one TCP
// socket and delivers each as RTP. The relay transport's receive thread runs it.
//
// The buffer holds the largest media packet (a UDP datagram's payload) from the
// start, so a frame never depends on how much of it had arrived when it was read.
// A frame announcing more than that cannot be a media packet: reading on would take
// its rest as the start of the next frame, so the loop ends with kFrameTooLong and
// the owner drops the link.
//
// run() on one thread at a time (the receive thread); the counters from any thread.
class StreamMediaReceiver {
 public:
  static constexpr int kPollMs = 250;
  static constexpr int kMaxPayload = 65535;

  StreamMediaReceiver();
  ~StreamMediaReceiver();
  StreamMediaReceiver(const StreamMediaReceiver&) = delete;
  StreamMediaReceiver& operator=(const StreamMediaReceiver&) = delete;

  // Loops until stop() holds or the link fails. While the link is idle stop() is
  // looked at as soon as `wake` is signalled, else at least every kPollMs; a frame
  // being read delays it by up to 3 s per stall. socket() is asked afresh each
  // round (-1: nothing to read yet). `detail` gets the failing read's text.
  MediaReceiveEnd run(const std::function<int()>& socket, const MediaStopRequested& stop,
                      const MediaPacketDelivery& deliver, std::string* detail = nullptr,
                      const StopWake* wake = nullptr);

  long framesDelivered() const { return mFrames.load(std::memory_order_relaxed); }

 private:
  std::unique_ptr<char[]> mPayload;  // kMaxPayload + 1
  std::unique_ptr<char[]> mRaw;      // header + kMaxPayload + 1
  std::atomic<long> mFrames{0};
};

}  // namespace korvane
