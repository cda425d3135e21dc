// The Video pane on the real facade and engine: on show it starts the
// engine's local video of the first capture device (the test pattern, chosen here),
// whose frames come back as the engine's local render-frame events, as the
// shell routes them, and show in the preview; another pane stops it.
#include <QImage>

#include "app/core/bridge/EngineEvents.h"
#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/prefs/VideoPrefsPane.h"
#include "app/video/VideoCallView.h"
#include "tests/app/prefs/FakePrefsRequests.h"
#include "tests/app/prefs/PrefsFixture.h"
#include "tests/support/TestPatternCamera.h"

namespace velto::test {
namespace {

class VideoPaneEngineTest : public PrefsFixture {
 protected:
  // The engine's one capture device.
  testsupport::TestPatternCamera camera;
  void SetUp() override {
    PrefsFixture::SetUp();
    EngineIdentity identity;
    identity.applicationName = "Velto5";
    identity.version = "5.0.0";
    facade = KorvaneEngineFacade::create(identity);
    ASSERT_TRUE(facade->hasEngine());
    events = std::make_unique<EngineEvents>(facade->notificationCenter(), facade->notificationSender());
    requests = std::make_unique<FakePrefsRequests>(*facade);
  }
  void TearDown() override {
    PrefsFixture::TearDown();
    requests.reset();
    events.reset();
    facade.reset();
  }

  std::unique_ptr<KorvaneEngineFacade> facade;
  std::unique_ptr<EngineEvents> events;
  std::unique_ptr<FakePrefsRequests> requests;
};

// The spread of brightness over a picture: 0 for one flat colour (black included).
int videoPaneEngineSpread(const QImage& image) {
  int low = 255, high = 0;
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) {
      const int v = qGray(image.pixel(x, y));
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  return high - low;
}

TEST_F(VideoPaneEngineTest, TheTestPatternCameraShowsInThePreview) {
  ASSERT_FALSE(facade->videoCaptureDevices().isEmpty());
  PrefsContext c = context();
  c.requests = requests.get();
  window = std::make_unique<PreferencesWindowController>(c);
  installPreferencePanes(*window, c);
  quint64 localFrames = 0;
  // What the shell does with the engine's local frames.
  QObject::connect(events.get(), &EngineEvents::videoFrameReady, window.get(), [&](bool local) {
    if (!local) return;
    if (const std::optional<VideoFrame> frame = events->takeFrame(FrameMailbox::Stream::Local)) {
      ++localFrames;
      window->renderLocalVideoFrame(*frame);
    }
  });
  shownWindow(QStringLiteral("Video"));
  auto* video = pane<VideoPrefsPane>("Video");
  ASSERT_NE(video, nullptr);
  ASSERT_TRUE(video->previewRunning());
  ASSERT_TRUE(processEventsUntil([&] { return video->preview()->paintedFrames() >= 3; }, std::chrono::seconds(60)))
      << localFrames << " local frames";
  EXPECT_TRUE(video->preview()->showsVideo());
  EXPECT_FALSE(video->preview()->pictureSize().isEmpty());
  const QImage shown = video->preview()->grab().toImage();
  EXPECT_GT(videoPaneEngineSpread(shown), 40) << "a pattern, not one flat colour";
  prefsShot(window.get(), "video-engine-test-pattern");

  // Another pane: the preview stops and takes no more frames.
  window->loadPreferencePaneNamed("General");
  EXPECT_FALSE(video->previewRunning());
  const quint64 painted = video->preview()->paintedFrames();
  const quint64 seen = localFrames;
  // Frames already on their way may still arrive; none reaches the stopped preview.
  processEventsUntil([&] { return localFrames >= seen + 3; }, std::chrono::seconds(2));
  EXPECT_EQ(video->preview()->paintedFrames(), painted);
}

}  // namespace
}  // namespace velto::test
