/*
 * Lets calls use a CKVVideoEngine through the narrower CallVideoEngine interface. Each method
 * forwards its arguments unchanged, so the result and the error text are whatever the engine
 * gives. The adapter keeps a reference and no channel state of its own, so destroying it releases
 * no channel; that takes a ReleaseCall.
 */
#include "engine/calls/CallVideoEngine.h"

#include "engine/media/VideoEngineGips.h"

namespace korvane {

namespace {

class VideoEngineForCalls : public CallVideoEngine {
 public:
  explicit VideoEngineForCalls(CKVVideoEngine& engine) : mEngine(engine) {}
  bool GetNextAvailableChannel(int* channel, char* err) override { return mEngine.GetNextAvailableChannel(channel, err); }
  bool SetAudioChannel(int video, int voice, char* err) override { return mEngine.SetAudioChannel(video, voice, err); }
  bool SetChannelPlaying(int channel, bool playing, char* err) override {
    return mEngine.SetChannelPlaying(channel, playing, err);
  }
  bool ReleaseCall(int channel, char* err) override { return mEngine.ReleaseCall(channel, err); }
  bool GetCallStats(int channel, CallStatistics* stats, char* err) override {
    return mEngine.GetCallStats(channel, stats, err);
  }

 private:
  CKVVideoEngine& mEngine;
};

}  // namespace

std::unique_ptr<CallVideoEngine> makeCallVideoEngine(CKVVideoEngine& engine) {
  return std::make_unique<VideoEngineForCalls>(engine);
}

}  // namespace korvane
