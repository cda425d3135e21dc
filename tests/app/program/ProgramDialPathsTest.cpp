// Every way the composed program dials, with a speed-dial shortcut set: the
// dial field, the dial field's contact finder, the Conference view, the
// member search, the contact menu's Call item and the tray's recent calls.
// Each reaches the gateway's callee (SIPp, which declines it as busy) with
// the shortcut expanded; the callee's message trace holds the request lines.
#include <QAction>
#include <QRegularExpression>
#include <QTableView>
#include <QTreeView>

#include "app/account/SearchWindowController.h"
#include "app/calls/ConferenceViewController.h"
#include "app/calls/SearchCallField.h"
#include "app/core/rules/ActionRules.h"
#include "app/core/rules/MemberSearchModel.h"
#include "app/mainwindow/ContactActions.h"
#include "app/mainwindow/ContactListController.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/CallSession.h"
#include "testbed/facadepeer/PeerChild.h"
#include "testbed/facadepeer/PortRun.h"
#include "tests/app/program/ProgramTestbed.h"

namespace velto::programtest {
namespace {

// The service's member, the contacts, the call list and the typed numbers each end in digits of
// their own, so a request line in the callee's trace tells which path dialled it. The paths run
// one after another on one line, and the INVITEs are counted after each and compared in order at
// the end.
class ProgramDialPaths : public ProgramTestbed {
 protected:
  // A member of another network, whose number is dialled.
  std::string serviceData() const override {
    return "member zed|Zed|Other|zed@other.test|Paris||France|!5555||zed@other.test||other.test\n";
  }
  // The users of the INVITEs the callee received, in order.
  static QStringList invitedUsers(const std::string& trace) {
    QStringList users;
    // Anchored to the start of a line, so a header such as "CSeq: 1 INVITE" does not count.
    // "INVITE sip:15550002222@host" yields 15550002222.
    const QRegularExpression line(QStringLiteral("^INVITE sip:([^@ ;]+)@"), QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(QString::fromStdString(trace)); it.hasNext();) users << it.next().captured(1);
    return users;
  }
  // An own-network contact whose name is dialled as it stands.
  ContactEntry ownContact(const QString& user) const {
    ContactEntry e;
    // The shortcut stays inside the user part: "!6666" becomes "!6666@" and the realm.
    e.jabberId = user + QLatin1Char('@') + QString::fromStdString(servers->realm());
    e.groups = QStringList{QStringLiteral("Contacts")};
    e.state = ContactPresence::Available;
    e.sipVoiceSupport = true;
    return e;
  }
};

TEST_F(ProgramDialPaths, EveryDialPathDialsTheShortcutExpanded) {
  if (!testbed::FacadeTestbed::sippInstalled()) GTEST_SKIP() << "SIPp is not installed";
  // "!" stands for the gateway's prefix.
  prefs.setValue("shortcut1", "1555000");
  // `expected` is the user part the callee must see: "!2222" becomes 1555000 followed by 2222, so
  // 15550002222. `dial` runs later, in the loop, and not while the table is built.
  struct Path {
    const char* name;
    const char* expected;
    std::function<void()> dial;
  };
  const std::string trace = dir.path() + "/sipp-dial-messages.log";
  // SIPp's -m makes it exit after this many calls, so the number must equal the rows of the table
  // below. With fewer rows it would go on waiting for a call that never comes.
  constexpr int kPaths = 6;
  testbed::PeerChild callee;
  ASSERT_NO_FATAL_FAILURE(startCallee(callee, "calls_uas_busy.xml", trace, true, {"-m", std::to_string(kPaths)}));
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  MainWindowController* main = mainWindow();
  ASSERT_TRUE(processEventsUntil([&] { return main->canMakeCalls(); }, kDeadline));
  CallSession* calls = program->shell().calls();
  // "!4444" is for the contact finder and "!6666" for the contact menu; they share no digits, so
  // typing "!44" can match only the first.
  session->addOrUpdateContact(ownContact(QStringLiteral("!4444")));
  session->addOrUpdateContact(ownContact(QStringLiteral("!6666")));
  // The tray path finds this entry by its name, "Tray Peer", and both its address and its number
  // carry the shortcut.
  session->updateCallList({QVariantMap{{"dialog_id", "d1"},
                                       {"type", 1},
                                       {"start_time", "2026-12-18 10:30:00"},
                                       {"duration_string", "00:01:05"},
                                       {"remote_full_name", "Tray Peer"},
                                       {"remote_call_address", "!7777"},
                                       {"remote_number", "!7777"}}});

  const Path paths[] = {
      {"the dial field", "15550002222",
       [&] {
         main->setCurrentView(MainWindowController::Contacts);
         // Emptied first, so that nothing left in the field is dialled along with the typed
         // digits.
         main->dialField()->clear();
         main->dialField()->setFocus();
         QTest::keyClicks(main->dialField(), QStringLiteral("!2222"));
         QTest::keyClick(main->dialField(), Qt::Key_Return);
       }},
      {"the dial field's contact finder", "15550004444",
       [&] {
         main->dialField()->clear();
         QTest::keyClicks(main->dialField(), QStringLiteral("!44"));
         ASSERT_EQ(calls->searchField()->matches()->rowCount(), 1);
         // Return is not pressed here: choosing the match is what dials, and it must dial the
         // contact's full "!4444" and not the typed "!44".
         calls->searchField()->choose(0);
       }},
      {"the Conference view", "12225551234",
       [&] {
         main->setCurrentView(MainWindowController::Conference);
         ConferenceViewController* conference = calls->conferenceView();
         conference->numberField()->clear();
         conference->numberField()->setFocus();
         // Typed without "!", so the shortcut's 1555000 must not appear; the callee is to see 1222
         // put before the seven digits, 12225551234.
         QTest::keyClicks(conference->numberField(), QStringLiteral("5551234"));
         QTest::keyClick(conference->numberField(), Qt::Key_Return);
       }},
      {"the member search", "15550005555",
       [&] {
         SearchWindowController* search = program->shell().openSearchWindow(QStringLiteral("zed"));
         ASSERT_TRUE(search);
         // The search answers later. Being idle is not enough, since a search without rows is idle
         // too, so the one member's row is awaited as well.
         ASSERT_TRUE(processEventsUntil([&] { return !search->isSearching() && search->model()->rowCount() == 1; },
                                        kDeadline))
             << search->model()->rowCount() << " rows; " << servers->logs();
         search->table()->selectRow(0);
         ASSERT_TRUE(search->callAction()->isEnabled());
         search->callAction()->trigger();
         search->close();
       }},
      {"the contact menu's Call item", "15550006666",
       [&] {
         main->setCurrentView(MainWindowController::Contacts);
         const QModelIndex row = main->contactsView()->indexOfContact(ownContact(QStringLiteral("!6666")).jabberId);
         ASSERT_TRUE(row.isValid());
         main->contactsView()->tree()->setCurrentIndex(row);
         // The actions are refreshed after the row is made current, so that Call is judged for
         // this contact before it is triggered.
         main->contactActions()->refresh();
         QAction* call = main->contactActions()->action(ContactAction::CallComputer);
         ASSERT_TRUE(call->isEnabled());
         call->trigger();
       }},
      {"the tray's recent calls", "15550007777",
       [&] {
         QAction* recent = nullptr;
         // Matched by part of the text, as the item may show more than the name.
         for (QAction* a : program->menus().systemCallsMenu()->actions())
           if (a->text().contains(QStringLiteral("Tray Peer"))) recent = a;
         ASSERT_TRUE(recent) << "no recent call in the tray's Calls menu";
         recent->trigger();
       }},
  };
  // Guards the count given to SIPp above against a path added or removed here.
  ASSERT_EQ(std::size(paths), std::size_t(kPaths));
  QStringList expected;
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    // An ASSERT inside a path's lambda leaves only that lambda; this wrapper is what ends the
    // test, before it waits for an INVITE that was never sent.
    ASSERT_NO_FATAL_FAILURE(path.dial());
    // The list grows by one for each path, so its size is also the number of INVITEs the trace
    // must hold by now.
    expected << QString::fromLatin1(path.expected);
    // Placed, declined by the callee, over: the next path finds the line free.
    ASSERT_TRUE(processEventsUntil([&] { return invitedUsers(readFile(trace)).size() == expected.size(); }, kDeadline))
        << path.name << " dialled nothing the callee saw\n" << readFile(trace);
    // The engine's call, the call machine and the call window may not end at the same moment, so
    // all three must be done before the next path dials.
    ASSERT_TRUE(processEventsUntil(
        [&] { return !session->isCallActive() && !calls->machine().call().followsCall() && !calls->callWindow(); },
        kDeadline));
  }
  // The loop only counted the INVITEs; this checks whom each one called, and in which order.
  EXPECT_EQ(invitedUsers(readFile(trace)), expected);
  // SIPp exits with 0 only if every call ran through its scenario, so this also shows that each
  // one was declined as planned.
  EXPECT_EQ(callee.finish(20000), std::optional<int>(0)) << readFile(trace);
}

}  // namespace
}  // namespace velto::programtest
