/*
 * Tests two windows of a call through their widgets: the prompt laid over the video view that asks
 * whether to receive video, and the window that shows the call quality. The prompt tests feed a
 * prompt model directly, click its buttons and count the start and stop signals it sends. The
 * quality tests put a fake engine with canned replies behind the real request runner, session and
 * model, so readings reach the labels only while events are processed. A reply has to be set
 * before the step that asks for it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "app/core/calls/CallQualityModel.h"
#include "app/core/session/LoginSession.h"
#include "app/core/calls/RemoteVideoPrompt.h"
#include "app/core/bridge/RequestRunner.h"
#include "app/video/CallQualityWindowController.h"
#include "app/video/NoVideoView.h"
#include "app/video/VXOverlayWindow.h"
#include "app/video/VideoCallView.h"
#include "base/Clock.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/video/VideoFrames.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace {

const QString kPromptShots = QStringLiteral("video");

// Ties a prompt model, a shown 400 x 300 view and the overlay together. The overlay is built on
// the address of `view`, so `view` has to stay declared before it.
struct PromptWindowFixture {
  PromptWindowFixture() : overlay(new VXOverlayWindow(&view)) {
    view.resize(400, 300);
    view.start();
    view.show();
    overlay->attach(&prompt);
    // The counters stand for the engine: they show what the prompt asks for, without any video
    // being started.
    QObject::connect(&prompt, &velto::RemoteVideoPrompt::startCallVideo, [this] { ++starts; });
    QObject::connect(&prompt, &velto::RemoteVideoPrompt::stopCallVideo, [this] { ++stops; });
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  velto::RemoteVideoPrompt prompt;
  VideoCallView view;
  VXOverlayWindow* overlay;
  int starts = 0;
  int stops = 0;
};

}  // namespace

TEST(VideoPromptWindow, ThePromptCoversTheViewAndAcceptStartsTheVideo) {
  VELTO_REQUIRE_WINDOWS();
  PromptWindowFixture f;
  EXPECT_FALSE(f.overlay->isVisible());
  f.prompt.videoPacketsArrived(2, true);
  ASSERT_TRUE(f.overlay->isVisible());
  EXPECT_EQ(f.overlay->geometry(), f.view.rect());
  EXPECT_EQ(f.starts, 0);
  EXPECT_EQ(f.overlay->noVideoView()->stringValue(), QStringLiteral("Receive incoming video?"));
  screenshots::save(&f.view, kPromptShots, QStringLiteral("prompt-shown"));
  f.view.resize(640, 480);
  EXPECT_EQ(f.overlay->geometry(), QRect(0, 0, 640, 480)) << "follows the view's size";
  screenshots::save(&f.view, kPromptShots, QStringLiteral("prompt-large"));

  // A click beside the buttons does nothing.
  QTest::mouseClick(f.overlay, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_TRUE(f.overlay->isVisible());
  EXPECT_EQ(f.starts, 0);

  f.overlay->acceptButton()->click();
  EXPECT_FALSE(f.overlay->isVisible());
  EXPECT_TRUE(f.prompt.hasAcceptedRemoteVideo());
  EXPECT_EQ(f.starts, 1);
  f.view.renderFrameBuffer(videoframes::solid(640, 480, 30, 120, 60), 640, 480);
  screenshots::save(&f.view, kPromptShots, QStringLiteral("prompt-accepted-video"));
}

TEST(VideoPromptWindow, RejectStartsNothing) {
  VELTO_REQUIRE_WINDOWS();
  PromptWindowFixture f;
  // No value for the first argument this time, where the accept test passes 2.
  f.prompt.videoPacketsArrived(std::nullopt, false);
  f.overlay->rejectButton()->click();
  EXPECT_FALSE(f.overlay->isVisible());
  EXPECT_FALSE(f.prompt.hasAcceptedRemoteVideo());
  EXPECT_EQ(f.starts, 0);
  // No stop either: the video was never started, so rejecting it has nothing to end.
  EXPECT_EQ(f.stops, 0);
  screenshots::save(&f.view, kPromptShots, QStringLiteral("prompt-rejected"));
}

TEST(VideoPromptWindow, TheImageButtonShowsOnlyWithAnImage) {
  VELTO_REQUIRE_WINDOWS();
  NoVideoView panel;
  panel.resize(320, 160);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  EXPECT_FALSE(panel.button()->isVisible());
  QImage image(64, 64, QImage::Format_ARGB32);
  image.fill(Qt::red);
  panel.setImage(image);
  EXPECT_TRUE(panel.button()->isVisible());
  image.fill(Qt::blue);
  EXPECT_EQ(panel.image().pixel(0, 0), QColor(Qt::red).rgba()) << "the view keeps its own copy";
  // The button takes the image's size, 64 x 64, and is centred across the 320 pixel panel: 160 -
  // 32 = 128 from the left.
  EXPECT_EQ(panel.button()->geometry(), QRect(160 - 32, 0, 64, 64));
  // A null image takes the button away again, so the panel can go back to text alone.
  panel.setImage(QImage());
  EXPECT_FALSE(panel.button()->isVisible());
}

namespace {

// The members are built in the order of their declaration, whatever the initialiser list says: the
// data folder first, then the facade before the runner that uses it, and the settings before the
// session. Moving a declaration can hand a constructor something not yet built.
struct QualityWindowFixture {
  QualityWindowFixture()
      : facade(std::make_shared<velto::test::FakeEngineFacade>()),
        runner(facade, base::SteadyClock::instance()),
        session(settings),
        model(runner, session, [] { return false; }) {
    session.setClientStatus(velto::ClientStatus::LoggedIn);
    // Both replies are in place before the window exists, so its first reading finds them.
    facade->reply("getNetworkQuality", korvane::Value::Dict{{"value", 100}});
    facade->reply("getNetworkBandwidth", korvane::Value::Dict{{"value", 1500000}});
    window = std::make_unique<CallQualityWindowController>(model, &settings);
  }
  // The window goes first because it works on the model. The runner is then shut down, with 10
  // seconds given for it, while the facade, session and model are all still there; the members are
  // destroyed only after this body.
  ~QualityWindowFixture() {
    window.reset();
    runner.shutdown(std::chrono::seconds(10));
  }

  PrivateDataHome home;
  std::shared_ptr<velto::test::FakeEngineFacade> facade;
  velto::RequestRunner runner;
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  velto::LoginSession session;
  velto::CallQualityModel model;
  std::unique_ptr<CallQualityWindowController> window;
};

}  // namespace

TEST(CallQualityWindow, ShowsTheReadingAndRefreshesOnClientEventTwo) {
  VELTO_REQUIRE_WINDOWS();
  QualityWindowFixture f;
  CallQualityWindowController& w = *f.window;
  w.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // The rating is filled in by a reply that comes through the event loop, so it cannot be read
  // right after showWindow().
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return w.rating()->text() == QStringLiteral("excellent"); }));
  // The engine's 1500000 is shown divided by 1000.
  EXPECT_EQ(w.bandwidth()->text(), QStringLiteral("1500 Kbps"));
  EXPECT_EQ(w.transport()->text(), QStringLiteral("UDP (preferred)"));
  EXPECT_EQ(w.rating()->textFormat(), Qt::PlainText);
  screenshots::save(&w, kPromptShots, QStringLiteral("quality-excellent"));
  w.showWindow();
  EXPECT_EQ(f.facade->calls("getNetworkQuality"), 1) << "a shown window only comes to the front";

  // A new test: the button waits for client event 2.
  f.facade->reply("testNetworkQuality", korvane::Value::Dict{{"value", 5}});
  w.testButton()->click();
  EXPECT_FALSE(w.testButton()->isEnabled());
  EXPECT_TRUE(w.progress()->isVisible());
  screenshots::save(&w, kPromptShots, QStringLiteral("quality-testing"));
  // Changed while the test is running, so the new values can only show up if the client event
  // causes a fresh reading.
  f.facade->reply("getNetworkQuality", korvane::Value::Dict{{"value", 50}});
  f.facade->reply("getNetworkBandwidth", korvane::Value::Dict{{"value", 0}});
  // A positive deadline shows that the model has the test under way, so the event sent next finds
  // one to finish.
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return f.model.testDeadlineMs() > 0; }));
  f.model.clientEventHandle(velto::ClientEvent{korvane::KORVCET_CONNECTION_TYPE_CHANGED, 0});
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return w.rating()->text() == QStringLiteral("very good"); }));
  EXPECT_EQ(w.bandwidth()->text(), QStringLiteral("Unknown")) << "no measurement, not 0 Kbps";
  EXPECT_TRUE(w.testButton()->isEnabled());
  EXPECT_FALSE(w.progress()->isVisible());
  screenshots::save(&w, kPromptShots, QStringLiteral("quality-unknown-bandwidth"));

  // Logged out.
  f.session.setClientStatus(velto::ClientStatus::Offline);
  // Hidden first, because showWindow() on a visible window only brings it to the front and would
  // not take in the new status.
  w.hide();
  w.showWindow();
  EXPECT_EQ(w.rating()->text(), QStringLiteral("offline"));
  EXPECT_TRUE(w.bandwidth()->text().isEmpty());
  // Nothing to test while logged out, even when the window was shown before.
  EXPECT_FALSE(w.testButton()->isEnabled());
  // A test was already asked for earlier, so the count is compared with its value here and not
  // with zero.
  const int testsAsked = f.facade->calls("testNetworkQuality");
  // Goes past the disabled button to the model, which has to refuse by itself when logged out.
  f.model.test();
  // Gives queued work a chance to run, so that a request wrongly made would be counted below.
  QApplication::processEvents();
  EXPECT_EQ(f.facade->calls("testNetworkQuality"), testsAsked);
  EXPECT_FALSE(f.model.isTesting());
  screenshots::save(&w, kPromptShots, QStringLiteral("quality-offline"));
}

TEST(CallQualityWindow, ATestThatNeverReportsEndsAtItsDeadlineAndARefusalShowsASheet) {
  VELTO_REQUIRE_WINDOWS();
  QualityWindowFixture f;
  CallQualityWindowController& w = *f.window;
  w.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.testButton()->click();
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return f.model.testDeadlineMs() > 0; }));
  EXPECT_FALSE(w.testButton()->isEnabled());
  // Called directly instead of waiting for the deadline to pass. No client event was sent, so this
  // alone ends the test.
  f.model.endTestAtDeadline();
  EXPECT_TRUE(w.testButton()->isEnabled()) << "the button comes back without a result";

  // The error text carries markup on purpose: the sheet must show the tags as characters, which is
  // why its text format is checked for plain text below.
  f.facade->reply("testNetworkQuality",
                  korvane::Value::Dict{{"success", false}, {"error", "<b>no primary SIP user agent</b>"}});
  w.testButton()->click();
  // The refusal is a reply like any other, so the sheet appears only after events have been
  // processed.
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return w.failureSheet() != nullptr; }));
  QMessageBox* sheet = w.failureSheet();
  EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Bandwidth Test Failed"));
  EXPECT_EQ(sheet->text(), QStringLiteral("The bandwidth test failed.  <b>no primary SIP user agent</b>"));
  EXPECT_EQ(sheet->textFormat(), Qt::PlainText);
  // A refused test brings no client event, so the refusal itself has to free the button.
  EXPECT_TRUE(w.testButton()->isEnabled());
  EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
  screenshots::save(sheet, kPromptShots, QStringLiteral("quality-test-refused-sheet"));
  // Closes the sheet before the fixture takes the window down.
  sheet->accept();
}

TEST(CallQualityWindow, ItsPlaceIsRemembered) {
  VELTO_REQUIRE_WINDOWS();
  QualityWindowFixture f;
  f.window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
  f.window->move(140, 120);
  QApplication::processEvents();
  // Read back rather than assumed to be (140, 120), since a window manager may put the window
  // somewhere else.
  const QPoint placed = f.window->pos();
  f.window->hide();
  // The new window is built before the assignment destroys the old one, so the place must have
  // been stored by the move or the hide and not by the destructor. It is compared before any show,
  // so the constructor has to restore it.
  f.window = std::make_unique<CallQualityWindowController>(f.model, &f.settings);
  EXPECT_EQ(f.window->pos(), placed);
}
