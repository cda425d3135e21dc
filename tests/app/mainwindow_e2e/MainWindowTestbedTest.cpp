// The main window end to end under Xvfb: alice logs in through ShellSession
// with the real facade against the facade testbed; bob and carol are slixmpp
// peers on the testbed's prosody in her roster. Their rows follow their
// presence notes; the window's logout brings the login window back with no
// window of the login left.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QToolButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "app/core/KorvaneEngineFacade.h"
#include "app/core/LoginSession.h"
#include "app/core/SafeOpener.h"
#include "app/core/SecretServiceKeychain.h"
#include "app/core/UserAgentManager.h"
#include "app/core/VeltoCore.h"
#include "app/desktop/Settings.h"
#include "app/core/CallListModel.h"
#include "app/core/ContactListModel.h"
#include "app/mainwindow/CallsView.h"
#include "app/mainwindow/ContactsDataSource.h"
#include "app/mainwindow/ContactsView.h"
#include "app/mainwindow/HomeView.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/RosterOutlineView.h"
#include "app/mainwindow/RosterView.h"
#include "app/core/RosterModel.h"
#include "app/shell/ShellSession.h"
#include "app/shell/StartOptions.h"
#include "engine/facade/Korvane.h"
#include "platform/FakePreferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/PrivateDataHome.h"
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

class KeyringEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { keyringtest::PrivateKeyring::destroy(); }
};
[[maybe_unused]] ::testing::Environment* const kKeyring = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

class MainWindowTestbed : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    if (!testbed::FacadeTestbed::kamailioInstalled()) GTEST_SKIP() << "kamailio is not installed";
    if (!testbed::FacadeTestbed::prosodyInstalled()) GTEST_SKIP() << "prosody is not installed";
    if (!testbed::FacadeTestbed::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
    if (!testbed::SlixPeer::installed()) GTEST_SKIP() << "python3-slixmpp is not installed";
    ASSERT_EQ(keyringtest::PrivateKeyring::instance().start(), "");
    SecretServiceKeychain::Options noPrompt;
    noPrompt.unlockPrompt = false;
    noPrompt.timeoutMs = 10000;
    keychain = std::make_shared<SecretServiceKeychain>(noPrompt);
    keychain->removeGenericPasswordForServiceName("Velto5", "alice");
    servers = std::make_unique<testbed::FacadeTestbed>(dir.path());
    // Her balance and history at the service: dialled, received from an
    // unlisted caller, missed, and one SMS.
    const auto ago = [](int seconds) { return std::to_string(std::time(nullptr) - seconds); };
    servers->addServiceData("balance alice 12.5\n"
                            "call alice d1|DIALED|READ|" + ago(4000) + "|15551230001|Ann Example|65|0.02\n"
                            "call alice d2|RECEIVED|READ|" + ago(3000) + "|15551230002|Unlisted|30|0\n"
                            "call alice d3|MISSED|UNREAD|" + ago(2000) + "|15551230003|Cy Example|0|0\n"
                            "sms alice s1|" + ago(1000) + "|15551230004|ann@velto.test|12|0.05|READ\n");
    std::string error;
    ASSERT_TRUE(servers->start(error)) << error;
    ASSERT_TRUE(servers->prosody()->addUser("carol", "carol-secret")) << servers->prosody()->error();

    auto facade = testbedcontroller::makeFacade(*servers, shellEngineIdentity());
    ASSERT_TRUE(facade);
    testbedcontroller::useOwnPorts(prefs);
    prefs.setValue("hasLoggedIn", "1");
    prefs.setValue("autoLogin", "0");
    settings = std::make_unique<Settings>(prefs);
    session = std::make_unique<LoginSession>(prefs);
    ShellSession::Options options;
    options.reachabilityHost = QString::fromStdString(option("--reachability"));
    options.login.shortVersion = QStringLiteral(VELTO_VERSION);
    options.autostart.userFolder = QString::fromStdString(dir.path()) + QStringLiteral("/autostart");
    options.updateCrashUserName = [](const std::optional<QString>&) {};
    shell = std::make_unique<ShellSession>(*settings, prefs, *session, std::move(facade), keychain, opener, options);
    QString endpointError;
    ASSERT_TRUE(shell->endpoint().setServiceHost(QString::fromStdString(option("--provisioning")),
                                                 QString::fromStdString(option("--ca")), &endpointError))
        << endpointError.toStdString();
  }
  void TearDown() override {
    bob.reset();
    carol.reset();
    if (shell) {
      EXPECT_TRUE(shell->cleanup(std::chrono::seconds(30)));
      shell.reset();
    }
    korvane::Korvane::setServiceHost(std::nullopt, std::string(), std::nullopt);
    if (servers) servers->stop();
  }
  std::string option(const std::string& name) const { return testbedcontroller::peerOption(*servers, name); }
  std::string realm() const { return servers->prosody()->realm(); }
  QString jid(const char* user) const { return QString::fromLatin1(user) + QLatin1Char('@') + QString::fromStdString(realm()); }

  std::unique_ptr<testbed::SlixPeer> peer(const std::string& user, const std::string& resource,
                                          const std::string& secret) {
    auto p = std::make_unique<testbed::SlixPeer>();
    EXPECT_TRUE(p->start(user + "@" + realm() + "/" + resource, secret, servers->prosody()->port(),
                         servers->prosody()->caFile()))
        << p->error();
    // Available: prosody hands presence and subscriptions only to available resources.
    p->send("<presence/>");
    return p;
  }
  // Alice's roster names the peer in `group`, each sees the other.
  void befriend(testbed::SlixPeer& aliceOther, testbed::SlixPeer& friendPeer, const std::string& user,
                const std::string& groups) {
    const std::string friendJid = user + "@" + realm();
    const std::string alice = "alice@" + realm();
    aliceOther.send("<iq type='set' id='r-" + user + "'><query xmlns='jabber:iq:roster'><item jid='" + friendJid +
                    "' name='" + user + "-nick'>" + groups + "</item></query></iq>");
    aliceOther.send("<presence to='" + friendJid + "' type='subscribe'/>");
    ASSERT_NE(friendPeer.waitFor({"type=\"subscribe\"", alice}), "");
    friendPeer.send("<presence to='" + alice + "' type='subscribed'/>");
    friendPeer.send("<presence to='" + alice + "' type='subscribe'/>");
    ASSERT_NE(aliceOther.waitFor({"type=\"subscribe\"", friendJid}), "");
    aliceOther.send("<presence to='" + friendJid + "' type='subscribed'/>");
    ASSERT_NE(aliceOther.waitFor({"subscription=\"both\"", friendJid}), "");
  }
  // bob and carol in alice's roster, then alice logged in at the login window.
  void logInWithFriends() {
    auto aliceOther = peer("alice", "other", servers->alice().password);
    bob = peer("bob", "b", servers->bob().password);
    carol = peer("carol", "c", "carol-secret");
    ASSERT_NO_FATAL_FAILURE(befriend(*aliceOther, *bob, "bob", "<group>Friends</group><group>Chess</group>"));
    ASSERT_NO_FATAL_FAILURE(befriend(*aliceOther, *carol, "carol", "<group>Work</group>"));
    aliceOther->stop();

    LoginWindow& window = shell->loginWindow();
    shell->start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.nameField()->setEditText(QString::fromStdString(servers->alice().user));
    window.passwordField()->setText(QString::fromStdString(servers->alice().password));
    // The name's keychain look-up (nothing stored) must not clear what was typed.
    QTest::qWait(150);
    window.passwordField()->setText(QString::fromStdString(servers->alice().password));
    QTest::keyClick(window.passwordField(), Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil(
        [&] { return session->clientStatus() == 1 && shell->userAgents().ArePrimaryUserAgentsRunning(); }, kDeadline))
        << servers->logs();
    ASSERT_NE(shell->mainWindow(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell->mainWindow()));
  }
  // The row of a contact as the cell draws it; empty chat id while it has none.
  ContactRowInfo row(const char* user) {
    ContactsView* view = shell->mainWindow()->contactsView();
    const QModelIndex index = view->indexOfContact(jid(user));
    return index.isValid() ? view->rowInfo(index) : ContactRowInfo();
  }

  PrivateDataHome home;
  // Profiles other tests cached (bob's card) must not name this test's rows.
  PrivateXdgFolder cacheHome{"XDG_CACHE_HOME"};
  TempFolder dir;
  std::unique_ptr<testbed::FacadeTestbed> servers;
  std::shared_ptr<SecretServiceKeychain> keychain;
  platform::FakePreferences prefs;
  FakeSafeOpener opener;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<LoginSession> session;
  std::unique_ptr<ShellSession> shell;
  std::unique_ptr<testbed::SlixPeer> bob;
  std::unique_ptr<testbed::SlixPeer> carol;
};

TEST_F(MainWindowTestbed, RowsFollowTheRosterAndThePeersNotes) {
  ASSERT_NO_FATAL_FAILURE(logInWithFriends());
  MainWindowController* window = shell->mainWindow();
  window->viewButton(MainWindowController::Contacts)->click();
  ASSERT_EQ(window->currentView(), MainWindowController::Contacts);

  // The roster's two contacts become rows; with no card yet, under their user names.
  ASSERT_TRUE(processEventsUntil([&] { return row("bob").chatId == jid("bob") && row("carol").chatId == jid("carol"); },
                                 kDeadline))
      << servers->logs();
  EXPECT_EQ(row("bob").name, "bob");
  EXPECT_EQ(row("carol").name, "carol");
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
      [&] { return session->clientStatus() == 0 && shell->userAgents().AreAllUserAgentsShutDown(); }, kDeadline))
      << servers->logs();
  ASSERT_TRUE(processEventsUntil([&] { return window.isNull(); }, kDeadline));
  EXPECT_EQ(shell->mainWindow(), nullptr);
  EXPECT_FALSE(shell->core().inSession());
  // No window of the login is left: only the login window is shown.
  LoginWindow& login = shell->loginWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible()) EXPECT_EQ(top, &login) << top->metaObject()->className();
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
  calls.filterCalls(CallsView::Received);
  EXPECT_EQ(calls.list()->model()->index(0, 0).data(CallListModel::RecordRole).toMap().value("remote_full_name"),
            "Unlisted");
}

TEST_F(MainWindowTestbed, AContactDroppedOnAGroupKeepsItsNicknameAndOtherGroupsAtTheServer) {
  ASSERT_NO_FATAL_FAILURE(logInWithFriends());
  MainWindowController* window = shell->mainWindow();
  window->setCurrentView(MainWindowController::Contacts);
  ContactsView& view = *window->contactsView();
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
  screenshots::save(window, kGroup, QStringLiteral("contacts-after-drop"));
}

TEST_F(MainWindowTestbed, TheOutlineRosterShowsAPeersPresenceAndMovesItBetweenGroupsAtTheServer) {
  ASSERT_NO_FATAL_FAILURE(logInWithFriends());
  MainWindowController* window = shell->mainWindow();
  window->switchToRosterView();
  RosterView& view = *window->rosterView();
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
  EXPECT_NE(roster.indexOfContact(jid("bob"), "Chess").data(RosterModel::PresenceRole).toInt(), RosterModel::kOffline);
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

}  // namespace
}  // namespace velto
