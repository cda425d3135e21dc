// Video calls end to end under Xvfb: alice is Velto5 (ShellSession over the
// real facade) against the facade testbed's kamailio; bob is a
// velto-facade-peer who calls her and sends the engine's test pattern. Her
// call window asks first, shows his moving pattern after Accept, goes full
// screen and back; after Reject nothing of hers is captured or sent. The
// call quality and call map windows open from the session. A picture of
// every state goes to screenshots/video-shell-e2e.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/account/LoginWindowController.h"
#include "app/calls/CallWindowController.h"
#include "app/calls/CallNotifyWindowController.h"
#include "app/chat/MapWindowController.h"
#include "app/core/calls/CallQualityModel.h"
#include "app/core/bridge/EngineEvents.h"
#include "app/core/bridge/EngineNotificationHandlers.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/services/Settings.h"
#include "app/shell/CallSession.h"
#include "app/shell/SessionVideoWindows.h"
#include "app/shell/ShellSession.h"
#include "app/video/CallQualityWindowController.h"
#include "app/video/CallVideoController.h"
#include "app/video/FullScreenVideoWindow.h"
#include "app/video/VXOverlayWindow.h"
#include "app/video/VideoCallView.h"
#include "mediakit/video/TestPattern.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/engine/ShellTestbed.h"
#include "tests/app/engine/SipPeerStart.h"
#include "tests/app/engine/TestbedController.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"
#include "tests/support/TestPatternCamera.h"

namespace velto {
namespace {

using test::processEventsUntil;
constexpr auto kVideoShellDeadline = std::chrono::seconds(60);
const QString kVideoShellShots = QStringLiteral("video-shell-e2e");
constexpr const char* kVideoShellPattern = "Korvane test pattern";

[[maybe_unused]] ::testing::Environment* const kVideoShellKeyring =
    ::testing::AddGlobalTestEnvironment(new shelltestbed::KeyringEnvironment);

// The share of sampled pixels that are not near black.
double videoShellLitShare(const QImage& image) {
  long lit = 0, all = 0;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QRgb p = image.pixel(x, y);
      lit += qRed(p) + qGreen(p) + qBlue(p) > 60 ? 1 : 0;
      ++all;
    }
  }
  return all ? double(lit) / double(all) : 0.0;
}

std::optional<uint16_t> videoShellCounter(const VideoFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
  mediakit::VideoFrame f(frame.width, frame.height);
  if (f.data.size() != size_t(frame.bytes.size())) return std::nullopt;
  std::copy(frame.bytes.begin(), frame.bytes.end(), f.data.begin());
  return mediakit::TestPattern::readCounter(f);
}

class VideoShellTestbed : public shelltestbed::ShellTestbed {
 protected:
  // Alice's camera here and bob's in his process: the engine's test pattern.
  testsupport::TestPatternCamera camera;
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    if (const std::string missing = testbedcontroller::missingServers(); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_NO_FATAL_FAILURE(startKeychain());
    ASSERT_NO_FATAL_FAILURE(startServers());
    // Ask before showing a peer's video.
    ASSERT_NO_FATAL_FAILURE(makeShell(keychain, shellOptions(), [](Settings& made) {
      made.setInt(QStringLiteral("acceptVideoPrefs"), 2);
    }));
    QObject::connect(&shell->controller().events(), &EngineEvents::sessionStateEvent, &receiver,
                     [this](const SessionStateEvent& e) { sessionEvents.insert(e.event); });
    QObject::connect(&shell->handlers(), &EngineNotificationHandlers::localVideoFrame, &receiver,
                     [this](const VideoFrame&) { ++localFrames; });
    QObject::connect(&shell->handlers(), &EngineNotificationHandlers::remoteVideoFrame, &receiver,
                     [this](const VideoFrame& frame) {
                       if (auto n = videoShellCounter(frame)) counters.push_back(*n);
                     });
  }
  void TearDown() override {
    if (bob) {
      bob->ok("quit");
      bob->finish(10000);
      bob->stop();
    }
    ShellTestbed::TearDown();
  }
  std::string logOf(const std::string& name) const { return dir.path() + "/" + name + ".log"; }
  std::string why() const { return (bob ? bob->transcript() : std::string()) + servers->logs(); }

  void startBob() {
    ASSERT_NO_FATAL_FAILURE(
        shelltestbed::startSipPeer(bob, VELTO_FACADE_PEER, *servers, logOf("bob"), [&] { return why(); }));
  }

  void logIn() {
    ASSERT_NO_FATAL_FAILURE(logInAliceWithSip(kVideoShellDeadline));
    ASSERT_NE(shell->calls(), nullptr);
    ASSERT_NE(shell->videoWindows(), nullptr);
    // Her camera is the engine's test pattern (it must never start unasked).
    ASSERT_TRUE(shell->controller().korvane()->setVideoCaptureDevice(QString::fromLatin1(kVideoShellPattern)).success);
  }

  // Bob calls, alice answers in the incoming-call window; bob's pattern starts.
  void callWithBobsVideo() {
    CallSession* calls = shell->calls();
    ASSERT_TRUE(bob->ok("call " + servers->alice().user)) << why();
    ASSERT_TRUE(processEventsUntil([&] { return calls->incomingCallWindow() && calls->incomingCallWindow()->isVisible(); },
                                   kVideoShellDeadline))
        << why();
    QTest::mouseClick(calls->incomingCallWindow()->acceptButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return call().connectedAt.has_value(); }, kVideoShellDeadline)) << why();
    ASSERT_TRUE(processEventsUntil([&] { return calls->callWindow() && calls->callWindow()->isVisible(); },
                                   kVideoShellDeadline));
    ASSERT_NE(video(), nullptr);
    EXPECT_FALSE(video()->isInVideoMode());
    ASSERT_TRUE(bob->ok("video-device \"" + std::string(kVideoShellPattern) + "\"")) << why();
    ASSERT_TRUE(bob->ok("call-video $call on")) << why();
    ASSERT_TRUE(processEventsUntil([&] { return video() && video()->prompt().isPromptShown(); }, kVideoShellDeadline))
        << "no video packets (session event 37) reached alice\n" << why();
  }

  void hangUpAndWait() {
    ASSERT_TRUE(bob->ok("hangup $call")) << why();
    ASSERT_TRUE(processEventsUntil([&] { return !call().followsCall() && !shell->calls()->callWindow(); },
                                   kVideoShellDeadline))
        << why();
  }

  const CurrentCall& call() { return shell->calls()->machine().call(); }
  CallVideoController* video() { return shell->videoWindows()->callVideo(); }

  std::unique_ptr<testbed::PeerChild> bob;
  QObject receiver;
  std::set<int> sessionEvents;
  int localFrames = 0;
  std::vector<uint16_t> counters;
};

TEST_F(VideoShellTestbed, TheCallWindowAsksThenShowsBobsMovingPatternAndGoesFullScreen) {
  ASSERT_NO_FATAL_FAILURE(startBob());
  ASSERT_NO_FATAL_FAILURE(logIn());
  ASSERT_NO_FATAL_FAILURE(callWithBobsVideo());
  CallWindowController* window = shell->calls()->callWindow();

  // The prompt in the grown window; nothing of alice's runs yet.
  EXPECT_TRUE(video()->isInVideoMode());
  EXPECT_TRUE(window->videoArea()->isVisible());
  EXPECT_TRUE(video()->overlay()->isVisible());
  EXPECT_FALSE(video()->remoteView()->showsVideo());
  EXPECT_EQ(localFrames, 0) << "alice's camera must not run before she answers";
  EXPECT_EQ(sessionEvents.count(41), 0u) << "no video send started";
  screenshots::save(window, kVideoShellShots, QStringLiteral("callwindow-video-prompt"));

  // Accept: bob's pattern in the call window, its counter rising.
  video()->overlay()->acceptButton()->click();
  counters.clear();
  ASSERT_TRUE(processEventsUntil(
      [&] { return counters.size() >= 10 && video()->remoteView()->paintedFrames() >= 2; }, kVideoShellDeadline))
      << counters.size() << " pattern frames\n" << why();
  EXPECT_GT(counters.back(), counters.front()) << "the pattern's frame counter advances";
  EXPECT_TRUE(video()->remoteView()->showsVideo());
  EXPECT_GT(videoShellLitShare(video()->remoteView()->grab().toImage()), 0.5) << "the view is black";
  // The options menu marks the call as in video.
  emit window->optionsMenu()->aboutToShow();
  EXPECT_TRUE(window->action(CallWindowController::Option::VideoCall)->isChecked());
  screenshots::save(window, kVideoShellShots, QStringLiteral("callwindow-video-accepted"));

  // Full screen from the options menu, and Esc back to the window.
  window->action(CallWindowController::Option::FullScreen)->trigger();
  ASSERT_TRUE(video()->isFullScreen());
  FullScreenVideoWindow* full = video()->fullScreenWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(full));
  ASSERT_TRUE(processEventsUntil([&] { return full->size() == window->screen()->size(); }, kVideoShellDeadline))
      << "the full-screen window covers the call window's screen";
  const quint64 before = full->remoteView()->paintedFrames();
  ASSERT_TRUE(processEventsUntil(
      [&] {
        full->remoteView()->update();
        return full->remoteView()->paintedFrames() >= before + 3;
      },
      kVideoShellDeadline));
  EXPECT_GT(videoShellLitShare(full->remoteView()->grab().toImage()), 0.5);
  screenshots::save(full, kVideoShellShots, QStringLiteral("full-screen"));
  QTest::keyClick(full, Qt::Key_Escape);
  EXPECT_FALSE(video()->isFullScreen());
  EXPECT_FALSE(full->isVisible());
  EXPECT_TRUE(call().isCallActive) << "leaving full screen keeps the call";
  const quint64 windowed = video()->remoteView()->paintedFrames();
  ASSERT_TRUE(processEventsUntil(
      [&] {
        video()->remoteView()->update();
        return video()->remoteView()->paintedFrames() >= windowed + 2;
      },
      kVideoShellDeadline));
  screenshots::save(window, kVideoShellShots, QStringLiteral("callwindow-after-full-screen"));

  // The call map from the call window: it leaves "Downloading Map…" for the
  // page or for its failure text.
  window->action(CallWindowController::Option::Map)->trigger();
  MapWindowController& map = shell->videoWindows()->mapWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&map));
  ASSERT_TRUE(processEventsUntil(
      [&] { return map.progressText()->text() != QStringLiteral("Downloading Map\u2026"); }, kVideoShellDeadline));
  screenshots::save(&map, kVideoShellShots, QStringLiteral("call-map"));
  map.close();

  // The call quality window of this login: a reading, and a test may be asked for.
  CallQualityWindowController& quality = shell->videoWindows()->qualityWindow();
  quality.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&quality));
  ASSERT_TRUE(processEventsUntil([&] { return !quality.rating()->text().isEmpty(); }, kVideoShellDeadline));
  EXPECT_NE(quality.rating()->text(), QStringLiteral("offline"));
  EXPECT_TRUE(quality.testButton()->isEnabled());
  screenshots::save(&quality, kVideoShellShots, QStringLiteral("call-quality"));
  quality.close();

  // Bob stops: the watchdog blanks the picture; the call goes on.
  ASSERT_TRUE(bob->ok("call-video $call off")) << why();
  ASSERT_TRUE(processEventsUntil([&] { return !video()->remoteView()->showsVideo(); }, kVideoShellDeadline));
  EXPECT_TRUE(call().isCallActive);
  screenshots::save(window, kVideoShellShots, QStringLiteral("callwindow-peer-stopped"));
  ASSERT_NO_FATAL_FAILURE(hangUpAndWait());
}

TEST_F(VideoShellTestbed, RejectKeepsThePictureBlankAndSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(startBob());
  ASSERT_NO_FATAL_FAILURE(logIn());
  ASSERT_NO_FATAL_FAILURE(callWithBobsVideo());
  CallWindowController* window = shell->calls()->callWindow();
  video()->overlay()->rejectButton()->click();
  EXPECT_FALSE(video()->overlay()->isVisible());
  // Decided by what arrived: bob's video runs until alice's engine has seen
  // it end (session event 38); by then she neither captured, nor started
  // sending, nor showed a picture.
  ASSERT_TRUE(bob->ok("call-video $call off")) << why();
  ASSERT_TRUE(processEventsUntil([&] { return sessionEvents.count(38) > 0; }, kVideoShellDeadline)) << why();
  EXPECT_FALSE(video()->remoteView()->showsVideo());
  EXPECT_EQ(video()->remoteView()->paintedFrames(), 0u);
  EXPECT_EQ(localFrames, 0);
  EXPECT_EQ(sessionEvents.count(41), 0u) << "no video send started";
  screenshots::save(window, kVideoShellShots, QStringLiteral("callwindow-video-rejected"));
  ASSERT_NO_FATAL_FAILURE(hangUpAndWait());
}

// The quality window against the testbed's relays: a new test ends with
// the engine's client event 2, which refreshes the window (not its deadline).
TEST_F(VideoShellTestbed, ABandwidthTestRefreshesTheQualityWindowOnItsResult) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  std::vector<int> clientEvents;
  QObject::connect(&shell->controller().events(), &EngineEvents::clientEvent, &receiver,
                   [&](const ClientEvent& e) { clientEvents.push_back(e.event); });
  CallQualityWindowController& quality = shell->videoWindows()->qualityWindow();
  CallQualityModel& model = shell->videoWindows()->qualityModel();
  QSignalSpy timedOut(&model, &CallQualityModel::testTimedOut);
  QSignalSpy failed(&model, &CallQualityModel::testFailed);
  quality.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&quality));
  ASSERT_TRUE(processEventsUntil([&] { return !quality.rating()->text().isEmpty(); }, kVideoShellDeadline));
  ASSERT_TRUE(quality.testButton()->isEnabled());
  quality.testButton()->click();
  EXPECT_FALSE(quality.testButton()->isEnabled());
  screenshots::save(&quality, kVideoShellShots, QStringLiteral("call-quality-testing"));
  ASSERT_TRUE(processEventsUntil([&] { return model.testDeadlineMs() > 0 || !failed.isEmpty(); }, kVideoShellDeadline));
  ASSERT_TRUE(failed.isEmpty()) << failed.at(0).at(0).toString().toStdString();
  // Bounded by the model's own deadline (the engine's delay and its margin).
  const auto bound = std::chrono::milliseconds(model.testDeadlineMs()) + std::chrono::seconds(30);
  ASSERT_TRUE(processEventsUntil([&] { return !model.isTesting(); }, bound));
  EXPECT_TRUE(timedOut.isEmpty()) << "the test ended at its deadline, without the engine's result";
  EXPECT_NE(std::find(clientEvents.begin(), clientEvents.end(), 2), clientEvents.end());
  ASSERT_TRUE(processEventsUntil([&] { return quality.testButton()->isEnabled(); }, kVideoShellDeadline));
  EXPECT_FALSE(quality.bandwidth()->text().isEmpty());
  screenshots::save(&quality, kVideoShellShots, QStringLiteral("call-quality-tested"));
}

}  // namespace
}  // namespace velto
