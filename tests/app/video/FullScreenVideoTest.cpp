/*
 * Drives the full-screen call window, its draggable self-view and its fading controls through
 * synthetic mouse events, key clicks and resizes, and compares the resulting rectangles with
 * hand-worked numbers. The self-view tests place it over a plain 400 x 300 view, while the
 * full-screen tests enter a window on a given screen rectangle. Idle time comes from a clock the
 * test sets, and the fade logic is ticked by hand, so only opacity and window size are waited for.
 * Leaving is split in two: the window asks by signal, and a separate call to leave() takes it
 * down.
 */
#include "app/video/FullScreenVideoWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "app/video/InputIdleClock.h"
#include "app/video/SelfViewGeometry.h"
#include "app/video/VideoCallPreviewWindow.h"
#include "app/video/VideoCallView.h"
#include "app/video/VideoHUDView.h"
#include "tests/app/video/VideoFrames.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace {

// The first argument for each screenshot saved here; the tests vary only the picture's name.
const QString kFullScreenShots = QStringLiteral("video");

// A press at `from`, moves to `to` and a release there, in `w`'s coordinates,
// with the button held during the moves.
void dragMouse(QWidget* w, QPoint from, QPoint to, bool release = true) {
  // The path is fixed in global coordinates before the first event, because the widget moves under
  // the drag. Each event maps its global point back to wherever the widget is by then, so both
  // positions in it agree; with local points reused, the widget's own movement would be added to
  // the drag.
  const QPoint globalFrom = w->mapToGlobal(from);
  auto send = [w](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(w->mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  };
  send(QEvent::MouseButtonPress, globalFrom, Qt::LeftButton, Qt::LeftButton);
  const int steps = 4;
  // Multiplying before dividing makes the last move land exactly on `to`: a drag by (1000, -1000)
  // goes through (250, -250), (500, -500) and (750, -750) and ends at the full distance.
  for (int i = 1; i <= steps; ++i) {
    send(QEvent::MouseMove, globalFrom + (to - from) * i / steps, Qt::NoButton, Qt::LeftButton);
  }
  // Without the release the drag stays open, so a caller can check the position held during it,
  // before any snapping. That caller then has to send the release itself.
  if (release) send(QEvent::MouseButtonRelease, globalFrom + (to - from), Qt::LeftButton, Qt::NoButton);
}

struct SelfViewFixture {
  SelfViewFixture() {
    view.resize(400, 300);
    view.start();
    view.show();
    // EXPECT rather than ASSERT, since ASSERT returns from the function and cannot be used in a
    // constructor. The tests that use the fixture go on even if the wait fails.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  VideoCallView view;
};

}  // namespace

// The picture is the largest 4:3 rectangle that fits, centred. On 1440 x 900 the height decides:
// 900 * 4 / 3 = 1200 wide, leaving 120 on each side. On 1280 x 1024 the width decides: 1280 * 3 /
// 4 = 960 high, 32 from the top. The second screen's left edge, 1440, is added to the 240 margin,
// so results are in the same coordinates as the screen. For 1001 x 501, half of the spare 333
// pixels becomes 166.
TEST(FullScreenVideo, ThePictureIsFourByThreeInsideTheScreen) {
  struct Case {
    const char* name;
    QRect screen;
    QRect picture;
  };
  const std::vector<Case> cases = {
      {"1440 x 900", {0, 0, 1440, 900}, {120, 0, 1200, 900}},
      {"1280 x 1024, narrower than 4:3", {0, 0, 1280, 1024}, {0, 32, 1280, 960}},
      {"exactly 4:3", {0, 0, 1024, 768}, {0, 0, 1024, 768}},
      {"1920 x 1080 on a second screen", {1440, 0, 1920, 1080}, {1440 + 240, 0, 1440, 1080}},
      {"odd sizes round down", {0, 0, 1001, 501}, {166, 0, 668, 501}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FullScreenVideoWindow::pictureRect(c.screen), c.picture);
  }
}

TEST(SelfView, StartsAtTheLowerLeftAQuarterOfTheView) {
  VELTO_REQUIRE_WINDOWS();
  SelfViewFixture f;
  VideoCallPreviewWindow self(&f.view);
  // A quarter of 400 x 300 is 100 x 75, and 8 pixels of margin put the top at 300 - 8 - 75 = 217.
  EXPECT_EQ(self.geometry(), QRect(8, 300 - 8 - 75, 100, 75));
  // The area the self-view may occupy: the view less 8 pixels on each side, so 400 - 16 by 300 -
  // 16.
  EXPECT_EQ(self.boundingRect(), QRect(8, 8, 384, 284));
  // The self-view's picture has its own started state, apart from the view beneath it, which the
  // fixture has already started.
  self.videoView()->start();
  self.videoView()->renderFrameBuffer(videoframes::solid(176, 144, 0, 160, 220));
  f.view.renderFrameBuffer(videoframes::solid(352, 288, 90, 40, 40));
  screenshots::save(&f.view, kFullScreenShots, QStringLiteral("self-view-lower-left"));
}

TEST(SelfView, ADragStopsEightPixelsInsideAndTheReleaseSnapsToTheNearestCorner) {
  VELTO_REQUIRE_WINDOWS();
  SelfViewFixture f;
  VideoCallPreviewWindow self(&f.view);
  const QPoint grip(50, 37);  // the middle of the 100 x 75 self-view

  // Held past the right and top edges: 8 pixels inside them, no further.
  dragMouse(&self, grip, grip + QPoint(1000, -1000), false);
  EXPECT_EQ(self.pos(), QPoint(400 - 8 - 100, 8));
  // pos() mapped from the parent is the self-view's own origin, so the press lands on the grip
  // again. The first drag was never released, and this press starts a new one from the upper right
  // corner.
  dragMouse(&self, self.mapFromParent(self.pos()) + grip, self.mapFromParent(self.pos()) + grip + QPoint(-2000, 2000),
       false);
  EXPECT_EQ(self.pos(), QPoint(8, 300 - 8 - 75)) << "past the left and bottom edges";
  // Ends the held drag by hand, so that the cases below start with no button down.
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(grip), QPointF(self.mapToGlobal(grip)), Qt::LeftButton,
                 Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&self, &up);

  // Let go in each quadrant: it glides to that quadrant's corner.
  struct Case {
    const char* name;
    QPoint centre;  // where its centre is let go, in the view
    QPoint corner;
    bool right, bottom;
  };
  // The centre decides the quadrant, against the view's middle at (200, 150). The lower right
  // case, (210, 160), is just past both lines, and (180, 200) is past only the lower one. The
  // corners follow from the margin: 400 - 8 - 100 = 292 and 300 - 8 - 75 = 217.
  const std::vector<Case> cases = {
      {"upper left", {150, 100}, {8, 8}, false, false},
      {"upper right", {260, 120}, {292, 8}, true, false},
      {"lower right", {210, 160}, {292, 217}, true, true},
      {"lower left", {180, 200}, {8, 217}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QPoint start = self.geometry().center() - self.pos();
    // The distance is the wanted centre less the present one, so each case works from whichever
    // corner the case before it snapped to.
    dragMouse(&self, start, start + (c.centre - self.geometry().center()));
    EXPECT_EQ(self.pos(), c.corner);
    EXPECT_EQ(self.bindToRight(), c.right);
    EXPECT_EQ(self.bindToBottom(), c.bottom);
  }
  screenshots::save(&f.view, kFullScreenShots, QStringLiteral("self-view-snapped-lower-left"));
}

TEST(SelfView, AResizeKeepsTheCornerAndTheQuarterSize) {
  VELTO_REQUIRE_WINDOWS();
  SelfViewFixture f;
  VideoCallPreviewWindow self(&f.view);
  const QPoint start = self.geometry().center() - self.pos();
  // The centre goes from (57, 254) to (307, 104), right of 200 and above 150, which selects the
  // upper right corner.
  dragMouse(&self, start, start + QPoint(250, -150));  // to the upper right
  ASSERT_EQ(self.pos(), QPoint(292, 8));
  f.view.resize(800, 600);
  EXPECT_EQ(self.geometry(), QRect(800 - 8 - 200, 8, 200, 150));
  // 401 / 4 and 303 / 4 round down to 100 and 75, while the right margin is taken from the full
  // 401, giving a left edge of 293.
  f.view.resize(401, 303);
  EXPECT_EQ(self.geometry(), QRect(401 - 8 - 100, 8, 100, 75)) << "a quarter, rounded down";
  // Also drops the hold on the upper right corner that two resizes had kept.
  self.resetToLowerLeft();
  EXPECT_EQ(self.geometry(), QRect(8, 303 - 8 - 75, 100, 75));
}

// Clamping limits the origin so that the far edge stays inside: 8 + 100 - 20 = 88 across and 8 +
// 50 - 10 = 48 down. When the size exceeds the area both limits cannot hold, and the left and top
// ones win.
TEST(SelfView, GeometryHelpersClampAndPickCorners) {
  const QRect area(8, 8, 100, 50);
  EXPECT_EQ(selfview::clampToArea({200, 200}, {20, 10}, area), QPoint(88, 48));
  EXPECT_EQ(selfview::clampToArea({-5, -5}, {20, 10}, area), QPoint(8, 8));
  EXPECT_EQ(selfview::clampToArea({50, 20}, {500, 500}, area), QPoint(8, 8)) << "larger than the area: left and top";
  EXPECT_EQ(selfview::cornerOrigin(area, {20, 10}, true, true), QPoint(88, 48));
}

// Enters on a screen that is exactly 4:3, so the picture fills it without bars. The clock is
// declared before the window that is built on it, so it is also destroyed after it.
struct FullScreenFixture {
  FullScreenFixture() : window(idle) {
    window.enter(QRect(0, 0, 1024, 768));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  ManualIdleClock idle;
  FullScreenVideoWindow window;
};

TEST(FullScreenVideo, ShowsThePictureTheSelfViewAndTheControls) {
  VELTO_REQUIRE_WINDOWS();
  FullScreenFixture f;
  FullScreenVideoWindow& w = f.window;
  EXPECT_EQ(w.remoteView()->geometry(), QRect(0, 0, 1024, 768));
  EXPECT_EQ(w.selfViewWindow()->geometry(), QRect(8, 768 - 8 - 192, 256, 192));
  const QRect hud = w.hud()->geometry();
  EXPECT_EQ(hud.x(), (1024 - hud.width()) / 2);
  // The space below the controls is a quarter of the height they leave free. QRect::bottom() is
  // top + height - 1, hence the extra 1.
  EXPECT_EQ(768 - hud.bottom() - 1, (768 - hud.height()) / 4) << "a quarter of the way up";
  EXPECT_TRUE(w.hud()->timersRunning());
  screenshots::save(&w, kFullScreenShots, QStringLiteral("fullscreen-no-video"));
  // The size is passed along because a 640 x 480 frame is not recognised by its byte count alone,
  // as the 352 x 288 one below is.
  w.remoteView()->renderFrameBuffer(videoframes::solid(640, 480, 40, 90, 160), 640, 480);
  w.selfView()->renderFrameBuffer(videoframes::solid(352, 288, 200, 120, 40));
  screenshots::save(&w, kFullScreenShots, QStringLiteral("fullscreen-video"));
  EXPECT_TRUE(w.remoteView()->showsVideo());

  // A wide screen: black bars at the sides.
  w.leave();
  w.enter(QRect(0, 0, 1200, 600));
  // The window system may apply the new size later, so the child rectangles are checked only once
  // it has arrived.
  QTRY_COMPARE_WITH_TIMEOUT(w.size(), QSize(1200, 600), 5000);
  EXPECT_EQ(w.remoteView()->geometry(), QRect(200, 0, 800, 600));
  // A quarter of the 800 x 600 picture, not of the 1200 pixel wide screen.
  EXPECT_EQ(w.selfViewWindow()->geometry(), QRect(8, 600 - 8 - 150, 200, 150));
  w.remoteView()->renderFrameBuffer(videoframes::solid(640, 480, 40, 90, 160), 640, 480);
  screenshots::save(&w, kFullScreenShots, QStringLiteral("fullscreen-wide-screen"));
}

TEST(FullScreenVideo, TheControlsFadeAfterTwoIdleSecondsAndComeBackOnInput) {
  VELTO_REQUIRE_WINDOWS();
  FullScreenFixture f;
  VideoHUDView& hud = *f.window.hud();
  // The limit is inclusive: 1.9 seconds leaves the controls up and exactly 2.0 fades them.
  f.idle.setSecondsSinceLastInput(1.9);
  hud.idleTick();
  EXPECT_FALSE(hud.isFadedOut());
  EXPECT_EQ(hud.opacity(), 1.0);

  f.idle.setSecondsSinceLastInput(2.0);
  hud.idleTick();
  EXPECT_TRUE(hud.isFadedOut());
  // isFadedOut() turns true with the tick, while the opacity gets there by animation and has to be
  // waited for.
  QTRY_COMPARE_WITH_TIMEOUT(hud.opacity(), 0.0, 5000);
  screenshots::save(&f.window, kFullScreenShots, QStringLiteral("fullscreen-controls-faded"));
  f.idle.setSecondsSinceLastInput(10);
  hud.idleTick();
  EXPECT_TRUE(hud.isFadedOut()) << "stays faded while idle";

  f.idle.setSecondsSinceLastInput(0.2);
  hud.idleTick();
  EXPECT_FALSE(hud.isFadedOut());
  QTRY_COMPARE_WITH_TIMEOUT(hud.opacity(), 1.0, 5000);

  // Under the mouse it stays, however long the user waits.
  hud.setMouseInside(true);
  f.idle.setSecondsSinceLastInput(30);
  hud.idleTick();
  EXPECT_FALSE(hud.isFadedOut());
  hud.setMouseInside(false);
  // The clock still says 30 seconds, so the first tick after the mouse has left fades the
  // controls.
  hud.idleTick();
  EXPECT_TRUE(hud.isFadedOut());

  // A new entry shows it at once; leaving stops the timers.
  f.window.leave();
  EXPECT_FALSE(hud.timersRunning());
  f.window.enter(QRect(0, 0, 1024, 768));
  // The clock was not touched since the 30 seconds above, so the controls are back because of the
  // entry and not because of new input.
  EXPECT_FALSE(hud.isFadedOut());
  EXPECT_EQ(hud.opacity(), 1.0);
}

TEST(FullScreenVideo, TheControlsDragInsideThePicture) {
  VELTO_REQUIRE_WINDOWS();
  FullScreenFixture f;
  VideoHUDView& hud = *f.window.hud();
  const QPoint grip(4, 4);
  // 5000 pixels overshoot the 1024 x 768 picture both ways, so the position checked is the limit
  // itself, 8 pixels inside the edge.
  dragMouse(&hud, grip, grip + QPoint(5000, 5000));
  EXPECT_EQ(hud.pos(), QPoint(1024 - 8 - hud.width(), 768 - 8 - hud.height()));
  dragMouse(&hud, grip, grip + QPoint(-5000, -5000));
  EXPECT_EQ(hud.pos(), QPoint(8, 8));
}

TEST(FullScreenVideo, EscFDoubleClickTheButtonAndClosingAllOnlyAskToLeave) {
  VELTO_REQUIRE_WINDOWS();
  FullScreenFixture f;
  FullScreenVideoWindow& w = f.window;
  // Nothing is connected to leaveRequested except this spy, so the window must still be up after
  // five requests. It goes only when leave() is called at the end.
  QSignalSpy leave(&w, &FullScreenVideoWindow::leaveRequested);
  QSignalSpy hangUp(&w, &FullScreenVideoWindow::hangUpRequested);
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_EQ(leave.count(), 1);
  QTest::keyClick(&w, Qt::Key_F);
  EXPECT_EQ(leave.count(), 2);
  QTest::mouseDClick(w.remoteView(), Qt::LeftButton, Qt::NoModifier, QPoint(500, 300));
  EXPECT_EQ(leave.count(), 3);
  w.hud()->leaveButton()->click();
  EXPECT_EQ(leave.count(), 4);
  EXPECT_FALSE(w.close()) << "closing is refused";
  EXPECT_EQ(leave.count(), 5);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(hangUp.count(), 0);
  w.hud()->hangUpButton()->click();
  EXPECT_EQ(hangUp.count(), 1);

  w.leave();
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.remoteView()->isStarted());
  // A second leave() on a window that has already left must change nothing.
  w.leave();
  EXPECT_FALSE(w.isEntered());
}
