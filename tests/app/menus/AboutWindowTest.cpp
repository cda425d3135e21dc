/*
 * Drives the About window through its fades and its credits scroll, mostly by calling the timer
 * methods directly so that each tick is counted and no real time is waited for. AboutFixture owns
 * the controller and a clock that moves with the scroll ticks; a test shows the window, ticks the
 * fade to its end, then ticks the scroll and compares positions and opacity. The order matters,
 * because showing restarts both the fade and the credits. The last test builds a controller
 * without the fixture and lets its own timers do the work.
 */
#include <QLabel>
#include <QTest>
#include <QScrollBar>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "app/shell/ShellArtwork.h"
#include "tests/app/core/EventLoopWait.h"
#include "app/shell/VeltoAboutWindowController.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

// The controller with a clock the test moves and timers the test ticks.
struct AboutFixture {
  // The clock callback captures this, so a fixture has to stay at the address where it was built.
  // The controller is the last member and so is destroyed first, while the clock it reads still
  // exists.
  explicit AboutFixture(bool scrolling = true, QString credits = {}) {
    registerShellArtwork();
    VeltoAboutWindowController::Options o;
    o.shortVersion = "5.0.0";
    o.buildVersion = "5.0.0.42";
    o.copyright = "Copyright © 2026 The Velto5 developers";
    o.credits = std::move(credits);
    o.scrollingCredits = scrolling;
    o.now = [this] { return clock; };
    // With the timers off, nothing moves between two checks unless the test ticks it.
    o.runTimers = false;
    about = std::make_unique<VeltoAboutWindowController>(std::move(o));
  }
  void fadeIn() {
    // One call more than the number of steps: the steps bring the opacity to 1 and the extra tick
    // ends the fade.
    for (int i = 0; i <= VeltoAboutWindowController::kFadeSteps; ++i) about->fadeInTimer();
  }
  void fadeOutAndHide() {
    for (int i = 0; i <= VeltoAboutWindowController::kFadeSteps; ++i) about->fadeOutTimer();
  }
  void scroll(int ticks) {
    for (int i = 0; i < ticks; ++i) {
      ++elapsedTicks;
      // The time is worked out from the tick count instead of adding 0.05 each time, which would
      // gather rounding errors. Tick 19 gives 100.95 and tick 20 exactly 101.0, so a one-second
      // limit is met on a known tick. The clock moves before the tick that reads it.
      clock = 100.0 + elapsedTicks / 20.0;  // exact at whole seconds
      about->scrollTimer();
    }
  }
  int elapsedTicks = 0;
  double clock = 100.0;
  std::unique_ptr<VeltoAboutWindowController> about;
};

QString longCredits() {
  QString text = VeltoAboutWindowController::builtInCredits();
  // Forty extra lines make the text taller than the view; without an overflow there would be
  // nothing to scroll.
  for (int i = 1; i <= 40; ++i) text += QString("Tester %1\n").arg(i);
  return text;
}

TEST(AboutWindow, ShowsVersionCopyrightAndCreditsAndFadesIn) {
  VELTO_REQUIRE_WINDOWS();
  AboutFixture f(true, longCredits());
  f.about->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.about->window()));
  EXPECT_EQ(f.about->versionLabel()->text(), "Version: 5.0.0 (v5.0.0.42)");
  EXPECT_EQ(f.about->copyrightLabel()->text(), "Copyright © 2026 The Velto5 developers");
  EXPECT_DOUBLE_EQ(f.about->opacity(), 0.0);
  EXPECT_TRUE(f.about->fadingIn());
  // Five ticks of 0.2 go from 0 to 1. The comparison allows a tiny error because 0.2 has no exact
  // binary form.
  for (int step = 1; step <= 5; ++step) {
    f.about->fadeInTimer();
    EXPECT_NEAR(f.about->opacity(), 0.2 * step, 1e-9);
  }
  // Full opacity alone does not end the fade; the flag is still set until one more tick.
  EXPECT_TRUE(f.about->fading());
  f.about->fadeInTimer();  // at 1 the fade stops
  EXPECT_FALSE(f.about->fading());
  EXPECT_DOUBLE_EQ(f.about->window()->windowOpacity(), 1.0);
  screenshots::save(f.about->window(), "about", "about-window");
}

TEST(AboutWindow, CreditsScrollAPointATickAfterOneSecondAndStartAgainAtTheTop) {
  VELTO_REQUIRE_WINDOWS();
  AboutFixture f(true, longCredits());
  f.about->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.about->window()));
  f.fadeIn();
  // Makes sure there is room for the ticks below, so that a restart at the top cannot be mistaken
  // for a failure to move.
  ASSERT_GT(f.about->maxScrollHeight(), 20);
  ASSERT_TRUE(f.about->scrolling());
  f.scroll(19);  // 0.95 s: still
  EXPECT_EQ(f.about->scrollPosition(), 0);
  f.scroll(1);   // 1.0 s: the first step shows offset 0
  // Tick 20 showed offset 0, so ticks 21 to 30 show offsets 1 to 10.
  f.scroll(10);
  EXPECT_EQ(f.about->scrollPosition(), 10);
  screenshots::save(f.about->window(), "about", "about-credits-scrolled");
  // One point a tick to the end of the view's scroll range.
  QScrollBar* bar = f.about->creditsView()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 20);
  int ticks = 0;
  int before = f.about->scrollPosition();
  // Each pass ticks once and goes on while the position grew by exactly one: from 10 the first
  // tick must give 11, the next 12. A tick that stands still or jumps ends the loop, and the 5000
  // limit keeps a scroll that never ends from hanging the test.
  for (f.scroll(1); f.about->scrollPosition() == before + 1 && ticks < 5000; f.scroll(1), ++ticks)
    before = f.about->scrollPosition();
  // It stopped a point before the end of the scroll range (the offset that
  // reaches it starts over), stays there a tick and starts again at the top.
  EXPECT_EQ(f.about->scrollPosition(), bar->maximum() - 1);
  EXPECT_GT(ticks, 20);
  int atEnd = 0;
  while (f.about->scrollPosition() != 0 && atEnd < 3) f.scroll(1), ++atEnd;
  EXPECT_EQ(f.about->scrollPosition(), 0);
  EXPECT_LE(atEnd, 2);
  // Three ticks move two points, since one of them still shows the top.
  f.scroll(3);
  EXPECT_EQ(f.about->scrollPosition(), 2);
}

TEST(AboutWindow, CloseFadesOutThenHidesAndAShowAgainStartsOver) {
  VELTO_REQUIRE_WINDOWS();
  AboutFixture f(true, longCredits());
  f.about->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.about->window()));
  f.fadeIn();
  // Forty ticks are two seconds, well past the first still second, so the zero expected after the
  // second show proves a reset.
  f.scroll(40);
  ASSERT_GT(f.about->scrollPosition(), 0);

  // The close button: refused, the fade-out starts.
  EXPECT_FALSE(f.about->window()->close());
  EXPECT_TRUE(f.about->window()->isVisible());
  EXPECT_TRUE(f.about->fading());
  // Two ticks down from 1 leave 0.6. Had the second close restarted the fade, the tick after it
  // would give 0.8 and not 0.4.
  f.about->fadeOutTimer();
  f.about->fadeOutTimer();
  EXPECT_NEAR(f.about->opacity(), 0.6, 1e-9);
  // A second close goes on from there.
  f.about->close();
  f.about->fadeOutTimer();
  EXPECT_NEAR(f.about->opacity(), 0.4, 1e-9);
  f.about->fadeOutTimer();
  f.about->fadeOutTimer();
  EXPECT_TRUE(f.about->window()->isVisible());  // at 0, hidden on the next tick
  f.about->fadeOutTimer();
  EXPECT_FALSE(f.about->window()->isVisible());
  EXPECT_FALSE(f.about->scrolling());
  // Hiding puts the window's opacity back to 1, although the fade had brought it to 0.
  EXPECT_DOUBLE_EQ(f.about->window()->windowOpacity(), 1.0);

  f.about->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.about->window()));
  EXPECT_DOUBLE_EQ(f.about->opacity(), 0.0);
  EXPECT_TRUE(f.about->fadingIn());
  EXPECT_EQ(f.about->scrollPosition(), 0);
  EXPECT_TRUE(f.about->scrolling());
  // A count of one shows that the second show did not append the credits again.
  EXPECT_EQ(f.about->creditsView()->toPlainText().count("Tester 40"), 1);
}

TEST(AboutWindow, ShowWhileVisibleOnlyRaises) {
  VELTO_REQUIRE_WINDOWS();
  AboutFixture f(true, longCredits());
  f.about->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.about->window()));
  f.fadeIn();
  // Thirty ticks reach offset 10. A restart caused by the second show would lose that position or
  // hold it still for a second.
  f.scroll(30);
  const int position = f.about->scrollPosition();
  f.about->showWindow();
  EXPECT_FALSE(f.about->fading());
  EXPECT_DOUBLE_EQ(f.about->opacity(), 1.0);
  EXPECT_EQ(f.about->scrollPosition(), position);
  f.scroll(1);
  EXPECT_EQ(f.about->scrollPosition(), position + 1);  // no restart from 1 s later
}

TEST(AboutWindow, ScrollingOffLeavesTheCreditsStill) {
  VELTO_REQUIRE_WINDOWS();
  AboutFixture f(false, longCredits());
  f.about->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.about->window()));
  EXPECT_FALSE(f.about->scrolling());
  // Five seconds of ticks, far beyond the delay after which the credits would move.
  f.scroll(100);
  EXPECT_EQ(f.about->scrollPosition(), 0);
}

TEST(AboutWindow, ShortCreditsNeverMove) {
  VELTO_REQUIRE_WINDOWS();
  AboutFixture f(true, "Velto5\nBy us.");
  f.about->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.about->window()));
  // Zero or less means that the whole text fits in the view, so three seconds of ticks have
  // nowhere to go.
  EXPECT_LE(f.about->maxScrollHeight(), 0);
  f.scroll(60);
  EXPECT_EQ(f.about->scrollPosition(), 0);
  screenshots::save(f.about->window(), "about", "about-short-credits");
}

// The real timers drive the same ticks: the fade-in ends at full opacity and
// the fade-out hides the window, decided by the state reached, not by time.
TEST(AboutWindow, TheTimersRunTheFadesByThemselves) {
  VELTO_REQUIRE_WINDOWS();
  // The clock and the timers keep their defaults here, so the event loop has to run for anything
  // to change.
  VeltoAboutWindowController::Options o;
  o.shortVersion = o.buildVersion = "5.0.0";
  VeltoAboutWindowController about(o);
  about.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(about.window()));
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return !about.fading(); }));
  EXPECT_DOUBLE_EQ(about.opacity(), 1.0);
  EXPECT_TRUE(about.scrolling());
  about.close();
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return !about.window()->isVisible(); }));
  EXPECT_FALSE(about.scrolling());
  // Read after the window has gone: the controller's own opacity is back at 1 as well, ready for
  // the next show.
  EXPECT_DOUBLE_EQ(about.opacity(), 1.0);
}

}  // namespace
}  // namespace velto
