// The program as it ships through network and server failures, each in a
// network namespace of the test's own where packets can be dropped or refused
// (nft) without touching anything else: a message sent into a black-holed
// chat link, the registrar killed and restarted, a call's sound lost and
// back, the service down at log-in, a damaged password store, the chat
// server down. Each case decides by what the servers and peers received and
// what the windows show, waiting with deadlines.
#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/AccountKeychain.h"
#include "app/calls/CallPanel.h"
#include "app/calls/CallWindowController.h"
#include "app/calls/CallNotifyWindowController.h"
#include "app/chat/ChatInputField.h"
#include "app/chat/ChatTabView.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/core/services/FileKeychain.h"
#include "app/core/chat/HistoryStore.h"
#include "app/core/presence/StatusLine.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/StatusMenuController.h"
#include "app/shell/CallSession.h"
#include "app/shell/DamagedFilesNotice.h"
#include "app/video/CallQualityWindowController.h"
#include "engine/net/ConnectionManager.h"
#include "engine/net/NatHelper.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/service/ServiceSimulator.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/app/chat/ChatTestSupport.h"
#include "tests/app/engine/SipPeerStart.h"
#include "tests/app/program/ProgramTestbed.h"
#include "tests/app/support/SlixFriends.h"
#include "tests/support/OwnNetwork.h"

namespace velto::programtest {
namespace {

// Packets matching the rules dropped (or refused) in the test's network
// namespace until lifted; each rule counts what it matched.
class Firewall {
 public:
  ~Firewall() { lift(); }
  // Adds the rules (after those added before).
  bool close(const std::vector<std::string>& rules) {
    std::string command = mClosed ? std::string("true")
                                  : std::string("nft add table inet velto_test && nft add chain inet velto_test out "
                                                "'{ type filter hook output priority 0; }'");
    for (const std::string& rule : rules) command += " && nft add rule inet velto_test out " + rule;
    const bool done = std::system(command.c_str()) == 0;
    mClosed = true;
    return done;
  }
  bool lift() {
    if (!mClosed) return true;
    mClosed = false;
    return std::system("nft delete table inet velto_test") == 0;
  }
  // The packets the rules matched so far.
  long matched() const {
    FILE* list = ::popen("nft list table inet velto_test", "r");
    if (!list) return -1;
    long total = 0;
    char line[512];
    while (std::fgets(line, sizeof line, list)) {
      long packets = 0;
      if (const char* at = std::strstr(line, "packets "); at && std::sscanf(at, "packets %ld", &packets) == 1)
        total += packets;
    }
    ::pclose(list);
    return total;
  }

 private:
  bool mClosed = false;
};

// The program in a network namespace of the test's own (made before the
// servers start, so they and the engine's threads live in it).
class ProgramFailures : public ProgramTestbed {
 protected:
  void SetUp() override {
    network.emplace();
    if (!network->ok()) GTEST_SKIP() << "no network namespace of our own (not root)";
    if (std::system("nft list tables > /dev/null 2>&1") != 0) GTEST_SKIP() << "nft cannot filter packets here";
    ProgramTestbed::SetUp();
  }
  void TearDown() override {
    if (sipBob) sipBob->stop();
    firewall.lift();
    ProgramTestbed::TearDown();
  }

  std::string realm() const { return servers->realm(); }
  QString bobId() const { return QStringLiteral("bob@") + QString::fromStdString(realm()); }

  // bob as a facade peer with his SIP agent registered.
  void startSipBob() {
#ifdef VELTO_FACADE_PEER
    ASSERT_NO_FATAL_FAILURE(shelltestbed::startSipPeer(sipBob, VELTO_FACADE_PEER, *servers, dir.path() + "/bob.log",
                                                       [&] { return bobWhy(); }));
#else
    GTEST_SKIP() << "no velto-facade-peer";
#endif
  }
  std::string bobWhy() const {
    return (sipBob ? sipBob->transcript() : std::string()) + "--- bob\n" + readFile(dir.path() + "/bob.log") +
           servers->logs();
  }

  // Own network first: of these members it goes last, and the base's servers
  // and program are stopped in its TearDown, before any of them goes.
  std::optional<testsupport::OwnNetwork> network;
  Firewall firewall;
  std::unique_ptr<testbed::PeerChild> sipBob;
};

// --- a message sent while the chat link is black-holed ---------------------

class ProgramBlackHole : public ProgramFailures {
 protected:
  void SetUp() override {
    if (!testbed::SlixPeer::installed()) GTEST_SKIP() << "python3-slixmpp is not installed";
    ProgramFailures::SetUp();
  }
  void TearDown() override {
    if (bob) bob->stop();
    ProgramFailures::TearDown();
  }

  // The own entry showing `text`: "sent", "pending" or "unsent", with its
  // status words after a colon; "none" while it is not shown.
  QString entryState(ChatTabView& chat, const QString& text) {
    const QString script = QStringLiteral(
                               "(function (t) {"
                               "  const e = Array.from(document.querySelectorAll('#contents .entry')).find(function (x) {"
                               "    const b = x.querySelector('.text'); return b && b.innerText === t; });"
                               "  if (!e) return 'none';"
                               "  const s = e.querySelector('.entry-status');"
                               "  const words = s && s.textContent ? ':' + s.textContent : '';"
                               "  if (e.classList.contains('pending')) return 'pending' + words;"
                               "  return (e.classList.contains('unsent') ? 'unsent' : 'sent') + words;"
                               "})('%1')")
                               .arg(text);
    return chattests::ask(*chat.transcript(), script).toString();
  }
  void type(ChatTabView& chat, const QString& text) {
    chat.input()->setFocus();
    QTest::keyClicks(chat.input(), text);
    QTest::keyClick(chat.input(), Qt::Key_Return);
  }

  std::unique_ptr<testbed::SlixPeer> bob;
};

// The server never gets the message: shown pending (never as delivered),
// then marked not sent with its text back in the field, and not in the
// history; once the link is back bob gets the next message but never that one.
TEST_F(ProgramBlackHole, AMessageSentIntoItShowsPendingThenUnsentAndNeverArrives) {
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  bob = slixfriends::peer(*servers->prosody(), "bob", "b", servers->bob().password);
  ASSERT_FALSE(HasFailure()) << "bob did not start";
  ShellSession& shell = program->shell();
  ASSERT_TRUE(processEventsUntil([&] { return shell.chatWindow() != nullptr; }, kDeadline));
  ChatTabView* chat = shell.chatWindow()->showChatForUser(bobId());
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.chatWindow()));
  ASSERT_TRUE(chattests::waitReady(*chat->transcript()));

  // The link as it should be: bob gets it, and then it shows sent.
  type(*chat, QStringLiteral("before the hole"));
  ASSERT_NE(bob->waitFor({"before the hole"}, 30000), "") << servers->logs();
  QString state;
  ASSERT_TRUE(processEventsUntil([&] { return (state = entryState(*chat, "before the hole")) == "sent"; }, kDeadline))
      << state.toStdString();

  // Every packet to and from the chat server dropped: nothing closes, nothing answers.
  const std::string port = std::to_string(servers->prosody()->port());
  ASSERT_TRUE(firewall.close({"tcp dport " + port + " counter drop", "tcp sport " + port + " counter drop"}));
  type(*chat, QStringLiteral("into the hole"));
  EXPECT_TRUE(chat->input()->toPlainText().isEmpty());
  ASSERT_TRUE(processEventsUntil([&] { return (state = entryState(*chat, "into the hole")) != "none"; }, kEffectDeadline));
  EXPECT_EQ(state.toStdString(), "pending:Sending\u2026");
  EXPECT_FALSE(chattests::shot(shell.chatWindow(), kGroup, "blackhole-pending").isEmpty());
  // No answer comes: not sent, told so, the text back to send again.
  ASSERT_TRUE(processEventsUntil([&] { return !(state = entryState(*chat, "into the hole")).startsWith("pending"); },
                                 kDeadline));
  EXPECT_EQ(state.toStdString(), "unsent:Not sent");
  EXPECT_EQ(chat->input()->toPlainText(), QStringLiteral("into the hole"));
  const QString shown =
      chattests::ask(*chat->transcript(), QStringLiteral("document.getElementById('contents').innerText")).toString();
  EXPECT_TRUE(shown.contains(QStringLiteral("This message was not sent: into the hole"))) << shown.toStdString();
  EXPECT_GT(firewall.matched(), 0);
  EXPECT_FALSE(chattests::shot(shell.chatWindow(), kGroup, "blackhole-unsent").isEmpty());
  // The silent stream was dropped; no new one gets through the hole.
  ASSERT_TRUE(processEventsUntil([&] { return !session->xmppClientRegistered(); }, kDeadline));

  // The link back: chat comes back, the next message reaches bob, the lost one never.
  ASSERT_TRUE(firewall.lift());
  chat->input()->clear();
  ASSERT_TRUE(processEventsUntil([&] { return session->xmppClientRegistered(); }, kDeadline)) << servers->logs();
  type(*chat, QStringLiteral("after the hole"));
  ASSERT_NE(bob->waitFor({"after the hole"}, 60000), "") << servers->logs();
  for (const std::string& line : bob->received())
    EXPECT_EQ(line.find("into the hole"), std::string::npos) << line;
  ASSERT_TRUE(processEventsUntil([&] { return entryState(*chat, "after the hole") == "sent"; }, kDeadline));

  // Only what went out is history.
  HistoryStore history(QString::fromStdString(servers->alice().user), QString::fromStdString(realm()));
  QStringList stored;
  for (const HistoryStore::Entry& e : history.recentMessages(bobId(), 20)) stored << e.text;
  EXPECT_EQ(stored, (QStringList{"before the hole", "after the hole"}));
}

// --- the registrar killed and started again --------------------------------

enum class SipLink { kUdp, kRelayLink };
std::string linkName(SipLink link) { return link == SipLink::kUdp ? "Udp" : "RelayLink"; }

class ProgramRegistrarRestart : public ProgramFailures, public ::testing::WithParamInterface<SipLink> {
 protected:
  // A short registration: over UDP nothing tells of the restart before the refresh.
  void prepareServers(testbed::FacadeTestbed& s) override { s.setRegistrationSeconds(20); }
  void SetUp() override {
    ProgramFailures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The service tells both engines to register over the relay link.
    if (GetParam() == SipLink::kRelayLink) servers->simulator()->setLoginPair("memory:string:ZurMode", "2");
  }
  StatusMenuController* statusMenu() { return mainWindow()->findChild<StatusMenuController*>(); }
  bool menusSayCallsCannotReach() {
    StatusMenuController* status = statusMenu();
    if (!status || status->statusPopup()->count() == 0) return false;
    if (status->statusPopup()->itemText(0) != callsUnreachableText()) return false;
    if (QMenu* menu = status->attachedMenu()) {
      auto* item = menu->findChild<QAction*>(QStringLiteral("callsUnreachableItem"));
      if (!item || item->isEnabled()) return false;
    }
    return true;
  }
};

// Measured from the restart until bob's call rings at alice's. Over the relay
// link the loss is seen at once and the windows say so until she is back;
// over UDP only her next refresh (90 % of the 20 s granted) brings her back.
TEST_P(ProgramRegistrarRestart, ACallReachesAliceAgainAndTheWindowsSaySoMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(startSipBob());
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  const bool relay = GetParam() == SipLink::kRelayLink;

  servers->stopKamailio();
  const auto killed = std::chrono::steady_clock::now();
  if (relay) {
    ASSERT_TRUE(processEventsUntil([&] { return mainWindow()->callsUnreachable(); }, kDeadline)) << servers->logs();
    std::printf("relay link: the windows said calls cannot reach alice %lld ms after the kill\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - killed)
                                           .count()));
    EXPECT_EQ(mainWindow()->statusText(), callsUnreachableText());
    EXPECT_TRUE(menusSayCallsCannotReach());
    screenshots::save(mainWindow(), kGroup, QStringLiteral("registrar-lost"));
  }
  // kamailio stays down for 10 s, as after a crash and a restart by hand.
  QTest::qWait(10000);
  std::string error;
  ASSERT_TRUE(servers->startKamailio(error)) << error;
  const auto restarted = std::chrono::steady_clock::now();

  // Registered again (the restarted registrar logs her second, answered REGISTER),
  // then bob's call rings at hers.
  const std::string log = servers->folder() + "/kamailio.log";
  const std::string registering = "REGISTER contact of " + servers->alice().user + ":";
  const auto registers = [&] {
    const std::string text = readFile(log);
    int n = 0;
    for (auto at = text.find(registering); at != std::string::npos; at = text.find(registering, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(processEventsUntil([&] { return registers() >= 2 && session->sipClientRegistered(); },
                                 std::chrono::seconds(90)))
      << servers->logs();
  ASSERT_TRUE(sipBob->ok("call " + servers->alice().user)) << bobWhy();
  CallSession* calls = program->shell().calls();
  ASSERT_TRUE(processEventsUntil([&] { return calls->incomingCallWindow() && calls->incomingCallWindow()->isVisible(); },
                                 kDeadline))
      << bobWhy();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restarted);
  std::printf("%s: a call reached alice %lld ms after the registrar's restart\n", linkName(GetParam()).c_str(),
              static_cast<long long>(took.count()));
  RecordProperty("reachedAfterRestartMs", std::to_string(took.count()));
  EXPECT_FALSE(mainWindow()->callsUnreachable());
  EXPECT_FALSE(menusSayCallsCannotReach());
  ASSERT_TRUE(sipBob->ok("hangup $call")) << bobWhy();
  EXPECT_TRUE(processEventsUntil([&] { return !calls->incomingCallWindow(); }, kDeadline));
}

INSTANTIATE_TEST_SUITE_P(Links, ProgramRegistrarRestart, ::testing::Values(SipLink::kUdp, SipLink::kRelayLink),
                         [](const auto& info) { return linkName(info.param); });

// --- a call's sound lost and back ------------------------------------------

class ProgramMediaLoss : public ProgramFailures {};

// bob calls, alice answers, his tone arrives; every packet to her sound port
// dropped, the call window says the sound is lost; let through, it says it is back.
TEST_F(ProgramMediaLoss, TheCallWindowShowsTheSoundLostAndBack) {
  ASSERT_NO_FATAL_FAILURE(startSipBob());
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  CallSession* calls = program->shell().calls();
  ASSERT_TRUE(sipBob->ok("call " + servers->alice().user)) << bobWhy();
  ASSERT_TRUE(processEventsUntil([&] { return calls->incomingCallWindow() && calls->incomingCallWindow()->isVisible(); },
                                 kDeadline))
      << bobWhy();
  QTest::mouseClick(calls->incomingCallWindow()->acceptButton(), Qt::LeftButton);
  ASSERT_TRUE(processEventsUntil([&] { return calls->machine().call().connectedAt.has_value() && calls->callWindow(); },
                                 kDeadline))
      << bobWhy();
  const std::string tone = dir.path() + "/tone.wav";
  ASSERT_TRUE(sipBob->ok("make-tone " + tone + " 300 120 0.3")) << bobWhy();
  ASSERT_TRUE(sipBob->ok("play " + tone)) << bobWhy();
  CallWindowController* window = calls->callWindow();
  EXPECT_EQ(window->mediaStateText(), QString());

  // Her ports as the engine bound them: a port taken or a STUN answer missed
  // moves the media off the configured one.
  korvane::ConnectionManager* connections = korvane::NatHelper::getConnectionManager();
  ASSERT_NE(connections, nullptr);
  std::string ports;
  for (const unsigned short port : connections->usedPorts()) ports += (ports.empty() ? "" : ", ") + std::to_string(port);
  ASSERT_FALSE(ports.empty());
  const std::string toHer = "udp dport { " + ports + " }";
  // His sound arrives at her ports (a second of it), then none does.
  ASSERT_TRUE(firewall.close({toHer + " counter"}));
  ASSERT_TRUE(processEventsUntil([&] { return firewall.matched() >= 50; }, kDeadline)) << toHer << "\n" << bobWhy();
  ASSERT_TRUE(firewall.close({toHer + " counter drop"}));
  ASSERT_TRUE(processEventsUntil([&] { return !window->mediaStateText().isEmpty(); }, kDeadline)) << bobWhy();
  EXPECT_EQ(window->mediaStateText(),
            QStringLiteral("No sound is arriving: the connection is interrupted. Waiting for it to come back\u2026"));
  screenshots::save(window, kGroup, QStringLiteral("call-media-lost"));

  ASSERT_TRUE(firewall.lift());
  ASSERT_TRUE(processEventsUntil([&] { return window->mediaStateText() == QStringLiteral("The connection is back."); },
                                 kDeadline))
      << window->mediaStateText().toStdString();
  screenshots::save(window, kGroup, QStringLiteral("call-media-back"));
  EXPECT_TRUE(calls->machine().call().isCallActive);
  window->findChild<QPushButton*>(QStringLiteral("hangUpButton"))->click();
  EXPECT_TRUE(sipBob->ok("wait KorvaneSessionStateNotification event=7")) << bobWhy();
}

// --- the service down at log-in, then back ---------------------------------

class ProgramServiceDown : public ProgramFailures {};

TEST_F(ProgramServiceDown, TheLoginIsTriedAgainAndSucceedsOnceTheServiceIsBack) {
  // Its port refuses every connection, as a service that is down.
  const std::string port = std::to_string(servers->simulator()->port());
  ASSERT_TRUE(firewall.close({"tcp dport " + port + " counter reject with tcp reset"}));
  servers->simulator()->clearRequests();
  program->start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&loginWindow()));
  ASSERT_TRUE(processEventsUntil([&] { return loginWindow().isVisible() && !loginWindow().isBusy(); }, kDeadline));
  typeAliceLogin();
  ASSERT_TRUE(processEventsUntil([&] { return loginWindow().sheet() != nullptr; }, kDeadline));
  const QString told = loginWindow().sheet()->informativeText();
  EXPECT_TRUE(told.startsWith(QStringLiteral("Cannot reach the service."))) << told.toStdString();
  EXPECT_TRUE(told.endsWith(QStringLiteral("The login is tried again as soon as the service answers.")))
      << told.toStdString();
  EXPECT_TRUE(loginWindow().loginRetryActive());
  EXPECT_GT(firewall.matched(), 0);
  screenshots::save(&loginWindow(), kGroup, QStringLiteral("login-service-down"));
  screenshots::save(loginWindow().sheet(), kGroup, QStringLiteral("login-service-down-sheet"));
  // Tried again, still refused: nothing reached the service, nothing logged in.
  const long refused = firewall.matched();
  ASSERT_TRUE(processEventsUntil([&] { return firewall.matched() > refused; }, kDeadline));
  EXPECT_TRUE(servers->simulator()->requests().empty());
  EXPECT_FALSE(mainWindow());

  ASSERT_TRUE(firewall.lift());
  ASSERT_TRUE(processEventsUntil([&] { return loggedInAndRegistered() && mainWindow(); }, kDeadline))
      << servers->logs();
  const auto requests = servers->simulator()->requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                          [](const testbed::LoggedRequest& r) { return r.operation == "DLL/login"; }));
  EXPECT_EQ(loginWindow().sheet(), nullptr);
  EXPECT_FALSE(loginWindow().loginRetryActive());
}

// --- a damaged password store ----------------------------------------------

class ProgramDamagedKeychain : public ProgramFailures {
 protected:
  // alice's password was remembered, then the sealed store got overwritten.
  std::shared_ptr<Keychain> programKeychain() override {
    const std::string folder = dir.path() + "/keys";
    {
      FileKeychain before(folder);
      EXPECT_EQ(before.setPassword(AccountKeychain::loginItem(QStringLiteral("Velto5"),
                                                              QString::fromStdString(servers->alice().user)),
                                   QString::fromStdString(servers->alice().password)),
                KeychainStatus::ok);
    }
    damaged = std::string(300, '\0');
    for (size_t i = 0; i < damaged.size(); ++i) damaged[i] = static_cast<char>((i * 131 + 7) & 0xff);
    std::ofstream(folder + "/keychain.sealed", std::ios::binary | std::ios::trunc) << damaged;
    files = std::make_shared<FileKeychain>(folder);
    return files;
  }
  void configure(VeltoProgram::Options&) override { prefs.setValue("lastLoginName", servers->alice().user); }

  std::string damaged;
  std::shared_ptr<FileKeychain> files;
};

TEST_F(ProgramDamagedKeychain, TheUserIsToldInOneSentenceAndTheDamagedFileIsKept) {
  program->start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&loginWindow()));
  DamagedFilesNotice& notice = program->damagedFiles();
  ASSERT_TRUE(processEventsUntil([&] { return notice.box() && notice.box()->isVisible(); }, kDeadline));
  // Where it is kept: beside the store, named for its damage, with a link to its key.
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/keys")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("keychain.sealed.damaged-", 0) == 0 && !name.ends_with(".key")) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(readFile(kept[0]), damaged);
  EXPECT_TRUE(std::filesystem::exists(kept[0] + ".key"));
  EXPECT_EQ(notice.box()->text(), QStringLiteral("Some of your data was damaged"));
  EXPECT_EQ(notice.box()->informativeText(), QStringLiteral("Your saved passwords were damaged and are lost, so enter your password "
                                                 "again; the damaged file is kept as %1.")
                                      .arg(QString::fromStdString(kept[0])));
  EXPECT_NE(uiLog().find("Damaged file " + files->sealedPath()), std::string::npos) << uiLog();
  EXPECT_EQ(loginWindow().nameField()->currentText().toStdString(), servers->alice().user);
  EXPECT_TRUE(loginWindow().passwordField()->text().isEmpty());
  screenshots::save(notice.box(), kGroup, QStringLiteral("keychain-damaged"));

  // The password typed again logs in; the damaged file stays as it was.
  notice.box()->close();
  ASSERT_NO_FATAL_FAILURE(logInAgainAtTheLoginWindow());
  EXPECT_EQ(readFile(kept[0]), damaged);
}

// --- the chat server down ---------------------------------------------------

class ProgramChatServerDown : public ProgramFailures {};

// What the user reads is our sentence for the situation, never the engine's
// error text (its function names).
TEST_F(ProgramChatServerDown, TheStatusTextIsOurOwnSentence) {
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  servers->stopProsody();
  ASSERT_TRUE(processEventsUntil([&] { return !session->xmppClientRegistered(); }, kDeadline)) << servers->logs();
  auto* status = mainWindow()->findChild<StatusMenuController*>();
  ASSERT_NE(status, nullptr);
  ASSERT_TRUE(status->choose(QStringLiteral("DND")));
  ASSERT_TRUE(processEventsUntil([&] { return status->errorShown(); }, kDeadline));
  EXPECT_EQ(status->errorLabel()->text(), QStringLiteral("Status not changed: not connected to the chat server"));
  screenshots::save(mainWindow(), kGroup, QStringLiteral("chat-server-down"));
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (QLabel* label : top->findChildren<QLabel*>()) {
      if (!label->isVisible()) continue;
      EXPECT_FALSE(label->text().contains(QStringLiteral("UserAgent")) ||
                   label->text().contains(QStringLiteral("cannot call this function")))
          << label->text().toStdString();
    }
  }
}


// --- the network quality indicators, the bandwidth tester's path cut -------

// The engine's own number is (connection type + 1) x 25, the type from its
// bandwidth test through the media relay, which never runs while a call
// exists; a peer's is read once per call, from the CQBM of its INVITE (or
// 180), which the peer fills from its own type. So a level changes between
// calls, not within one: here the relay's control port is refused from the
// start (each engine's test fails: type 1, "Good" on both indicators), then
// let through; alice's new test (asked for from the quality window, which her
// own indicator opens) and a fresh bob measure the path again ("Excellent").
class ProgramNetworkQuality : public ProgramFailures {
 protected:
  // bob calls, alice answers with the incoming window's button.
  void callFromBob(CallSession* calls) {
    ASSERT_TRUE(sipBob->ok("call " + servers->alice().user)) << bobWhy();
    ASSERT_TRUE(processEventsUntil(
        [&] { return calls->incomingCallWindow() && calls->incomingCallWindow()->isVisible(); }, kDeadline))
        << bobWhy();
    QTest::mouseClick(calls->incomingCallWindow()->acceptButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] { return calls->machine().call().connectedAt.has_value() && calls->callWindow(); }, kDeadline))
        << bobWhy();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(calls->callWindow()));
  }
  struct Level {
    QString rating;
    int bars;
  };
  // Alice's window and panel show both levels; bob read hers as `announced`.
  void expectLevels(CallSession* calls, const Level& own, const Level& peerLevel, const std::string& announced,
                    const QString& shot) {
    SCOPED_TRACE(shot.toStdString());
    CallPanel* panel = calls->callPanel();
    CallWindowController* window = calls->callWindow();
    const QString& rating = peerLevel.rating;
    const int bars = peerLevel.bars;
    const QString peer = QStringLiteral("Peer Network Quality: %1\nTransport: UDP").arg(rating);
    EXPECT_TRUE(processEventsUntil(
        [&] { return panel->peerQuality() && panel->peerQuality()->toolTip == peer; }, kEffectDeadline))
        << (panel->peerQuality() ? panel->peerQuality()->toolTip.toStdString() : std::string("no peer reading"));
    EXPECT_TRUE(panel->peerQualityImage()->isVisible());
    if (panel->peerQuality()) EXPECT_EQ(panel->peerQuality()->bars, bars);
    EXPECT_TRUE(processEventsUntil(
        [&] {
          const QString shown = window->peerQualityToolTip();
          return shown.contains(QStringLiteral("Peer Network Quality: ") + rating) &&
                 shown.contains(QStringLiteral("Transport: UDP"));
        },
        kEffectDeadline))
        << window->peerQualityToolTip().toStdString();
    EXPECT_EQ(panel->ownQuality().toolTip, QStringLiteral("Network Quality: ") + own.rating);
    EXPECT_EQ(panel->ownQuality().bars, own.bars);
    EXPECT_EQ(bobSays("peer-quality"), announced) << bobWhy();
    // bob's tone reaches alice's speaker meter.
    const std::string tone = dir.path() + "/quality-tone.wav";
    ASSERT_TRUE(sipBob->ok("make-tone " + tone + " 440 20 0.5")) << bobWhy();
    ASSERT_TRUE(sipBob->ok("play " + tone)) << bobWhy();
    EXPECT_TRUE(processEventsUntil([&] { return window->speakerLevelIndicator()->value() > 0; }, kDeadline))
        << "the speaker meter never moved";
    screenshots::save(window, kGroup, QStringLiteral("callwindow-quality-") + shot);
    screenshots::save(mainWindow(), kGroup, QStringLiteral("callpanel-quality-") + shot);
  }
  void hangUp(CallSession* calls) {
    calls->callWindow()->findChild<QPushButton*>(QStringLiteral("hangUpButton"))->click();
    ASSERT_TRUE(sipBob->ok("wait KorvaneSessionStateNotification event=7")) << bobWhy();
    ASSERT_TRUE(processEventsUntil([&] { return !session->isCallActive() && !calls->callWindow(); }, kDeadline));
  }
  // What bob's command answered, past its "OK <command> "; empty for an error.
  std::string bobSays(const std::string& command) {
    const std::string ok = "OK " + command + " ";
    const std::optional<std::string> reply = sipBob->command(command);
    return reply && reply->rfind(ok, 0) == 0 ? reply->substr(ok.size()) : std::string();
  }
  // bob's own number once his first test has reported.
  void waitForBobsQuality(const std::string& quality) {
    std::string read;
    EXPECT_TRUE(processEventsUntil([&] { return (read = bobSays("network-quality")) == quality; }, kDeadline))
        << "bob's network quality: " << read << "\n" << bobWhy();
  }
};

TEST_F(ProgramNetworkQuality, BothIndicatorsFollowTheMeasuredPathFromOneCallToTheNext) {
  const int relay = servers->mediaRelayPort();
  ASSERT_GT(relay, 0);
  ASSERT_TRUE(firewall.close({"tcp dport " + std::to_string(relay) + " counter reject"}));
  ASSERT_NO_FATAL_FAILURE(startSipBob());
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  CallSession* calls = program->shell().calls();
  CallPanel* panel = calls->callPanel();
  ASSERT_TRUE(panel);
  // Both tests tried the relay and were refused.
  ASSERT_TRUE(processEventsUntil([&] { return firewall.matched() >= 2; }, kDeadline)) << bobWhy();
  ASSERT_TRUE(processEventsUntil(
      [&] { return panel->ownQuality().toolTip == QStringLiteral("Network Quality: Good"); }, kDeadline))
      << panel->ownQuality().toolTip.toStdString();
  ASSERT_NO_FATAL_FAILURE(waitForBobsQuality("50"));
  ASSERT_NO_FATAL_FAILURE(callFromBob(calls));
  ASSERT_NO_FATAL_FAILURE(expectLevels(calls, {"Good", 3}, {"Good", 3}, "50 udp", QStringLiteral("good")));
  ASSERT_NO_FATAL_FAILURE(hangUp(calls));

  // The path is open again. Alice's own indicator opens the quality window,
  // whose test measures it (no call exists, so the engine runs it at once).
  ASSERT_TRUE(firewall.lift());
  QTest::mouseClick(panel->qualityButton(), Qt::LeftButton);
  CallQualityWindowController* qualityWindow = nullptr;
  ASSERT_TRUE(processEventsUntil(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* q = qobject_cast<CallQualityWindowController*>(w); q && q->isVisible()) qualityWindow = q;
        return qualityWindow != nullptr;
      },
      kEffectDeadline))
      << "the own quality indicator opened no call quality window";
  ASSERT_TRUE(processEventsUntil([&] { return qualityWindow->testButton()->isEnabled(); }, kDeadline));
  QTest::mouseClick(qualityWindow->testButton(), Qt::LeftButton);
  ASSERT_FALSE(qualityWindow->failureSheet()) << "the engine refused the test";
  ASSERT_TRUE(processEventsUntil(
      [&] { return panel->ownQuality().toolTip == QStringLiteral("Network Quality: Excellent"); },
      std::chrono::seconds(120)))
      << panel->ownQuality().toolTip.toStdString();
  screenshots::save(qualityWindow, kGroup, QStringLiteral("quality-window-after-test"));
  qualityWindow->close();
  // A fresh bob measures the open path at his login.
  sipBob->stop();
  sipBob.reset();
  ASSERT_NO_FATAL_FAILURE(startSipBob());
  ASSERT_NO_FATAL_FAILURE(waitForBobsQuality("100"));
  ASSERT_NO_FATAL_FAILURE(callFromBob(calls));
  ASSERT_NO_FATAL_FAILURE(expectLevels(calls, {"Excellent", 4}, {"Excellent", 4}, "75 udp", QStringLiteral("excellent")));
  ASSERT_NO_FATAL_FAILURE(hangUp(calls));
}


// The path to the relay held to a trickle from the start: each engine's test
// measures class 0, so alice's own indicator and bob's, as his INVITE
// announces it, show "Poor".
TEST_F(ProgramNetworkQuality, OnASlowPathBothIndicatorsShowPoor) {
  // The relay's traffic (to and from its control port, which carries a TCP
  // relay's frames) held to 2 kB/s each way: what passes over is dropped.
  const std::string relay = std::to_string(servers->mediaRelayPort());
  ASSERT_TRUE(firewall.close({"tcp dport " + relay + " limit rate over 2 kbytes/second counter drop",
                              "tcp sport " + relay + " limit rate over 2 kbytes/second counter drop"}));
  ASSERT_NO_FATAL_FAILURE(startSipBob());
  // One test at a time on the trickle: bob's sending fills it, and alice's
  // relay requests meanwhile went unanswered (a test that could not run).
  ASSERT_NO_FATAL_FAILURE(waitForBobsQuality("25"));
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  CallSession* calls = program->shell().calls();
  CallPanel* panel = calls->callPanel();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(processEventsUntil(
      [&] { return panel->ownQuality().toolTip == QStringLiteral("Network Quality: Poor"); }, kDeadline))
      << panel->ownQuality().toolTip.toStdString();
  EXPECT_GT(firewall.matched(), 0) << "nothing was held back";
  ASSERT_NO_FATAL_FAILURE(callFromBob(calls));
  ASSERT_NO_FATAL_FAILURE(expectLevels(calls, {"Poor", 2}, {"Poor", 2}, "25 udp", QStringLiteral("poor")));
  ASSERT_NO_FATAL_FAILURE(hangUp(calls));
}

}  // namespace
}  // namespace velto::programtest
