/*
 * Waits with poll on an RTP and an RTCP socket, reads one datagram per ready socket and passes it
 * to a callback if its address and port match an expected source. The receive thread stays in
 * run(), which calls readOne(), while other threads may change the expected sources. Each source
 * is shared as one atomic 64-bit word, so a reader gets an address together with its own port
 * without a lock. Every datagram goes through the same buffer, so two run() calls at once would
 * overwrite each other's data.
 */
#include "engine/net/DatagramMediaReceiver.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#define VELTO_SUBSYSTEM "NET"
#include "base/Log.h"

namespace korvane {

namespace {
// One log line per this many strays (a flood of injected datagrams must not flood the log).
constexpr long kStrayLogEvery = 500;
constexpr uint64_t kValid = uint64_t{1} << 48;
}  // namespace

DatagramMediaReceiver::DatagramMediaReceiver() : mBuffer(std::make_unique<char[]>(kMaxDatagram)) {}

DatagramMediaReceiver::~DatagramMediaReceiver() = default;

uint64_t DatagramMediaReceiver::pack(const sockaddr_in& a) {
  return kValid | (uint64_t{ntohl(a.sin_addr.s_addr)} << 16) | ntohs(a.sin_port);
}

sockaddr_in DatagramMediaReceiver::unpack(uint64_t packed) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The shift moves kValid to bit 32, and the cast to 32 bits drops it.
  a.sin_addr.s_addr = htonl(static_cast<uint32_t>(packed >> 16));
  a.sin_port = htons(static_cast<uint16_t>(packed & 0xffff));
  return a;
}

void DatagramMediaReceiver::setExpectedSources(const sockaddr_in& rtp, const sockaddr_in& rtcp) {
  mExpectedRtp.store(pack(rtp));
  mExpectedRtcp.store(pack(rtcp));
}

void DatagramMediaReceiver::setExpectedVideoSources(const sockaddr_in& rtp, const sockaddr_in& rtcp) {
  mExpectedVideoRtp.store(pack(rtp));
  mExpectedVideoRtcp.store(pack(rtcp));
}

void DatagramMediaReceiver::clearExpectedVideoSources() {
  mExpectedVideoRtp.store(0);
  mExpectedVideoRtcp.store(0);
}

bool DatagramMediaReceiver::acceptsSource(const sockaddr_in& from, const sockaddr_in& expected) {
  // Both halves: a peer's port number alone, or its address alone, is easy to guess.
  return from.sin_family == AF_INET && from.sin_addr.s_addr == expected.sin_addr.s_addr &&
         from.sin_port == expected.sin_port;
}

bool DatagramMediaReceiver::readOne(int socket, bool rtcp, const MediaPacketDelivery& deliver,
                                    std::string* detail) {
  sockaddr_storage from{};
  socklen_t fromLength = sizeof(from);
  // MSG_DONTWAIT keeps the thread from blocking when poll reported data that is gone by now; it
  // would not see a stop request meanwhile.
  const ssize_t n =
      ::recvfrom(socket, mBuffer.get(), kMaxDatagram, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0) {
    // Nothing after all, or an ICMP error from an earlier send: the socket still works.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNREFUSED) return true;
    // Saved first, because logging may itself change errno.
    const int e = errno;
    ErrLog(<< "DatagramMediaReceiver: failed to receive data. errno: " << e << " fd: " << socket);
    if (detail) *detail = std::string("recvfrom: ") + std::strerror(e);
    return false;
  }
  // Loaded after the receive, so a source changed while the thread was waiting already applies to
  // this datagram.
  const uint64_t expected = (rtcp ? mExpectedRtcp : mExpectedRtp).load();
  const uint64_t video = (rtcp ? mExpectedVideoRtcp : mExpectedVideoRtp).load();
  if (from.ss_family != AF_INET) {
    DebugLog(<< "DatagramMediaReceiver: Invalid address family!");
    return true;
  }
  const auto& source = reinterpret_cast<const sockaddr_in&>(from);
  const bool fromVoice = (expected & kValid) && acceptsSource(source, unpack(expected));
  const bool fromVideo = (video & kValid) && acceptsSource(source, unpack(video));
  if (!fromVoice && !fromVideo) {
    const long strays = mStrays.fetch_add(1, std::memory_order_relaxed) + 1;
    if (strays == 1 || strays % kStrayLogEvery == 0) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &source.sin_addr, text, sizeof(text));
      WarningLog(<< "DatagramMediaReceiver: stray udp data ignored from " << text << ":" << ntohs(source.sin_port)
                 << (rtcp ? " (rtcp)" : " (rtp)") << "; strays so far: " << strays);
    }
    return true;
  }
  // At least one source matched here, so fromVoice == fromVideo means both did: voice and video
  // share one address and port, and the source cannot tell them apart.
  mDelivered.fetch_add(1, std::memory_order_relaxed);
  // Without a video source of its own the voice's source sends both.
  const MediaOrigin origin = !(video & kValid) || fromVoice == fromVideo ? MediaOrigin::kUnknown
                             : fromVideo                                 ? MediaOrigin::kVideo
                                                                         : MediaOrigin::kVoice;
  deliver(mBuffer.get(), static_cast<int>(n), rtcp, origin);
  return true;
}

MediaReceiveEnd DatagramMediaReceiver::run(int rtpSocket, int rtcpSocket, const MediaStopRequested& stop,
                                           const MediaPacketDelivery& deliver, std::string* detail,
                                           const StopWake* wake) {
  while (!stop()) {
    pollfd fds[3] = {{rtpSocket, POLLIN, 0}, {rtcpSocket, POLLIN, 0}, {wake ? wake->fd() : -1, POLLIN, 0}};
    // A timeout or an interrupted poll just leads back to the stop() check.
    if (::poll(fds, 3, kPollMs) <= 0) continue;
    // Set only if `wake` is non-null, since poll ignores the -1 used otherwise. Datagrams that are
    // ready too stay queued for the next pass.
    if (fds[2].revents & POLLIN) {
      wake->clear();
      continue;  // a stop, or one left from an earlier run: the flag says which
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents & POLLNVAL) {
        if (detail) *detail = "socket closed under the receive loop";
        ErrLog(<< "DatagramMediaReceiver: " << (i == 1 ? "rtcp" : "rtp") << " socket closed under the receive loop");
        return MediaReceiveEnd::kReadFailed;
      }
      // POLLERR counts as readable because the recvfrom in readOne() collects the pending socket
      // error; left there, it would make each poll return at once.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLERR))) continue;
      if (!readOne(fds[i].fd, i == 1, deliver, detail)) return MediaReceiveEnd::kReadFailed;
    }
  }
  return MediaReceiveEnd::kStopped;
}

}  // namespace korvane
