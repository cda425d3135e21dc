/*
 * Carries the kit's outgoing voice packets to the network, either as datagrams to a fixed
 * destination or as frames on a stream socket. The constructor prepares the addresses and, for
 * datagrams, sends a first packet on both sockets. Each packet sent is then reported through the
 * callback, which passes it to the engine. A stream that may have broken off inside a frame is
 * marked failed for good, reported once, and drops what follows.
 */
#include "engine/media/MediaEngineExtTransport.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#define VELTO_SUBSYSTEM "MEDIA"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/media/MediaEngine.h"
#include "engine/net/TransportUtils.h"

namespace korvane {

namespace {
constexpr int kErrSize = 256;
// One log line per this many packets dropped on a failed link (10 s of 20 ms packets).
constexpr long kDropLogEvery = 500;
}  // namespace

// Runs after each voice packet that was sent, so the microphone level listeners are driven by the
// packet flow.
void CKVExtTransportCallbackVoice::OnSendPacket(int channel, int bytes) {
  if (!mEngine) return;
  mEngine->onSendPacketVoice(channel, bytes);
  mEngine->fireMicAudioIntensityListeners(mUaSlot);
}

void CKVExtTransportCallbackVoice::OnLinkFailed(int channel, bool closed) {
  if (mEngine) mEngine->onStreamLinkFailed(channel, closed);
}

MediaEngineExtTransport::MediaEngineExtTransport(MeExtTransportVariant variant, CKVExtTransportCallback* callback,
                                                 std::string destAddr, unsigned short destRtpPort,
                                                 unsigned short destRtcpPort, int rtpSocket, int rtcpSocket,
                                                 unsigned int uaSlot)
    : mVariant(variant),
      mDestAddr(std::move(destAddr)),
      mRtpSocket(rtpSocket),
      mRtcpSocket(rtcpSocket),
      mCallback(callback) {
  DebugLog(<< "MediaEngineExtTransport(): [called] creating dest: " << mDestAddr << " rtp: " << destRtpPort
           << " rtcp: " << destRtcpPort);
  DebugLog(<< "MediaEngineExtTransport(): [called] rtp_conn: " << rtpSocket << " rtcp_conn: " << rtcpSocket
           << " ua: " << uaSlot);
  in_addr addr{};
  // inet_pton takes only a numeric IPv4 address, so a host name fails. The object is still built,
  // but each datagram send then returns -1.
  mDestValid = inet_pton(AF_INET, mDestAddr.c_str(), &addr) == 1;
  if (!mDestValid) ErrLog(<< "MediaEngineExtTransport(): invalid destination address: " << mDestAddr);
  for (auto [dest, port] : {std::pair{&mDestRtp, destRtpPort}, std::pair{&mDestRtcp, destRtcpPort}}) {
    dest->sin_family = AF_INET;
    dest->sin_port = htons(port);
    dest->sin_addr = addr;
  }
  if (mVariant != kMeExtTransportDatagram || !mDestValid) return;

  DebugLog(<< "MediaEngineExtTransport(): sending null packet .. ");
  char nullPacket[kNullPacketSize];
  // The packet is filled with spaces, not zero bytes.
  std::memset(nullPacket, ' ', sizeof(nullPacket));
  char err[kErrSize] = {};
  struct Ping {
    int socket;
    sockaddr_in* to;
    const char* name;
  };
  for (const Ping& p : {Ping{mRtpSocket, &mDestRtp, "rtp_ping"}, Ping{mRtcpSocket, &mDestRtcp, "rtcp_ping"}}) {
    long sent = 0;
    // A true result means failure. It is only logged, and the other socket is still tried.
    if (TransportUtils::sendToBuffer(p.socket, p.to, sizeof(sockaddr_in), nullPacket, sizeof(nullPacket), &sent,
                                     err)) {
      ErrLog(<< "MediaEngineExtTransport(): sending null packet failed! " << sent);
    } else {
      DebugLog(<< "MediaEngineExtTransport(): " << p.name << " bytes sent: " << sent);
    }
  }
}

MediaEngineExtTransport::~MediaEngineExtTransport() = default;

// On a stream the result is the whole frame's length, 0 for a packet dropped on a stall, or -1 for
// a failed link or a packet that cannot be framed. For datagrams it is the byte count reported by
// the send.
int MediaEngineExtTransport::SendPacket(int channel, const void* data, int length) {
  char err[kErrSize] = {};
  bool failed = false;
  long sent = 0;
  if (mVariant == kMeExtTransportStream) {
    bool justFailed = false;
    bool closed = false;
    {
      // Exclusive, because mFrame is one shared buffer and two frames must not mix on the stream.
      // Datagrams share no such state and need only a read lock.
      base::WriteLock lock(mStreamLock);
      if (mLinkFailed) {
        const long dropped = ++mDropped;
        // Logs drop 1, then 500, 1000 and so on; drops 2 to 499 are silent.
        if (dropped == 1 || dropped % kDropLogEvery == 0) {
          WarningLog(<< "MediaEngineExtTransport::SendPacket(): stream link of channel " << channel
                     << " has failed; packets dropped: " << dropped);
        }
        return -1;
      }
      if (!mFrame.Create(static_cast<const char*>(data), length)) {
        ErrLog(<< "MediaEngineExtTransport::SendPacket(): cannot frame a packet of " << length << " bytes");
        return -1;
      }
      long written = 0;
      const bool frameFailed = TransportUtils::sendFrame(mRtpSocket, mFrame.mBuffer, mFrame.mLength, err, 1000, &written);
      // Saved right after the send, since logging may change errno.
      const int sendErrno = errno;
      const bool timedOut = frameFailed && sendErrno == ETIMEDOUT;
      if (!frameFailed) {
        sent = mFrame.mLength;
      } else if (written == 0 && timedOut) {
        // Nothing of the frame went out: the link stalled but is still in step.
        WarningLog(<< "MediaEngineExtTransport::SendPacket(): stream link of channel " << channel
                   << " stalled; packet dropped");
        return 0;
      } else {
        // Part of the frame may be on the wire, or the link is broken: out of step for good.
        ErrLog(<< "MediaEngineExtTransport::SendPacket(): stream link of channel " << channel
               << " failed; nothing more is sent on it: " << err);
        mLinkFailed = true;
        justFailed = true;
        // These codes mean the connection itself is gone; other errors leave closed false.
        closed = sendErrno == EPIPE || sendErrno == ECONNRESET || sendErrno == ENOTCONN;
      }
    }
    // Called after the lock is released, so the callback may use this transport without blocking
    // itself. Only the thread that set mLinkFailed gets here, so the failure is reported once.
    if (justFailed) {
      if (mCallback) mCallback->OnLinkFailed(channel, closed);
      return -1;
    }
  } else {
    base::ReadLock lock(mDatagramLock);
    if (!mDestValid) return -1;
    failed = TransportUtils::sendToBuffer(mRtpSocket, &mDestRtp, sizeof(mDestRtp), data, length, &sent, err);
    if (!failed && sent >= 0 && sent != length) {
      WarningLog(<< "MediaEngineExtTransport::SendPacket(): failed to send all " << length << " bytes received. sent "
                 << sent);
    }
  }
  if (failed) {
    ErrLog(<< "MediaEngineExtTransport::SendPacket(): " << err);
    return static_cast<int>(sent);
  }
  // Reports the packet's own length, not the frame's. Stalled or failed packets never reach this
  // point.
  if (mCallback) mCallback->OnSendPacket(channel, length);
  return static_cast<int>(sent);
}

// The channel is ignored, and no callback follows, so control packets are not counted as voice
// traffic.
int MediaEngineExtTransport::SendRTCPPacket(int, const void* data, int length) {
  if (mVariant == kMeExtTransportStream) {
    WarningLog(<< "MediaEngineExtTransport::SendRTCPPacket():  TCP (not implemented) - size: " << 16
               << " len: " << length << " sent: " << 0);
    return 0;
  }
  char err[kErrSize] = {};
  long sent = 0;
  bool failed = false;
  {
    base::ReadLock lock(mDatagramLock);
    if (!mDestValid) return -1;
    failed = TransportUtils::sendToBuffer(mRtcpSocket, &mDestRtcp, sizeof(mDestRtcp), data, length, &sent, err);
    if (!failed && sent >= 0 && sent != length) {
      WarningLog(<< "MediaEngineExtTransport::SendRTCPPacket(): failed to send all " << length
                 << " bytes received. sent " << sent);
    }
  }
  if (failed) ErrLog(<< "MediaEngineExtTransport::SendRTCPPacket(): " << err);
  return static_cast<int>(sent);
}

}  // namespace korvane
