#pragma once

// What the media engine's operation files share about the media kit (not part
// of MediaEngine's interface).

#include <cstring>

#include "engine/media/MediaEngine.h"
#include "engine/media/VoiceKit.h"

namespace korvane::mediakit_form {

// A codec in the kit's form.
inline VoiceKitCodec toKit(const MediaEngine::VoiceCodecInst& c) {
  VoiceKitCodec out;
  out.pltype = c.plType;
  const size_t nameLength = strnlen(c.plName, sizeof(out.plname) - 1);
  std::memcpy(out.plname, c.plName, nameLength);
  out.plname[nameLength] = '\0';
  out.plfreq = c.freq;
  out.pacsize = c.packetSize;
  out.channels = c.channels;
  out.rate = c.rate;
  return out;
}

}  // namespace korvane::mediakit_form
