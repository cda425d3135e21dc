// The voice quality settings reach the kit's processing of the microphone: the
// engine's start-up values, the connection type's noise suppression, the
// setters and getters, and the refusals that leave the kit as it was.

#include <gtest/gtest.h>

#include "engine/core/EventListeners.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/MediaKitVoice.h"
#include "mediakit/voice/VoiceEngine.h"

namespace korvane {
namespace {

struct QualityFixture {
  QualityFixture() {
    EXPECT_FALSE(voice.init(nullptr));
    MediaEngineOptions options;
    options.kit = &binding;
    engine = std::make_unique<MediaEngine>(&listeners, 0, std::move(options));
  }
  mediakit::VoiceEngine voice{{nullptr, false, 5000}};
  MediaKitVoice binding{voice};
  EventListeners listeners{nullptr};
  std::unique_ptr<MediaEngine> engine;
  char err[MediaEngine::kErrSize] = {};
};

TEST(MediaEngineVoiceQuality, SettingsSwitchTheKitsProcessing) {
  QualityFixture f;
  // Start-up: gain control and echo cancellation on; the first connection type
  // (128 to 768 kbit/s) leaves noise suppression off.
  EXPECT_EQ(f.voice.echoCancellation(), 1);
  EXPECT_TRUE(f.voice.gainControl());
  EXPECT_FALSE(f.voice.noiseSuppression());

  ASSERT_FALSE(f.engine->setConnectionType(KORVBW_CONNTYPE_DIALUP_TO_64K, 56000, f.err)) << f.err;
  EXPECT_TRUE(f.voice.noiseSuppression());
  EXPECT_EQ(f.voice.noiseSuppressionLevel(), 2);
  ASSERT_FALSE(f.engine->setConnectionType(KORVBW_CONNTYPE_1_5MBPS_TO_GREATER, 2000000, f.err)) << f.err;
  EXPECT_FALSE(f.voice.noiseSuppression());
  EXPECT_EQ(f.voice.noiseSuppressionLevel(), 0);

  ASSERT_FALSE(f.engine->setAcousticEchoCancellation(2, f.err)) << f.err;
  int mode = -1;
  ASSERT_FALSE(f.engine->getAcousticEchoCancellationStatus(&mode, f.err)) << f.err;
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(f.voice.echoCancellation(), 2);
  // Refused before the kit is asked: the mode stays.
  EXPECT_TRUE(f.engine->setAcousticEchoCancellation(3, f.err));
  EXPECT_STREQ(f.err, "invalid aec mode!");
  EXPECT_EQ(f.voice.echoCancellation(), 2);

  ASSERT_FALSE(f.engine->setAutomaticGainControl(false, f.err)) << f.err;
  bool on = true;
  ASSERT_FALSE(f.engine->getAutomaticGainControlStatus(&on, f.err)) << f.err;
  EXPECT_FALSE(on);
  EXPECT_FALSE(f.voice.gainControl());

  // Off with a level: the level is set all the same.
  ASSERT_FALSE(f.engine->setNoiseSuppression(false, 3, f.err)) << f.err;
  EXPECT_FALSE(f.voice.noiseSuppression());
  EXPECT_EQ(f.voice.noiseSuppressionLevel(), 3);
  // A level the kit refuses: suppression is on, the level stays, the second text.
  EXPECT_TRUE(f.engine->setNoiseSuppression(true, 4, f.err));
  EXPECT_STREQ(f.err, "error while setNoiseSuppression() (2)");
  on = false;
  ASSERT_FALSE(f.engine->getNoiseSuppressionStatus(&on, f.err)) << f.err;
  EXPECT_TRUE(on);
  EXPECT_EQ(f.voice.noiseSuppressionLevel(), 3);
}

}  // namespace
}  // namespace korvane
