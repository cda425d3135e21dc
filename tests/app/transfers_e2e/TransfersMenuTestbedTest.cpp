// The transfers window as a user reaches it: alice's whole program (the
// shell with its real menus) over the real facade; bob, a
// velto-facade-peer, offers a file. The menu's File Transfers shows the
// waiting row, and Cancel Transfer in the window declines it toward bob,
// decided by bob's own transfer events and what lands on alice's disk.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/services/FakeKeychain.h"
#include "app/core/transfers/FileTransfers.h"
#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/core/services/MenuRules.h"
#include "app/mainwindow/ContactActions.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/transfers/ChatWithWindowController.h"
#include "app/core/bridge/SIPController.h"
#include "app/shell/AppController.h"
#include "app/shell/AppMenus.h"
#include "app/shell/SessionFileWindows.h"
#include "app/transfers/FileTransferRequestWindowController.h"
#include "app/transfers/FileTransferTableModel.h"
#include "app/transfers/FileTransferWindowController.h"
#include "testbed/facadepeer/PeerChild.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/engine/ShellMenusTestbed.h"
#include "tests/app/engine/ShellTestbed.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using test::processEventsUntil;
// Upper bound for each processEventsUntil wait in these tests; the wait's result is asserted, so
// running out fails the test at that point.
constexpr auto kMenuDeadline = std::chrono::seconds(60);
const QString kMenuShots = QStringLiteral("transfers");

class TransfersMenuTestbed : public shelltestbed::ShellMenusTestbed {
 protected:
  // The order matters. Both skips come before any server is started, and the download folder and
  // the two preferences are written before makeShell, so the shell finds them when it is built.
  // The controller and menus are attached last because they need the shell.
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    if (const std::string missing = testbedcontroller::missingServers(); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_NO_FATAL_FAILURE(startServers());
    downloads = QString::fromStdString(dir.path()) + "/downloads";
    ASSERT_TRUE(QDir().mkpath(downloads));
    prefs.setValue("kFileTransferDownloadPath", downloads.toStdString());
    // With this value an offer is held for an answer; the first test depends on it when it expects
    // the row in WaitingForAnswer.
    prefs.setValue("kFTAutoAcceptType", "2");
    ASSERT_NO_FATAL_FAILURE(makeShell(std::make_shared<FakeKeychain>(), shellOptions()));
    attachControllerAndMenus();
  }
  // GoogleTest calls this even when SetUp skipped or failed, and the chat-with test never starts a
  // peer, so bob may be null here. He is asked to quit and given time to finish before stop, all
  // ahead of the base fixture's teardown.
  void TearDown() override {
    if (bob) {
      bob->ok("quit");
      bob->finish(10000);
      bob->stop();
    }
    ShellMenusTestbed::TearDown();
  }
  // Failure text: bob's transcript, or nothing if he was not started yet, followed by the server
  // logs. The servers must exist by then, so call it only after startServers.
  std::string why() const { return (bob ? bob->transcript() : std::string()) + servers->logs(); }

  // Alice logged in through the login window with her file service up; bob
  // chatting, each on the other's roster.
  void bothOnline() {
    // Three states: empty means no report yet, otherwise the reported success. The signal is
    // connected before the login so that a report sent during it is not missed.
    std::optional<bool> serviceStarted;
    QObject::connect(&shell->userAgents(), &UserAgentManager::fileTransferStartFinished, &receiver,
                     [&](bool success, const QString&) { serviceStarted = success; });
    ASSERT_NO_FATAL_FAILURE(startAndTypeAliceLogin());
    ASSERT_TRUE(processEventsUntil([&] { return primaryAgentsRunning() && session->xmppClientRegistered(); }, kMenuDeadline))
        << servers->logs();
    // Waits for any report, good or bad, and checks the value afterwards, so a failed start ends
    // the test at once instead of using up the deadline.
    ASSERT_TRUE(processEventsUntil([&] { return serviceStarted.has_value(); }, kMenuDeadline));
    ASSERT_TRUE(*serviceStarted);
    const std::string aliceId = servers->alice().user + "@" + servers->realm();
    bobId = servers->bob().user + "@" + servers->realm();
    bob = std::make_unique<testbed::PeerChild>();
    std::vector<std::string> argv = {VELTO_FACADE_PEER};
    for (const auto& o : servers->peerOptions()) argv.push_back(o);
    ASSERT_TRUE(bob->start(argv, dir.path() + "/bob.log", true, servers->peerEnvironment("bob")));
    ASSERT_TRUE(bob->ok("quiet KorvaneAudioDeviceIntensityNotification KorvaneRenderFrameNotification")) << why();
    for (const auto& [key, value] : servers->peerProperties()) ASSERT_TRUE(bob->ok("set-property " + key + " " + value)) << why();
    ASSERT_TRUE(bob->ok("login " + servers->bob().user + " " + servers->bob().password)) << why();
    ASSERT_TRUE(bob->ok("start-xmpp 1")) << why();
    ASSERT_TRUE(bob->ok("wait KorvaneClientEventNotification event=4")) << why();
    ASSERT_TRUE(bob->ok("init-files")) << why();
    // The roster handshake has to run in this order: alice adds bob, bob sees her request as
    // state=11, answers it with an add marked --in-response, and then waits until she shows as
    // state=1.
    ASSERT_TRUE(shell->controller().korvane()->addContact(QString::fromStdString(bobId), std::nullopt,
                                                          korvane::Value::List(), false).success);
    ASSERT_TRUE(bob->ok("wait KorvaneBuddyListNotification userId=" + aliceId + " state=11")) << why();
    ASSERT_TRUE(bob->ok("add-contact " + aliceId + " --in-response")) << why();
    ASSERT_TRUE(bob->ok("wait KorvaneBuddyListNotification userId=" + aliceId + " state=1")) << why();
    // The proxy's address comes back from the chat server after a moment.
    ASSERT_TRUE(bob->ok("pause 1000")) << why();
  }
  // Null when the shell has no file windows. Otherwise the address of the window those file
  // windows own, so the caller must not delete it.
  FileTransferWindowController* transfersWindow() {
    SessionFileWindows* windows = shell->fileWindows();
    return windows ? &windows->transfersWindow() : nullptr;
  }

  std::unique_ptr<testbed::PeerChild> bob;
  std::string bobId;
  QString downloads;
  QObject receiver;
};

// Follows one offer from both ends: the row in alice's window and the events bob receives. The
// window is first opened empty, so the single row that appears later can only be bob's offer.
TEST_F(TransfersMenuTestbed, TheMenuOpensTheWindowAndItsCancelDeclinesTheOffer) {
  ASSERT_NO_FATAL_FAILURE(bothOnline());
  QAction* menuItem = menus->action(MenuCommand::FileTransfers);
  ASSERT_NE(menuItem, nullptr);
  // Brings the menu items up to date with the session before the enabled state is read; the same
  // is done before the second trigger.
  menus->refresh();
  ASSERT_TRUE(menuItem->isEnabled());
  menuItem->trigger();
  FileTransferWindowController* window = transfersWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_EQ(window->model()->rowCount(), 0);
  // Closing must leave the window object alive: the same pointer is used below to read the model
  // and to show the window again.
  window->close();

  // Bob's offer waits for alice's answer (the preference asks).
  const std::string file = dir.path() + "/bob-offer.txt";
  ASSERT_TRUE(bob->ok("make-file " + file + " 4000")) << why();
  const std::string alice = servers->alice().user + "@" + servers->realm();
  // Uses command rather than ok because the reply itself is needed: it carries the transfer id.
  // The rfind call with position 0 tests for a prefix, and substr drops its 13 characters, so "OK
  // send-file 42" would give "42".
  const auto answer = bob->command("send-file " + alice + " \"" + file + "\"");
  ASSERT_TRUE(answer && answer->rfind("OK send-file ", 0) == 0) << (answer ? *answer : "no answer") << why();
  const std::string tid = answer->substr(std::string("OK send-file ").size());
  ASSERT_TRUE(processEventsUntil([&] { return window->model()->rowCount() == 1; }, kMenuDeadline)) << why();
  const FileTransferObject* row = window->model()->transferAt(0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->state, FileTransferObject::WaitingForAnswer);
  // A QPointer, since the request window may be deleted once the offer is declined; the check near
  // the end accepts either a deleted or a hidden window.
  QPointer<FileTransferRequestWindowController> request;
  ASSERT_TRUE(processEventsUntil([&] { return !FileTransferRequestWindowController::openWindows().isEmpty(); }, kMenuDeadline));
  request = FileTransferRequestWindowController::openWindows().first();

  // From the menu again (the window may have come up by itself), then Cancel Transfer on the row.
  window->close();
  menus->refresh();
  menuItem->trigger();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  window->table()->selectRow(0);
  ASSERT_TRUE(window->cancelButton()->isEnabled());
  screenshots::save(window, kMenuShots, QStringLiteral("e2e-menu-waiting-offer"));
  QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
  // The id ties the event to this offer, and it comes from bob's side, so it shows that the
  // refusal left alice's program.
  ASSERT_TRUE(bob->ok("wait KorvaneFileTransferNotification status=4 tid=" + tid)) << why();
  // The row stays in the list after the decline. It is looked up again on each pass, with null
  // tolerated, instead of holding on to the earlier pointer.
  ASSERT_TRUE(processEventsUntil(
      [&] {
        const FileTransferObject* r = window->model()->transferAt(0);
        return r && r->type == FileTransferObject::Finished;
      },
      kMenuDeadline));
  // Finished says only that the transfer has ended, so the state is checked too, to rule out a
  // completed one.
  EXPECT_NE(window->model()->transferAt(0)->state, FileTransferObject::Complete);
  // The request for it goes, nothing lands.
  EXPECT_TRUE(processEventsUntil([&] { return request.isNull() || !request->isVisible(); }, kMenuDeadline));
  // Hidden files are listed as well, so a leftover whose name starts with a dot would also fail
  // this.
  EXPECT_TRUE(QDir(downloads).entryList(QDir::Files | QDir::Hidden).isEmpty());
  screenshots::save(window, kMenuShots, QStringLiteral("e2e-menu-declined"));
}

// The main window's IM command with nobody chosen asks whom to chat with.
TEST_F(TransfersMenuTestbed, TheImCommandWithNothingChosenOpensChatWith) {
  // Only alice is needed, so this logs her in directly and leaves bob out.
  ASSERT_NO_FATAL_FAILURE(startAndTypeAliceLogin());
  ASSERT_TRUE(processEventsUntil([&] { return primaryAgentsRunning(); }, kMenuDeadline)) << servers->logs();
  MainWindowController* main = shell->mainWindow();
  ASSERT_NE(main, nullptr);
  // Looks for a visible window of the type, not just an existing one, because a closed window may
  // still be among the top-level widgets.
  auto chatWithShown = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<ChatWithWindowController*>(w) && w->isVisible()) return true;
    return false;
  };
  ASSERT_FALSE(chatWithShown());
  for (int view : {int(MainWindowController::Contacts), int(MainWindowController::Calls)}) {
    main->setCurrentView(view);
    // The default Addressed() names nobody, which is the case under test.
    main->contactActions()->trigger(ContactAction::SendInstantMessage, ContactActions::Addressed());
    ASSERT_TRUE(processEventsUntil(chatWithShown, kMenuDeadline)) << "view " << view;
    // Closed and waited for before the next view; otherwise the window left by Contacts would
    // satisfy the check for Calls.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<ChatWithWindowController*>(w)) w->close();
    ASSERT_TRUE(processEventsUntil([&] { return !chatWithShown(); }, kMenuDeadline));
  }
}

}  // namespace
}  // namespace velto
