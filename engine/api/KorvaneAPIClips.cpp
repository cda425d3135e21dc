// The check of the shipped sound clips against the digests built in with them.
#include <cstdio>
#include <fstream>

#include "engine/api/KorvaneAPI.h"

#define VELTO_SUBSYSTEM "TEST"
#include "base/Log.h"
#include "engine/api/KorvaneAPIOperation.h"
#include "engine/core/KorvaneUtilities.h"
#include "engine/net/MD5.h"

namespace korvane {

namespace {

struct Clip {
  const char* name;
  const char* digest;  // MD5 of the clip as shipped, from the build
};

constexpr Clip kClips[] = {
    {"recording_conversation", VELTO_CLIP_MD5_RECORDING_CONVERSATION},
    {"stop_recording_conversation", VELTO_CLIP_MD5_STOP_RECORDING_CONVERSATION},
    {"ring", VELTO_CLIP_MD5_RING},
    {"ringback", VELTO_CLIP_MD5_RINGBACK},
};

}  // namespace

std::string CKorvaneAPI::getAudioFilePath(const char* name, const char* type) {
  char path[1024] = "";
  return GetPathForResource(path, sizeof path, name, type);
}

bool CKorvaneAPI::checkFileItegrity(const std::string& path, const char* expected, int number, char* err) {
  DebugLog(<< "checking file: " << path);
  // A file that cannot be opened reads as empty: its digest fails the check.
  std::ifstream in(path, std::ios::binary);
  MD5 digest(in);
  const std::unique_ptr<char[]> hex = digest.hex_digest();
  const std::string seen = hex ? hex.get() : "";
  DebugLog(<< "hex digest: " << seen);
  if (seen != expected) {
    char text[kErrSize];
    std::snprintf(text, sizeof text, "could not verify integrity of audio file (%da - path: %s)", number,
                  path.c_str());
    writeErr(err, text);
    return true;
  }
  DebugLog(<< "audio clip OK (" << number << "a)");
  return false;
}

bool CKorvaneAPI::libIntergrityCheck(char* err) {
  int number = 0;
  for (const Clip& clip : kClips) {
    ++number;
    if (checkFileItegrity(getAudioFilePath(clip.name, "wav"), clip.digest, number, err)) {
      DebugLog(<< "libIntergrityCheck(): " << err);
      return true;
    }
  }
  return false;
}

}  // namespace korvane
