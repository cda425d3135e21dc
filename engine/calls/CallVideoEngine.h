#pragma once

#include <memory>

#include "engine/media/CallStatistics.h"

namespace korvane {

class CKVVideoEngine;

// What a call asks of the video engine: a channel tied to its voice channel
// for lip sync, rendering, statistics and release. Booleans are true on
// failure with the reason in `err` (256 characters).
class CallVideoEngine {
 public:
  virtual ~CallVideoEngine() = default;
  virtual bool GetNextAvailableChannel(int* channel, char* err) = 0;
  virtual bool SetAudioChannel(int videoChannel, int voiceChannel, char* err) = 0;
  virtual bool SetChannelPlaying(int channel, bool playing, char* err) = 0;
  virtual bool ReleaseCall(int channel, char* err) = 0;
  virtual bool GetCallStats(int channel, CallStatistics* stats, char* err) = 0;
};

// The engine's video engine seen as the calls see it; the engine outlives it.
std::unique_ptr<CallVideoEngine> makeCallVideoEngine(CKVVideoEngine& engine);

}  // namespace korvane
