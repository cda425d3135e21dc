#pragma once

#include <string>

#include "engine/calls/CodecTables.h"
#include "sip/stack/SdpContents.h"

namespace korvane {

// What one parsed SDP agreed with the local tables: the voice (and video)
// codec chosen, the audio medium's address and ports, copies of its media.
// Holds copies only.
class CodecSelection {
 public:
  CodecSelection(const MediaEngine::VoiceCodecInst& voice, const CKVVideoCodec* video,
                 const sip::SdpContents::Medium& voiceMedium, const sip::SdpContents::Medium* videoMedium,
                 std::string connectionAddress, unsigned rtpPort, unsigned rtcpPort, bool offered);
  virtual ~CodecSelection() = default;

  // The voice record; once the peer's number is mapped onto an offered codec
  // the record carries the peer's payload type from then on.
  MediaEngine::VoiceCodecInst* mediaEngineVoiceCodec();
  CKVVideoCodec* mediaEngineVideoCodec() { return &mVideoCodec; }

  MediaEngine::VoiceCodecInst mVoiceCodec;
  bool mOffered;
  bool mDynamicPayloadMapped = false;
  std::string mConnectionAddress;  // "0.0.0.0": the peer holds the call
  unsigned mRtpPort;
  unsigned mRtcpPort;
  int mSendPayload;     // the peer's number for the voice codec
  int mInitialPayload;  // the local table's number; never changes
  sip::SdpContents::Medium mVoiceMedium;
  // The local record chosen for video, under the number this SDP gives it
  // (a peer's own dynamic number for H.264, say); mVideoTablePayload keeps the
  // local table's.
  CKVVideoCodec mVideoCodec;
  bool mHasVideoCodec;
  int mVideoTablePayload = -1;
  sip::SdpContents::Medium mVideoMedium;
  // The video medium's ports when they are not the audio medium's (a peer
  // other than our own engine: another port, or another connection address);
  // 0: video shares the voice's ports.
  unsigned mVideoRtpPort = 0;
  unsigned mVideoRtcpPort = 0;
  // The video medium's own connection address when it is not the voice's
  // ("0.0.0.0": the peer holds its video alone); empty: the voice's.
  std::string mVideoAddress;
  // Which m= lines of the SDP the voice and the video came from (0-based; -1:
  // none): an answer keeps the offer's lines in order and refuses the others.
  int mVoiceMediumIndex = -1;
  int mVideoMediumIndex = -1;
};

}  // namespace korvane
