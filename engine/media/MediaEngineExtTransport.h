#pragma once

#include <netinet/in.h>

#include <atomic>
#include <string>

#include "base/RWMutex.h"
#include "engine/media/RtpPacket.h"
#include "engine/media/VoiceKit.h"

namespace korvane {

class MediaEngine;

enum MeExtTransportVariant { kMeExtTransportDatagram = 0, kMeExtTransportStream = 1 };

// Told of each RTP packet a channel's transport sent (its payload length), and
// once when a stream link fails. Called on the kit's send thread, inside the
// transport's send: must not call back into the kit or replace the transport.
class CKVExtTransportCallback {
 public:
  virtual ~CKVExtTransportCallback() = default;
  virtual void OnSendPacket(int channel, int bytes) = 0;
  virtual bool IsVideo() = 0;
  // The channel's stream link is out of step or broken; later packets are dropped.
  // `closed`: the far end closed or reset the link (not a frame cut short).
  virtual void OnLinkFailed(int /*channel*/, bool /*closed*/) {}
};

// The media engine's one voice callback: statistics, microphone levels, and
// stream link failures (MediaEngine::onStreamLinkFailed).
class CKVExtTransportCallbackVoice : public CKVExtTransportCallback {
 public:
  CKVExtTransportCallbackVoice(MediaEngine* engine, unsigned int uaSlot) : mEngine(engine), mUaSlot(uaSlot) {}
  void OnSendPacket(int channel, int bytes) override;
  bool IsVideo() override { return false; }
  void OnLinkFailed(int channel, bool closed) override;

 private:
  MediaEngine* mEngine;  // not owned; outlives the callback
  unsigned int mUaSlot;
};

// The outgoing road of one voice channel: the kit hands it every RTP and RTCP
// packet and it writes them to sockets it does not own (the media connection
// closes them). Datagram variant: RTP and RTCP to the peer's (or relay's) two
// ports, after two null packets of 32 spaces that open NAT bindings. Stream
// variant: RTP framed (eight length digits, a space, the packet) on one
// connected stream socket; RTCP is not carried.
//
// Owned by MediaEngine; SendPacket runs on the kit's send thread and
// SendRTCPPacket on its RTCP timer. mStreamLock keeps frames from interleaving.
// A frame that could not go out at all (the link stalled) is dropped and the link
// stays in step. A frame that went out in part, or a broken link, marks the link
// failed: nothing more is written to it (the peer would read the rest as
// garbage); the callback hears of it once (OnLinkFailed, outside mStreamLock),
// dropped packets are counted and logged now and then, and the owner of the link
// replaces the transport (MediaEngine::setExtVoiceTransport) or ends the call.
class MediaEngineExtTransport : public VoiceKitTransport {
 public:
  MediaEngineExtTransport(MeExtTransportVariant variant, CKVExtTransportCallback* callback, std::string destAddr,
                          unsigned short destRtpPort, unsigned short destRtcpPort, int rtpSocket, int rtcpSocket,
                          unsigned int uaSlot);
  ~MediaEngineExtTransport() override;
  MediaEngineExtTransport(const MediaEngineExtTransport&) = delete;
  MediaEngineExtTransport& operator=(const MediaEngineExtTransport&) = delete;

  // The count sent (the frame's for the stream variant), 0 when the socket did
  // not become writable in time, -1 when the send failed.
  int SendPacket(int channel, const void* data, int length) override;
  int SendRTCPPacket(int channel, const void* data, int length) override;

  MeExtTransportVariant variant() const { return mVariant; }
  bool linkFailed() const { return mLinkFailed; }
  // Packets dropped because the stream link had failed.
  long droppedPackets() const { return mDropped; }

  static constexpr int kNullPacketSize = 32;

 private:
  base::RWMutex mStreamLock;
  base::RWMutex mDatagramLock;
  const MeExtTransportVariant mVariant;
  const std::string mDestAddr;
  const int mRtpSocket;
  sockaddr_in mDestRtp{};
  const int mRtcpSocket;
  sockaddr_in mDestRtcp{};
  CKVExtTransportCallback* const mCallback;  // not owned
  CKVRtpPacket mFrame;                       // guarded by mStreamLock
  bool mDestValid = false;
  std::atomic<bool> mLinkFailed{false};
  std::atomic<long> mDropped{0};
};

}  // namespace korvane
