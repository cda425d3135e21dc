#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/media/MediaEngineExtTransport.h"
#include "engine/net/MediaReceiveEnd.h"

namespace korvane {

class CKVCallStatsMgr;
class VoiceKit;
struct CKVVideoCodec;

// What the media engine, and a call's media stream and connection through it,
// ask of the video engine. The engine runs without one (no video: packets are
// all voice, no video codecs) until the engine's owner hands one in.
// Booleans are true on failure; `err` is a caller's buffer of 256 characters.
// The call operations fail with "no video engine" unless overridden.
class MediaVideoHalf {
 public:
  virtual ~MediaVideoHalf() = default;
  virtual bool Initialize(VoiceKit* voice) = 0;
  virtual void Shutdown() = 0;
  virtual bool LoadGipsCodecs(char* err) = 0;
  // Whether an RTP packet carries one of the video payload types.
  virtual bool IsVideoPacket(const char* data, int length) = 0;
  // Whether an RTP packet that came for the call whose video channel this is
  // carries its video: a payload type the channel takes video under (a peer's
  // own number too), and none of the call's voice numbers; a number that is
  // both (a peer may number its voice and video media alike) is video only
  // when the packet came from the peer's video stream (`origin`).
  virtual bool IsVideoPacketOn(int /*channel*/, const char* data, int length, MediaOrigin /*origin*/) {
    return IsVideoPacket(data, length);
  }
  // The call's voice payload numbers: packets under them never go to the
  // channel's video, whatever numbers it took video under before.
  virtual bool SetVoicePayloadTypes(int /*channel*/, const std::vector<int>& /*payloadTypes*/, char* /*err*/) {
    return false;
  }
  virtual bool ReceivedRtpPacket(int channel, const char* data, int length) = 0;
  virtual bool ReceivedRtcpPacket(int channel, const char* data, int length) = 0;
  // Whether an RTCP packet comes from the far end's video stream of this channel
  // (its sender SSRC, readable under SRTCP too): such packets skip the voice channel,
  // which would take any report as its own.
  virtual bool IsVideoRtcpPacket(int /*channel*/, const char* /*data*/, int /*length*/) { return false; }
  // The media engine hands on its owner's statistics manager (borrowed, may be null).
  virtual void setCallStatsManager(CKVCallStatsMgr* /*manager*/) {}
  // Where the SRTP keying text comes from when none was set: the media engine's,
  // so voice and video of a call always key alike. Called at any time, on any thread.
  virtual void setSrtpKeyingSource(std::function<std::string()> /*source*/) {}

  // The video codec table, by preference order 0..count-1.
  virtual bool GetNumberOfCodecs(int& /*count*/, char* err) { return none(err); }
  virtual bool GetCodecInfo(int /*order*/, CKVVideoCodec* /*codec*/, bool* /*flag*/, char* err) { return none(err); }
  // A call's video channel: its road out (the call's voice sockets), SRTP, sending
  // with the negotiated codec, the receive codec, and the stop.
  virtual bool SetExtTransport(MeExtTransportVariant /*variant*/, int /*channel*/, const char* /*address*/,
                               unsigned short /*rtpPort*/, unsigned short /*rtcpPort*/, int /*rtpSocket*/,
                               int /*rtcpSocket*/, char* err, unsigned int /*uaSlot*/) {
    return none(err);
  }
  // The channel lets go of the road; it sends nothing more until given another.
  virtual bool ClearExtTransport(int /*channel*/, char* err) { return none(err); }
  virtual bool ToggleSRTPSession(int /*channel*/, bool /*on*/, char* err) { return none(err); }
  virtual bool StartSend(int /*channel*/, CKVVideoCodec* /*codec*/, char* err) { return none(err); }
  virtual bool StopRemoteSend(int /*channel*/, char* err) { return none(err); }
  virtual bool SetRecvPayloadType(int /*channel*/, CKVVideoCodec* /*codec*/, char* err) { return none(err); }
  virtual bool StopPlayout(int /*channel*/, char* err, bool /*stopGraph*/) { return none(err); }

 private:
  static bool none(char* err) {
    if (err) std::snprintf(err, 256, "%s", "no video engine");
    return true;
  }
};

}  // namespace korvane
