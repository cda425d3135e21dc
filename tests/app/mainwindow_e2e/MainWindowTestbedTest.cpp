// The main window end to end under Xvfb: alice logs in through ShellSession
// with the real facade against the facade testbed; bob and carol are slixmpp
// peers on the testbed's prosody in her roster. Their rows follow their
// presence notes; the window's logout brings the login window back with no
// window of the login left.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMouseEvent>
#include <QTreeView>
#include <QListView>
#include <QMimeData>
#include <QToolButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/SecretServiceKeychain.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/services/Settings.h"
#include "app/core/calls/CallListModel.h"
#include "app/core/calls/CallListText.h"
#include "app/core/transfers/FileTransfers.h"
#include "app/core/session/ContactListModel.h"
#include "app/mainwindow/BusinessCardView.h"
#include "app/mainwindow/CallsView.h"
#include "app/mainwindow/ContactListTooltipController.h"
#include "app/mainwindow/ContactListCell.h"
#include "app/mainwindow/ContactsDataSource.h"
#include "app/mainwindow/ContactListController.h"
#include "app/account/SearchWindowController.h"
#include "app/core/session/ContactsDisplayMode.h"
#include "app/mainwindow/HomeView.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/StatusMenuController.h"
#include "app/prefs/PreferencesWindowController.h"
#include "app/core/presence/StatusMachine.h"
#include "app/desktop/ScreenSaverIdle.h"
#include <QProcess>
#include <QStandardPaths>
#include "app/mainwindow/ProfileWindowController.h"
#include "app/mainwindow/EditContactWindowController.h"
#include "app/core/services/ContactNames.h"
#include "app/mainwindow/BuddyNotifyWindowController.h"
#include "app/mainwindow/WindowRegistry.h"
#include "app/core/session/ContactServices.h"
#include "app/core/session/ProfileCache.h"
#include "app/widgets/URLTextView.h"
#include "app/widgets/VeltoLinkButton.h"
#include <QTextBlock>
#include <QTextDocument>
#include "app/mainwindow/RosterOutlineView.h"
#include "app/mainwindow/RosterViewController.h"
#include "app/core/rules/RosterModel.h"
#include "app/shell/ShellSession.h"
#include "app/shell/StartOptions.h"
#include "engine/facade/Korvane.h"
#include "platform/FakePreferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/app/support/SlixFriends.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/engine/ShellTestbed.h"
#include "tests/app/engine/TestbedController.h"
#include "tests/app/keychain/PrivateKeyring.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using test::processEventsUntil;
constexpr auto kDeadline = std::chrono::seconds(60);
const QString kGroup = QStringLiteral("mainwindow-e2e");

[[maybe_unused]] ::testing::Environment* const kKeyring =
    ::testing::AddGlobalTestEnvironment(new shelltestbed::KeyringEnvironment);

class MainWindowTestbed : public shelltestbed::ShellTestbed {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    if (const std::string missing = testbedcontroller::missingServers(); !missing.empty()) GTEST_SKIP() << missing;
    if (!testbed::SlixPeer::installed()) GTEST_SKIP() << "python3-slixmpp is not installed";
    ASSERT_NO_FATAL_FAILURE(startKeychain());
    // Her balance and history at the service: dialled, received from an
    // unlisted caller, missed, and one SMS.
    const auto ago = [](int seconds) { return std::to_string(std::time(nullptr) - seconds); };
    ASSERT_NO_FATAL_FAILURE(startServers([&](testbed::FacadeTestbed& s) {
      s.addServiceData("balance alice 12.5\n"
                       "call alice d1|DIALED|READ|" + ago(4000) + "|15551230001|Ann Example|65|0.02\n"
                       "call alice d2|RECEIVED|READ|" + ago(3000) + "|15551230002|Unlisted|30|0\n"
                       "call alice d3|MISSED|UNREAD|" + ago(2000) + "|15551230003|Cy Example|0|0\n"
                       "sms alice s1|" + ago(1000) + "|15551230004|ann@velto.test|12|0.05|READ\n");
    }));
    ASSERT_TRUE(servers->prosody()->addUser("carol", "carol-secret")) << servers->prosody()->error();
    ASSERT_NO_FATAL_FAILURE(makeShell(keychain, shellOptions()));
  }
  void TearDown() override {
    if (facadeBob) {
      facadeBob->ok("quit");
      facadeBob->finish(10000);
      facadeBob->stop();
    }
    bob.reset();
    carol.reset();
    ShellTestbed::TearDown();
  }
  std::string realm() const { return servers->prosody()->realm(); }
  QString jid(const char* user) const { return QString::fromLatin1(user) + QLatin1Char('@') + QString::fromStdString(realm()); }

  std::unique_ptr<testbed::SlixPeer> peer(const std::string& user, const std::string& resource,
                                          const std::string& secret) {
    return slixfriends::peer(*servers->prosody(), user, resource, secret);
  }
  // Alice's roster names the peer "<user>-nick" in `groups`, each sees the other.
  void befriend(testbed::SlixPeer& aliceOther, testbed::SlixPeer& friendPeer, const std::string& user,
                const std::string& groups) {
    slixfriends::befriend(aliceOther, friendPeer, realm(), user, "name='" + user + "-nick'", groups);
  }
  // bob and carol in alice's roster, then alice logged in at the login window.
  void logInWithFriends() {
    auto aliceOther = peer("alice", "other", servers->alice().password);
    bob = peer("bob", "b", servers->bob().password);
    carol = peer("carol", "c", "carol-secret");
    ASSERT_NO_FATAL_FAILURE(befriend(*aliceOther, *bob, "bob", "<group>Friends</group><group>Chess</group>"));
    ASSERT_NO_FATAL_FAILURE(befriend(*aliceOther, *carol, "carol", "<group>Work</group>"));
    aliceOther->stop();
    if (!bobCard.empty()) {
      bob->send("<iq type='set' id='card'><vCard xmlns='vcard-temp'>" + bobCard + "</vCard></iq>");
      ASSERT_NE(bob->waitFor({"type=\"result\"", "id=\"card\""}), "");
    }
    ASSERT_NO_FATAL_FAILURE(logIn());
  }
  // alice logged in at the login window.
  void logIn() {
    ASSERT_NO_FATAL_FAILURE(startAndTypeAliceLogin());
    ASSERT_TRUE(processEventsUntil([&] { return primaryAgentsRunning(); }, kDeadline)) << servers->logs();
    ASSERT_NE(shell->mainWindow(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell->mainWindow()));
  }
  // The row of a contact as the cell draws it; empty chat id while it has none.
  ContactRowInfo row(const char* user) {
    ContactListController* view = shell->mainWindow()->contactsView();
    const QModelIndex index = view->indexOfContact(jid(user));
    return index.isValid() ? view->rowInfo(index) : ContactRowInfo();
  }

  std::unique_ptr<testbed::SlixPeer> bob;
  std::unique_ptr<testbed::SlixPeer> carol;
  std::unique_ptr<testbed::PeerChild> facadeBob;  // bob as a velto-facade-peer (file transfers)
  std::string bobCard;  // the vCard fields bob publishes before alice logs in
};

// The real pointer goes there too; the event the tracker follows is the one sent.
void moveTo(QTreeView& tree, const QPoint& at) {
  QTest::mouseMove(tree.viewport(), at);
  QMouseEvent move(QEvent::MouseMove, QPointF(at), tree.viewport()->mapToGlobal(QPointF(at)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(tree.viewport(), &move);
}

TEST_F(MainWindowTestbed, RowsFollowTheRosterAndThePeersNotes) {
  ASSERT_NO_FATAL_FAILURE(logInWithFriends());
  MainWindowController* window = shell->mainWindow();
  window->viewButton(MainWindowController::Contacts)->click();
  ASSERT_EQ(window->currentView(), MainWindowController::Contacts);

  // The roster's two contacts become rows; their cards name nobody, so the
  // roster's nicknames name them.
  ASSERT_TRUE(processEventsUntil([&] { return row("bob").chatId == jid("bob") && row("carol").chatId == jid("carol"); },
                                 kDeadline))
      << servers->logs();
  EXPECT_EQ(row("bob").name, "bob-nick");
  EXPECT_EQ(row("carol").name, "carol-nick");
  screenshots::save(window, kGroup, QStringLiteral("contacts-roster"));

  // A note each peer sends changes its own row.
  bob->send("<presence><status>at lunch</status></presence>");
  ASSERT_TRUE(processEventsUntil([&] { return row("bob").presence.note == "at lunch"; }, kDeadline))
      << row("bob").presence.note.toStdString();
  carol->send("<presence><status>in a meeting</status></presence>");
  ASSERT_TRUE(processEventsUntil([&] { return row("carol").presence.note == "in a meeting"; }, kDeadline))
      << row("carol").presence.note.toStdString();
  EXPECT_EQ(row("bob").presence.note, "at lunch");
  screenshots::save(window, kGroup, QStringLiteral("contacts-notes"));

  // Do not disturb keeps the peer's own note beside the state.
  bob->send("<presence><show>dnd</show><status>writing</status></presence>");
  ASSERT_TRUE(processEventsUntil([&] { return row("bob").presence.note == "Do Not Disturb: writing"; }, kDeadline))
      << row("bob").presence.note.toStdString();
  EXPECT_EQ(row("bob").presence.picture, "presence-away-small");
  screenshots::save(window, kGroup, QStringLiteral("contacts-dnd-note"));
}

TEST_F(MainWindowTestbed, LogoutFromTheWindowReturnsToTheLoginWindow) {
  ASSERT_NO_FATAL_FAILURE(logInWithFriends());
  QPointer<MainWindowController> window = shell->mainWindow();
  screenshots::save(window, kGroup, QStringLiteral("home"));
  window->logout();
  ASSERT_TRUE(window->sheet());
  screenshots::save(window, kGroup, QStringLiteral("logout-sheet"));
  window->sheet()->defaultButton()->click();
  ASSERT_TRUE(processEventsUntil(
      [&] { return session->clientStatus() == velto::ClientStatus::Offline && shell->userAgents().AreAllUserAgentsShutDown(); }, kDeadline))
      << servers->logs();
  ASSERT_TRUE(processEventsUntil([&] { return window.isNull(); }, kDeadline));
  EXPECT_EQ(shell->mainWindow(), nullptr);
  EXPECT_FALSE(shell->core().inSession());
  // No window of the login is left: only the login window is shown.
  LoginWindowController& login = shell->loginWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible()) {
      EXPECT_EQ(top, &login) << top->metaObject()->className();
    }
  }
  screenshots::save(&login, kGroup, QStringLiteral("login-after-logout"));
}

TEST_F(MainWindowTestbed, HomeBoxesAndTheCallListShowTheServicesData) {
  ASSERT_NO_FATAL_FAILURE(logInWithFriends());
  MainWindowController* window = shell->mainWindow();
  window->setCurrentView(MainWindowController::Home);
  HomeView& home = *window->homeView();
  ASSERT_TRUE(processEventsUntil(
      [&] { return home.balanceBox()->textLabel()->text() == "Call Out Balance: $12.50 USD"; }, kDeadline))
      << home.balanceBox()->textLabel()->text().toStdString() << "\n" << servers->logs();
  EXPECT_EQ(window->balanceButton()->text(), "$12.50");
  ASSERT_TRUE(processEventsUntil([&] { return home.missedBox()->textLabel()->text() == "Recent Missed Calls: 1"; },
                                 kDeadline))
      << home.missedBox()->textLabel()->text().toStdString();
  screenshots::save(window, kGroup, QStringLiteral("home-with-data"));

  // The call list: each filter shows its record of the service's history.
  window->setCurrentView(MainWindowController::Calls);
  CallsView& calls = *window->callsView();
  calls.filterCalls(CallsView::All);
  // The three calls and the SMS.
  ASSERT_TRUE(processEventsUntil([&] { return calls.list()->model()->rowCount() == 4; }, kDeadline))
      << calls.list()->model()->rowCount();
  screenshots::save(window, kGroup, QStringLiteral("calls-all"));
  const struct {
    int filter;
    const char* name;
    const char* number;
  } filters[] = {{CallsView::Dialed, "dialed", "15551230001"},
                 {CallsView::Received, "received", "15551230002"},
                 {CallsView::Missed, "missed", "15551230003"},
                 {CallsView::Sms, "sms", "15551230004"}};
  for (const auto& f : filters) {
    calls.filterCalls(f.filter);
    ASSERT_TRUE(processEventsUntil([&] { return calls.list()->model()->rowCount() == 1; }, kDeadline))
        << f.name << " " << calls.list()->model()->rowCount();
    QAbstractItemModel* model = calls.list()->model();
    const QVariantMap record = model->index(0, 0).data(CallListModel::RecordRole).toMap();
    EXPECT_TRUE(model->index(0, 0).data(CallListModel::RemoteNumberRole).toString().contains(f.number) ||
                record.value("sms_to_number").toString().contains(f.number))
        << f.name << " " << QVariant(record).toString().toStdString();
    screenshots::save(window, kGroup, QStringLiteral("calls-%1").arg(f.name));
  }
  // The unlisted caller shows by the service's call address, his number; the
  // service's durations read as the row writes them.
  calls.filterCalls(CallsView::Received);
  const QVariantMap unlisted = calls.list()->model()->index(0, 0).data(CallListModel::RecordRole).toMap();
  EXPECT_EQ(unlisted.value("remote_full_name"), "Unlisted");
  const CallRowText unlistedRow = calllist::rowText(unlisted);
  EXPECT_EQ(unlistedRow.title, "15551230002");
  EXPECT_TRUE(unlistedRow.second.endsWith(", Duration: 0:30, $0")) << unlistedRow.second.toStdString();
  calls.filterCalls(CallsView::Dialed);
  const CallRowText dialedRow = calllist::rowText(calls.list()->model()->index(0, 0).data(CallListModel::RecordRole).toMap());
  EXPECT_EQ(dialedRow.title, "Ann Example");
  EXPECT_TRUE(dialedRow.second.endsWith(", Duration: 1:05, $0.02")) << dialedRow.second.toStdString();
}

TEST_F(MainWindowTestbed, AContactDroppedOnAGroupKeepsItsNicknameAndOtherGroupsAtTheServer) {
  ASSERT_NO_FATAL_FAILURE(logInWithFriends());
  MainWindowController* window = shell->mainWindow();
  window->setCurrentView(MainWindowController::Contacts);
  ContactListController& view = *window->contactsView();
  ASSERT_TRUE(processEventsUntil(
      [&] { return view.indexOfContact(jid("bob")).isValid() && view.indexOfGroup("Work").isValid(); }, kDeadline));
  // Another resource of alice's hears the server's roster pushes.
  auto aliceOther = peer("alice", "check", servers->alice().password);

  // bob shows under one of his groups; the drop on Work replaces that one.
  const ContactEntry* entry = session->contactModel().findContact(jid("bob"));
  ASSERT_NE(entry, nullptr);
  const QString from = entry->firstGroup();
  ASSERT_TRUE(from == "Friends" || from == "Chess") << from.toStdString();
  const std::string kept = from == "Friends" ? "Chess" : "Friends";
  // He shows under both his groups.
  ASSERT_EQ(view.indexesOfContact(jid("bob")).size(), 2);
  EXPECT_TRUE(view.indexOfGroup("Friends").isValid());
  EXPECT_TRUE(view.indexOfGroup("Chess").isValid());
  screenshots::save(window, kGroup, QStringLiteral("contacts-before-drop"));
  ContactsDataSource& model = *view.dataSource();
  std::unique_ptr<QMimeData> data(model.mimeData({view.indexOfContact(jid("bob"))}));
  ASSERT_TRUE(data);
  ASSERT_TRUE(model.canDropMimeData(data.get(), Qt::MoveAction, -1, 0, view.indexOfGroup("Work")));
  ASSERT_TRUE(model.dropMimeData(data.get(), Qt::MoveAction, -1, 0, view.indexOfGroup("Work")));

  const std::string bobJid = jid("bob").toStdString();
  const std::string push = aliceOther->waitFor({"jabber:iq:roster", "jid=\"" + bobJid + "\"", "<group>Work</group>"}, 30000);
  ASSERT_NE(push, "") << servers->prosody()->log();
  EXPECT_NE(push.find("name=\"bob-nick\""), std::string::npos) << push;
  EXPECT_NE(push.find("<group>" + kept + "</group>"), std::string::npos) << push;
  EXPECT_EQ(push.find("<group>" + from.toStdString() + "</group>"), std::string::npos) << push;
  // The session follows the server's push: bob in Work and the kept group.
  const auto groups = [&] {
    const ContactEntry* e = session->contactModel().findContact(jid("bob"));
    return e ? e->groups : QStringList();
  };
  ASSERT_TRUE(processEventsUntil([&] { return groups().contains("Work"); }, kDeadline)) << groups().join(',').toStdString();
  EXPECT_TRUE(groups().contains(QString::fromStdString(kept))) << groups().join(',').toStdString();
  EXPECT_FALSE(groups().contains(from)) << groups().join(',').toStdString();
  // Under Work and the kept group; the group he left, now empty, is gone.
  const QModelIndexList rows = view.indexesOfContact(jid("bob"));
  ASSERT_EQ(rows.size(), 2);
  // (the server's push lists his groups in an order of its own)
  const QSet<QModelIndex> parents{rows[0].parent(), rows[1].parent()};
  EXPECT_EQ(parents, (QSet<QModelIndex>{view.indexOfGroup("Work"), view.indexOfGroup(QString::fromStdString(kept))}));
  EXPECT_FALSE(view.indexOfGroup(from).isValid());
  screenshots::save(window, kGroup, QStringLiteral("contacts-after-drop"));
}

#ifdef VELTO_FACADE_PEER
// A file dropped on bob's row becomes an offer of the transfer core (a row
// of the transfers list) that bob, a velto-facade-peer, takes byte for byte;
// a folder dropped on him is refused with a sheet and nothing is offered.
TEST_F(MainWindowTestbed, AFileDroppedOnAContactReachesHimAndAFolderIsRefused) {
  std::optional<bool> serviceStarted;
  QObject receiver;
  QObject::connect(&shell->userAgents(), &UserAgentManager::fileTransferStartFinished, &receiver,
                   [&](bool success, const QString&) { serviceStarted = success; });
  ASSERT_NO_FATAL_FAILURE(logIn());
  ASSERT_TRUE(processEventsUntil([&] { return serviceStarted.has_value(); }, kDeadline));
  ASSERT_TRUE(*serviceStarted);

  facadeBob = std::make_unique<testbed::PeerChild>();
  std::vector<std::string> argv = {VELTO_FACADE_PEER};
  for (const auto& o : servers->peerOptions()) argv.push_back(o);
  ASSERT_TRUE(facadeBob->start(argv, dir.path() + "/bob.log", true, servers->peerEnvironment("bob")));
  const auto why = [&] { return facadeBob->transcript() + servers->logs(); };
  ASSERT_TRUE(facadeBob->ok("quiet KorvaneAudioDeviceIntensityNotification KorvaneRenderFrameNotification")) << why();
  for (const auto& [key, value] : servers->peerProperties()) {
    ASSERT_TRUE(facadeBob->ok("set-property " + key + " " + value)) << why();
  }
  ASSERT_TRUE(facadeBob->ok("login " + servers->bob().user + " " + servers->bob().password)) << why();
  ASSERT_TRUE(facadeBob->ok("start-xmpp 1")) << why();
  ASSERT_TRUE(facadeBob->ok("wait KorvaneClientEventNotification event=4")) << why();
  ASSERT_TRUE(facadeBob->ok("init-files")) << why();
  const std::string alice = servers->alice().user + "@" + realm();
  ASSERT_TRUE(shell->controller().korvane()->addContact(jid("bob"), std::nullopt, korvane::Value::List(), false).success);
  ASSERT_TRUE(facadeBob->ok("wait KorvaneBuddyListNotification userId=" + alice + " state=11")) << why();
  ASSERT_TRUE(facadeBob->ok("add-contact " + alice + " --in-response")) << why();

  MainWindowController* window = shell->mainWindow();
  window->setCurrentView(MainWindowController::Contacts);
  ContactListController& view = *window->contactsView();
  ASSERT_TRUE(processEventsUntil(
      [&] {
        const ContactEntry* e = session->contactModel().findContact(jid("bob"));
        return e && e->state == ContactPresence::Available && view.indexOfContact(jid("bob")).isValid();
      },
      kDeadline))
      << why();
  // The proxy's address comes back from the chat server after a moment.
  ASSERT_TRUE(facadeBob->ok("pause 1000")) << why();

  const QString path = QString::fromStdString(dir.path()) + "/dropped.bin";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray bytes(300 * 1000, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((uint32_t(i) * 7919u) >> 3);
    f.write(bytes);
  }
  ContactsDataSource& model = *view.dataSource();
  const QModelIndex bobRow = view.indexOfContact(jid("bob"));
  QMimeData file;
  file.setUrls({QUrl::fromLocalFile(path)});
  ASSERT_TRUE(model.canDropMimeData(&file, Qt::CopyAction, -1, 0, bobRow));
  ASSERT_TRUE(model.dropMimeData(&file, Qt::CopyAction, -1, 0, bobRow));

  const std::string got = dir.path() + "/bob-got.bin";
  ASSERT_TRUE(facadeBob->ok("wait KorvaneFileTransferNotification status=1 --save=tid:file")) << why();
  ASSERT_TRUE(facadeBob->ok("accept-file $file " + got)) << why();
  ASSERT_TRUE(facadeBob->ok("wait KorvaneFileTransferNotification status=11 tid=$file --timeout=120000", 130000)) << why();
  EXPECT_TRUE(facadeBob->ok("same-file " + path.toStdString() + " " + got)) << why();
  // Our offer has its row in the transfers list, complete.
  FileTransfers& transfers = *shell->fileTransfers();
  ASSERT_TRUE(processEventsUntil(
      [&] {
        for (const FileTransferObject& row : transfers.transfers()) {
          if (row.state == FileTransferObject::Complete) return true;
        }
        return false;
      },
      kDeadline));
  ASSERT_EQ(transfers.transfers().size(), 1);
  screenshots::save(window, kGroup, QStringLiteral("file-dropped-sent"));

  // A folder is taken as a drop, so the refusal can say why; no second offer.
  QMimeData folder;
  folder.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.path()))});
  EXPECT_TRUE(model.canDropMimeData(&folder, Qt::CopyAction, -1, 0, bobRow));
  EXPECT_FALSE(model.dropMimeData(&folder, Qt::CopyAction, -1, 0, bobRow));
  ASSERT_TRUE(window->sheet());
  EXPECT_EQ(window->sheet()->informativeText(), "Only files can be sent, not folders or devices.");
  screenshots::save(window, kGroup, QStringLiteral("folder-refused"));
  screenshots::save(window->sheet(), kGroup, QStringLiteral("folder-refused-sheet"));
  EXPECT_EQ(transfers.transfers().size(), 1);
}
#endif

// Over the real session: the hover card for bob after the rest (the focus
// stays in the dial field), bob's business card from the vCard he published,
// the buttons of his selected row, and the card of a missed call.
TEST_F(MainWindowTestbed, HoverCardBusinessCardsAndRowButtonsOverTheRealSession) {
  bobCard = "<FN>Bob Builder</FN><TEL><HOME/><NUMBER>+15551230009</NUMBER></TEL>";
  ASSERT_NO_FATAL_FAILURE(logInWithFriends());
  MainWindowController* window = shell->mainWindow();
  window->setCurrentView(MainWindowController::Contacts);
  ContactListController& view = *window->contactsView();
  ASSERT_TRUE(processEventsUntil([&] { return row("bob").name == "Bob Builder" && row("carol").chatId == jid("carol"); },
                                 kDeadline))
      << row("bob").name.toStdString() << "\n" << servers->logs();
  bob->send("<presence><status>at lunch</status></presence>");
  ASSERT_TRUE(processEventsUntil([&] { return row("bob").presence.note == "at lunch"; }, kDeadline));
  ASSERT_TRUE(processEventsUntil([&] { return session->sipClientRegistered(); }, kDeadline));

  // The hover card.
  window->activateWindow();
  window->dialField()->setFocus();
  ASSERT_TRUE(processEventsUntil([&] { return window->dialField()->hasFocus(); }, kDeadline));
  QTreeView& tree = *view.tree();
  ContactListTrackingController& tracker = *view.hoverTracker();
  moveTo(tree, tree.visualRect(view.indexOfContact(jid("bob"))).center());
  ASSERT_TRUE(processEventsUntil([&] { return tracker.cardShown(); }, kDeadline));
  EXPECT_EQ(tracker.card()->shownChatId(), jid("bob"));
  EXPECT_EQ(tracker.card()->shownLines().name, "\u2068Bob Builder\u2069 (\u2068bob\u2069)");
  EXPECT_EQ(tracker.card()->shownLines().note, "at lunch");
  EXPECT_EQ(tracker.card()->shownLines().status, "Status: Available");
  EXPECT_EQ(window->focusWidget(), window->dialField());
  EXPECT_FALSE(tracker.card()->isActiveWindow());
  screenshots::save(tracker.card(), kGroup, QStringLiteral("hover-bob"));
  tracker.hide();

  // bob selected: his card and his row's buttons.
  QSignalSpy calls(window, &MainWindowController::callRequested);
  QSignalSpy chats(window, &MainWindowController::chatRequested);
  QSignalSpy menus(window, &MainWindowController::contactMenuRequested);
  ASSERT_TRUE(view.selectContact(jid("bob")));
  QApplication::processEvents();
  BusinessCardView& card = *window->businessCard();
  ASSERT_TRUE(processEventsUntil([&] { return card.nameLabel()->text() == "Bob Builder"; }, kDeadline))
      << card.nameLabel()->text().toStdString();
  EXPECT_TRUE(card.isVisible());
  EXPECT_EQ(card.slotButton(0)->text(), "bob");
  EXPECT_EQ(card.slotButton(1)->text(), "+15551230009");
  EXPECT_TRUE(card.viewProfileButton()->isVisible());
  screenshots::save(window, kGroup, QStringLiteral("card-bob"));

  const auto press = [&](contactrow::Area area) {
    const QRect rect = tree.visualRect(view.indexOfContact(jid("bob")));
    const QPoint at = contactrow::areaRect(area, rect, ContactListCell::sizes()).center().toPoint();
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, at);
    QApplication::processEvents();
  };
  ASSERT_EQ(tree.visualRect(view.indexOfContact(jid("bob"))).height(), 127);
  press(contactrow::Area::IM);
  ASSERT_EQ(chats.size(), 1);
  EXPECT_EQ(chats.first().first().toString(), jid("bob"));
  press(contactrow::Area::CallHalf);
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls.last().first().value<CallRequest>().number, "bob");
  press(contactrow::Area::HomeLine);
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls.last().first().value<CallRequest>().number, "+15551230009");
  press(contactrow::Area::Arrow);
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus.first().first().value<ContactEntry>().jabberId, jid("bob"));
  screenshots::save(window, kGroup, QStringLiteral("contacts-bob-selected"));

  // The missed call's card: its name, no numbers, "Add Contact"; no network
  // name to block.
  window->setCurrentView(MainWindowController::Calls);
  CallsView& callsView = *window->callsView();
  callsView.filterCalls(CallsView::Missed);
  ASSERT_TRUE(processEventsUntil([&] { return callsView.list()->model()->rowCount() == 1; }, kDeadline));
  callsView.list()->setCurrentIndex(callsView.list()->model()->index(0, 0));
  QApplication::processEvents();
  EXPECT_EQ(card.nameLabel()->text(), "Cy Example");
  EXPECT_TRUE(card.addContactButton()->isVisible());
  EXPECT_FALSE(card.blockCallerButton()->isVisible());
  EXPECT_EQ(window->dialField()->text(), "15551230003");
  screenshots::save(window, kGroup, QStringLiteral("card-missed-call"));
}

// The status line for each client status over the real session, back to the
// logged-in line at the end.
TEST_F(MainWindowTestbed, StatusLineForEachClientStatus) {
  ASSERT_NO_FATAL_FAILURE(logInWithFriends());
  MainWindowController* window = shell->mainWindow();
  const struct {
    int status;
    const char* text;
  } cases[] = {{0, "Offline"}, {2, ""},           {3, ""},           {4, "Authenticating\u2026"},
               {5, "Starting\u2026"}, {6, "Stopping\u2026"}, {7, "Quitting\u2026"}, {1, ""}};
  for (const auto& c : cases) {
    session->setClientStatus(velto::ClientStatus(c.status));
    window->setupForClientStatus();
    EXPECT_EQ(window->statusText(), QString::fromUtf8(c.text)) << c.status;
    screenshots::save(window, kGroup, QStringLiteral("status-%1").arg(c.status));
  }
  EXPECT_FALSE(window->statusBusy());  // logged in with every agent up
}

// Away with a note through the custom sheet reaches a peer as the show and
// the status; with prosody gone a choice is refused, the menu goes back to
// the status in force and says why.
TEST_F(MainWindowTestbed, AwayWithANoteReachesThePeerAndARefusalReturnsTheMenu) {
  ASSERT_NO_FATAL_FAILURE(logInWithFriends());
  MainWindowController* window = shell->mainWindow();
  auto* status = window->findChild<StatusMenuController*>();
  ASSERT_NE(status, nullptr);
  ASSERT_TRUE(status->choose(QStringLiteral("AWAY CUSTOM")));
  ASSERT_NE(status->customSheet(), nullptr);
  status->customNoteField()->setText(QStringLiteral("back at three"));
  status->customSheet()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  const std::string alice = "alice@" + realm();
  const std::string seen = bob->waitFor({"<show>away</show>", "back at three", alice}, 30000);
  ASSERT_NE(seen, "") << servers->logs();
  ASSERT_TRUE(processEventsUntil([&] { return prefs.stringValue("savedState") == "AWAY CUSTOM"; }, kDeadline));
  EXPECT_EQ(prefs.stringValue("savedNote"), "back at three");
  EXPECT_EQ(status->statusPopup()->currentText(), "Custom\u2026");
  screenshots::save(window, kGroup, QStringLiteral("status-away-custom"));

  servers->prosody()->stop();
  ASSERT_TRUE(processEventsUntil([&] { return !session->xmppClientRegistered(); }, kDeadline)) << servers->logs();
  ASSERT_TRUE(status->choose(QStringLiteral("DND")));
  ASSERT_TRUE(processEventsUntil([&] { return status->errorShown(); }, kDeadline));
  EXPECT_EQ(status->machine().selected()->uuid, "AWAY CUSTOM");
  EXPECT_EQ(status->statusPopup()->currentText(), "Custom\u2026");
  // Our sentence for the situation, never the engine's refusal text.
  EXPECT_EQ(status->errorLabel()->text(), "Status not changed: not connected to the chat server");
  EXPECT_EQ(prefs.stringValue("savedState"), "AWAY CUSTOM");
  screenshots::save(window, kGroup, QStringLiteral("status-refused"));
}


// The automatic away status on the X server's own idle time: with no input
// for the away limit (three minutes of one second each here) bob sees alice
// away; the user's input (xdotool through XTEST) brings her back.
TEST_F(MainWindowTestbed, RealIdleTimeSendsTheAutomaticAwayAndInputBringsHerBack) {
  const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  if (xdotool.isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  if (!ScreenSaverIdle().available()) GTEST_SKIP() << "the X server has no MIT-SCREEN-SAVER extension";
  prefs.setBool("showIdleStatus", false);
  prefs.setBool("autoAwayStatus", true);
  prefs.setInteger("autoAwayStatusMinutes", 3);
  ASSERT_NO_FATAL_FAILURE(logInWithFriends());
  MainWindowController* window = shell->mainWindow();
  auto* status = window->findChild<StatusMenuController*>();
  ASSERT_NE(status, nullptr);
  status->machine().setSecondsPerMinute(1);
  const std::string alice = "alice@" + realm();

  std::string away;
  ASSERT_TRUE(processEventsUntil([&] { return !(away = bob->waitFor({"<show>away</show>", alice}, 20)).empty(); },
                                 kDeadline))
      << servers->logs();
  EXPECT_EQ(status->machine().dynamicState(), StatusMachine::AutoAway);
  EXPECT_EQ(status->machine().selected()->uuid, "AWAY");
  screenshots::save(window, kGroup, QStringLiteral("status-auto-away"));

  // The user is back: input while the window's timer looks, until bob sees
  // her available again (a presence of hers after the away one, without a show).
  size_t awayAt = 0;
  for (size_t i = 0; i < bob->received().size(); ++i) {
    if (bob->received()[i] == away) awayAt = i;
  }
  const auto input = [&] {
    QProcess p;
    p.start(xdotool, {QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("2"), QStringLiteral("1")});
    return p.waitForFinished(10000) && p.exitCode() == 0;
  };
  bool back = false;
  ASSERT_TRUE(processEventsUntil(
      [&] {
        EXPECT_TRUE(input());
        bob->waitFor({"\x01 nothing matches"}, 20);  // reads what came
        const auto& lines = bob->received();
        for (size_t i = awayAt + 1; i < lines.size() && !back; ++i) {
          back = lines[i].find("<presence") != std::string::npos && lines[i].find(alice) != std::string::npos &&
                 lines[i].find("<show>") == std::string::npos && lines[i].find("type=") == std::string::npos;
        }
        return back;
      },
      kDeadline))
      << servers->logs();
  EXPECT_EQ(status->machine().dynamicState(), StatusMachine::None);
  EXPECT_EQ(status->machine().selected()->uuid, "AVAILABLE");
  screenshots::save(window, kGroup, QStringLiteral("status-back-from-away"));
}

// bob's card (set by his slixmpp client) names a homepage of another scheme
// and carries markup and an ftp address in its description: the profile
// window links none of it, shows the markup as text, and opens nothing.
TEST_F(MainWindowTestbed, ProfileWindowLinksNoOtherSchemeAndShowsMarkupAsText) {
  {
    // His card is there before alice logs in: her login downloads it.
    auto card = peer("bob", "card", servers->bob().password);
    card->send("<iq type='set' id='v9'><vCard xmlns='vcard-temp'><FN>Bob Bauer</FN>"
               "<URL>javascript:alert(1)</URL>"
               "<DESC>&lt;b&gt;chess&lt;/b&gt; club: ftp://files.velto.test/games</DESC></vCard></iq>");
    ASSERT_NE(card->waitFor({"id=\"v9\"", "type=\"result\""}), "");
  }
  ASSERT_NO_FATAL_FAILURE(logInWithFriends());
  MainWindowController* window = shell->mainWindow();
  emit window->viewProfileRequested(jid("bob"));
  auto* registry = window->findChild<WindowRegistry*>(QStringLiteral("profileWindows"));
  ASSERT_NE(registry, nullptr);
  ProfileWindowController* profile = registry->findAs<ProfileWindowController>(jid("BOB"));
  ASSERT_NE(profile, nullptr);
  ASSERT_TRUE(processEventsUntil(
      [&] { return profile->descriptionView()->toPlainText().contains("<b>chess</b>"); }, kDeadline))
      << profile->descriptionView()->toPlainText().toStdString() << "\n" << servers->logs();
  EXPECT_TRUE(profile->homepage().isEmpty());
  EXPECT_TRUE(profile->homepageButton()->isHidden());
  EXPECT_EQ(profile->homepageText()->text(), "javascript:alert(1)");
  int anchors = 0;
  QTextDocument* doc = profile->descriptionView()->document();
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) anchors += it.fragment().charFormat().isAnchor() ? 1 : 0;
  }
  EXPECT_EQ(anchors, 0);
  QTest::mouseClick(profile->homepageText(), Qt::LeftButton);
  QTest::mouseClick(profile->descriptionView()->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_TRUE(opener.opened().isEmpty());
  EXPECT_EQ(profile->nameLabel()->text(), "\u2068Bob Bauer\u2069 (\u2068bob\u2069)");
  screenshots::save(profile, kGroup, QStringLiteral("profile-bob"));
}


// alice's notes on bob (a new first name, his home number cleared) go to the
// server and come back in the download that follows as his shadow profile;
// his own card and alice's stay as they were.
TEST_F(MainWindowTestbed, EditContactNotesComeBackFromTheServerAndLeaveTheCardsAlone) {
  bobCard = "<FN>Bob Bauer</FN><N><GIVEN>Bob</GIVEN><FAMILY>Bauer</FAMILY></N>"
            "<TEL><HOME/><NUMBER>5551000</NUMBER></TEL>";
  ASSERT_NO_FATAL_FAILURE(logInWithFriends());
  MainWindowController* window = shell->mainWindow();
  ProfileCache& profiles = shell->contactServices()->profiles();
  const auto profileValue = [](const std::optional<QVariantMap>& p, const char* key) {
    return p ? p->value(QLatin1String(key)).toString() : QString();
  };
  const auto homeOf = [](const std::optional<QVariantMap>& p) { return ContactNames::phoneNumbersForProfile(p).home; };
  ASSERT_TRUE(processEventsUntil([&] { return profileValue(profiles.profileForUserId(jid("bob")), "first_name") == "Bob"; },
                                 kDeadline))
      << servers->logs();
  emit window->editContactRequested(jid("bob"), QString());
  auto* registry = window->findChild<WindowRegistry*>(QStringLiteral("editContactWindows"));
  ASSERT_NE(registry, nullptr);
  QPointer<EditContactWindowController> edit = registry->findAs<EditContactWindowController>(jid("bob"));
  ASSERT_NE(edit, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(edit));
  EXPECT_EQ(edit->firstNameField()->text(), "Bob");
  EXPECT_EQ(edit->homeField()->text(), "5551000");
  edit->firstNameField()->selectAll();
  QTest::keyClicks(edit->firstNameField(), QStringLiteral("Robert"));
  edit->homeField()->clear();
  EXPECT_TRUE(edit->revertButton()->isEnabled());
  screenshots::save(edit, kGroup, QStringLiteral("edit-contact-typed"));
  QTest::mouseClick(edit->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(processEventsUntil([&] { return edit.isNull(); }, kDeadline)) << servers->logs();

  // The download the engine asks for after storing the notes brings them back.
  ASSERT_TRUE(processEventsUntil(
      [&] { return profileValue(profiles.shadowProfileForUserId(jid("bob")), "first_name") == "Robert"; }, kDeadline))
      << servers->logs();
  const std::optional<QVariantMap> shadow = profiles.shadowProfileForUserId(jid("bob"));
  EXPECT_EQ(homeOf(shadow), "");
  EXPECT_EQ(profileValue(shadow, "last_name"), "Bauer");
  EXPECT_EQ(profileValue(profiles.profileForUserId(jid("bob")), "first_name"), "Bob");
  EXPECT_EQ(homeOf(profiles.profileForUserId(jid("bob"))), "5551000");

  // A new window shows the notes; what bob and others read of alice is her own card.
  emit window->editContactRequested(jid("bob"), QString());
  QPointer<EditContactWindowController> again = registry->findAs<EditContactWindowController>(jid("bob"));
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(again));
  EXPECT_EQ(again->firstNameField()->text(), "Robert");
  EXPECT_EQ(again->homeField()->text(), "");
  screenshots::save(again, kGroup, QStringLiteral("edit-contact-reopened"));
  again->close();
  bob->send("<iq type='get' id='askalice' to='alice@" + realm() + "'><vCard xmlns='vcard-temp'/></iq>");
  const std::string answer = bob->waitFor({"id=\"askalice\""});
  ASSERT_NE(answer, "");
  EXPECT_EQ(answer.find("Robert"), std::string::npos) << answer;
  for (const auto& line : bob->received()) EXPECT_EQ(line.find("Robert"), std::string::npos) << line;
}

// A stranger's subscription request (slixmpp dave) opens the prompt; Decline
// gives him "unsubscribed".
TEST_F(MainWindowTestbed, AStrangersRequestPromptsAndDeclineUnsubscribes) {
  prefs.setBool("kPromptOnContactListAdd", true);
  ASSERT_TRUE(servers->prosody()->addUser("dave", "dave-secret")) << servers->prosody()->error();
  ASSERT_NO_FATAL_FAILURE(logInWithFriends());
  MainWindowController* window = shell->mainWindow();
  auto* prompt = window->findChild<BuddyNotifyWindowController*>();
  ASSERT_NE(prompt, nullptr);
  ASSERT_TRUE(processEventsUntil([&] { return session->downloadedContacts(); }, kDeadline));
  auto dave = peer("dave", "d", "dave-secret");
  const std::string alice = "alice@" + realm();
  dave->send("<presence to='" + alice + "' type='subscribe'/>");
  ASSERT_TRUE(processEventsUntil([&] { return prompt->isVisible(); }, kDeadline)) << servers->logs();
  EXPECT_EQ(prompt->nameLabel()->text(), "dave");
  EXPECT_EQ(prompt->introLabel()->text(), "The following person has added you to their Contact List:");
  screenshots::save(prompt, kGroup, QStringLiteral("prompt-dave"));
  prompt->declineButton()->click();
  EXPECT_NE(dave->waitFor({"type=\"unsubscribed\"", alice}, 30000), "") << servers->logs();
  EXPECT_FALSE(prompt->isVisible());
  EXPECT_TRUE(prompt->queue().isRejected(jid("dave")));
}

// After a call the prompt asks about a stranger (a contact gives none);
// Accept sends him the subscription request. "Add Account…" opens the
// preferences on their Accounts pane.
TEST_F(MainWindowTestbed, AfterACallThePromptAsksAboutAStrangerAndAddAccountOpensTheAccountsPane) {
  prefs.setBool("kPromptOnContactListAdd", true);
  ASSERT_TRUE(servers->prosody()->addUser("dave", "dave-secret")) << servers->prosody()->error();
  ASSERT_NO_FATAL_FAILURE(logInWithFriends());
  auto dave = peer("dave", "d", "dave-secret");
  MainWindowController* window = shell->mainWindow();
  auto* prompt = window->findChild<BuddyNotifyWindowController*>();
  ASSERT_NE(prompt, nullptr);
  ASSERT_TRUE(processEventsUntil([&] { return session->downloadedContacts(); }, kDeadline));
  emit window->addContactAfterCallRequested(jid("bob"));
  EXPECT_FALSE(prompt->isVisible());
  emit window->addContactAfterCallRequested(jid("dave"));
  ASSERT_TRUE(prompt->isVisible());
  EXPECT_EQ(prompt->introLabel()->text(), "You have just completed a call with:");
  EXPECT_EQ(prompt->nameLabel()->text(), "dave");
  screenshots::save(prompt, kGroup, QStringLiteral("prompt-after-call"));
  prompt->acceptButton()->click();
  EXPECT_NE(dave->waitFor({"type=\"subscribe\"", "alice@" + realm()}, 30000), "") << servers->logs();

  auto* status = window->findChild<StatusMenuController*>();
  ASSERT_NE(status, nullptr);
  QComboBox* accounts = status->accountPopup();
  const int add = accounts->findText(QStringLiteral("Add Account\u2026"));
  ASSERT_GE(add, 0);
  emit accounts->activated(add);
  PreferencesWindowController& preferences = shell->preferencesWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preferences));
  EXPECT_EQ(preferences.currentPaneName(), "Accounts");
  screenshots::save(&preferences, kGroup, QStringLiteral("add-account-preferences"));
  preferences.close();
}

TEST_F(MainWindowTestbed, TheOutlineRosterShowsAPeersPresenceAndMovesItBetweenGroupsAtTheServer) {
  ASSERT_NO_FATAL_FAILURE(logInWithFriends());
  MainWindowController* window = shell->mainWindow();
  window->switchToRosterView();
  RosterViewController& view = *window->rosterView();
  RosterModel& roster = *view.model();
  // bob is listed under both his groups, carol under hers.
  ASSERT_TRUE(processEventsUntil(
      [&] {
        return roster.indexOfContact(jid("bob"), "Chess").isValid() && roster.indexOfContact(jid("bob"), "Friends").isValid() &&
               roster.indexOfContact(jid("carol"), "Work").isValid();
      },
      kDeadline))
      << servers->logs();

  // A presence bob sends shows in both his rows.
  bob->send("<presence><show>away</show><status>gone fishing</status></presence>");
  const auto note = [&](const char* group) {
    return roster.indexOfContact(jid("bob"), group).data(RosterModel::StatusNoteRole).toString();
  };
  ASSERT_TRUE(processEventsUntil([&] { return note("Chess") == "gone fishing" && note("Friends") == "gone fishing"; },
                                 kDeadline))
      << note("Chess").toStdString();
  EXPECT_NE(roster.indexOfContact(jid("bob"), "Chess").data(RosterModel::PresenceRole).toInt(), int(ContactPresence::Offline));
  QApplication::processEvents();
  screenshots::save(window, kGroup, QStringLiteral("roster-presence"));

  // Dragged from Chess onto Work: the server keeps his nickname and Friends.
  auto aliceOther = peer("alice", "check", servers->alice().password);
  std::unique_ptr<QMimeData> data(roster.mimeData({roster.indexOfContact(jid("bob"), "Chess")}));
  ASSERT_TRUE(data);
  ASSERT_TRUE(roster.canDropMimeData(data.get(), Qt::MoveAction, -1, 0, roster.indexOfGroup("Work")));
  ASSERT_TRUE(roster.dropMimeData(data.get(), Qt::MoveAction, -1, 0, roster.indexOfGroup("Work")));
  const std::string bobJid = jid("bob").toStdString();
  const std::string push = aliceOther->waitFor({"jabber:iq:roster", "jid=\"" + bobJid + "\"", "<group>Work</group>"}, 30000);
  ASSERT_NE(push, "") << servers->prosody()->log();
  EXPECT_NE(push.find("name=\"bob-nick\""), std::string::npos) << push;
  EXPECT_NE(push.find("<group>Friends</group>"), std::string::npos) << push;
  EXPECT_EQ(push.find("<group>Chess</group>"), std::string::npos) << push;
  // The roster follows the push.
  ASSERT_TRUE(processEventsUntil(
      [&] { return roster.indexOfContact(jid("bob"), "Work").isValid() && !roster.indexOfContact(jid("bob"), "Chess").isValid(); },
      kDeadline));
  EXPECT_TRUE(roster.indexOfContact(jid("bob"), "Friends").isValid());
  QApplication::processEvents();
  screenshots::save(window, kGroup, QStringLiteral("roster-after-drop"));
}

// Logged in at the testbed: the filter hides and brings back the available
// friends, and the bottom bar's Add Contact and Search open their windows,
// the search with the field's text.
TEST_F(MainWindowTestbed, TheContactsBarOpensItsWindowsAndTheFilterHidesTheAvailable) {
  ASSERT_NO_FATAL_FAILURE(logInWithFriends());
  MainWindowController* window = shell->mainWindow();
  window->resize(330, 560);
  window->viewButton(MainWindowController::Contacts)->click();
  ContactListController* view = window->contactsView();
  ASSERT_TRUE(processEventsUntil([&] { return row("bob").presence.picture == "presence-online-small" &&
                                              row("carol").presence.picture == "presence-online-small"; },
                                 kDeadline))
      << servers->logs();
  ASSERT_TRUE(processEventsUntil([&] { return view->button(ContactListController::Button::AddContact)->isEnabled(); },
                                 kDeadline));
  screenshots::save(window, kGroup, QStringLiteral("contacts-bar"));

  window->setViewFilter(ContactsDisplayMode::Available);
  EXPECT_FALSE(view->indexOfContact(jid("bob")).isValid());
  EXPECT_FALSE(view->indexOfContact(jid("carol")).isValid());
  screenshots::save(window, kGroup, QStringLiteral("contacts-bar-available-hidden"));
  window->setViewFilter(ContactsDisplayMode::Available);
  EXPECT_TRUE(view->indexOfContact(jid("bob")).isValid());

  auto shown = [](const char* className) -> QWidget* {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->inherits(className) && w->isVisible()) return w;
    return nullptr;
  };
  QTest::mouseClick(view->button(ContactListController::Button::AddContact), Qt::LeftButton);
  ASSERT_TRUE(processEventsUntil([&] { return shown("velto::AddContactWindowController") != nullptr; }, kDeadline));
  shown("velto::AddContactWindowController")->close();

  QTest::keyClicks(view->searchField(), "bob");
  QTest::keyClick(view->searchField(), Qt::Key_Return);
  ASSERT_TRUE(processEventsUntil([&] { return shown("velto::SearchWindowController") != nullptr; }, kDeadline));
  auto* search = static_cast<SearchWindowController*>(shown("velto::SearchWindowController"));
  EXPECT_EQ(search->searchField()->text(), "bob");
  screenshots::save(search, kGroup, QStringLiteral("contacts-bar-search-window"));
}

}  // namespace
}  // namespace velto
