/*
 * Checks the status and account menus of the main window against a fake idle clock and fake
 * presence requests. Choosing a status changes the popup and the tray menu at once and sends a
 * request; the test then answers it, and a refusal puts both menus back. Most tests call open() on
 * the fixture first and step the status machine by hand, while the timer test builds its own
 * controller over a manual clock. Every test skips itself where no windows can be shown.
 */
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "app/core/presence/IdleClock.h"
#include "app/core/services/Settings.h"
#include "app/desktop/SpellCheckedLine.h"
#include "app/desktop/SpellChecker.h"
#include "app/desktop/SpellChecking.h"
#include "app/mainwindow/StatusMenuController.h"
#include "base/Clock.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/support/FakePresenceRequests.h"

namespace velto {
namespace {

const QString kStatusGroup = QStringLiteral("mainwindow-status");

// The main window with its status menus over fake idle time; presence
// answers are held until the test gives them.
struct StatusMenuFixture : testing::MainWindowFixture {
  FakeIdleClock idle;
  FakePresenceRequests requests;
  // Null until open() runs, so shownTitle() may be called only after it.
  StatusMenuController* status = nullptr;
  QMenu tray;

  // make() has to come first because the controller takes the window it creates. The machine's
  // parts are pointers to the fixture's own members, so a test can change idle time or session
  // state later and the controller sees it.
  StatusMenuController& open() {
    make();
    StatusMachine::Parts parts;
    parts.settings = &settings;
    parts.idle = &idle;
    parts.session = &session;
    parts.requests = &requests;
    status = new StatusMenuController(*window, std::move(parts));
    status->setAutomaticChecks(false);  // the test steps the machine itself
    status->attachMenu(&tray);
    shown();
    return *status;
  }
  void answer(bool success, const QString& error = {}) { requests.answerAll(success, error); }

  QString shownTitle() const { return status->statusPopup()->currentText(); }
  // Returns the first checked entry, or null when none is checked; the tests dereference the
  // result directly and so rely on one being checked.
  QAction* checkedTrayItem() {
    for (QAction* a : tray.actions()) {
      if (a->isChecked()) return a;
    }
    return nullptr;
  }
};

TEST(StatusMenuWindow, PopupAndTrayShowTheSameEntries) {
  // GTEST_SKIP returns from the test body, so the fixture and its window are never built on a
  // machine without windows.
  if (!windowtests::haveWindows()) GTEST_SKIP();
  StatusMenuFixture f;
  StatusMenuController& s = f.open();
  QStringList popup;
  for (int i = 0; i < s.statusPopup()->count(); ++i) {
    // A combo box separator has no user data, so an invalid itemData marks it. The tray side asks
    // the action itself, and both become "-" to be comparable.
    popup << (s.statusPopup()->itemData(i).isValid() ? s.statusPopup()->itemText(i) : QStringLiteral("-"));
  }
  QStringList menu;
  for (QAction* a : f.tray.actions()) menu << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(popup, menu);
  EXPECT_EQ(popup, (QStringList{"Available", "Custom\u2026", "-", "iTunes", "-", "Away", "Do Not Disturb", "Custom\u2026",
                                "-", "Invisible"}));
  f.snap(kStatusGroup, "window-available");
  s.statusPopup()->showPopup();
  QApplication::processEvents();
  // The open list lives in a top-level window of its own, which needs its own wait and its own
  // picture.
  QWidget* list = s.statusPopup()->view()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
  EXPECT_FALSE(screenshots::save(list, kStatusGroup, "status-popup-open").isEmpty());
  s.statusPopup()->hidePopup();
  // popup() returns at once, whereas exec() would block the test until the menu closed.
  f.tray.popup(QPoint(40, 40));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.tray));
  EXPECT_FALSE(screenshots::save(&f.tray, kStatusGroup, "tray-status-submenu").isEmpty());
  f.tray.close();
}

TEST(StatusMenuWindow, AwayWithANoteThroughTheCustomSheet) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  StatusMenuFixture f;
  StatusMenuController& s = f.open();
  // A custom status opens the sheet instead of sending a request; the request goes out with OK.
  ASSERT_TRUE(s.choose("AWAY CUSTOM"));
  QDialog* sheet = s.customSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  EXPECT_EQ(f.shownTitle(), "Available");  // nothing changes before OK
  EXPECT_EQ(s.customStatePopup()->currentIndex(), 1);
  // The markup in the note has to reach the request and the saved preference unchanged, as plain
  // characters.
  QTest::keyClicks(s.customNoteField(), "out for <b>lunch</b>");
  EXPECT_FALSE(screenshots::save(sheet, kStatusGroup, "custom-status-sheet").isEmpty());
  sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  QApplication::processEvents();
  ASSERT_EQ(f.requests.sent.size(), 1u);
  EXPECT_EQ(f.requests.sent.back(), (FakePresenceRequests::Sent{3, "out for <b>lunch</b>"}));
  f.answer(true);
  EXPECT_EQ(f.prefs.stringValue("savedNote"), "out for <b>lunch</b>");
  // Two entries read "Custom…", so the text cannot tell them apart; the action's data holds the
  // machine's index and does.
  EXPECT_EQ(f.checkedTrayItem()->data().toInt(), s.machine().indexOf("AWAY CUSTOM"));
  f.snap(kStatusGroup, "window-away-custom");
}

TEST(StatusMenuWindow, TheNoteIsCappedAt255Utf8Bytes) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  StatusMenuFixture f;
  StatusMenuController& s = f.open();
  ASSERT_TRUE(s.choose("AVAILABLE CUSTOM"));
  ASSERT_NE(s.customNoteField(), nullptr);
  // Each 'x' is one byte in UTF-8, so of the 300 typed the first 255 fit and 45 are dropped.
  QTest::keyClicks(s.customNoteField(), QString(300, QLatin1Char('x')));
  EXPECT_EQ(s.customNoteField()->text().toUtf8().size(), 255);
  s.customSheet()->reject();
}

// The note follows "checkSpellingAsYouType" as the other text fields do.
TEST(StatusMenuWindow, TheNoteIsSpellChecked) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  StatusMenuFixture f;
  Settings settings(f.prefs);
  settings.registerDefaults();
  SpellChecking spelling(settings, [] { return std::make_unique<SpellChecker>(QStringList{QStringLiteral("en_US")}); });
  StatusMenuController& s = f.open();
  // Set before choose() opens the sheet, so that the note field has a spell-checked line attached
  // when the test asks for it.
  s.setSpelling(&spelling);
  ASSERT_TRUE(s.choose("AVAILABLE CUSTOM"));
  SpellCheckedLine* spell = SpellCheckedLine::of(s.customNoteField());
  ASSERT_NE(spell, nullptr);
  QTest::keyClicks(s.customNoteField(), QStringLiteral("gone fishng"));
  QApplication::processEvents();
  ASSERT_EQ(spell->marks().size(), 1u);
  // "gone " takes positions 0 to 4, so the misspelt word starts at 5 and is 6 characters long.
  EXPECT_EQ(spell->marks()[0], (TextSpan{5, 6}));
  s.customSheet()->reject();
}

TEST(StatusMenuWindow, RefusedPresenceReturnsTheMenuAndShowsTheReason) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  StatusMenuFixture f;
  StatusMenuController& s = f.open();
  // Whatever the engine said, the user reads the sentence for the situation.
  for (const char* engineText : {"", "cannot call this function before calling startXmppUserAgent( ... )",
                                 "must connect to network before calling sendPresence(): connection lost"}) {
    SCOPED_TRACE(engineText);
    // Every round starts from Available because the refusal in the round before restored it. Away
    // shows immediately, before any answer.
    ASSERT_TRUE(s.choose("AWAY"));
    EXPECT_EQ(f.shownTitle(), "Away");
    f.answer(false, engineText);
    EXPECT_EQ(f.shownTitle(), "Available");
    EXPECT_EQ(f.checkedTrayItem()->text(), "Available");
    EXPECT_TRUE(s.errorShown());
    EXPECT_EQ(s.errorLabel()->text(), "Status not changed: not connected to the chat server");
    EXPECT_EQ(s.errorLabel()->textFormat(), Qt::PlainText);
  }
  f.snap(kStatusGroup, "window-refused");
  // An accepted choice also clears the error left by the last refusal.
  ASSERT_TRUE(s.choose("AWAY"));
  f.answer(true);
  EXPECT_FALSE(s.errorShown());
  EXPECT_EQ(f.shownTitle(), "Away");
}

TEST(StatusMenuWindow, BothMenusSayCallsCannotReachTheUserWhileTheRegistrationIsLost) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  StatusMenuFixture f;
  StatusMenuController& s = f.open();
  // Each menu as lines: "-" a separator, "(off)" before a disabled item.
  auto lines = [&] {
    QStringList popup;
    // Only the item model knows whether a row is enabled. If the cast failed, no row would be
    // marked "(off)" and the comparison with the note would fail.
    auto* model = qobject_cast<QStandardItemModel*>(s.statusPopup()->model());
    for (int i = 0; i < s.statusPopup()->count(); ++i) {
      // Separators are recognised by the role Qt marks them with, so a disabled row without user
      // data would not be mistaken for one.
      const bool separator = s.statusPopup()->itemData(i, Qt::AccessibleDescriptionRole).toString() ==
                             QLatin1String("separator");
      const bool off = model && !model->item(i)->isEnabled();
      popup << (separator ? QStringLiteral("-") : (off ? QStringLiteral("(off) ") : QString()) + s.statusPopup()->itemText(i));
    }
    QStringList menu;
    for (QAction* a : f.tray.actions())
      menu << (a->isSeparator() ? QStringLiteral("-") : (a->isEnabled() ? QString() : QStringLiteral("(off) ")) + a->text());
    return std::pair{popup, menu};
  };
  // Taken before the change, so the later comparisons do not depend on which entries the menus
  // hold.
  const auto [popupBefore, menuBefore] = lines();
  const QString note = QStringLiteral("(off) Incoming calls cannot reach you: reconnecting\u2026");
  f.program.agentsReport.callsUnreachable = true;
  // Setting the flag alone changes nothing on screen; this call makes the window read the report
  // again and update its status line and both menus.
  f.window->setupForClientStatus();
  EXPECT_EQ(f.window->statusText(), QStringLiteral("Incoming calls cannot reach you: reconnecting\u2026"));
  {
    const auto [popup, menu] = lines();
    // The note and a separator go in front, and the entries that were there follow in the same
    // order.
    EXPECT_EQ(popup, QStringList({note, "-"}) + popupBefore);
    EXPECT_EQ(menu, QStringList({note, "-"}) + menuBefore);
  }
  // The chosen status still shows, and choosing goes on as before.
  EXPECT_EQ(f.shownTitle(), "Available");
  EXPECT_EQ(f.checkedTrayItem()->text(), "Available");
  ASSERT_TRUE(s.choose("AWAY"));
  f.answer(true);
  EXPECT_EQ(f.shownTitle(), "Away");
  EXPECT_EQ(f.checkedTrayItem()->text(), "Away");
  // Only the choice of Away sent a request; the note's appearance sent none.
  EXPECT_EQ(f.requests.sent.size(), 1u);
  s.statusPopup()->showPopup();
  QApplication::processEvents();
  QWidget* list = s.statusPopup()->view()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
  EXPECT_FALSE(screenshots::save(list, kStatusGroup, "status-popup-calls-unreachable").isEmpty());
  s.statusPopup()->hidePopup();
  f.tray.popup(QPoint(40, 40));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.tray));
  EXPECT_FALSE(screenshots::save(&f.tray, kStatusGroup, "tray-status-calls-unreachable").isEmpty());
  f.tray.close();
  // The registration back: the note goes from both.
  f.program.agentsReport.callsUnreachable = false;
  f.window->setupForClientStatus();
  const auto [popupAfter, menuAfter] = lines();
  // The lines record text, separators and enabled state but not the check mark, so they match
  // although the status is now Away.
  EXPECT_EQ(popupAfter, popupBefore);
  EXPECT_EQ(menuAfter, menuBefore);
  EXPECT_EQ(f.shownTitle(), "Away");
}

TEST(StatusMenuWindow, IdleIsOfferedOnlyWhileIdle) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  StatusMenuFixture f;
  StatusMenuController& s = f.open();
  const int before = s.statusPopup()->count();
  // 600 s is the ten-minute idle limit. The tick is called by hand because open() turned the
  // automatic checks off.
  f.idle.seconds = 600;
  s.machine().tick();
  f.answer(true);
  EXPECT_EQ(f.shownTitle(), "Idle");
  // Idle brings two more rows with it, and both go when the user is back.
  EXPECT_EQ(s.statusPopup()->count(), before + 2);
  EXPECT_EQ(f.checkedTrayItem()->text(), "Idle");
  f.snap(kStatusGroup, "window-idle");
  f.idle.seconds = 1;
  s.machine().tick();
  f.answer(true);
  EXPECT_EQ(f.shownTitle(), "Available");
  EXPECT_EQ(s.statusPopup()->count(), before);
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

TEST(StatusMenuWindow, AccountMenuListsDescribedAccountsAndChoosingOneDisablesIt) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  StatusMenuFixture f;
  // Set before open() so that the account popup's first row can show both names.
  f.session.setSecondaryUserName(QStringLiteral("alice2"));
  StatusMenuController& s = f.open();
  s.setAccountSource([] {
    // The account with the empty description, number 1, gets no row in the popup.
    return QList<StatusMenuController::AccountItem>{{"Work account", 0}, {"", 1}, {"Home & family", 2}};
  });
  s.buildAccountsMenu();
  QStringList items;
  for (int i = 0; i < s.accountPopup()->count(); ++i) {
    items << (s.accountPopup()->itemText(i).isEmpty() ? QStringLiteral("-") : s.accountPopup()->itemText(i));
  }
  EXPECT_EQ(items, (QStringList{"alice/alice2", "-", "Work account", "Home & family", "-", "Add Account\u2026"}));
  QSignalSpy chosen(&s, &StatusMenuController::accountChosen);
  QSignalSpy add(&s, &StatusMenuController::addAccountRequested);
  const int home = s.accountPopup()->findText("Home & family");
  s.accountPopup()->setCurrentIndex(home);
  // Qt emits activated only for a user's choice, not for setCurrentIndex, so the test emits it
  // itself.
  emit s.accountPopup()->activated(home);
  ASSERT_EQ(chosen.count(), 1);
  // The signal carries the account's number from the source, 2, and not its popup row, which is 3.
  EXPECT_EQ(chosen.first().first().toInt(), 2);
  // The popup returns to the row with the user's names and stays disabled, so no second account
  // can be chosen until the window is shown again.
  EXPECT_EQ(s.accountPopup()->currentIndex(), 0);
  EXPECT_FALSE(s.accountPopup()->isEnabled());
  f.window->hide();
  f.window->showWindow();
  QApplication::processEvents();
  EXPECT_TRUE(s.accountPopup()->isEnabled());
  const int last = s.accountPopup()->count() - 1;
  emit s.accountPopup()->activated(last);
  EXPECT_EQ(add.count(), 1);
  s.accountPopup()->showPopup();
  QApplication::processEvents();
  QWidget* list = s.accountPopup()->view()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
  EXPECT_FALSE(screenshots::save(list, kStatusGroup, "account-popup-open").isEmpty());
  s.accountPopup()->hidePopup();
}

// The status timer wakes only for the first 2 s tick (from its start) at
// which an automatic rule may apply; the tick sets it again.
TEST(StatusMenuWindow, TheTimerIsSetForTheFirstTickARuleMayApplyAt) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  StatusMenuFixture f;
  // make() is used without open(), as this test needs a controller with its own clock and with
  // automatic checks left on.
  f.make();
  base::ManualClock clock;
  StatusMachine::Parts parts;
  parts.settings = &f.settings;
  parts.idle = &f.idle;
  parts.session = &f.session;
  parts.requests = &f.requests;
  // Declared after the clock and the fixture, so it is destroyed before them and its pointers stay
  // valid for its whole life.
  StatusMenuController s(*f.window, std::move(parts), &clock);
  // No idle time yet: the 10 minutes' tick (a second early is 599 s; on the grid, 600 s).
  EXPECT_EQ(s.nextCheckInMs(), std::optional<int>(600'000));
  clock.advanceMs(1000);
  // The clock is at 1 s with 301 s idle, so 599 s is reached 298 s later, at 299 s. The next even
  // second is 300 s, which is 299 s from now.
  f.idle.seconds = 301;
  s.planCheck();
  EXPECT_EQ(s.nextCheckInMs(), std::optional<int>(299'000));  // at 300 s
  // A call: the next tick; during it, nothing until it ends.
  f.session.setIsCallActive(true);
  s.planCheck();
  // The clock still stands at 1 s and the next tick is due at 2 s.
  EXPECT_EQ(s.nextCheckInMs(), std::optional<int>(1000));
  // This tick lets the machine take note of the call; only then does the plan become empty.
  s.machine().tick();
  s.planCheck();
  EXPECT_EQ(s.nextCheckInMs(), std::nullopt);
  f.session.setIsCallActive(false);
  s.planCheck();
  // The end of the call needs a tick to be noticed, so the next one at 2 s is planned again.
  EXPECT_EQ(s.nextCheckInMs(), std::optional<int>(1000));
  s.machine().tick();
  f.answer(true);

  // The timer's own tick: idle reached, then every tick to see the user back.
  clock.setUs(1'999'000);
  f.idle.seconds = 600;
  s.planCheck();
  ASSERT_EQ(s.nextCheckInMs(), std::optional<int>(1));
  // The real timer fires in the event loop here, while the manual clock stays at 1.999 s.
  ASSERT_TRUE(test::processEventsUntil([&] { return s.machine().dynamicState() == StatusMachine::Idle; }));
  // The 2 s tick has been used, so the next is at 4 s: 4000 - 1999 = 2001 ms.
  EXPECT_EQ(s.nextCheckInMs(), std::optional<int>(2001));  // at 4 s
  s.setAutomaticChecks(false);
  EXPECT_EQ(s.nextCheckInMs(), std::nullopt);
  f.answer(true);
}

}  // namespace
}  // namespace velto
