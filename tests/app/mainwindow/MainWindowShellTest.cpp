/*
 * Tests the frame of the main window around its views: status line, view switching, remembered
 * size, call controls, logout, invitations, call menu items and accessible names. Every test
 * builds its own fixture and sets state in the session, the fake preferences or the fake program
 * report. Many then call one of the window's setup methods, which brings the controls in line with
 * that state, so the setter has to come before the setup call. Results are read from the widgets,
 * or from signal spies that must exist before the click or key they are to record.
 */
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/mainwindow/DialPadView.h"
#include "tests/app/mainwindow/MainWindowFixture.h"

namespace velto {
namespace {

using testing::MainWindowFixture;

const QString kShellGroup = QStringLiteral("mainwindow-shell");

// Walks through the client statuses 0 to 7 and compares the window with what
// statusLineForClientStatus gives for the same status and agents' report.
TEST(MainWindowShellTest, StatusLineFollowsTheClientStatus) {
  VELTO_REQUIRE_WINDOWS();
  MainWindowFixture f;
  MainWindowController& w = f.shown();
  for (int status = 0; status <= 7; ++status) {
    f.session.setClientStatus(velto::ClientStatus(status));
    w.setupForClientStatus();
    f.snap(kShellGroup, QStringLiteral("status-%1").arg(status));
    const StatusLine expected = statusLineForClientStatus(velto::ClientStatus(status), f.program.agentsReport);
    EXPECT_EQ(w.statusText(), expected.text) << status;
    // The busy value is optional. Without one the status leaves the indicator as it was, so there
    // is nothing fixed to compare.
    if (expected.busy) {
      EXPECT_EQ(w.statusBusy(), *expected.busy) << status;
    }
  }
  // Status 5 runs the indicator; 2 then leaves it running.
  f.session.setClientStatus(velto::ClientStatus::Starting);
  w.setupForClientStatus();
  EXPECT_TRUE(w.statusBusy());
  f.session.setClientStatus(velto::ClientStatus(2));
  w.setupForClientStatus();
  // Status 2 clears the text but has no busy value, so the indicator still shows what the status
  // before it set.
  EXPECT_TRUE(w.statusText().isEmpty());
  EXPECT_TRUE(w.statusBusy());
  f.session.setClientStatus(velto::ClientStatus::LoggedIn);
  // While logged in, the text also depends on the agents' report, so changing the report alone,
  // with a new setup call, changes the line.
  f.program.agentsReport = AgentsReport{false, true};
  w.setupForClientStatus();
  EXPECT_EQ(w.statusText(), QString::fromUtf8("Connecting...\u2026"));
  f.snap(kShellGroup, QStringLiteral("status-1-connecting"));
}

TEST(MainWindowShellTest, StatusBarTextFromAnotherThreadShowsOnTheMainThread) {
  VELTO_REQUIRE_WINDOWS();
  MainWindowFixture f;
  MainWindowController& w = f.shown();
  // The lambda holds the window by reference, so the thread must have ended before the window
  // goes; the wait below sees to that.
  std::unique_ptr<QThread> worker(QThread::create([&w] { w.updateStatusBar(QStringLiteral("Checking version\u2026")); }));
  worker->start();
  // Waiting here blocks the main thread without running its event loop. The text is therefore
  // looked for with qWaitFor, which does process events.
  worker->wait();
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.statusText() == QString::fromUtf8("Checking version\u2026"); }));
  EXPECT_TRUE(w.statusBusy());
  // An empty text clears the line and also stops the busy indicator.
  w.updateStatusBar(QString());
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.statusText().isEmpty(); }));
  EXPECT_FALSE(w.statusBusy());
}

TEST(MainWindowShellTest, ShortcutsSwitchViewsAndTheViewIsRemembered) {
  VELTO_REQUIRE_WINDOWS();
  // Indexed by view number for the screenshot names, so the order must match the view constants
  // and there must be a name for each view.
  const char* names[] = {"home", "contacts", "calls", "conference", "dialpad"};
  MainWindowFixture f;
  {
    // The inner block ends this reference before the window it refers to is destroyed.
    MainWindowController& w = f.shown();
    EXPECT_EQ(w.currentView(), MainWindowController::Home);  // nothing remembered yet
    for (int view = 0; view < MainWindowController::kViewCount; ++view) {
      // Ctrl+1 selects view 0 and so on up to Ctrl+5 for view 4, the dial pad.
      QTest::keyClick(&w, Qt::Key(Qt::Key_1 + view), Qt::ControlModifier);
      EXPECT_EQ(w.currentView(), view);
      EXPECT_TRUE(w.viewButton(view)->isChecked());
      EXPECT_EQ(f.prefs.integerValue("mainWindowSelectedTab"), view);
      f.snap(kShellGroup, QStringLiteral("empty-%1").arg(names[view]));
    }
    QTest::mouseClick(w.viewButton(MainWindowController::Conference), Qt::LeftButton);
    EXPECT_EQ(w.currentView(), MainWindowController::Conference);
    // Showing a visible window again changes nothing but the front.
    f.prefs.setInteger("kMainWindowSelectedTab", 0);
    w.showWindow();
    EXPECT_EQ(w.currentView(), MainWindowController::Conference);
  }
  f.window.reset();
  f.prefs.setInteger("kMainWindowSelectedTab", 3);
  EXPECT_EQ(f.shown().currentView(), MainWindowController::Conference);
  f.window.reset();
  f.prefs.setInteger("kMainWindowSelectedTab", 9);  // no such view: Home stays
  EXPECT_EQ(f.shown().currentView(), MainWindowController::Home);
}

TEST(MainWindowShellTest, GeometryComesBackInTheNextWindow) {
  VELTO_REQUIRE_WINDOWS();
  MainWindowFixture f;
  MainWindowController& w = f.shown();
  w.resize(410, 520);
  QApplication::processEvents();
  // The size is read back after the events have run, because the window system may grant something
  // other than 410 x 520.
  const QSize size = w.size();
  w.close();
  // With the window destroyed, shown() has to build a new one, and only what the fixture still
  // holds can bring the size back.
  f.window.reset();
  MainWindowController& again = f.shown();
  EXPECT_EQ(again.size(), size);
}

// Takes one button through its roles in turn: disabled, dialling, hanging up and answering. The
// spies count over the whole test, so a click that sets off the wrong action shows up in a later
// count.
TEST(MainWindowShellTest, CallButtonWaitsForRegistrationAndANumber) {
  VELTO_REQUIRE_WINDOWS();
  MainWindowFixture f;
  MainWindowController& w = f.shown();
  QSignalSpy calls(&w, &MainWindowController::callRequested);
  EXPECT_FALSE(w.dialField()->isEnabled());
  EXPECT_FALSE(w.callButton()->isEnabled());
  // Not registered: the entry refuses.
  EXPECT_FALSE(w.callNumber(CallRequest{.number = QStringLiteral("bob")}));
  f.session.setSipClientRegistered(true);
  w.setupWindowControls();
  EXPECT_TRUE(w.dialField()->isEnabled());
  EXPECT_FALSE(w.callButton()->isEnabled());  // nothing to dial
  QTest::keyClicks(w.dialField(), "+4930123");
  EXPECT_TRUE(w.callButton()->isEnabled());
  f.snap(kShellGroup, QStringLiteral("dial-field"));
  // The number is still in the field and the client still registered, so reachability alone
  // disables the button here.
  f.program.reachable = false;
  w.setupCallButton();
  EXPECT_FALSE(w.callButton()->isEnabled());
  f.program.reachable = true;
  w.setupCallButton();
  QTest::mouseClick(w.callButton(), Qt::LeftButton);
  ASSERT_EQ(calls.size(), 1);
  const auto request = calls.first().first().value<CallRequest>();
  EXPECT_EQ(request.number, QStringLiteral("+4930123"));
  EXPECT_FALSE(request.isVideoCall);
  EXPECT_EQ(calls.size(), 1);
  // While a call runs the button hangs up.
  QSignalSpy hangUps(&w, &MainWindowController::hangUpRequested);
  // The typed number stays in the field, yet the click hangs up and the count of calls stays at 1:
  // a running call goes before dialling.
  f.session.setIsCallActive(true);
  w.setupCallButton();
  QTest::mouseClick(w.callButton(), Qt::LeftButton);
  EXPECT_EQ(hangUps.size(), 1);
  EXPECT_EQ(calls.size(), 1);
  // A call ringing in: the button answers it, with or without a number typed.
  QSignalSpy answers(&w, &MainWindowController::answerRingingCallRequested);
  f.session.setIsCallActive(false);
  f.program.ringing = true;
  // An empty field left the button disabled earlier; with a call ringing it has to be enabled all
  // the same.
  w.dialField()->clear();
  w.setupCallButton();
  EXPECT_TRUE(w.callButton()->isEnabled());
  QTest::mouseClick(w.callButton(), Qt::LeftButton);
  EXPECT_EQ(answers.size(), 1);
  EXPECT_EQ(calls.size(), 1);
  EXPECT_EQ(hangUps.size(), 1);
}

// The keys of the call panel during a call and without one: Escape is the
// call button while a call runs (it hangs up) and nothing otherwise; Return
// in the dial or the subject field dials, but never hangs up.
TEST(MainWindowShellTest, EscapeHangsUpAndReturnNeverDoes) {
  VELTO_REQUIRE_WINDOWS();
  enum class Field { Dial, Subject };
  // One row per key press, with the number of hang-up and call signals it must cause.
  const struct Case {
    const char* what;
    bool callActive;
    Qt::Key key;
    Field field;
    int hangUps;
    int calls;
  } cases[] = {
      {"Escape in the dial field during a call", true, Qt::Key_Escape, Field::Dial, 1, 0},
      {"Escape in the subject field during a call", true, Qt::Key_Escape, Field::Subject, 1, 0},
      {"Return in the dial field during a call", true, Qt::Key_Return, Field::Dial, 0, 0},
      {"Return in the subject field during a call", true, Qt::Key_Return, Field::Subject, 0, 0},
      {"Escape without a call", false, Qt::Key_Escape, Field::Dial, 0, 0},
      {"Return in the dial field without a call", false, Qt::Key_Return, Field::Dial, 0, 1},
      {"Return in the subject field without a call", false, Qt::Key_Return, Field::Subject, 0, 1},
  };
  // A new fixture for each row, so no call state or signal count is carried over from the row
  // before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MainWindowFixture f;
    f.session.setSipClientRegistered(true);
    // Set before the window is made, so the subject field is visible and can take the focus in the
    // rows that need it.
    f.prefs.setBool("showSubject", true);
    MainWindowController& w = f.shown();
    w.setupWindowControls();
    // Every row has a number to dial, so when no call is made the reason is the key or the running
    // call, not an empty field.
    w.dialField()->setText(QStringLiteral("+4930123"));
    f.session.setIsCallActive(c.callActive);
    w.setupCallButton();
    QSignalSpy hangUps(&w, &MainWindowController::hangUpRequested);
    QSignalSpy calls(&w, &MainWindowController::callRequested);
    QLineEdit* field = c.field == Field::Dial ? w.dialField() : w.subjectField();
    w.activateWindow();
    field->setFocus();
    // Keys go to the focused field of the active window, so the key press has to wait for the
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(field, c.key);
    EXPECT_EQ(hangUps.size(), c.hangUps);
    EXPECT_EQ(calls.size(), c.calls);
    // Escape must not close or hide the window in any of the rows.
    EXPECT_TRUE(w.isVisible());
  }
}

// The dial view's subject: hidden until its disclosure button opens it
// (remembered as "showSubject"), at most 64 bytes, sent with the call; the
// window grows by the line and shrinks back. The dial field's recents
// button asks for the recent-numbers menu below the field.
TEST(MainWindowShellTest, TheSubjectLineGoesWithTheCallAndTheRecentsButtonAsksForItsMenu) {
  VELTO_REQUIRE_WINDOWS();
  MainWindowFixture f;
  f.session.setSipClientRegistered(true);
  MainWindowController& w = f.shown();
  w.setupWindowControls();
  QSignalSpy calls(&w, &MainWindowController::callRequested);
  EXPECT_FALSE(w.subjectField()->isVisible());
  // Height without the subject line, kept for both checks: higher once the line opens, exactly
  // this again once it closes.
  const int height = w.height();
  QTest::mouseClick(w.subjectDisclosureButton(), Qt::LeftButton);
  EXPECT_TRUE(w.subjectField()->isVisible());
  EXPECT_TRUE(f.prefs.boolValue("showSubject", false));
  EXPECT_GT(w.height(), height);
  // Over 64 bytes is refused: 32 two-byte letters fit, one more byte does not.
  for (int i = 0; i < 32; ++i) w.subjectField()->insert(QString(QChar(0x00e9)));
  // The limit counts UTF-8 bytes, not characters: the field is full here with 32 letters.
  EXPECT_EQ(w.subjectField()->text().toUtf8().size(), 64);
  QTest::keyClicks(w.subjectField(), QStringLiteral("x"));
  EXPECT_EQ(w.subjectField()->text().toUtf8().size(), 64);
  w.subjectField()->setText(QStringLiteral("about <b>lunch</b>"));
  QTest::keyClicks(w.dialField(), "+4930123");
  f.snap(kShellGroup, QStringLiteral("dial-subject-shown"));
  // Return in the subject field dials the number in the dial field, and the markup in the subject
  // travels as plain characters.
  QTest::keyClick(w.subjectField(), Qt::Key_Return);
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls.last().first().value<CallRequest>().subject, std::optional<QString>("about <b>lunch</b>"));

  // Closed again: no subject goes with the call, and the window is as it was.
  QTest::mouseClick(w.subjectDisclosureButton(), Qt::LeftButton);
  EXPECT_FALSE(w.subjectField()->isVisible());
  EXPECT_FALSE(f.prefs.boolValue("showSubject", true));
  EXPECT_EQ(w.height(), height);
  QTest::mouseClick(w.callButton(), Qt::LeftButton);
  ASSERT_EQ(calls.size(), 2);
  // The test never empties the subject field, but a closed line sends no subject at all, which is
  // different from an empty one.
  EXPECT_EQ(calls.last().first().value<CallRequest>().subject, std::nullopt);

  QSignalSpy recents(&w, &MainWindowController::recentsMenuRequested);
  w.recentsAction()->trigger();
  ASSERT_EQ(recents.size(), 1);
  // The menu position is the lower left corner of the dial field in screen coordinates.
  EXPECT_EQ(recents.first().first().toPoint(), w.dialField()->mapToGlobal(QPoint(0, w.dialField()->height())));

  // The next window opens with the line as it was left.
  f.prefs.setBool("showSubject", true);
  f.window.reset();
  MainWindowController& again = f.shown();
  EXPECT_TRUE(again.subjectField()->isVisible());
}

TEST(MainWindowShellTest, DialPadKeysTypeIntoTheDialField) {
  VELTO_REQUIRE_WINDOWS();
  MainWindowFixture f;
  f.session.setSipClientRegistered(true);
  MainWindowController& w = f.shown();
  w.setupWindowControls();
  w.setCurrentView(MainWindowController::DialPad);
  for (const char* key : {"0", "3", "0", "*", "#"}) QTest::mouseClick(w.dialPadView()->key(key), Qt::LeftButton);
  // The characters arrive in the order of the clicks, star and hash included.
  EXPECT_EQ(w.dialField()->text(), QStringLiteral("030*#"));
  f.snap(kShellGroup, QStringLiteral("dialpad-typed"));
}

// Declines the first logout and accepts the second. The flag set here picks the office phone text
// for the first question; declining clears it, so the second one is the ordinary question.
TEST(MainWindowShellTest, LogoutAsksFirstAndADeclineOnlyClearsTheDualLoginFlag) {
  VELTO_REQUIRE_WINDOWS();
  MainWindowFixture f;
  MainWindowController& w = f.shown();
  QSignalSpy accepted(&w, &MainWindowController::logoutAccepted);
  f.session.setShowDualLoginSettingsAfterLogout(true);
  w.logout();
  ASSERT_TRUE(w.sheet());
  EXPECT_EQ(w.sheet()->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(w.sheet()->informativeText().startsWith("To setup Velto5 to login to your office phone system"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.sheet()));
  f.snap(kShellGroup, QStringLiteral("logout-sheet"));
  QAbstractButton* no = nullptr;
  // The button is looked up by its text, and the ASSERT after the loop keeps a renamed button from
  // becoming a null pointer call.
  for (QAbstractButton* b : w.sheet()->buttons()) {
    if (b->text() == "No") no = b;
  }
  ASSERT_TRUE(no);
  no->click();
  // The sheet goes away through the event loop, so the test waits for it before asking a second
  // time.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.sheet(); }));
  EXPECT_TRUE(accepted.isEmpty());
  EXPECT_FALSE(f.session.showDualLoginSettingsAfterLogout());
  EXPECT_TRUE(w.isVisible());

  w.logout();
  ASSERT_TRUE(w.sheet());
  EXPECT_EQ(w.sheet()->informativeText(), "Are you sure you want to logout of your current session?");
  // The default button of this question is the one that accepts, so pressing Return would log out
  // too.
  w.sheet()->defaultButton()->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return accepted.size() == 1; }));
  EXPECT_FALSE(accepted.first().first().toBool());
  // Accepting hides the window; after the refusal it was still visible.
  EXPECT_FALSE(w.isVisible());
}

TEST(MainWindowShellTest, InvitationsNeedAnEmailAddress) {
  VELTO_REQUIRE_WINDOWS();
  MainWindowFixture f;
  MainWindowController& w = f.shown();
  QSignalSpy invite(&w, &MainWindowController::inviteFriendRequested);
  QSignalSpy import(&w, &MainWindowController::importAssistantRequested);
  QSignalSpy edit(&w, &MainWindowController::editProfileRequested);
  w.inviteFriend();
  ASSERT_TRUE(w.sheet());
  EXPECT_EQ(w.sheet()->text(), "Email Address Required");
  // Without an email address the default button leads to the profile editor, and no invitation is
  // requested.
  w.sheet()->defaultButton()->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return edit.size() == 1; }));
  EXPECT_TRUE(invite.isEmpty());

  // One address in the profile is enough: the same inviteFriend call now emits its signal
  // directly, and the edit count stays at 1.
  f.session.updateProfile({{"jabber_id", "alice@chat.example.net"}, {"emailList", QVariantList{QVariantMap{{"userid", "alice@example.net"}}}}});
  w.showImportAssistant();
  w.inviteFriend();
  EXPECT_EQ(import.size(), 1);
  EXPECT_EQ(invite.size(), 1);
  EXPECT_EQ(edit.size(), 1);
}

TEST(MainWindowShellTest, CallMenuItemsFollowTheCallPanel) {
  VELTO_REQUIRE_WINDOWS();
  MainWindowFixture f;
  // Made but not shown: the item states come from the panel state passed in, so no visible window
  // is needed.
  MainWindowController& w = f.make();
  using Item = MainWindowController::CallMenuItem;
  using State = MainWindowController::MenuItemState;
  struct Case {
    MainWindowController::CallPanelState panel;
    // Each pair is whether the item is enabled, then whether it carries its mark.
    State record, hold, mute;
  };
  // In the panel rows the first three values enable the items, the next three are recording, hold
  // and mute, and the last is the mute kept for the hold. On hold, mute true with kept false
  // leaves Mute unmarked, while mute false with kept true marks it.
  const Case cases[] = {
      {{}, {false, false}, {false, false}, {false, false}},
      // Disabled items carry no mark whatever the call does.
      {{false, false, false, true, true, true, true}, {false, false}, {false, false}, {false, false}},
      {{true, true, true, true, false, true, false}, {true, true}, {true, false}, {true, true}},
      // On hold the mute mark is the one kept for the hold.
      {{true, true, true, false, true, true, false}, {true, false}, {true, true}, {true, false}},
      {{true, true, true, false, true, false, true}, {true, false}, {true, true}, {true, true}},
  };
  // One window takes all the rows in turn, so each new panel state has to replace the former one
  // completely.
  for (const Case& c : cases) {
    w.setCallPanelState(c.panel);
    EXPECT_EQ(w.validateMenuItem(Item::Record), c.record);
    EXPECT_EQ(w.validateMenuItem(Item::Hold), c.hold);
    EXPECT_EQ(w.validateMenuItem(Item::Mute), c.mute);
  }
}

TEST(MainWindowShellTest, EveryControlHasAnAccessibleName) {
  VELTO_REQUIRE_WINDOWS();
  MainWindowFixture f;
  MainWindowController& w = f.shown();
  for (int view = 0; view < MainWindowController::kViewCount; ++view) {
    w.setCurrentView(view);
    EXPECT_FALSE(w.viewWidget(view)->accessibleName().isEmpty()) << view;
    // The search covers the whole window for each view, since controls on the other views are
    // hidden and are skipped until their view is current.
    for (QWidget* widget : w.findChildren<QWidget*>()) {
      if (!widget->isVisibleTo(&w)) continue;
      // Only buttons, line edits and item views are held to the rule; labels and plain containers
      // are passed over.
      if (!qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QLineEdit*>(widget) &&
          !qobject_cast<QAbstractItemView*>(widget)) {
        continue;
      }
      if (widget->parentWidget() && qobject_cast<QLineEdit*>(widget->parentWidget())) continue;  // the clear button
      EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->metaObject()->className() << " "
                                                       << widget->objectName().toStdString();
    }
  }
  // The expected title starts with a space and ends with the user name.
  EXPECT_EQ(w.windowTitle(), QStringLiteral(" Velto5 - alice"));
}

}  // namespace
}  // namespace velto
