#pragma once

#include <functional>
#include <string>

namespace korvane {

class CKVCallStatsMgr;
class VoiceKit;

// What the media engine asks of its video engine. The engine runs without one
// (no video: packets are all voice, video codecs load as empty) until the video
// engine implements this and the engine's owner hands it in.
// Booleans are true on failure.
class MediaVideoHalf {
 public:
  virtual ~MediaVideoHalf() = default;
  virtual bool Initialize(VoiceKit* voice) = 0;
  virtual void Shutdown() = 0;
  virtual bool LoadGipsCodecs(char* err) = 0;
  // Whether an RTP packet carries one of the video payload types.
  virtual bool IsVideoPacket(const char* data, int length) = 0;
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
};

}  // namespace korvane
