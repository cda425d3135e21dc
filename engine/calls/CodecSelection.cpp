/*
 * Copies the outcome of one SDP negotiation into an object that stands apart from the caller's
 * records, and later switches the voice record to the peer's payload number.
 */
#include "engine/calls/CodecSelection.h"

namespace korvane {

CodecSelection::CodecSelection(const MediaEngine::VoiceCodecInst& voice, const CKVVideoCodec* video,
                               const sip::SdpContents::Medium& voiceMedium,
                               const sip::SdpContents::Medium* videoMedium, std::string connectionAddress,
                               unsigned rtpPort, unsigned rtcpPort, bool offered)
    : mVoiceCodec(voice),
      mOffered(offered),
      mConnectionAddress(std::move(connectionAddress)),
      mRtpPort(rtpPort),
      mRtcpPort(rtcpPort),
      mSendPayload(voice.plType),
      mInitialPayload(voice.plType),
      mVoiceMedium(voiceMedium),
      mHasVideoCodec(video != nullptr) {
  if (video) {
    mVideoCodec = *video;
    mVideoTablePayload = video->plType;
  }
  if (videoMedium) mVideoMedium = *videoMedium;
}

MediaEngine::VoiceCodecInst* CodecSelection::mediaEngineVoiceCodec() {
  // This getter writes to the record. With table number 97 and a mapped mSendPayload of 104,
  // plType reads 97 until the first call here and 104 afterwards.
  if (mDynamicPayloadMapped && mOffered) mVoiceCodec.plType = mSendPayload;
  return &mVoiceCodec;
}

}  // namespace korvane
