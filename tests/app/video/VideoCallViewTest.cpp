/*
 * Feeds I420 frames, blanks and broken buffers to the video view and judges the result by the
 * colour in the middle of a grab. What no video looks like is not written down as a colour: each
 * test that needs it grabs the view before its first frame and compares with that later. The
 * fixture replaces the view's clock with a number, so the watchdog is tested by adding
 * milliseconds instead of waiting.
 */
#include "app/video/VideoCallView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "tests/app/video/VideoFrames.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace {

const QString kViewShots = QStringLiteral("video");

// The colour at the view's centre as grabbed.
QRgb centre(VideoCallView& view) {
  // grab() paints the widget there and then, so a frame still waiting is converted by this call.
  // The tests that count painted frames rely on that. The centre is taken from the image's own
  // size, which can differ from the view's on a scaled screen.
  const QImage shot = view.grab().toImage();
  return shot.pixel(shot.width() / 2, shot.height() / 2);
}

// The colours pass through rounded YUV bytes and back, so they return slightly off. Pure red, for
// instance, is stored as Y 82, U 90, V 240, where the exact values are 81.5, 90.3 and 239.9.
bool near(QRgb a, int r, int g, int b) {
  return std::abs(qRed(a) - r) <= 3 && std::abs(qGreen(a) - g) <= 3 && std::abs(qBlue(a) - b) <= 3;
}

// The clock lambda reads `now` through `this`, so the fixture must stay where it was built. `now`
// is in milliseconds and is declared before the view that asks for it.
struct ViewFixture {
  ViewFixture() {
    view.resize(352, 288);
    view.setClock([this] { return now; });
    view.start();
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  qint64 now = 5000;
  VideoCallView view;
};

}  // namespace

TEST(VideoCallView, FramesOfEverySizeAreShownAndBadOnesGiveTheNoVideoImage) {
  VELTO_REQUIRE_WINDOWS();
  ViewFixture f;
  const QRgb noVideo = centre(f.view);
  screenshots::save(&f.view, kViewShots, QStringLiteral("view-no-video"));
  EXPECT_FALSE(f.view.showsVideo());

  struct Case {
    const char* name;
    int width, height;  // the frame's size
    int givenWidth, givenHeight;  // what the engine says (0: nothing)
    bool shown;
  };
  // A frame has width * height * 3 / 2 bytes, so 176 x 144 gives 38016, and the three smaller
  // sizes are recognised by that count. 640 x 480 is shown only when its size is given. In the
  // last case 320 x 240 would need 115200 bytes but 152064 arrive, so the frame is refused.
  const std::vector<Case> cases = {
      {"QCIF by count", 176, 144, 0, 0, true},   {"CIF by count", 352, 288, 0, 0, true},
      {"SQCIF by count", 128, 96, 0, 0, true},   {"VGA with its size", 640, 480, 640, 480, true},
      {"VGA without its size", 640, 480, 0, 0, false}, {"a size that does not fit", 352, 288, 320, 240, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the red of the case before, which could otherwise pass for this case's frame.
    f.view.renderBlank();
    f.view.renderFrameBuffer(videoframes::solid(c.width, c.height, 255, 0, 0), c.givenWidth, c.givenHeight);
    EXPECT_EQ(f.view.showsVideo(), c.shown);
    const QRgb seen = centre(f.view);
    if (c.shown) {
      EXPECT_TRUE(near(seen, 255, 0, 0)) << std::hex << seen;
      EXPECT_EQ(f.view.pictureSize(), QSize(c.width, c.height));
    } else {
      EXPECT_EQ(seen, noVideo);
    }
  }
  f.view.renderFrameBuffer(videoframes::solid(176, 144, 0, 0, 255));
  screenshots::save(&f.view, kViewShots, QStringLiteral("view-qcif-blue-scaled-up"));
}

TEST(VideoCallView, BlanksAndANineByteFrameLeaveNoStalePicture) {
  VELTO_REQUIRE_WINDOWS();
  ViewFixture f;
  const QRgb noVideo = centre(f.view);
  for (int count : {1, 8, 9}) {
    SCOPED_TRACE(count);
    // Green goes up before each short buffer, so a view that merely ignored the buffer would still
    // show it and fail.
    f.view.renderFrameBuffer(videoframes::solid(352, 288, 0, 255, 0));
    ASSERT_TRUE(near(centre(f.view), 0, 255, 0));
    f.view.renderFrameBuffer(QByteArray(count, char(0)));
    EXPECT_FALSE(f.view.showsVideo());
    EXPECT_EQ(centre(f.view), noVideo) << "the last picture must not stay up as if live";
  }
}

TEST(VideoCallView, TwoFramesBeforeAPaintShowOnlyTheSecond) {
  VELTO_REQUIRE_WINDOWS();
  ViewFixture f;
  f.view.renderFrameBuffer(videoframes::solid(352, 288, 255, 0, 0));
  f.view.renderFrameBuffer(videoframes::solid(352, 288, 0, 0, 255));
  // Read before centre(), because the grab inside it is the one paint that is counted.
  const quint64 painted = f.view.paintedFrames();
  EXPECT_TRUE(near(centre(f.view), 0, 0, 255));
  EXPECT_EQ(f.view.paintedFrames(), painted + 1) << "the first was never converted";
  EXPECT_EQ(f.view.skippedFrames(), 1u);
  screenshots::save(&f.view, kViewShots, QStringLiteral("view-cif-blue"));
}

TEST(VideoCallView, TheWatchdogBlanksTheRemoteViewAfterASecondWithoutFrames) {
  VELTO_REQUIRE_WINDOWS();
  ViewFixture f;
  f.view.setWatchdogEnabled(true);
  const QRgb noVideo = centre(f.view);
  f.view.renderFrameBuffer(videoframes::solid(352, 288, 255, 255, 0));
  f.now += 999;
  f.view.checkWatchdog();
  EXPECT_TRUE(f.view.showsVideo()) << "under a second";
  f.view.renderFrameBuffer(videoframes::solid(352, 288, 255, 255, 0));
  // 1998 ms after the first frame but only 999 after the second, so the picture stays. One more
  // millisecond makes exactly 1000, and that already blanks it.
  f.now += 999;
  f.view.checkWatchdog();
  EXPECT_TRUE(f.view.showsVideo()) << "a frame restarts the second";
  f.now += 1;
  f.view.checkWatchdog();
  EXPECT_FALSE(f.view.showsVideo());
  EXPECT_EQ(centre(f.view), noVideo);
  screenshots::save(&f.view, kViewShots, QStringLiteral("view-watchdog-blank"));

  // Without the watchdog (the self-view) the picture stays.
  f.view.setWatchdogEnabled(false);
  f.view.renderFrameBuffer(videoframes::solid(352, 288, 255, 255, 0));
  f.now += 5000;
  f.view.checkWatchdog();
  EXPECT_TRUE(f.view.showsVideo());
}

TEST(VideoCallView, AStoppedViewShowsNoVideoUntilStartedAndAFrameCame) {
  VELTO_REQUIRE_WINDOWS();
  ViewFixture f;
  const QRgb noVideo = centre(f.view);
  f.view.renderFrameBuffer(videoframes::solid(352, 288, 255, 0, 0));
  f.view.stop();
  // stop() twice here and start() twice below: repeating either must do no harm.
  f.view.stop();
  EXPECT_EQ(centre(f.view), noVideo);
  // Sent while stopped, this frame must be neither drawn now nor kept to appear at the next start.
  f.view.renderFrameBuffer(videoframes::solid(352, 288, 255, 0, 0));
  EXPECT_EQ(centre(f.view), noVideo) << "a stopped view draws no picture";
  f.view.start();
  f.view.start();
  EXPECT_EQ(centre(f.view), noVideo) << "after a new start, no-video until a frame";
  f.view.renderFrameBuffer(videoframes::solid(352, 288, 255, 0, 0));
  EXPECT_TRUE(near(centre(f.view), 255, 0, 0));
  f.view.resize(200, 400);
  screenshots::save(&f.view, kViewShots, QStringLiteral("view-tall-letterboxed"));
  f.view.renderBlank();
  screenshots::save(&f.view, kViewShots, QStringLiteral("view-tall-no-video"));
}
