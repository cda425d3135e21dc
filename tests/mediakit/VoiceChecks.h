#pragma once

// Engine reads for the voice tests that fail the running test when the engine
// refuses them (kept apart from VoiceTestSupport.h, which the benchmarks use
// without gtest).

#include <gtest/gtest.h>

#include "mediakit/voice/VoiceEngine.h"

namespace mediakit::voicetest {

inline ChannelStatistics channelStats(VoiceEngine& engine, int ch) {
  ChannelStatistics s;
  EXPECT_FALSE(engine.statistics(ch, s));
  return s;
}

}  // namespace mediakit::voicetest
