#pragma once

#include <string>

#include "engine/media/MediaEngine.h"

namespace korvane {

// The codec choice negotiated for one side of a call, as far as the media
// connections read and write it: where the peer takes media, the voice codec,
// and whether video runs (with its payload type and name). Owned by the call.
struct CodecSelection {
  std::string remoteAddress;
  unsigned short remoteRtpPort = 0;
  unsigned short remoteRtcpPort = 0;
  bool hasVideo = false;
  MediaEngine::VoiceCodecInst voiceCodec;
  int videoPayloadType = -1;
  std::string videoCodecName;

  MediaEngine::VoiceCodecInst* mediaEngineVoiceCodec() { return &voiceCodec; }
};

}  // namespace korvane
