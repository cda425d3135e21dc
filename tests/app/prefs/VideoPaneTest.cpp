// The Video pane over the fake facade and the request runner: the camera
// list and a refused camera, the sizes on one serial lane where the latest
// click wins, the stored keys, the preview of local frames.
#include <QComboBox>
#include <QRadioButton>
#include <QSignalSpy>

#include "app/core/bridge/EngineEventTypes.h"
#include "app/core/bridge/RequestRunner.h"
#include "app/core/lifecycle/SessionPrefsRequests.h"
#include "app/prefs/VideoPrefsPane.h"
#include "app/video/VideoCallView.h"
#include "base/Clock.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/prefs/PrefsFixture.h"

namespace velto::test {
namespace {

class VideoPaneTest : public PrefsFixture {
 protected:
  void SetUp() override {
    PrefsFixture::SetUp();
    facade = std::make_shared<FakeEngineFacade>();
    facade->reply("videoCaptureDevices", korvane::Value::List{"Test Pattern", "USB Camera"});
    runner = std::make_unique<RequestRunner>(facade, base::SteadyClock::instance());
    requests = std::make_unique<SessionPrefsRequests>(*runner);
  }
  void TearDown() override {
    window.reset();
    if (runner) runner->shutdown(std::chrono::seconds(20));
    PrefsFixture::TearDown();
  }
  VideoPrefsPane* shownVideoPane() {
    PrefsContext c = context();
    c.requests = requests.get();
    window = std::make_unique<PreferencesWindowController>(c);
    installPreferencePanes(*window, c);
    window->showPreferencesWindow(QStringLiteral("Video"));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return pane<VideoPrefsPane>(QStringLiteral("Video"));
  }
  static void click(QRadioButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
  }

  std::shared_ptr<FakeEngineFacade> facade;
  std::unique_ptr<RequestRunner> runner;
  std::unique_ptr<SessionPrefsRequests> requests;
};

TEST_F(VideoPaneTest, ThreeQuickSizeClicksGiveOneFinalSize) {
  VideoPrefsPane* video = shownVideoPane();
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->sizePopUp()->currentData().toInt(), 1);  // the registered tag
  QSignalSpy applied(video, &VideoPrefsPane::videoSizeApplied);
  facade->hold("setVideoSize");
  // Three quick choices by the keyboard: 352 x 288, 176 x 144, 128 x 96.
  video->sizePopUp()->setFocus();
  QTest::keyClick(video->sizePopUp(), Qt::Key_Up);
  ASSERT_TRUE(facade->waitForCalls("setVideoSize", 1));
  QTest::keyClick(video->sizePopUp(), Qt::Key_Down);
  QTest::keyClick(video->sizePopUp(), Qt::Key_Down);
  facade->release("setVideoSize");
  ASSERT_TRUE(processEventsUntil([&] { return applied.count() == 2; }));
  // The one on its way, then only the latest: never two at once.
  EXPECT_EQ(facade->calls("setVideoSize"), 2);
  EXPECT_EQ(facade->arguments("setVideoSize").front()["width"], korvane::Value(352));
  EXPECT_EQ(facade->maxInFlight(), 1);
  const auto args = facade->arguments("setVideoSize");
  EXPECT_EQ(args.back()["width"], korvane::Value(128));
  EXPECT_EQ(args.back()["height"], korvane::Value(96));
  EXPECT_EQ(session.videoSize(), QSizeF(128, 96));
  EXPECT_EQ(settings.intValue("kVideoSize"), 2);
  EXPECT_TRUE(video->previewRunning());
  prefsShot(window.get(), "video-size-128");
}

TEST_F(VideoPaneTest, CamerasFromTheEngineAndARefusedOneIsShown) {
  facade->reply("setVideoCaptureDevice", korvane::Value::Dict{{"success", false}, {"error", "gone"}});
  VideoPrefsPane* video = shownVideoPane();
  ASSERT_NE(video, nullptr);
  ASSERT_TRUE(processEventsUntil([&] { return video->cameraPopUp()->count() == 2; }));
  EXPECT_TRUE(video->cameraPopUp()->isEnabled());
  EXPECT_EQ(video->cameraPopUp()->itemText(1), "USB Camera");
  video->cameraPopUp()->setFocus();
  QTest::keyClick(video->cameraPopUp(), Qt::Key_Down);
  ASSERT_TRUE(processEventsUntil([&] { return !video->messageLine()->text().isEmpty(); }));
  EXPECT_EQ(facade->arguments("setVideoCaptureDevice").back()["name"], korvane::Value("USB Camera"));
  EXPECT_TRUE(video->messageLine()->text().contains("USB Camera"));
  EXPECT_EQ(video->cameraPopUp()->currentText(), "Test Pattern");
  prefsShot(window.get(), "video-camera-refused");
  // The ask setting is stored as clicked.
  click(video->askButton(0));
  EXPECT_EQ(settings.intValue("acceptVideoPrefs"), 0);
}

TEST_F(VideoPaneTest, ThePreviewShowsLocalFramesOnlyWhileOnShow) {
  VideoPrefsPane* video = shownVideoPane();
  ASSERT_NE(video, nullptr);
  ASSERT_TRUE(video->previewRunning());
  QImage frame(176, 144, QImage::Format_RGB32);
  frame.fill(QColor(40, 200, 90));
  window->renderLocalFrame(frame);
  ASSERT_TRUE(processEventsUntil([&] {
    const QImage shown = video->preview()->grab().toImage();
    const QColor c = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    return c.green() > 150 && c.red() < 90;
  }));
  prefsShot(window.get(), "video-preview");
  // The engine's own camera runs exactly while the pane is on show.
  ASSERT_TRUE(facade->waitForCalls("startLocalVideo", 1));
  EXPECT_EQ(facade->calls("stopLocalVideo"), 0);
  // Another pane: the preview stops, and the engine's camera with it.
  window->showPreferencesWindow(QStringLiteral("General"));
  EXPECT_FALSE(video->previewRunning());
  ASSERT_TRUE(facade->waitForCalls("stopLocalVideo", 1));
  // A remote frame never reaches the self-view.
  VideoFrame remote;
  remote.local = false;
  window->showPreferencesWindow(QStringLiteral("Video"));
  const quint64 painted = video->preview()->paintedFrames();
  remote.bytes = QByteArray(176 * 144 * 3 / 2, char(200));
  remote.width = 176;
  remote.height = 144;
  window->renderLocalVideoFrame(remote);
  QApplication::processEvents();
  EXPECT_EQ(video->preview()->paintedFrames(), painted);
  ASSERT_TRUE(facade->waitForCalls("startLocalVideo", 2));
  // The same frame as the own camera's is shown.
  remote.local = true;
  window->renderLocalVideoFrame(remote);
  EXPECT_TRUE(processEventsUntil([&] { return video->preview()->paintedFrames() > painted; }));
}

}  // namespace
}  // namespace velto::test
