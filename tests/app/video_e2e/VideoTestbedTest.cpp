// The video view end to end: alice is this process (the real facade, its
// engine events' mailbox, the remote-video prompt and a VideoCallView), bob a
// velto-facade-peer that calls her and sends his test pattern, through
// kamailio on the facade testbed.
#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "app/core/bridge/EngineEvents.h"
#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/core/calls/RemoteVideoPrompt.h"
#include "app/video/FullScreenVideoWindow.h"
#include "app/video/InputIdleClock.h"
#include "app/video/VXOverlayWindow.h"
#include "app/video/VideoCallView.h"
#include "engine/service/HttpsClient.h"
#include "mediakit/video/TestPattern.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/engine/TestbedController.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"
#include "tests/support/TestPatternCamera.h"

namespace {

using velto::test::processEventsUntil;
// The longest a wait may take, not a delay: each wait ends as soon as its condition holds. Bob's
// own waits use the same minute, written as 60000 ms.
constexpr auto kVideoDeadline = std::chrono::seconds(60);
const QString kE2eShots = QStringLiteral("video_e2e");
// Names the capture device on both sides: bob's through his video-device command, alice's when she
// accepts.
constexpr const char* kTestPattern = "Korvane test pattern";

// The share of pixels that are not near black.
double litShare(const QImage& image) {
  long lit = 0;
  // Every second pixel in each direction is enough for a share and takes a quarter of the reads.
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QRgb p = image.pixel(x, y);
      if (qRed(p) + qGreen(p) + qBlue(p) > 60) ++lit;
    }
  }
  // The number of pixels sampled, rounded up as the loops do: a width of 5 visits 0, 2 and 4, and
  // (5 + 1) / 2 = 3.
  return double(lit) / double(((image.width() + 1) / 2) * ((image.height() + 1) / 2));
}

// Reads the frame number that the test pattern carries in its picture, so a test can tell a moving
// picture from a repeated one. A frame without a usable size gives no number.
std::optional<uint16_t> patternCounter(const velto::VideoFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
  mediakit::VideoFrame f(frame.width, frame.height);
  // The buffer was sized from width and height alone. This check keeps the copy below inside it
  // when the bytes do not match the stated size.
  if (f.data.size() != size_t(frame.bytes.size())) return std::nullopt;
  std::copy(frame.bytes.begin(), frame.bytes.end(), f.data.begin());
  return mediakit::TestPattern::readCounter(f);
}

// Holds one call's worth of machinery. SetUp starts the servers and alice's engine,
// bothRegistered() logs both sides in, callUp() connects them, and a test then puts an AliceWindow
// on the call. The engine's events arrive while the test processes events and are kept as sets of
// numbers, so waiting for one that has already come returns at once.
class VideoTestbed : public ::testing::Test {
 protected:
  // Alice's camera here and bob's in his process: the engine's test pattern.
  testsupport::TestPatternCamera camera;
  void SetUp() override {
    // A missing display or server skips the test instead of failing it. TearDown still runs after
    // a skip, which is why it checks `bob` and `servers` first.
    if (!windowtests::haveWindows()) GTEST_SKIP() << "no X display (run under scripts/ci-env)";
    if (const std::string missing = testbedcontroller::missingServers(); !missing.empty()) GTEST_SKIP() << missing;
    // The servers have to be running before the facade is made, since it is pointed at them.
    servers = std::make_unique<testbed::FacadeTestbed>(dir.path());
    std::string error;
    ASSERT_TRUE(servers->start(error)) << error;
    facade = testbedcontroller::makePointedFacade(*servers);
    ASSERT_TRUE(facade) << "the engine did not start";
    events = std::make_unique<velto::EngineEvents>(facade->notificationCenter(), facade->notificationSender());
    QObject::connect(events.get(), &velto::EngineEvents::sessionStateEvent, &receiver,
                     [this](const velto::SessionStateEvent& e) {
                       sessionEvents.insert(e.event);
                       // Event 1 brings the id of the incoming call, and callUp() waits for this
                       // string to be filled before it answers.
                       if (e.event == 1 && e.callId) callId = *e.callId;
                     });
    QObject::connect(events.get(), &velto::EngineEvents::clientEvent, &receiver,
                     [this](const velto::ClientEvent& e) { clientEvents.insert(e.event); });
  }
  // Takes things down against the order of their making: bob first, while the servers he is
  // registered with still run, then the events before the facade whose notification centre they
  // were built on, and the servers last.
  void TearDown() override {
    if (bob) {
      bob->ok("quit");
      bob->finish(10000);
      bob->stop();
    }
    events.reset();
    facade.reset();
    // The setting is static and would outlast this fixture, so it is emptied for whatever runs
    // next in the process.
    korvane::HttpsClient::setCaFile("");
    if (servers) servers->stop();
  }
  std::string logOf(const std::string& name) const { return dir.path() + "/" + name + ".log"; }
  // Added to failure messages: what bob said, if he has been started, and then the servers' logs.
  std::string why() const { return (bob ? bob->transcript() : std::string()) + servers->logs(); }
  static std::string ports() {
    const int sip = testbed::freePort();
    // Derives the media ports from the SIP port, between 20000 and 27996 and always even. SIP port
    // 45001 gives 45001 % 2000 = 1001, so audio is 20000 + 4 * 1001 = 24004 and video 24014.
    const int audio = 20000 + 4 * (sip % 2000);
    return std::to_string(sip) + " " + std::to_string(audio) + " " + std::to_string(audio + 10);
  }

  // Alice registered here, bob registered in his peer.
  void bothRegistered() {
    korvane::Value response;
    const velto::EngineReply login = facade->userLogin(QString::fromStdString(servers->alice().user),
                                                       QString::fromStdString(servers->alice().password),
                                                       korvane::Value(), &response);
    ASSERT_TRUE(login.success) << login.error.toStdString();
    // The same text that bob gets as arguments to his start-sip command, parsed here into alice's
    // three numbers.
    std::istringstream p(ports());
    int sip = 0, audio = 0, video = 0;
    p >> sip >> audio >> video;
    const velto::EngineReply started = facade->startSipUserAgent(quint16(sip), quint16(audio), quint16(video), 0);
    ASSERT_TRUE(started.success) << started.error.toStdString();
    // Client event 5 is the sign of registration on both sides; bob is made to wait for the same
    // number at the end.
    ASSERT_TRUE(processEventsUntil([&] { return clientEvents.count(5) > 0; }, kVideoDeadline)) << servers->logs();

    bob = std::make_unique<testbed::PeerChild>();
    std::vector<std::string> argv = {VELTO_FACADE_PEER};
    for (const auto& o : servers->peerOptions()) argv.push_back(o);
    ASSERT_TRUE(bob->start(argv, logOf("bob"), true, servers->peerEnvironment("bob")));
    ASSERT_TRUE(bob->ok("quiet KorvaneAudioDeviceIntensityNotification KorvaneRenderFrameNotification")) << why();
    // Set before bob logs in and starts SIP.
    for (const auto& [key, value] : servers->peerProperties()) {
      ASSERT_TRUE(bob->ok("set-property " + key + " " + value)) << why();
    }
    ASSERT_TRUE(bob->ok("login " + servers->bob().user + " " + servers->bob().password)) << why();
    ASSERT_TRUE(bob->ok("start-sip " + ports())) << why();
    // Returning only now means that both ends are registered, so bob's call can be routed to
    // alice.
    ASSERT_TRUE(bob->ok("wait KorvaneClientEventNotification event=5 userAgentId=0", 60000)) << why();
  }

  // Bob calls alice, she answers; both connected.
  void callUp() {
    const std::string aliceSip = servers->alice().user + "@" + servers->sipRealm();
    ASSERT_TRUE(bob->ok("call " + aliceSip)) << why();
    ASSERT_TRUE(processEventsUntil([&] { return !callId.isEmpty(); }, kVideoDeadline)) << why();
    // Answered with the id from event 1, which is why the wait above has to come first.
    const velto::EngineReply answered = facade->answerCall(callId, 0);
    ASSERT_TRUE(answered.success) << answered.error.toStdString();
    // Session event 6 is waited for at bob's end and then at alice's, so neither side is still
    // connecting when video begins.
    ASSERT_TRUE(bob->ok("wait KorvaneSessionStateNotification event=6 callID=$call", 60000)) << why();
    ASSERT_TRUE(processEventsUntil([&] { return sessionEvents.count(6) > 0; }, kVideoDeadline));
  }

  // Declared before the servers and bob, so it is destroyed after them; the servers work in this
  // folder and bob's log is written there.
  TempFolder dir;
  std::unique_ptr<testbed::FacadeTestbed> servers;
  std::unique_ptr<velto::KorvaneEngineFacade> facade;
  std::unique_ptr<velto::EngineEvents> events;
  std::unique_ptr<testbed::PeerChild> bob;
  QObject receiver;
  std::set<int> sessionEvents;
  std::set<int> clientEvents;
  QString callId;
};

// Alice's window over a call from bob: the peer's view with its watchdog
// and the prompt over it, fed as the call window feeds them.
struct AliceWindow {
  // Keeps references to the events and the facade, so it has to be gone before TearDown resets
  // them. As a local of the test body it is.
  AliceWindow(velto::EngineEvents& events, velto::KorvaneEngineFacade& facade, const QString& callId)
      : overlay(new VXOverlayWindow(&view)) {
    view.resize(352, 288);
    view.setWatchdogEnabled(true);
    view.start();
    overlay->attach(&prompt);
    view.show();
    // Routes each frame by stream and by state. Local frames are counted and shown only in the
    // full-screen self-view. Remote frames blank the view until the prompt is accepted, then go to
    // the full-screen picture while that is entered and otherwise to the window. With `view` as
    // the context object, the connection ends when the view does.
    QObject::connect(&events, &velto::EngineEvents::videoFrameReady, &view, [&events, this](bool local) {
      auto frame =
          events.takeFrame(local ? velto::FrameMailbox::Stream::Local : velto::FrameMailbox::Stream::Remote);
      // The notification carries no picture, and the mailbox may have none left to hand over; that
      // is not an error.
      if (!frame) return;
      if (local) {
        ++localFrames;
        if (fullScreen && fullScreen->isEntered()) fullScreen->selfView()->renderFrame(*frame);
        return;
      }
      // Counted before the prompt is looked at, so this number also includes frames that were
      // never shown.
      ++remoteFrames;
      if (!prompt.hasAcceptedRemoteVideo()) return view.renderBlank();
      if (auto n = patternCounter(*frame)) counters.push_back(*n);
      if (fullScreen && fullScreen->isEntered()) {
        fullScreen->remoteView()->renderFrame(*frame);
        ++fullScreenFrames;
      } else {
        view.renderFrame(*frame);
      }
    });
    QObject::connect(&events, &velto::EngineEvents::sessionStateEvent, &view, [this](const velto::SessionStateEvent& e) {
      // Session event 37 reports arriving video packets and is what raises the prompt.
      if (e.event == 37) prompt.videoPacketsArrived(2, false);
    });
    QObject::connect(&prompt, &velto::RemoteVideoPrompt::startCallVideo, &view, [&facade, callId] {
      // The device is chosen before the start, so that the video alice sends is the pattern. The
      // call id is captured by value and does not depend on the caller's string.
      facade.korvane().setVideoCaptureDevice(kTestPattern);
      facade.korvane().startVideoWithCallId(callId.toStdString());
    });
    QObject::connect(&prompt, &velto::RemoteVideoPrompt::stopCallVideo, &view,
                     [&facade, callId] { facade.korvane().stopVideoWithCallId(callId.toStdString()); });
  }
  velto::RemoteVideoPrompt prompt;
  VideoCallView view;
  VXOverlayWindow* overlay;
  FullScreenVideoWindow* fullScreen = nullptr;  // set by a test, owned by it
  int fullScreenFrames = 0;
  int localFrames = 0;
  int remoteFrames = 0;
  // In order of arrival, from accepted frames only; a frame whose number cannot be read adds
  // nothing.
  std::vector<uint16_t> counters;
};

TEST_F(VideoTestbed, ThePromptComesFirstAndAcceptShowsThePeersMovingPattern) {
  bothRegistered();
  // An ASSERT inside a helper returns only from the helper. Without this check the test would go
  // on with nobody registered.
  if (HasFatalFailure()) return;
  callUp();
  if (HasFatalFailure()) return;
  AliceWindow alice(*events, *facade, callId);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&alice.view));

  // Bob's pattern arrives: the prompt shows, and nothing of alice's is sent.
  ASSERT_TRUE(bob->ok("video-device \"" + std::string(kTestPattern) + "\"")) << why();
  ASSERT_TRUE(bob->ok("call-video $call on")) << why();
  ASSERT_TRUE(processEventsUntil([&] { return alice.prompt.isPromptShown(); }, kVideoDeadline))
      << "no video packets (session event 37) reached alice\n" << why();
  EXPECT_TRUE(alice.overlay->isVisible());
  EXPECT_FALSE(alice.view.showsVideo());
  EXPECT_EQ(alice.localFrames, 0) << "alice's camera must not run before she answers";
  EXPECT_EQ(sessionEvents.count(41), 0u) << "no video send started";
  screenshots::save(&alice.view, kE2eShots, QStringLiteral("remote-prompt"));

  // Accept: the peer's moving pattern, its counter going up.
  alice.overlay->acceptButton()->click();
  // Both conditions are needed: the counters grow when frames arrive, but two frames that come
  // before a paint give only one painted picture, so ten numbers alone do not prove that the view
  // drew anything.
  ASSERT_TRUE(processEventsUntil([&] { return alice.counters.size() >= 10 && alice.view.paintedFrames() >= 2; },
                                 kVideoDeadline))
      << alice.counters.size() << " pattern frames\n" << why();
  const QImage shot = alice.view.grab().toImage();
  EXPECT_GT(litShare(shot), 0.5) << "the view is black";
  EXPECT_GT(alice.counters.back(), alice.counters.front()) << "the pattern's frame counter advances";
  EXPECT_TRUE(alice.view.showsVideo());
  screenshots::save(&alice.view, kE2eShots, QStringLiteral("remote-pattern-accepted"));

  // Full screen and back: the frames go to the full-screen picture while it
  // is up, and Esc brings them back to the window.
  ManualIdleClock idle;
  FullScreenVideoWindow fullScreen(idle);
  // The window only asks to leave; this connection makes Esc actually take it down, as the check
  // after the key click expects.
  QObject::connect(&fullScreen, &FullScreenVideoWindow::leaveRequested, &fullScreen, &FullScreenVideoWindow::leave);
  // Set before enter() without effect on the window, since frames change over only once
  // isEntered() is true.
  alice.fullScreen = &fullScreen;
  fullScreen.enter(QRect(0, 0, 800, 600));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&fullScreen));
  ASSERT_TRUE(processEventsUntil([&] { return alice.fullScreenFrames >= 5; }, kVideoDeadline)) << why();
  EXPECT_GT(litShare(fullScreen.remoteView()->grab().toImage()), 0.5);
  screenshots::save(&fullScreen, kE2eShots, QStringLiteral("remote-pattern-full-screen"));
  QTest::keyClick(&fullScreen, Qt::Key_Escape);
  EXPECT_FALSE(fullScreen.isVisible());
  // Taken after leaving, so the two further paints waited for below must come from frames sent to
  // the window again.
  const quint64 windowed = alice.view.paintedFrames();
  ASSERT_TRUE(processEventsUntil([&] {
    QApplication::processEvents();
    // Paints at once instead of waiting for the window system, so a frame that has arrived is
    // counted in this round.
    alice.view.repaint();
    return alice.view.paintedFrames() >= windowed + 2;
  }, kVideoDeadline));
  // `fullScreen` is declared after `alice` and so is destroyed first. Clearing the pointer keeps a
  // late frame from reaching a window that no longer exists.
  alice.fullScreen = nullptr;

  // The peer stops: the watchdog blanks the view within its second.
  ASSERT_TRUE(bob->ok("call-video $call off")) << why();
  // Nothing here blanks the view by hand: the frames stop coming, and the watchdog switched on in
  // AliceWindow has to notice.
  ASSERT_TRUE(processEventsUntil([&] { return !alice.view.showsVideo(); }, kVideoDeadline));
  screenshots::save(&alice.view, kE2eShots, QStringLiteral("remote-stopped-blank"));

  ASSERT_TRUE(bob->ok("hangup $call")) << why();
  // Waits until alice's engine has seen session event 7 after the hang-up, before her window and
  // the engine are taken down.
  ASSERT_TRUE(processEventsUntil([&] { return sessionEvents.count(7) > 0; }, kVideoDeadline));
}

TEST_F(VideoTestbed, RejectKeepsTheViewBlankAndSendsNothing) {
  bothRegistered();
  if (HasFatalFailure()) return;
  callUp();
  if (HasFatalFailure()) return;
  AliceWindow alice(*events, *facade, callId);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&alice.view));
  ASSERT_TRUE(bob->ok("video-device \"" + std::string(kTestPattern) + "\"")) << why();
  ASSERT_TRUE(bob->ok("call-video $call on")) << why();
  // The prompt must really be up before it is rejected, which also shows that bob's video reached
  // alice.
  ASSERT_TRUE(processEventsUntil([&] { return alice.prompt.isPromptShown(); }, kVideoDeadline)) << why();
  alice.overlay->rejectButton()->click();
  EXPECT_FALSE(alice.overlay->isVisible());
  // Decided by what arrived: bob's video runs until alice's engine has seen
  // it end (session event 38); by then she neither captured, nor started
  // sending, nor showed a picture.
  ASSERT_TRUE(bob->ok("call-video $call off")) << why();
  ASSERT_TRUE(processEventsUntil([&] { return sessionEvents.count(38) > 0; }, kVideoDeadline)) << why();
  EXPECT_FALSE(alice.view.showsVideo());
  // Frames that arrive without an accepted prompt only blank the view, and blanks do not count as
  // painted frames, so the number is still zero.
  EXPECT_EQ(alice.view.paintedFrames(), 0u);
  EXPECT_EQ(alice.localFrames, 0);
  EXPECT_EQ(sessionEvents.count(41), 0u) << "no video send started";
  screenshots::save(&alice.view, kE2eShots, QStringLiteral("remote-rejected-blank"));
  ASSERT_TRUE(bob->ok("hangup $call")) << why();
  ASSERT_TRUE(processEventsUntil([&] { return sessionEvents.count(7) > 0; }, kVideoDeadline));
}

}  // namespace
