// The call window's sound-emoticon buttons: titled by the stored file's
// name, hidden without one, working only while a call is connected, each
// asking for its own number.
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/calls/CallWindowController.h"
#include "app/calls/SoundEmoticonBar.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/support/FakeSessionState.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

// The title is the value without its directory and without its last suffix alone, so
// "two.parts.wav" gives "two.parts". A value with no suffix stays whole, and an empty one gives an
// empty title.
TEST(SoundEmoticonBarTest, TitlesFromTheStoredFiles) {
  const struct {
    const char* value;
    const char* title;
  } cases[] = {
      {"alarm.wav", "alarm"},
      {"/home/me/sounds/Big Gong.wav", "Big Gong"},
      {"laughing", "laughing"},
      {"two.parts.wav", "two.parts"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(SoundEmoticonBar::titleForValue(QString::fromUtf8(c.value)), QString::fromUtf8(c.title));
  }
}

TEST(SoundEmoticonBarTest, TheCallWindowsButtonsPlayOnlyDuringAConnectedCall) {
  VELTO_REQUIRE_WINDOWS();
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  CallWindowController::Parts parts;
  parts.settings = &settings;
  FakeSessionState session;
  parts.session = &session;
  CallWindowController window(std::move(parts));
  SoundEmoticonBar* bar = window.soundEmoticons();
  ASSERT_NE(bar, nullptr);
  // Buttons count from 1, so the empty third value belongs to button 3 and "/tmp/R&B.wav" to
  // button 4.
  bar->setValues({"alarm.wav", "boing.wav", "", "/tmp/R&B.wav", "horse.wav", "laughing.wav", "tires.wav"});
  // The spy listens on the window, not the bar, so a counted click has also passed through the
  // controller.
  QSignalSpy asked(&window, &CallWindowController::soundEmoticonRequested);

  CurrentCall call;
  call.isCallActive = true;
  call.callNumber = QStringLiteral("bob");
  window.setCall(call);  // calling, not connected yet
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_FALSE(bar->button(1)->isEnabled());
  QTest::mouseClick(bar->button(1), Qt::LeftButton);
  EXPECT_EQ(asked.count(), 0);

  // The connection time is the one field that changes between the two setCall() calls, so it alone
  // accounts for the buttons turning on.
  call.connectedAt = QDateTime::currentDateTimeUtc();
  window.setCall(call);
  EXPECT_TRUE(bar->button(1)->isEnabled());
  // isVisible() is also false while a parent is hidden, so this means something only because the
  // window was shown above.
  EXPECT_FALSE(bar->button(3)->isVisible());
  // Qt reads a single ampersand in button text as a shortcut marker; doubled, it is drawn as one.
  EXPECT_EQ(bar->button(4)->text(), QStringLiteral("R&&B"));
  EXPECT_FALSE(bar->button(2)->accessibleName().isEmpty());
  screenshots::save(&window, QStringLiteral("calls"), QStringLiteral("callwindow-sound-emoticons"));
  QTest::mouseClick(bar->button(2), Qt::LeftButton);
  QTest::mouseClick(bar->button(7), Qt::LeftButton);
  // Fatal on a mismatch, because at(0) and at(1) below need both entries.
  ASSERT_EQ(asked.count(), 2);
  EXPECT_EQ(asked.at(0).at(0).toInt(), 2);
  EXPECT_EQ(asked.at(1).at(0).toInt(), 7);
  // Numbers just outside 1 to 7 give null rather than a neighbouring button.
  EXPECT_EQ(bar->button(0), nullptr);
  EXPECT_EQ(bar->button(8), nullptr);
}

}  // namespace
}  // namespace velto
