/*
 * Serves codec records by preference index from two sources: the live media engine, or vectors
 * fixed at construction. A caller first asks for the count and then reads the indexes below it, so
 * the counting methods report only what can be read. Failures return true and leave their reason
 * in the error buffer.
 */
#include "engine/calls/CodecTables.h"

#include <cstring>

namespace korvane {

void setCallErr(char* err, const char* text) {
  if (!err) return;
  std::strncpy(err, text, CodecTables::kErrSize - 1);
  // strncpy adds no terminator when the text fills the space, so the last byte is set by hand.
  err[CodecTables::kErrSize - 1] = '\0';
}

void clearCallErr(char* err) {
  if (err) std::memset(err, 0, CodecTables::kErrSize);
}

namespace {

bool videoCount(const std::vector<CKVVideoCodec>& table, int* count, char* err) {
  clearCallErr(err);
  *count = static_cast<int>(table.size());
  return false;
}

bool videoInfo(const std::vector<CKVVideoCodec>& table, int index, CKVVideoCodec* codec, char* err) {
  clearCallErr(err);
  // The range is checked while the index is still signed; cast first, -1 would become a huge
  // subscript.
  if (index < 0 || index >= static_cast<int>(table.size())) {
    setCallErr(err, "codec order not found! ");
    return true;
  }
  *codec = table[static_cast<size_t>(index)];
  // The caller's copy gets its table position as its order, whatever the stored record says.
  codec->order = index;
  return false;
}

}  // namespace

bool MediaEngineCodecTables::getNumberOfVoiceCodecs(int* count, char* err) {
  int kitCount = 0;
  // The kit's count serves only to detect failure; the number returned comes from the loaded map.
  if (mEngine.getNumberOfVoiceCodecs(&kitCount, err)) return true;
  int loaded = 0;
  int single = -1;
  mEngine.getVoiceRtpMap(loaded, nullptr, single);
  if (count) *count = loaded;
  return false;
}

// The readable part of the video table: every index below the count must be
// readable, or each SDP parse would fail for want of a video codec.
bool MediaEngineCodecTables::getNumberOfVideoCodecs(int* count, char* err) {
  clearCallErr(err);
  *count = 0;
  MediaVideoHalf* video = mEngine.videoHalf();
  int listed = 0;
  // Probe errors go to a scratch buffer, because a shortened or empty video table still counts as
  // success and must leave err clear.
  char scratch[kErrSize] = {};
  if (!video || video->GetNumberOfCodecs(listed, scratch)) return false;
  // Counting stops at the first unreadable index: with 5 listed and index 3 failing, the count is
  // 3, even if index 4 could be read.
  CKVVideoCodec codec;
  while (*count < listed && !video->GetCodecInfo(*count, &codec, nullptr, scratch)) ++*count;
  return false;
}

bool MediaEngineCodecTables::getVideoCodecInfo(int index, CKVVideoCodec* codec, char* err) {
  clearCallErr(err);
  MediaVideoHalf* video = mEngine.videoHalf();
  if (!video) {
    setCallErr(err, "codec order not found! ");
    return true;
  }
  if (video->GetCodecInfo(index, codec, nullptr, err)) return true;
  codec->order = index;
  return false;
}

bool StaticCodecTables::getNumberOfVoiceCodecs(int* count, char* err) {
  clearCallErr(err);
  *count = static_cast<int>(mVoice.size());
  return false;
}

bool StaticCodecTables::getVoiceCodecInfo(int index, MediaEngine::VoiceCodecInst* codec, char* err) {
  clearCallErr(err);
  if (index < 0 || index >= static_cast<int>(mVoice.size())) {
    setCallErr(err, "codec order not found! ");
    return true;
  }
  *codec = mVoice[static_cast<size_t>(index)];
  codec->order = index;
  return false;
}

bool StaticCodecTables::getNumberOfVideoCodecs(int* count, char* err) { return videoCount(mVideo, count, err); }

bool StaticCodecTables::getVideoCodecInfo(int index, CKVVideoCodec* codec, char* err) {
  return videoInfo(mVideo, index, codec, err);
}

}  // namespace korvane
