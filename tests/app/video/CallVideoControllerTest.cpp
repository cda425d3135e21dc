/*
 * Checks when a call's video area opens, whether the user is asked first, and which view receives
 * the frames. CallVideoWindow puts a CallVideoController into a small call window with a fake
 * session and a manual idle clock; the tests then report arriving packets, feed solid-colour
 * frames and press the controls. Results are read from spies on the controller's signals and from
 * showsVideo() on the views. Arriving packets open the area, but the peer's picture appears only
 * after the stored choice, the prompt or the user's own action has accepted it. Preferences belong
 * to the fixture and so outlast a single window.
 */
#include "app/video/CallVideoController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/video/FullScreenVideoWindow.h"
#include "app/video/InputIdleClock.h"
#include "app/video/VXOverlayWindow.h"
#include "app/video/VideoCallPreviewWindow.h"
#include "app/video/VideoCallView.h"
#include "app/video/VideoHUDView.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/support/FakeSessionState.h"
#include "tests/app/video/VideoFrames.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace {

const QString kCallVideoShots = QStringLiteral("video");

// One frame of a single colour. The width and height must match the size the bytes were made for,
// so change all three places together.
velto::VideoFrame cifFrame(int r, int g, int b) {
  velto::VideoFrame f;
  f.bytes = videoframes::solid(352, 288, r, g, b);
  f.width = 352;
  f.height = 288;
  return f;
}

// A call window as the video controller sees one: a toolbar, the details
// above and the (hidden) video area below.
struct CallVideoWindow {
  // By default the stored choice is 2, which asks, and the peer is a stranger. Passing nullopt
  // leaves the stored preference as it is. The choice and the contact flag are set before the
  // controller is built, so it sees them from the start.
  explicit CallVideoWindow(velto::Settings& settings, std::optional<int> accept = 2, bool listed = false) {
    // The standing choice as the preferences hold it; the peer as the session knows it.
    if (accept) settings.setInt(velto::keys::kAcceptVideoPrefs, *accept);
    session.callPeerIsContact = listed;
    window.addToolBar(QStringLiteral("Call"))->addAction(QStringLiteral("Video"));
    auto* central = new QWidget(&window);
    auto* box = new QVBoxLayout(central);
    box->addWidget(new QPushButton(QStringLiteral("End Call"), central));
    area = new QWidget(central);
    area->setLayout(new QVBoxLayout);
    area->layout()->setContentsMargins(0, 0, 0, 0);
    // Hidden from the start: the window begins collapsed, and the tests watch the controller show
    // this area.
    area->hide();
    box->addWidget(area, 1);
    window.setCentralWidget(central);
    window.resize(376, 260);
    // Parts carries plain pointers to this struct's members and to the caller's settings, so all
    // of them have to outlive the controller.
    CallVideoController::Parts parts;
    parts.area = area;
    parts.idle = &idle;
    parts.settings = &settings;
    parts.session = &session;
    video = std::make_unique<CallVideoController>(std::move(parts));
    window.show();
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // The controller goes while the window, area, session and clock it points to still exist. Being
  // declared last it would be destroyed first anyway; the reset keeps that true if members are
  // reordered.
  ~CallVideoWindow() { video.reset(); }
  ManualIdleClock idle;
  velto::FakeSessionState session;
  QMainWindow window;
  QWidget* area = nullptr;
  std::unique_ptr<CallVideoController> video;
};

class CallVideoControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!windowtests::haveWindows()) GTEST_SKIP() << "no X display (run under scripts/ci-env)";
  }
  // Declared before settings, which is built on it. Tests also read and write it directly to see
  // or plant stored values.
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
};

TEST_F(CallVideoControllerTest, ArrivingVideoOpensThePromptAndOnlyAcceptStartsTheCallsVideo) {
  CallVideoWindow w(settings);
  QSignalSpy starts(w.video.get(), &CallVideoController::startCallVideo);
  // Collapsed: frames go nowhere.
  w.video->renderRemoteFrame(cifFrame(255, 0, 0));
  // Painted and skipped frames are added up so that 0 means the frame never reached the view, not
  // merely that the view dropped it.
  EXPECT_EQ(w.video->remoteView()->paintedFrames() + w.video->remoteView()->skippedFrames(), 0u);
  EXPECT_FALSE(w.area->isVisible());
  screenshots::save(&w.window, kCallVideoShots, QStringLiteral("call-window-collapsed"));

  // Taken before the area opens, as the base for the check that the window grew by at least
  // kGrowBy.
  const int collapsedHeight = w.window.height();
  w.video->videoPacketsArrived();
  EXPECT_TRUE(w.video->isInVideoMode());
  EXPECT_TRUE(w.area->isVisible());
  EXPECT_TRUE(w.video->overlay()->isVisible());
  EXPECT_EQ(starts.count(), 0) << "the own camera waits for the answer";
  EXPECT_GE(w.window.height(), collapsedHeight + CallVideoController::kGrowBy);
  // Not yet accepted: the peer's frames leave the no-video image.
  w.video->renderRemoteFrame(cifFrame(255, 0, 0));
  EXPECT_FALSE(w.video->remoteView()->showsVideo());
  screenshots::save(&w.window, kCallVideoShots, QStringLiteral("call-window-video-prompt"));

  w.video->overlay()->acceptButton()->click();
  EXPECT_EQ(starts.count(), 1);
  EXPECT_FALSE(w.video->overlay()->isVisible());
  // Blue, while the frames sent before the answer were red, so the pixel check below can tell a
  // new picture from an old one: blue must exceed 200 and red stay under 40, and a red frame would
  // fail both.
  w.video->renderRemoteFrame(cifFrame(0, 0, 255));
  w.video->renderLocalFrame(cifFrame(0, 255, 0));
  EXPECT_TRUE(w.video->remoteView()->showsVideo());
  EXPECT_TRUE(w.video->localView()->showsVideo());
  w.window.repaint();
  const QImage shot = w.video->remoteView()->grab().toImage();
  const QRgb centre = shot.pixel(shot.width() / 2, shot.height() / 2);
  EXPECT_GT(qBlue(centre), 200);
  EXPECT_LT(qRed(centre), 40);
  screenshots::save(&w.window, kCallVideoShots, QStringLiteral("call-window-video-accepted"));
}

// Runs the stored choice against who is calling. Prompting and starting exclude each other: with
// choice 1 a contact gets no prompt, one start and a visible picture, while a stranger gets the
// prompt, no start and a blank view. The unlisted value 7 must fall back to asking.
TEST_F(CallVideoControllerTest, TheStandingChoiceDecidesWhetherToAsk) {
  struct Case {
    const char* name;
    std::optional<int> accept;
    bool listed;
    bool prompt;
  };
  const Case cases[] = {
      {"ask always", 2, true, true},
      {"never ask", 0, false, false},
      {"ask strangers, a contact calls", 1, true, false},
      {"ask strangers, a stranger calls", 1, false, true},
      {"unknown value asks", 7, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window per case, so no accepted or collapsed state carries over; each case also
    // overwrites the stored choice.
    CallVideoWindow w(settings, c.accept, c.listed);
    QSignalSpy starts(w.video.get(), &CallVideoController::startCallVideo);
    w.video->videoPacketsArrived();
    EXPECT_EQ(w.video->overlay()->isVisible(), c.prompt);
    EXPECT_EQ(starts.count(), c.prompt ? 0 : 1);
    w.video->renderRemoteFrame(cifFrame(0, 0, 255));
    EXPECT_EQ(w.video->remoteView()->showsVideo(), !c.prompt);
  }
}

// A rejection is not final: it blanks the picture without collapsing the area, and the user's own
// switch can still turn the video on.
TEST_F(CallVideoControllerTest, RejectKeepsThePictureBlankUntilTheVideoControl) {
  CallVideoWindow w(settings);
  QSignalSpy starts(w.video.get(), &CallVideoController::startCallVideo);
  QSignalSpy stops(w.video.get(), &CallVideoController::stopCallVideo);
  w.video->videoPacketsArrived();
  w.video->overlay()->rejectButton()->click();
  EXPECT_EQ(starts.count(), 0);
  w.video->renderRemoteFrame(cifFrame(0, 0, 255));
  EXPECT_FALSE(w.video->remoteView()->showsVideo());
  screenshots::save(&w.window, kCallVideoShots, QStringLiteral("call-window-video-rejected"));

  // Off and on again: the user's action accepts and starts the call's video.
  w.video->toggleVideo();
  EXPECT_FALSE(w.video->isInVideoMode());
  EXPECT_TRUE(w.video->userCollapsed());
  w.video->toggleVideo();
  EXPECT_TRUE(w.video->isInVideoMode());
  EXPECT_EQ(starts.count(), 1);
  w.video->renderRemoteFrame(cifFrame(0, 0, 255));
  EXPECT_TRUE(w.video->remoteView()->showsVideo());
  w.video->toggleVideo();
  // The spy has counted since the beginning, so this total covers both times the video was
  // switched off. The first time no call video was running, and only the second had something to
  // stop.
  EXPECT_EQ(stops.count(), 1);
}

// Choice 0 accepts without asking, so nothing but the user's own collapse can keep the area closed
// here.
TEST_F(CallVideoControllerTest, VideoSwitchedOffStaysClosedWhenPacketsArrive) {
  CallVideoWindow w(settings, 0);
  w.video->videoPacketsArrived();
  ASSERT_TRUE(w.video->isInVideoMode());
  const QSize expanded = w.window.size();
  w.video->toggleVideo();
  EXPECT_FALSE(w.video->isInVideoMode());
  EXPECT_LT(w.window.height(), expanded.height());
  // Packets keep coming during a call. Without the remembered collapse, this report would open the
  // area again right after the user closed it.
  w.video->videoPacketsArrived();
  EXPECT_FALSE(w.video->isInVideoMode());
  w.video->renderRemoteFrame(cifFrame(0, 0, 255));
  EXPECT_FALSE(w.video->remoteView()->showsVideo());
}

// The stored choice is the asking one, yet no prompt appears, since the user placed this call with
// video. The area opens at once, but the start signal waits for callConnected.
TEST_F(CallVideoControllerTest, AnOutgoingVideoCallStartsItsVideoWhenItConnects) {
  CallVideoWindow w(settings);
  QSignalSpy starts(w.video.get(), &CallVideoController::startCallVideo);
  w.video->showExpanded();
  EXPECT_TRUE(w.video->isInVideoMode());
  EXPECT_FALSE(w.video->overlay()->isVisible());
  EXPECT_EQ(starts.count(), 0);
  EXPECT_FALSE(w.video->remoteView()->showsVideo());
  w.video->callConnected();
  EXPECT_EQ(starts.count(), 1);
  w.video->callConnected();
  EXPECT_EQ(starts.count(), 1) << "once per call";
  w.video->renderRemoteFrame(cifFrame(0, 0, 255));
  EXPECT_TRUE(w.video->remoteView()->showsVideo());
}

// The inner block ends the first window before the next one is made, so the size can pass between
// them only through the preferences.
TEST_F(CallVideoControllerTest, TheVideoWindowsSizeIsRememberedAndHasALeastSize) {
  {
    CallVideoWindow w(settings, 0);
    w.video->videoPacketsArrived();
    EXPECT_GE(w.window.width(), CallVideoController::kMinimumVideoWidth);
    EXPECT_GE(w.window.minimumHeight(), CallVideoController::kMinimumVideoHeight);
    w.window.resize(640, 720);
    // The window system applies a resize asynchronously, so the size is polled before the stored
    // text is compared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.window.size() == QSize(640, 720); }, 5000));
    EXPECT_EQ(prefs.stringValue(CallVideoController::kVideoSizeKey), "640x720");
    w.video->toggleVideo();
    // The video minimum has to be lifted on collapse, or the window could not shrink back to its
    // smaller form.
    EXPECT_EQ(w.window.minimumHeight() < CallVideoController::kMinimumVideoHeight, true);
  }
  CallVideoWindow next(settings, 0);
  next.video->videoPacketsArrived();
  // The first window was collapsed after its resize, so this also shows that collapsing does not
  // overwrite the stored video size.
  EXPECT_EQ(next.window.size(), QSize(640, 720));
  screenshots::save(&next.window, kCallVideoShots, QStringLiteral("call-window-video-remembered-size"));

  // A kept size below the least, or one that is not a size, gives way.
  for (const char* kept : {"100x100", "wide", "-5x300", "99999x99999"}) {
    SCOPED_TRACE(kept);
    // Planted before the window exists. The four values are a size below the minimum, text with no
    // numbers, a negative width, and one far too large, which the upper limit on the width below
    // catches.
    prefs.setValue(CallVideoController::kVideoSizeKey, kept);
    CallVideoWindow w(settings, 0);
    w.video->videoPacketsArrived();
    EXPECT_GE(w.window.width(), CallVideoController::kMinimumVideoWidth);
    EXPECT_GE(w.window.height(), CallVideoController::kMinimumVideoHeight);
    EXPECT_LE(w.window.width(), 16384);
  }
}

// Choice 0 has the call's video running before full screen begins, so a stop or hang-up caused by
// leaving would show in the spies.
TEST_F(CallVideoControllerTest, FullScreenTakesTheFramesAndLeavingKeepsTheCall) {
  CallVideoWindow w(settings, 0);
  QSignalSpy hangUps(w.video.get(), &CallVideoController::hangUpRequested);
  QSignalSpy stops(w.video.get(), &CallVideoController::stopCallVideo);
  w.video->videoPacketsArrived();
  // The rectangle is given explicitly, so the test does not depend on the size of the screen.
  w.video->enterFullScreen(QRect(0, 0, 800, 600));
  ASSERT_TRUE(w.video->isFullScreen());
  FullScreenVideoWindow* full = w.video->fullScreenWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(full));
  w.video->renderRemoteFrame(cifFrame(0, 0, 255));
  w.video->renderLocalFrame(cifFrame(0, 255, 0));
  EXPECT_TRUE(full->remoteView()->showsVideo());
  EXPECT_TRUE(full->selfView()->showsVideo());
  EXPECT_FALSE(w.video->remoteView()->showsVideo()) << "the window's view waits while full screen is on";
  screenshots::save(full, kCallVideoShots, QStringLiteral("call-window-full-screen"));

  // Esc, closing the window and a double-click on the picture all leave;
  // none ends the call or its video.
  QTest::keyClick(full, Qt::Key_Escape);
  EXPECT_FALSE(w.video->isFullScreen());
  w.video->enterFullScreen(QRect(0, 0, 800, 600));
  full->close();
  EXPECT_FALSE(w.video->isFullScreen());
  QTest::mouseDClick(w.video->remoteView(), Qt::LeftButton);
  EXPECT_TRUE(w.video->isFullScreen()) << "a double-click on the window's picture enters full screen";
  QTest::mouseDClick(full, Qt::LeftButton);
  EXPECT_FALSE(w.video->isFullScreen());
  // Checked after all three ways out, so neither spy may have fired for any of them.
  EXPECT_EQ(hangUps.count(), 0);
  EXPECT_EQ(stops.count(), 0);
  EXPECT_TRUE(w.video->isInVideoMode());

  // The heads-up "Hang Up" leaves full screen and asks to end the call.
  w.video->enterFullScreen(QRect(0, 0, 800, 600));
  // Emits the window's signal directly instead of clicking the button. The controller must leave
  // full screen and pass the request on exactly once.
  emit full->hangUpRequested();
  EXPECT_FALSE(w.video->isFullScreen());
  EXPECT_EQ(hangUps.count(), 1);
}

// With the asking choice stored, going full screen counts as the user's own consent: video starts
// once with no prompt answered. stopAll then has to undo both full screen and video mode.
TEST_F(CallVideoControllerTest, FullScreenFromACollapsedWindowSwitchesVideoOn) {
  CallVideoWindow w(settings);
  QSignalSpy starts(w.video.get(), &CallVideoController::startCallVideo);
  w.video->toggleFullScreen();
  EXPECT_TRUE(w.video->isInVideoMode());
  EXPECT_TRUE(w.video->isFullScreen());
  EXPECT_EQ(starts.count(), 1);
  w.video->stopAll();
  EXPECT_FALSE(w.video->isFullScreen());
  EXPECT_FALSE(w.video->isInVideoMode());
}

// The signal's argument tells whether the video plays: false when a hold begins, true when it
// ends. It may fire only when the hold state changes and a call video has been started.
TEST_F(CallVideoControllerTest, AHoldPausesARunningCallVideoAndItsEndResumesIt) {
  CallVideoWindow w(settings);
  QSignalSpy playing(w.video.get(), &CallVideoController::callVideoPlayingChanged);
  // No call video yet (the prompt is up): a hold pauses nothing.
  w.video->videoPacketsArrived();
  w.video->setCallOnHold(true);
  w.video->setCallOnHold(false);
  EXPECT_EQ(playing.count(), 0);
  w.video->overlay()->acceptButton()->click();
  // The state machine reports every change: only the hold's edges count.
  for (const bool held : {true, true, false, false, true}) w.video->setCallOnHold(held);
  // Of the five reports, the second and fourth repeat the state before them. The first, third and
  // fifth are changes and give false, true, false. The call is left on hold for the next step.
  ASSERT_EQ(playing.count(), 3);
  EXPECT_FALSE(playing.at(0).at(0).toBool());
  EXPECT_TRUE(playing.at(1).at(0).toBool());
  EXPECT_FALSE(playing.at(2).at(0).toBool());
  // Video switched off while held: the end of the hold still resumes.
  w.video->toggleVideo();
  // Still on hold from the loop above, so this is another repeat and the count stays at 3.
  w.video->setCallOnHold(true);
  EXPECT_EQ(playing.count(), 3);
  w.video->setCallOnHold(false);
  ASSERT_EQ(playing.count(), 4);
  EXPECT_TRUE(playing.at(3).at(0).toBool());
}

// The controller is the call window's child: the window and its views go
// first, with their last events still passing the controller's filter.
TEST_F(CallVideoControllerTest, TheCallWindowMayTakeItsControllerWithIt) {
  auto* window = new QMainWindow;
  auto* area = new QWidget(window);
  area->setLayout(new QVBoxLayout);
  window->setCentralWidget(area);
  // A local that outlives the controller, because the window, and the controller with it, is
  // deleted before the test returns.
  ManualIdleClock idle;
  CallVideoController::Parts parts;
  parts.area = area;
  parts.idle = &idle;
  parts.settings = &settings;
  settings.setInt(velto::keys::kAcceptVideoPrefs, 0);
  // The window is the parent and therefore the owner, so the test must not delete the controller
  // itself. The QPointer turns null when that happens, which is what the last line checks.
  QPointer<CallVideoController> video = new CallVideoController(std::move(parts), window);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  video->videoPacketsArrived();
  // Full screen is left on deliberately, so the deletion also has to cope with a second window
  // that is still open.
  video->enterFullScreen(QRect(0, 0, 640, 480));
  delete window;
  EXPECT_TRUE(video.isNull());
}

}  // namespace
