/*
 * Reads framed packets from a stream socket and hands their payloads to a callback until a stop is
 * requested or a read fails. run() works on its caller's thread, polling the socket together with
 * the optional wake descriptor. The object's two buffers are reused for each frame, so it serves
 * one run() at a time, and a payload must be used or copied before deliver returns.
 */
#include "engine/net/StreamMediaReceiver.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>

#define VELTO_SUBSYSTEM "NET"
#include "base/Log.h"
#include "engine/media/RtpPacket.h"
#include "engine/net/TransportUtils.h"

namespace korvane {

namespace {
constexpr int kHeader = CKVRtpPacket::kHeaderSize;
constexpr int kLimit = kHeader + StreamMediaReceiver::kMaxPayload;
}  // namespace

const char* mediaReceiveEndText(MediaReceiveEnd end) {
  switch (end) {
    case MediaReceiveEnd::kStopped:
      return "stopped";
    case MediaReceiveEnd::kLinkClosed:
      return "link closed";
    case MediaReceiveEnd::kReadFailed:
      return "read failed";
    case MediaReceiveEnd::kFrameTooLong:
      return "frame too long";
  }
  return "unknown";
}

StreamMediaReceiver::StreamMediaReceiver()
    : mPayload(std::make_unique<char[]>(kMaxPayload + 1)), mRaw(std::make_unique<char[]>(kLimit + 1)) {}

StreamMediaReceiver::~StreamMediaReceiver() = default;

MediaReceiveEnd StreamMediaReceiver::run(const std::function<int()>& socket, const MediaStopRequested& stop,
                                         const MediaPacketDelivery& deliver, std::string* detail,
                                         const StopWake* wake) {
  while (!stop()) {
    // Asked for again each round, so a changed descriptor is picked up; with -1, poll() ignores
    // the entry and just waits.
    const int fd = socket();
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake ? wake->fd() : -1, POLLIN, 0}};
    if (::poll(fds, 2, kPollMs) <= 0) continue;  // idle, no link yet, or interrupted
    if (fds[1].revents & POLLIN) {
      wake->clear();
      continue;  // a stop, or one left from an earlier run: the flag says which
    }
    // A hang-up or error also goes on to the read, whose failure then ends the run.
    if (!fds[0].revents) continue;
    int length = 0;
    int rawLength = 0;
    char err[256] = {};
    if (TransportUtils::readPacket(fd, mPayload.get(), &length, mRaw.get(), &rawLength, kLimit, err)) {
      if (detail) *detail = err;
      int announced = 0;
      // The header's first eight bytes are read as a decimal length: "00001200" gives 1200.
      if (rawLength >= kHeader && std::from_chars(mRaw.get(), mRaw.get() + 8, announced).ec == std::errc() &&
          announced > kMaxPayload) {
        return MediaReceiveEnd::kFrameTooLong;
      }
      char byte;
      // Peeks without consuming: 0 means the peer closed the stream, while waiting data or an
      // error counts as a failed read.
      const ssize_t peek = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      return peek == 0 ? MediaReceiveEnd::kLinkClosed : MediaReceiveEnd::kReadFailed;
    }
    if (stop()) break;  // a frame read while stopping is dropped
    if (length <= 0) continue;
    mFrames.fetch_add(1, std::memory_order_relaxed);
    deliver(mPayload.get(), length, false, MediaOrigin::kUnknown);
  }
  return MediaReceiveEnd::kStopped;
}

}  // namespace korvane
