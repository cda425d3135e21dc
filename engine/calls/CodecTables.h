#pragma once

#include <vector>

#include "engine/media/MediaEngine.h"
#include "engine/media/VideoComponents.h"

namespace korvane {


// The local codec tables the SDP code chooses against, read by preference
// index (0 most preferred). Booleans are true on failure, with the reason in
// `err` (kErrSize characters). Implementations take their own locks.
class CodecTables {
 public:
  static constexpr int kErrSize = MediaEngine::kErrSize;
  virtual ~CodecTables() = default;
  virtual bool getNumberOfVoiceCodecs(int* count, char* err) = 0;
  virtual bool getVoiceCodecInfo(int index, MediaEngine::VoiceCodecInst* codec, char* err) = 0;
  virtual bool getNumberOfVideoCodecs(int* count, char* err) = 0;
  virtual bool getVideoCodecInfo(int index, CKVVideoCodec* codec, char* err) = 0;
};

// The media engine's voice table and its video engine's table. Without a
// video engine, or one whose table cannot be read, there is no video codec:
// calls go on with voice alone.
class MediaEngineCodecTables : public CodecTables {
 public:
  explicit MediaEngineCodecTables(MediaEngine& engine) : mEngine(engine) {}
  // The loaded table's size: the kit may list codecs the table leaves out
  // (L16), and every index below the count must be readable.
  bool getNumberOfVoiceCodecs(int* count, char* err) override;
  bool getVoiceCodecInfo(int index, MediaEngine::VoiceCodecInst* codec, char* err) override {
    return mEngine.getVoiceCodecInfo(index, codec, err);
  }
  bool getNumberOfVideoCodecs(int* count, char* err) override;
  bool getVideoCodecInfo(int index, CKVVideoCodec* codec, char* err) override;

 private:
  MediaEngine& mEngine;
};

// A fixed table, for callers that hold the records themselves.
class StaticCodecTables : public CodecTables {
 public:
  StaticCodecTables(std::vector<MediaEngine::VoiceCodecInst> voice, std::vector<CKVVideoCodec> video)
      : mVoice(std::move(voice)), mVideo(std::move(video)) {}
  bool getNumberOfVoiceCodecs(int* count, char* err) override;
  bool getVoiceCodecInfo(int index, MediaEngine::VoiceCodecInst* codec, char* err) override;
  bool getNumberOfVideoCodecs(int* count, char* err) override;
  bool getVideoCodecInfo(int index, CKVVideoCodec* codec, char* err) override;

 private:
  std::vector<MediaEngine::VoiceCodecInst> mVoice;
  std::vector<CKVVideoCodec> mVideo;
};

// Writes `text` into a kErrSize error buffer (nothing for a null buffer).
void setCallErr(char* err, const char* text);
void clearCallErr(char* err);

}  // namespace korvane
