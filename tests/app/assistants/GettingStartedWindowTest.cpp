// The getting-started window under Xvfb: the check box against the stored
// "showGettingStarted" (every window follows a change), the test call only
// while logged in, a second show that leaves the window where it is.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/assistants/GettingStartedWindowController.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/support/FakeSessionState.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

// Drives the window controller with fake preferences and a fake session whose logged-in flag the
// tests set directly. Each test builds the fixture first and its windows after it, so the windows
// are destroyed before the settings and session that their parts point to. The tests click, press
// keys or call actions on a window, then read back the stored setting, the widgets, the position
// or the emitted signals.
struct GettingStartedFixture {
  GettingStartedFixture() { session.loggedIn = false; }
  GettingStartedWindowController::Parts parts() {
    GettingStartedWindowController::Parts p;
    p.settings = &settings;
    p.session = &session;
    return p;
  }
  platform::FakePreferences prefs;
  // Built on prefs, so it has to stay declared after it: members are constructed in the order of
  // their declaration.
  Settings settings{prefs};
  FakeSessionState session;
};

TEST(GettingStartedWindow, TheBoxShowsTheOppositeOfTheStoredChoice) {
  VELTO_REQUIRE_WINDOWS();
  GettingStartedFixture f;
  GettingStartedWindowController window(f.parts());
  // This second window shares the settings and is never shown, so its box proves that a change
  // reaches a window that is not on the screen.
  GettingStartedWindowController other(f.parts());
  window.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.titleLabel()->text(), QStringLiteral("Welcome to Velto5"));
  EXPECT_EQ(window.text(5)->text(), QString::fromUtf8("Call \u201CEcho Test\u201D.  Echo Test will help you make sure "
                                                      "that your audio microphone and speakers are working correctly."));
  // Absent: ticked, and a first login shows the window.
  EXPECT_FALSE(f.settings.has("showGettingStarted"));
  EXPECT_TRUE(window.showButton()->isChecked());
  EXPECT_TRUE(GettingStartedWindowController::showsAtFirstLogin(f.settings));
  EXPECT_FALSE(screenshots::save(&window, "assistants", "getting-started").isEmpty());
  // The click unticks the box and stores true: the stored value is the inverse of the tick, so
  // true keeps the window away at a first login.
  QTest::mouseClick(window.showButton(), Qt::LeftButton, {}, window.showButton()->rect().center());
  EXPECT_TRUE(f.settings.boolValue("showGettingStarted"));
  EXPECT_FALSE(other.showButton()->isChecked());
  EXPECT_FALSE(GettingStartedWindowController::showsAtFirstLogin(f.settings));
  // A change made elsewhere reaches both.
  f.settings.setBool("showGettingStarted", false);
  EXPECT_TRUE(window.showButton()->isChecked());
  EXPECT_TRUE(other.showButton()->isChecked());
  EXPECT_FALSE(screenshots::save(&window, "assistants", "getting-started-after-toggles").isEmpty());
}

TEST(GettingStartedWindow, TheTestCallOnlyWhileLoggedIn) {
  VELTO_REQUIRE_WINDOWS();
  GettingStartedFixture f;
  GettingStartedWindowController window(f.parts());
  QSignalSpy testCalls(&window, &GettingStartedWindowController::testCallRequested);
  window.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.testCallButton()->click();
  // Logged out, the click emits nothing. Setting the flag below is enough to let the next press
  // through; the window is neither rebuilt nor told.
  EXPECT_EQ(testCalls.count(), 0);
  f.session.loggedIn = true;
  // The button has the keyboard: Space presses it.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(window.testCallButton(), Qt::Key_Space);
  EXPECT_EQ(testCalls.count(), 1);
}

// Each of the other steps asks the program for its own window, and only that.
TEST(GettingStartedWindow, EachStepAsksForItsOwnWindow) {
  VELTO_REQUIRE_WINDOWS();
  GettingStartedFixture f;
  GettingStartedWindowController window(f.parts());
  QSignalSpy imports(&window, &GettingStartedWindowController::importContactsRequested);
  QSignalSpy searches(&window, &GettingStartedWindowController::searchRequested);
  QSignalSpy profiles(&window, &GettingStartedWindowController::editProfileRequested);
  const struct {
    const char* name;
    void (GettingStartedWindowController::*action)();
    QSignalSpy* heard;
  } cases[] = {{"import contacts", &GettingStartedWindowController::importContacts, &imports},
               {"search", &GettingStartedWindowController::search, &searches},
               {"edit profile", &GettingStartedWindowController::editProfile, &profiles}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared in each round, so the counts below come from this action alone: 1 for the spy in the
    // row and 0 for the other two.
    imports.clear();
    searches.clear();
    profiles.clear();
    (window.*c.action)();
    for (QSignalSpy* spy : {&imports, &searches, &profiles}) EXPECT_EQ(spy->count(), spy == c.heard ? 1 : 0);
  }
}

TEST(GettingStartedWindow, ShowingItAgainLeavesItWhereItIs) {
  VELTO_REQUIRE_WINDOWS();
  GettingStartedFixture f;
  GettingStartedWindowController window(f.parts());
  window.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Moved off its first place, so a second show that placed the window afresh would change the
  // position.
  window.move(window.pos() + QPoint(37, 23));
  QTest::qWait(50);
  // Read back after the wait, not computed, because a window manager may not put the window
  // exactly where it was asked to.
  const QPoint moved = window.pos();
  window.showWindow();
  EXPECT_EQ(window.pos(), moved);
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace velto
