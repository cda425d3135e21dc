// The dial pad's sound-emoticon buttons in a logged-in session (the program's
// shell over a fake engine facade, under Xvfb): titled from the settings,
// disabled outside a call, retitled by the Sounds pane's notification, and
// "Customize…" opens that pane at its emoticons. Pictures go to
// screenshots/dialpad-emoticons.
#include <QAbstractButton>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

#include "tests/app/login/FakeShellTest.h"
#include "app/calls/SoundEmoticonBar.h"
#include "app/core/services/FakeKeychain.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/Settings.h"
#include "app/mainwindow/DialPadView.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/prefs/PreferencesWindowController.h"
#include "app/prefs/SoundsPrefsPane.h"
#include "app/shell/CallSession.h"
#include "app/shell/ShellSession.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using korvane::Value;
using test::processEventsUntil;
const QString kDialPadEmoticonsGroup = QStringLiteral("dialpad-emoticons");

class ShellDialPadEmoticons : public FakeShellTest {
 protected:
  void SetUp() override { makeShell(true); }
  void logIn() {
    ASSERT_NO_FATAL_FAILURE(startOnLoginWindow());
    typeAliceLogin();
    ASSERT_TRUE(processEventsUntil([&] { return shell->mainWindow() != nullptr; }, std::chrono::seconds(20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell->mainWindow()));
  }
  QStringList titles(const SoundEmoticonBar& bar) const {
    QStringList out;
    for (int n = 1; n <= SoundEmoticonBar::kCount; ++n) out.append(bar.button(n)->text());
    return out;
  }

};

TEST_F(ShellDialPadEmoticons, TheDialPadsButtonsFollowTheSoundsPane) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  MainWindowController* main = shell->mainWindow();
  main->setCurrentView(MainWindowController::DialPad);
  DialPadView* pad = main->dialPadView();
  SoundEmoticonBar* bar = shell->calls()->dialPadSoundEmoticons();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(pad->soundEmoticons(), bar);
  EXPECT_TRUE(pad->isAncestorOf(bar));
  ASSERT_TRUE(processEventsUntil([&] { return bar->isVisible(); }, std::chrono::seconds(10)));
  EXPECT_EQ(titles(*bar), QStringList({"alarm", "boing", "boo", "gong", "horse", "laughing", "tires"}));
  for (int n = 1; n <= SoundEmoticonBar::kCount; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(bar->button(n)->isVisible());
    EXPECT_FALSE(bar->button(n)->isEnabled()) << "no call: nothing to play into";
    EXPECT_FALSE(bar->button(n)->accessibleName().isEmpty());
  }
  EXPECT_EQ(pad->customizeSoundEmoticonsButton()->accessibleName(), "Customize Sound Emoticons");
  // Outside a call a press plays nothing.
  bar->button(1)->click();
  EXPECT_EQ(facade->calls("playWaveFile"), 0);
  screenshots::save(main, kDialPadEmoticonsGroup, QStringLiteral("dialpad-no-call"));

  // "Customize…" opens the Sounds pane at its emoticons.
  pad->customizeSoundEmoticonsButton()->click();
  PreferencesWindowController& prefsWindow = shell->preferencesWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&prefsWindow));
  EXPECT_EQ(prefsWindow.currentPaneName(), "Sounds");
  auto* sounds = dynamic_cast<SoundsPrefsPane*>(prefsWindow.pane(QStringLiteral("Sounds")));
  ASSERT_NE(sounds, nullptr);
  EXPECT_EQ(sounds->tabView()->currentIndex(), 1);
  screenshots::save(&prefsWindow, kDialPadEmoticonsGroup, QStringLiteral("customize-opens-sounds"));

  // A choice in the pane retitles the pad's button.
  QSignalSpy notified(&prefsWindow, &PreferencesWindowController::soundEmoticonsChangedNotification);
  sounds->pickSound(QStringLiteral("soundEmoticon3"), QStringLiteral("gong.wav"));
  EXPECT_EQ(notified.count(), 1);
  EXPECT_EQ(bar->button(3)->text(), "gong");

  // A value stored past the settings' own signal shows once the pane's
  // notification comes, not before.
  prefs.setValue("soundEmoticon5", dir.path() + "/Whistle & Pop.wav");
  EXPECT_EQ(bar->button(5)->text(), "horse");
  emit prefsWindow.soundEmoticonsChangedNotification();
  EXPECT_EQ(bar->button(5)->text(), "Whistle && Pop") << "the & shown, not taken as a mnemonic";
  EXPECT_EQ(bar->button(5)->accessibleName(), "Sound Emoticon Whistle & Pop");
  // An emptied one is hidden.
  prefs.setValue("soundEmoticon7", "");
  emit prefsWindow.soundEmoticonsChangedNotification();
  EXPECT_FALSE(bar->button(7)->isVisible());
  prefsWindow.close();
  main->showWindow();
  // The longer title gets its room once the layout has run: never clipped.
  EXPECT_TRUE(processEventsUntil([&] { return bar->button(5)->width() >= bar->button(5)->sizeHint().width(); },
                                 std::chrono::seconds(10)));
  screenshots::save(main, kDialPadEmoticonsGroup, QStringLiteral("dialpad-retitled"));
}

}  // namespace
}  // namespace velto
