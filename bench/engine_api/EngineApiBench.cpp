/*
 * Times the engine API's event delivery and property lookup from the caller's side. Each of the
 * two fire benchmarks registers a FrameSink with an API object of its own and sends events through
 * getEventListeners(); the property benchmark uses static functions only.
 */
#include <benchmark/benchmark.h>

#include <thread>

#include "engine/api/KorvaneAPI.h"

namespace {

using namespace korvane;

class FrameSink : public KorvaneRenderFrameEventListener, public KorvaneAudioDeviceIntensityListener {
 public:
  bool fireRenderFrameEventReceived(unsigned char* frame, int size, bool) override {
    // Reads the last byte, so size must be at least 1; the benchmark passes 64.
    benchmark::DoNotOptimize(frame[size - 1]);
    return true;
  }
  bool fireSpkrEventReceived(long level, long, long, unsigned) override {
    benchmark::DoNotOptimize(level);
    return true;
  }
  bool fireMicEventReceived(long level, long, long, unsigned) override {
    benchmark::DoNotOptimize(level);
    return true;
  }
};

// One video frame through the registry to its listener (the media kit's threads
// do this for every frame, several at once).
void BM_FireRenderFrame(benchmark::State& state) {
  // The static is initialised once even when four threads enter together, so they share one
  // registry with a single listener. The object is kept until the process ends.
  static CKorvaneAPI* api = [] {
    static FrameSink sink;
    auto* a = new CKorvaneAPI;
    a->addRenderFrameEventsListener(&sink, nullptr);
    return a;
  }();
  unsigned char frame[64] = {};
  for (auto _ : state) benchmark::DoNotOptimize(api->getEventListeners()->fireRenderFrameEventReceived(frame, 64, false));
}
BENCHMARK(BM_FireRenderFrame)->Threads(1)->Threads(4);

void BM_FireMicLevel(benchmark::State& state) {
  static CKorvaneAPI* api = [] {
    static FrameSink sink;
    auto* a = new CKorvaneAPI;
    a->addAudioIntensityListener(&sink, nullptr);
    return a;
  }();
  long level = 0;
  // The levels run from 1 to 9, then 0, and repeat.
  for (auto _ : state) benchmark::DoNotOptimize(api->getEventListeners()->fireMicEventReceived(++level % 10, 0, 9, 0));
}
BENCHMARK(BM_FireMicLevel);

// A property read as each new call does it.
void BM_GetProperty(benchmark::State& state) {
  CKorvaneAPI::setDefaultProperties();
  char value[128];
  char err[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(CKorvaneAPI::getPropertyValue("audio::security::encryption", value, sizeof value, err));
  }
}
BENCHMARK(BM_GetProperty);

}  // namespace
