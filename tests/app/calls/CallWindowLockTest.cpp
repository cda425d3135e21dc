// The call window's lock: a label in its toolbar (no title-bar icons here).
#include <QLabel>
#include <QToolBar>

#include <gtest/gtest.h>

#include "app/calls/CallWindowController.h"
#include "app/widgets/PlainText.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

using velto::CallWindowController;
using velto::CurrentCall;

// Checks two indicators of the call window, the encryption lock in the toolbar and the line about
// the media state. Each test builds a window on fake preferences, hands it a connected call
// through setCall, then changes one field of that call and sets it again. The window takes its
// state from the call it was last given, so a changed field counts only after another setCall.
TEST(CallWindowLockTest, TheToolbarLockShowsOnlyForAnEncryptedCall) {
  if (!windowtests::haveWindows()) GTEST_SKIP() << "no X display (run under scripts/ci-env)";
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  CallWindowController window(CallWindowController::Parts{&settings, {}, {}});
  auto* lock = window.findChild<QLabel*>(QStringLiteral("lockImage"));
  ASSERT_TRUE(lock);
  EXPECT_TRUE(qobject_cast<QToolBar*>(lock->parentWidget())) << "the lock sits in the toolbar";
  // A new window: no lock, no tooltip.
  EXPECT_FALSE(window.lockShown());
  EXPECT_TRUE(lock->toolTip().isEmpty());

  CurrentCall call;
  call.isCallActive = true;
  call.callNumber = QStringLiteral("bob");
  call.connectedAt = QDateTime::currentDateTimeUtc();
  // Going back to false shows that the lock and its tooltip are cleared, not only set; the second
  // true shows that they return.
  for (const bool encrypted : {true, false, true}) {
    call.callEncrypted = encrypted;
    window.setCall(call);
    EXPECT_EQ(window.lockShown(), encrypted);
    EXPECT_EQ(lock->toolTip(), encrypted ? widgets::plainToolTip(QStringLiteral("This call is encrypted")) : QString());
  }
  window.show();
  screenshots::save(&window, QStringLiteral("calls"), QStringLiteral("callwindow-toolbar-lock"));
}

// The media line: empty while the sound arrives, then what the engine's media
// monitor reported, as plain text with an accessible name.
TEST(CallWindowMediaTest, TheMediaLineShowsLostThenBack) {
  if (!windowtests::haveWindows()) GTEST_SKIP() << "no X display (run under scripts/ci-env)";
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  CallWindowController window(CallWindowController::Parts{&settings, {}, {}});
  CurrentCall call;
  call.isCallActive = true;
  call.callNumber = QStringLiteral("bob");
  call.connectedAt = QDateTime::currentDateTimeUtc();
  window.setCall(call);
  window.show();
  // The call's mediaState is still at its default here, and that gives an empty line.
  EXPECT_EQ(window.mediaStateText(), QString());
  EXPECT_EQ(window.mediaStateLabel()->accessibleName(), "Call media state");
  EXPECT_EQ(window.mediaStateLabel()->textFormat(), Qt::PlainText);
  const struct {
    int state;
    const char* text;
    const char* shot;
  } steps[] = {
      {CurrentCall::MediaLost,
       "No sound is arriving: the connection is interrupted. Waiting for it to come back\u2026", "callwindow-media-lost"},
      {CurrentCall::MediaBack, "The connection is back.", "callwindow-media-back"},
  };
  // The order matters: the text for the returned connection has to replace the one for lost sound
  // in the same window. The accessible description is compared too, so a screen reader gets the
  // same words as the label shows.
  for (const auto& step : steps) {
    call.mediaState = step.state;
    window.setCall(call);
    EXPECT_EQ(window.mediaStateText(), QString::fromUtf8(step.text));
    EXPECT_EQ(window.mediaStateLabel()->accessibleDescription(), QString::fromUtf8(step.text));
    screenshots::save(&window, QStringLiteral("calls"), QString::fromLatin1(step.shot));
  }
}
