#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/net/MediaReceiveEnd.h"
#include "engine/net/StopWake.h"

namespace korvane {

// The receive loop of plain UDP media: waits on the RTP and the RTCP socket and
// delivers every datagram that comes from the expected source of its socket: the
// negotiated peer's address and port, or the relay's when the media is relayed;
// with a peer's video of its own, also from there, each datagram marked with
// the stream it came from.
// Anything else (another host using the peer's port number, another port on the
// peer's host) is dropped, counted and logged now and then, so nobody can play
// media into a call by guessing one half of the peer's address.
//
// The expected sources may change mid-call (a redirect); setExpectedSources is
// thread-safe and takes effect from the next datagram. run() on one thread at a
// time (the receive thread); the counters from any thread.
class DatagramMediaReceiver {
 public:
  static constexpr int kPollMs = 250;
  static constexpr int kMaxDatagram = 65536;

  DatagramMediaReceiver();
  ~DatagramMediaReceiver();
  DatagramMediaReceiver(const DatagramMediaReceiver&) = delete;
  DatagramMediaReceiver& operator=(const DatagramMediaReceiver&) = delete;

  // Until sources are set nothing is accepted.
  void setExpectedSources(const sockaddr_in& rtp, const sockaddr_in& rtcp);
  // A peer whose video has ports of its own (a foreign peer's second medium):
  // its video comes from there. Thread-safe like setExpectedSources.
  void setExpectedVideoSources(const sockaddr_in& rtp, const sockaddr_in& rtcp);
  void clearExpectedVideoSources();
  // True when `from` is exactly the expected source.
  static bool acceptsSource(const sockaddr_in& from, const sockaddr_in& expected);

  // Loops until stop() holds or a receive fails. stop() is looked at as soon as
  // `wake` is signalled, else at least every kPollMs. A socket of -1 is not read.
  MediaReceiveEnd run(int rtpSocket, int rtcpSocket, const MediaStopRequested& stop,
                      const MediaPacketDelivery& deliver, std::string* detail = nullptr,
                      const StopWake* wake = nullptr);

  long delivered() const { return mDelivered.load(std::memory_order_relaxed); }
  long strays() const { return mStrays.load(std::memory_order_relaxed); }

 private:
  static uint64_t pack(const sockaddr_in& a);
  static sockaddr_in unpack(uint64_t packed);
  // False when the receive failed for good.
  bool readOne(int socket, bool rtcp, const MediaPacketDelivery& deliver, std::string* detail);

  std::unique_ptr<char[]> mBuffer;  // kMaxDatagram, reused for every datagram
  std::atomic<uint64_t> mExpectedRtp{0};
  std::atomic<uint64_t> mExpectedRtcp{0};
  std::atomic<uint64_t> mExpectedVideoRtp{0};
  std::atomic<uint64_t> mExpectedVideoRtcp{0};
  std::atomic<long> mDelivered{0};
  std::atomic<long> mStrays{0};
};

}  // namespace korvane
