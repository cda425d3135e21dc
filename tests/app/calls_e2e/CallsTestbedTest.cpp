// Calls end to end under Xvfb: alice is Velto5 (ShellSession over the real
// facade) against the facade testbed's kamailio; bob is a velto-facade-peer.
// Alice dials bob from the main window, records under a safe name in her
// folder, holds and hangs up; bob calls her with a subject that the
// incoming-call window shows plain, she answers, he hangs up; no call window
// is left. A picture of every state goes to screenshots/calls-e2e.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QHostAddress>
#include <QSet>
#include <QUdpSocket>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "testbed/facadepeer/PortRun.h"
#include "testbed/service/ServiceSimulator.h"
#include "base/Clock.h"
#include "app/calls/CallPanel.h"
#include "app/calls/CallWindowController.h"
#include "app/calls/CallNotifyWindowController.h"
#include "app/calls/SoundEmoticonBar.h"
#include "app/chat/MapWindowController.h"
#include "app/core/calls/CallRecordingFile.h"
#include "app/core/session/ContactEntry.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/session/ContactServices.h"
#include "app/core/session/ProfileCache.h"
#include "app/core/lifecycle/LoginDataRetrieval.h"
#include "app/core/session/LoginSession.h"
#include "app/account/LoginWindowController.h"
#include "app/account/SearchWindowController.h"
#include "app/core/rules/MemberSearchModel.h"
#include "app/account/SecondaryAccountSheet.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/SecretServiceKeychain.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/desktop/MusicPlayer.h"
#include "app/core/services/Settings.h"
#include "app/mainwindow/DialPadView.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/CallSession.h"
#include "app/shell/SessionVideoWindows.h"
#include "app/shell/ShellSession.h"
#include "app/shell/StartOptions.h"
#include "engine/facade/Korvane.h"
#include "platform/FakePreferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/HeardTone.h"
#include "testbed/facadepeer/PeerChild.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/engine/ShellTestbed.h"
#include "tests/app/engine/SipPeerStart.h"
#include "tests/app/engine/TestbedController.h"
#include "tests/app/keychain/PrivateKeyring.h"
#include "tests/app/support/RecordingIdleInhibitor.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using test::processEventsUntil;
constexpr auto kDeadline = std::chrono::seconds(60);

// A peer's log for a failure message ("" when there is none).
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
const QString kGroup = QStringLiteral("calls-e2e");

[[maybe_unused]] ::testing::Environment* const kCallsKeyring =
    ::testing::AddGlobalTestEnvironment(new shelltestbed::KeyringEnvironment);

// mpv with its MPRIS plug-in playing a tone into ci-env's null sink.
class CallsMpv {
 public:
  bool start(const QString& file) {
    const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    if (mpv.isEmpty() || !QFile::exists(QStringLiteral("/etc/mpv/scripts/mpris.so"))) return false;
    mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mProcess.start(mpv, {QStringLiteral("--no-video"), QStringLiteral("--no-terminal"), QStringLiteral("--ao=pulse"),
                         QStringLiteral("--loop-file=inf"), QStringLiteral("--volume=60"), file});
    return mProcess.waitForStarted(10000);
  }
  ~CallsMpv() {
    if (mProcess.state() == QProcess::NotRunning) return;
    mProcess.terminate();
    if (!mProcess.waitForFinished(5000)) mProcess.kill(), mProcess.waitForFinished(5000);
  }
  static QString status(const QString& service) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/org/mpris/MediaPlayer2"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.mpris.MediaPlayer2.Player") << QStringLiteral("PlaybackStatus");
    QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    return reply.isValid() ? reply.value().variant().toString() : QString();
  }
  QString waitPlaying() {
    QString found;
    processEventsUntil(
        [&] {
          for (const QString& name : QDBusConnection::sessionBus().interface()->registeredServiceNames().value())
            if (name.startsWith(QStringLiteral("org.mpris.MediaPlayer2.")) && status(name) == QStringLiteral("Playing"))
              found = name;
          return !found.isEmpty();
        },
        std::chrono::seconds(20));
    return found;
  }

 private:
  QProcess mProcess;
};

class CallsTestbed : public shelltestbed::ShellTestbed {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    if (const std::string missing = testbedcontroller::missingServers(); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_NO_FATAL_FAILURE(startKeychain());
    // bob in the white pages, for the member search's Call.
    ASSERT_NO_FATAL_FAILURE(startServers([](testbed::FacadeTestbed& s) {
      s.addServiceData("member bob|Bob|Builder|bob@mail.test|Springfield|IL|United States|15550001111||bob@" +
                       s.realm() + "||" + s.realm() + "\n");
    }));
    recordings = QString::fromStdString(dir.path()) + QStringLiteral("/Recordings");
    ASSERT_TRUE(QDir().mkpath(recordings));
    ShellSession::Options options = shellOptions();
    options.idleInhibitor = &inhibitor;
    ASSERT_NO_FATAL_FAILURE(makeShell(keychain, options, [&](Settings& made) {
      made.setString(QStringLiteral("saveLocation"), recordings);
    }));
  }
  void TearDown() override {
    if (bob) bob->stop();
    ShellTestbed::TearDown();
  }
  std::string logOf(const std::string& name) const { return dir.path() + "/" + name + ".log"; }
  test::RecordingIdleInhibitor inhibitor;  // the calls' idle block, in place of logind's
  std::string why() const {
    std::string out = bob ? bob->transcript() : std::string();
    QFile log(QString::fromStdString(logOf("bob")));
    if (log.open(QIODevice::ReadOnly)) out += "--- bob stderr\n" + log.readAll().toStdString();
    return out + servers->logs();
  }

  void startBob() {
    ASSERT_NO_FATAL_FAILURE(
        shelltestbed::startSipPeer(bob, VELTO_FACADE_PEER, *servers, logOf("bob"), [&] { return why(); }));
  }

  void logIn() {
    ASSERT_NO_FATAL_FAILURE(logInAliceWithSip(kDeadline));
    ASSERT_NE(shell->mainWindow(), nullptr);
    ASSERT_NE(shell->calls(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell->mainWindow()));
  }

  // What bob's engine received while `act` ran (it waits on packets bob
  // receives), decoded into a WAV file: his playout, which starves on a loaded
  // machine, is left out of the judgement.
  std::string receivedByBob(const std::string& name, const std::function<void()>& act) {
    const std::string path = dir.path() + "/" + name + ".wav";
    EXPECT_TRUE(bob->ok("record-received")) << why();
    act();
    EXPECT_TRUE(bob->ok("stop-received " + path)) << why();
    return path;
  }
  // Seconds of the tone at `hz` in the file, with its stretches on failure.
  static void expectSecondsOfTone(const std::string& path, double hz, double atLeast) {
    std::string error, stretches;
    const auto seconds = testbed::secondsOfTone(path, hz, error, &stretches);
    ASSERT_TRUE(seconds) << error;
    EXPECT_GE(*seconds, atLeast) << path << ": " << stretches;
  }

  const CurrentCall& call() { return shell->calls()->machine().call(); }
  bool callGone() {
    return !call().followsCall() && !shell->calls()->callWindow() && !shell->calls()->incomingCallWindow();
  }

  QString recordings;
  std::unique_ptr<testbed::PeerChild> bob;
};

TEST_F(CallsTestbed, AliceCallsBobAndBobCallsAliceWithASubject) {
  ASSERT_NO_FATAL_FAILURE(startBob());
  ASSERT_NO_FATAL_FAILURE(logIn());
  MainWindowController* main = shell->mainWindow();
  CallSession* calls = shell->calls();
  EXPECT_TRUE(calls->callPanel()->isHidden());

  // --- alice dials bob from the dial field, chosen in its recent numbers ---
  const QString bobUser = QString::fromStdString(servers->bob().user);
  session->updateCallList({
      {{"type", 0}, {"remote_call_address", bobUser}, {"remote_full_name", "Bob & Co"}, {"dialog_id", "d-bob"},
       {"start_time", "2026-12-01 10:00:00"}},
      {{"type", 1}, {"remote_call_address", "carol"}, {"remote_full_name", "Carol"}, {"dialog_id", "d-carol"},
       {"start_time", "2026-12-01 09:00:00"}},
  });
  main->dialField()->clear();
  auto* recents = main->dialField()->findChild<QAction*>(QStringLiteral("recentsButton"));
  ASSERT_NE(recents, nullptr);
  recents->trigger();
  ASSERT_NE(calls->recentsMenu(), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(calls->recentsMenu()));
  screenshots::save(calls->recentsMenu(), kGroup, QStringLiteral("recents-menu"));
  QAction* bobItem = nullptr;
  for (QAction* a : calls->recentsMenu()->actions())
    if (a->data().toString() == bobUser) bobItem = a;
  ASSERT_NE(bobItem, nullptr);
  EXPECT_EQ(bobItem->iconText().trimmed(), QStringLiteral("Bob & Co (%1)").arg(bobUser));
  bobItem->trigger();
  calls->recentsMenu()->close();
  EXPECT_EQ(main->dialField()->text(), bobUser);
  ASSERT_TRUE(main->callButton()->isEnabled());
  main->callButton()->click();
  ASSERT_TRUE(call().isCallActive);
  ASSERT_TRUE(processEventsUntil([&] { return calls->callWindow() && calls->callWindow()->isVisible(); }, kDeadline));
  screenshots::save(main, kGroup, QStringLiteral("main-calling"));
  ASSERT_TRUE(bob->ok("wait KorvaneSessionStateNotification event=5 --save=callID:in")) << why();
  ASSERT_TRUE(bob->ok("answer $in")) << why();
  ASSERT_TRUE(processEventsUntil([&] { return call().connectedAt.has_value(); }, kDeadline)) << why();
  EXPECT_EQ(call().callType, CallType::Outgoing);
  // The desktop is kept from idling while the call runs.
  EXPECT_EQ(inhibitor.held, 1);
  EXPECT_EQ(inhibitor.released, 0);
  ASSERT_TRUE(call().callID.has_value());
  EXPECT_TRUE(session->isCallActive());
  EXPECT_FALSE(calls->callPanel()->isHidden());
  EXPECT_TRUE(calls->callPanel()->holdButton()->isEnabled());
  // The panel lists the earlier call with bob.
  ASSERT_NE(calls->callPanel()->recentCalls(), nullptr);
  EXPECT_EQ(calls->callPanel()->recentCalls()->model()->rowCount(), 1);
  EXPECT_TRUE(calls->callPanel()->recentCalls()->isVisible());
  screenshots::save(main, kGroup, QStringLiteral("main-connected"));
  screenshots::save(calls->callWindow(), kGroup, QStringLiteral("callwindow-connected"));

  // Tones from the dial pad: "dtmfTonesType" 2 sends them in band (bob's
  // recording holds them); 1 as RFC 2833 events, and any other value as bob
  // offered (he offers telephone events): no tone in his recording.
  // Her microphone is a silent device and silence is not sent: a quiet hum
  // mixed into the call keeps her packets coming.
  const std::string hum = dir.path() + "/hum.wav";
  ASSERT_TRUE(bob->ok("make-tone " + hum + " 300 30 0.1")) << why();
  ASSERT_TRUE(shell->controller().korvane()->playWaveFile(QString::fromStdString(hum), 1.0f).success);
  ASSERT_TRUE(bob->ok("wait-received $in 25")) << why();
  const auto keysHeard = [&](int type, const QStringList& keys, const std::string& name) {
    settings->setInt(QStringLiteral("dtmfTonesType"), type);
    const std::string path = receivedByBob(name, [&] {
      for (const QString& key : keys) {
        main->dialPadView()->key(key)->click();
        EXPECT_TRUE(bob->ok("wait-received $in 30")) << why();
      }
      EXPECT_TRUE(bob->ok("wait-received $in 30")) << why();
    });
    std::string error;
    return testbed::heardKeys(path, error).value_or("error: " + error);
  };
  const QString fieldBefore = main->dialField()->text();
  EXPECT_EQ(keysHeard(2, {"1", "5", "#"}, "bob-inband"), "15#");
  EXPECT_EQ(keysHeard(1, {"7", "3"}, "bob-rfc2833"), "");
  EXPECT_EQ(keysHeard(0, {"9"}, "bob-auto"), "");
  EXPECT_EQ(main->dialField()->text(), fieldBefore);  // tones never type into the field

  // A sound emoticon of the call window (a 1 kHz tone here) reaches bob.
  const std::string blast = dir.path() + "/blast.wav";
  ASSERT_TRUE(bob->ok("make-tone " + blast + " 1000 2 0.3")) << why();
  settings->setString(QStringLiteral("soundEmoticon3"), QString::fromStdString(blast));
  ASSERT_EQ(calls->callWindow()->soundEmoticons()->button(3)->text(), QStringLiteral("blast"));
  ASSERT_TRUE(calls->callWindow()->soundEmoticons()->button(3)->isEnabled());
  expectSecondsOfTone(receivedByBob("bob-blast",
                                    [&] {
                                      calls->callWindow()->soundEmoticons()->button(3)->click();
                                      // 80 of the tone's 100 packets.
                                      EXPECT_TRUE(bob->ok("wait-received $in 80")) << why();
                                    }),
                      1000, 1.0);
  screenshots::save(calls->callWindow(), kGroup, QStringLiteral("callwindow-sound-emoticons"));

  // Recording: made in her folder under the number's safe name.
  // The controls run on the request runner: the record follows the engine's answer.
  calls->callPanel()->recordButton()->click();
  ASSERT_TRUE(processEventsUntil([&] { return call().isRecordingCall; }, kDeadline));
  const QString safe = CallRecordingFile::safeName(QString::fromStdString(servers->bob().user));
  const QStringList made = QDir(recordings).entryList({safe + QStringLiteral("-*.wav")}, QDir::Files);
  ASSERT_EQ(made.size(), 1) << QDir(recordings).entryList(QDir::Files).join(" ").toStdString();
  screenshots::save(main, kGroup, QStringLiteral("main-recording"));

  // The hold music (a 440 Hz tone here) reaches bob while the call is held.
  const std::string music = dir.path() + "/hold.wav";
  ASSERT_TRUE(bob->ok("make-tone " + music + " 440 10 0.2")) << why();
  settings->setString(QStringLiteral("holdMusic"), QString::fromStdString(music));
  // Hold ends the recording first; the call stays, and the recording lands whole.
  calls->callPanel()->holdButton()->click();
  ASSERT_TRUE(processEventsUntil([&] { return call().onHold; }, kDeadline));
  EXPECT_FALSE(call().isRecordingCall);
  EXPECT_FALSE(calls->callPanel()->recordButton()->isEnabled());
  ASSERT_TRUE(processEventsUntil([&] { return QDir(recordings).entryList(QDir::Files) == made; }, kDeadline))
      << QDir(recordings).entryList(QDir::Files).join(" ").toStdString();
  EXPECT_GT(QFileInfo(recordings + QLatin1Char('/') + made[0]).size(), 44);
  expectSecondsOfTone(receivedByBob("bob-held", [&] { EXPECT_TRUE(bob->ok("wait-received $in 100")) << why(); }),
                      440, 1.0);
  screenshots::save(main, kGroup, QStringLiteral("main-on-hold"));
  screenshots::save(calls->callWindow(), kGroup, QStringLiteral("callwindow-on-hold"));
  calls->callPanel()->holdButton()->click();
  ASSERT_TRUE(processEventsUntil([&] { return !call().onHold; }, kDeadline));

  // A contact chosen in the search field during the call fills the field only.
  ContactEntry carol;
  carol.jabberId = QStringLiteral("carol@") + QString::fromStdString(servers->realm());
  carol.nickName = QStringLiteral("Carol Search");
  carol.groups = QStringList{QStringLiteral("Friends")};
  session->addContacts({carol});
  const std::optional<QString> runningId = call().callID;
  main->dialField()->clear();
  QTest::keyClicks(main->dialField(), QStringLiteral("carol"));
  ASSERT_GE(calls->searchField()->matches()->rowCount(), 1);
  screenshots::save(main, kGroup, QStringLiteral("main-search-during-call"));
  calls->searchField()->choose(0);
  EXPECT_FALSE(main->dialField()->text().isEmpty());
  EXPECT_TRUE(call().isCallActive);
  EXPECT_EQ(call().callID, runningId);

  // Return in the dial field keeps the call; the window's End Call ends it.
  QTest::keyClick(main->dialField(), Qt::Key_Return);
  EXPECT_TRUE(call().isCallActive);
  calls->callWindow()->findChild<QPushButton*>(QStringLiteral("hangUpButton"))->click();
  ASSERT_TRUE(bob->ok("wait KorvaneSessionStateNotification event=7")) << why();
  ASSERT_TRUE(processEventsUntil([&] { return callGone(); }, kDeadline)) << why();
  EXPECT_FALSE(session->isCallActive());
  EXPECT_EQ(inhibitor.released, 1) << "the call's end lets the desktop idle again";
  EXPECT_TRUE(calls->callPanel()->isHidden());
  screenshots::save(main, kGroup, QStringLiteral("main-after-call"));

  // The desktop's player plays while bob calls: paused once for the call, resumed once after it.
  settings->setBool(QStringLiteral("pauseiTunesForCall"), true);
  CallsMpv mpv;
  QString player;
  std::optional<QSignalSpy> paused, resumed, skipped;
  if (mpv.start(QString::fromStdString(music))) {
    player = mpv.waitPlaying();
    EXPECT_FALSE(player.isEmpty()) << "mpv did not play on the bus";
    paused.emplace(&shell->musicPlayer(), &MusicPlayer::stopChecked);
    resumed.emplace(&shell->musicPlayer(), &MusicPlayer::fadeInFinished);
    skipped.emplace(&shell->musicPlayer(), &MusicPlayer::resumeSkipped);

  }

  // --- bob calls alice with a subject (he is one of her contacts) ---
  ContactEntry bobContact;
  bobContact.jabberId = bobUser + QLatin1Char('@') + QString::fromStdString(servers->realm());
  bobContact.groups = QStringList{QStringLiteral("Friends")};
  session->addContacts({bobContact});
  // With his chat client up, his call names his chat id.
  ASSERT_TRUE(bob->ok("start-xmpp 1")) << why();
  ASSERT_TRUE(bob->ok("wait KorvaneClientEventNotification event=4")) << why();
  QSignalSpy addCaller(calls, &CallSession::addCallerOffered);
  const std::string subject = "<b>lunch</b> & more";
  ASSERT_TRUE(bob->ok("call " + servers->alice().user + " \"" + subject + "\"")) << why();
  ASSERT_TRUE(processEventsUntil(
      [&] { return calls->incomingCallWindow() && calls->incomingCallWindow()->isVisible(); }, kDeadline))
      << why();
  CallNotifyWindowController* incoming = calls->incomingCallWindow();
  ASSERT_TRUE(processEventsUntil([&] { return incoming->secondLine().contains(QStringLiteral("lunch")); }, kDeadline));
  EXPECT_EQ(incoming->secondLine(), QStringLiteral("\u201C\u2068%1\u2069\u201D").arg(QString::fromStdString(subject)));
  // bob's profile arrives while it rings: his name and place replace the number.
  const QString bobChatId = bobUser + QLatin1Char('@') + QString::fromStdString(servers->realm());
  ASSERT_EQ(incoming->callerText(), bobUser);
  {
    shell->contactServices()->profiles().HandleProfileUpdate(
        {{"profile", QVariantMap{{"jabber_id", bobChatId}, {"first_name", "Bob"}, {"last_name", "Builder"},
                                 {"addressList", QVariantList{QVariantMap{{"locality", "Springfield"},
                                                                          {"country", "United States"}}}}}}});
  }
  EXPECT_EQ(incoming->callerText(), QStringLiteral("Bob Builder"));
  EXPECT_EQ(incoming->secondLine(), QStringLiteral("Springfield, United States"));
  EXPECT_NE(QApplication::activeWindow(), incoming);
  EXPECT_TRUE(main->callButton()->isEnabled());
  screenshots::save(incoming, kGroup, QStringLiteral("incoming-ringing"));
  screenshots::save(main, kGroup, QStringLiteral("main-ringing"));
  QTest::mouseClick(incoming->acceptButton(), Qt::LeftButton);
  ASSERT_TRUE(processEventsUntil([&] { return call().connectedAt.has_value(); }, kDeadline)) << why();
  EXPECT_EQ(call().callType, CallType::IncomingAnswered);
  EXPECT_EQ(call().callSubject.value_or(QString()), QString::fromStdString(subject));
  ASSERT_TRUE(processEventsUntil([&] { return !calls->incomingCallWindow(); }, kDeadline));
  ASSERT_NE(calls->callWindow(), nullptr);
  screenshots::save(calls->callWindow(), kGroup, QStringLiteral("callwindow-incoming-connected"));
  ASSERT_TRUE(bob->ok("hangup $call")) << why();
  ASSERT_TRUE(processEventsUntil([&] { return callGone(); }, kDeadline)) << why();
  // The answered caller, whose profile is known, is offered to the contact prompt.
  ASSERT_EQ(addCaller.size(), 1);
  EXPECT_EQ(addCaller.at(0).at(0).toString().compare(bobChatId, Qt::CaseInsensitive), 0);
  if (paused && !player.isEmpty()) {
    ASSERT_TRUE(processEventsUntil([&] { return resumed->count() >= 1; }, kDeadline))
        << "paused " << paused->count() << (paused->isEmpty() ? "" : paused->at(0).at(0).toBool() ? " true" : " false") << " skipped " << skipped->count() << " "
        << (skipped->isEmpty() ? std::string() : skipped->at(0).at(0).toString().toStdString());
    ASSERT_EQ(paused->count(), 1);
    EXPECT_TRUE(paused->at(0).at(0).toBool());
    EXPECT_EQ(resumed->count(), 1);
    EXPECT_EQ(CallsMpv::status(player), QStringLiteral("Playing"));
  } else {
    std::cout << "[ SKIPPED ] mpv with mpv-mpris is not installed: the player's pause is not checked\n";
  }
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(w->isVisible() && (qobject_cast<CallWindowController*>(w) || qobject_cast<CallNotifyWindowController*>(w)));
  }
}

// With the secondary account at kamailio's second realm and the account
// asked for each call, the sheet comes up: Cancel dials nothing; the
// secondary account chosen with "always" is kept and the call to bob goes
// out on it.
TEST_F(CallsTestbed, TheAccountSheetPlacesTheCallOnTheSecondaryAccount) {
  ASSERT_NO_FATAL_FAILURE(startBob());
  std::vector<std::pair<int, int>> clientEvents;
  QObject receiver;
  QObject::connect(&shell->controller().events(), &EngineEvents::clientEvent, &receiver,
                   [&](const ClientEvent& e) { clientEvents.emplace_back(e.event, e.userAgentId); });
  LoginWindowController& window = shell->loginWindow();
  shell->start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const auto second = servers->secondAccount();
  window.secondaryBox()->click();
  SecondaryAccountSheet* sheet = window.secondarySheet();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  sheet->serverField()->setText(QString::fromStdString(servers->secondRealm()));
  sheet->nameField()->setText(QString::fromStdString(second.user));
  sheet->passwordField()->setText(QString::fromStdString(second.password));
  sheet->acceptButton()->click();
  window.nameField()->setEditText(QString::fromStdString(servers->alice().user));
  window.passwordField()->setText(QString::fromStdString(servers->alice().password));
  QTest::qWait(150);
  window.passwordField()->setText(QString::fromStdString(servers->alice().password));
  QTest::keyClick(window.passwordField(), Qt::Key_Return);
  const auto secondaryUp = [&] {
    return std::find(clientEvents.begin(), clientEvents.end(), std::pair<int, int>(5, 1)) != clientEvents.end();
  };
  ASSERT_TRUE(processEventsUntil([&] { return session->clientStatus() == velto::ClientStatus::LoggedIn && session->sipClientRegistered() && secondaryUp(); },
                                 kDeadline))
      << servers->logs();
  MainWindowController* main = shell->mainWindow();
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
  session->setCallOutUserAgent(-1);

  const QString target = QStringLiteral("sip:%1@%2").arg(QString::fromStdString(servers->bob().user),
                                                          QString::fromStdString(servers->sipRealm()));
  const auto openSheet = [&]() -> QDialog* {
    main->dialField()->setText(target);
    main->callButton()->click();
    QDialog* dialog = nullptr;
    processEventsUntil([&] {
      dialog = main->findChild<QDialog*>(QStringLiteral("selectUserAgentSheet"));
      return dialog && dialog->isVisible();
    }, kDeadline);
    return dialog;
  };
  QDialog* dialog = openSheet();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(call().followsCall());
  screenshots::save(dialog, kGroup, QStringLiteral("account-sheet"));
  dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  ASSERT_TRUE(processEventsUntil([&] { return !main->findChild<QDialog*>(QStringLiteral("selectUserAgentSheet")); }, kDeadline));
  EXPECT_FALSE(call().followsCall());

  dialog = openSheet();
  ASSERT_NE(dialog, nullptr);
  auto* accounts = dialog->findChild<QComboBox*>(QStringLiteral("selectUserAgentPopUpButton"));
  ASSERT_EQ(accounts->count(), 2);
  EXPECT_EQ(accounts->itemText(1), QStringLiteral("Secondary (%1)").arg(QString::fromStdString(second.user)));
  accounts->setCurrentIndex(1);
  dialog->findChild<QCheckBox*>(QStringLiteral("selectUserAgentAlwaysButton"))->setChecked(true);
  dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  ASSERT_TRUE(call().followsCall());
  EXPECT_EQ(call().callUserAgent, 1);
  EXPECT_EQ(session->callOutUserAgent(), 1);
  ASSERT_TRUE(bob->ok("wait KorvaneSessionStateNotification event=5 --save=callID:in")) << why();
  ASSERT_TRUE(bob->ok("answer $in")) << why();
  ASSERT_TRUE(processEventsUntil([&] { return call().connectedAt.has_value(); }, kDeadline)) << why();
  EXPECT_EQ(call().callUserAgent, 1);
  screenshots::save(shell->calls()->callWindow(), kGroup, QStringLiteral("callwindow-secondary"));
  shell->calls()->callPanel()->hangUpButton()->click();
  ASSERT_TRUE(bob->ok("wait KorvaneSessionStateNotification event=7")) << why();
  ASSERT_TRUE(processEventsUntil([&] { return callGone(); }, kDeadline)) << why();
}

// A member of the own network found in the member search is dialled by
// name ("bob"): the engine completes it with the account's realm, and the
// call reaches bob through kamailio.
// A call's end brings the refresh of the balance and the call list forward
// to a few seconds later: the service sees them well before the hour.
TEST_F(CallsTestbed, TheEndOfACallRefreshesTheBalanceAndTheCallListSoon) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  ASSERT_TRUE(processEventsUntil([&] { return session->downloadedContacts(); }, kDeadline)) << servers->logs();
  LoginDataRetrieval& retrieval = shell->retrieval();
  ASSERT_GT(retrieval.timerDueMs(LoginDataRetrieval::AfterCall),
            base::SteadyClock::instance().nowMs() + LoginDataRetrieval::kSoonMs);
  MainWindowController* main = shell->mainWindow();
  main->dialField()->setText(QStringLiteral("echo"));
  main->callButton()->click();
  ASSERT_TRUE(processEventsUntil([&] { return call().connectedAt.has_value(); }, kDeadline)) << servers->logs();
  ASSERT_TRUE(processEventsUntil([&] { return shell->calls()->callWindow() != nullptr; }, kDeadline));
  servers->simulator()->clearRequests();
  const std::uint64_t endedAt = base::SteadyClock::instance().nowMs();
  shell->calls()->callWindow()->findChild<QPushButton*>(QStringLiteral("hangUpButton"))->click();
  ASSERT_TRUE(processEventsUntil([&] { return callGone(); }, kDeadline)) << servers->logs();
  EXPECT_LE(retrieval.timerDueMs(LoginDataRetrieval::AfterCall),
            base::SteadyClock::instance().nowMs() + LoginDataRetrieval::kSoonMs);
  EXPECT_GE(retrieval.timerDueMs(LoginDataRetrieval::AfterCall), endedAt + LoginDataRetrieval::kSoonMs);
  const auto sent = [&](const char* operation) {
    return servers->simulator()->waitForRequest(
        [operation](const testbed::LoggedRequest& r) { return r.operation == operation; }, std::chrono::milliseconds(0));
  };
  ASSERT_TRUE(processEventsUntil([&] { return sent("cdrs/getPhoneCallList"); }, kDeadline)) << servers->logs();
  EXPECT_TRUE(sent("balance/getBalance"));
  // The call history's download armed the hourly refresh again.
  EXPECT_GT(retrieval.timerDueMs(LoginDataRetrieval::AfterCall),
            base::SteadyClock::instance().nowMs() + LoginDataRetrieval::kSoonMs);
}

TEST_F(CallsTestbed, TheMemberSearchCallsAnOwnNetworkMemberByName) {
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  ASSERT_NO_FATAL_FAILURE(startBob());
  ASSERT_NO_FATAL_FAILURE(logIn());
  ContactEntry bobContact;
  bobContact.jabberId = QString::fromStdString(servers->bob().user + "@" + servers->realm());
  bobContact.groups = QStringList{QStringLiteral("Friends")};
  // The server's roster can come after the log-in and replace the list:
  // bob is added again after it.
  const auto addBob = [&] {
    if (!session->findContactByJabberId(bobContact.jabberId)) session->addContacts({bobContact});
  };
  QObject::connect(&session->contactModel(), &QAbstractItemModel::modelReset, shell.get(), addBob,
                   Qt::QueuedConnection);
  addBob();
  SearchWindowController* search = shell->openSearchWindow(QString::fromStdString(servers->bob().user));
  ASSERT_NE(search, nullptr);
  ASSERT_TRUE(processEventsUntil([&] { return !search->isSearching() && search->model()->rowCount() > 0; }, kDeadline))
      << servers->logs();
  QAbstractItemModel* shown = search->table()->model();
  int row = -1;
  for (int r = 0; r < shown->rowCount(); ++r)
    if (shown->index(r, MemberSearchModel::AccountColumn).data().toString().toStdString() == servers->bob().user) row = r;
  ASSERT_GE(row, 0);
  search->table()->selectRow(row);
  ASSERT_TRUE(search->callAction()->isEnabled());
  screenshots::save(search, kGroup, QStringLiteral("member-search-bob"));
  search->callAction()->trigger();
  ASSERT_TRUE(call().isCallActive);
  EXPECT_EQ(call().callNumber.value_or(QString()).toStdString(), servers->bob().user);
  ASSERT_TRUE(bob->ok("wait KorvaneSessionStateNotification event=5 --save=callID:in")) << why();
  ASSERT_TRUE(bob->ok("answer $in")) << why();
  ASSERT_TRUE(processEventsUntil([&] { return call().connectedAt.has_value(); }, kDeadline)) << why();
  // The Call item follows the running call.
  ASSERT_TRUE(processEventsUntil([&] { return !search->callAction()->isEnabled(); }, kDeadline));

  // The call window's chat, profile and file entries reach the main
  // window's operations for the contact called; its map entry, the call map.
  CallWindowController* window = shell->calls()->callWindow();
  ASSERT_NE(window, nullptr);
  const QString bobChatId = QString::fromStdString(servers->bob().user + "@" + servers->realm());
  ASSERT_EQ(window->chatId().value_or(QString()), bobChatId);
  MainWindowController* main = shell->mainWindow();
  QSignalSpy chats(main, &MainWindowController::chatRequested);
  QSignalSpy profiles(main, &MainWindowController::viewProfileRequested);
  // Only what reaches the main window counts here: the transfer itself (bob
  // has no chat client running) is the transfers' work.
  QObject::disconnect(main, &MainWindowController::fileTransferRequested, nullptr, nullptr);
  QSignalSpy files(main, &MainWindowController::fileTransferRequested);
  window->findChild<QAction*>(QStringLiteral("kChatToolbarIdentifier"))->trigger();
  emit window->optionsMenu()->aboutToShow();
  window->action(CallWindowController::Option::Profile)->trigger();
  window->action(CallWindowController::Option::Map)->trigger();
  ASSERT_EQ(chats.size(), 1);
  EXPECT_EQ(chats.at(0).at(0).toString(), bobChatId);
  ASSERT_EQ(profiles.size(), 1);
  EXPECT_EQ(profiles.at(0).at(0).toString(), bobChatId);
  // The map entry opens this login's call map window.
  ASSERT_NE(shell->videoWindows(), nullptr);
  MapWindowController& map = shell->videoWindows()->mapWindow();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&map));
  map.close();
  const QString sent = QString::fromStdString(dir.path()) + QStringLiteral("/to-bob.txt");
  {
    QFile f(sent);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("hello bob\n");
  }
  window->action(CallWindowController::Option::SendFile)->trigger();
  QFileDialog* chooser = shell->calls()->sendFileDialog();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));
  screenshots::save(chooser, kGroup, QStringLiteral("callwindow-send-file"));
  chooser->setDirectory(QString::fromStdString(dir.path()));
  auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setText(QStringLiteral("to-bob.txt"));
  static_cast<QDialog*>(chooser)->accept();
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(files.at(0).at(0).toString(), sent);
  EXPECT_EQ(files.at(0).at(1).toString(), bobChatId);

  // A sound emoticon of the dial pad (a 1 kHz tone here) reaches bob.
  {
    const std::string chirp = dir.path() + "/chirp.wav";
    ASSERT_TRUE(bob->ok("make-tone " + chirp + " 1000 2 0.3")) << why();
    settings->setString(QStringLiteral("soundEmoticon4"), QString::fromStdString(chirp));
    SoundEmoticonBar* pad = shell->calls()->dialPadSoundEmoticons();
    ASSERT_NE(pad, nullptr);
    ASSERT_EQ(pad->button(4)->text(), QStringLiteral("chirp"));
    ASSERT_TRUE(pad->button(4)->isEnabled());
    main->setCurrentView(MainWindowController::DialPad);
    expectSecondsOfTone(receivedByBob("bob-chirp",
                                      [&] {
                                        pad->button(4)->click();
                                        // 80 of the tone's 100 packets.
                                        EXPECT_TRUE(bob->ok("wait-received $in 80")) << why();
                                      }),
                        1000, 1.0);
    screenshots::save(main, kGroup, QStringLiteral("main-dialpad-sound-emoticons"));
  }
  shell->calls()->callPanel()->hangUpButton()->click();
  ASSERT_TRUE(bob->ok("wait KorvaneSessionStateNotification event=7")) << why();
  ASSERT_TRUE(processEventsUntil([&] { return callGone(); }, kDeadline)) << why();
}

// What the caller sends to a media port of the test's own: the RTP
// telephone events (payload type 101: the key of each event, once per
// event) and the audio, kept as 16-bit samples for the tone detector.
class CallsRtpSink {
 public:
  bool bind() { return mSocket.bind(QHostAddress::LocalHost, 0); }
  int port() const { return mSocket.localPort(); }
  int packets() {
    drain();
    return mPackets;
  }
  QString events() {
    drain();
    return mEvents;
  }
  int eventPackets() {
    drain();
    return mEventPackets;
  }
  // Forgets what came so far.
  void reset() {
    drain();
    mEvents.clear();
    mEventPackets = 0;
    mSamples.clear();
    mEventStamps.clear();
  }
  // A sine tone appended to the audio (for a hum to play).
  void addTone(double hz, int seconds, double amplitude) {
    for (int i = 0; i < 8000 * seconds; ++i)
      mSamples.append(qint16(amplitude * 32767 * std::sin(2 * M_PI * hz * i / 8000.0)));
  }
  // The audio as a WAV file (8 kHz, mono, 16-bit PCM).
  bool writeWav(const std::string& path) const {
    QFile out(QString::fromStdString(path));
    if (!out.open(QIODevice::WriteOnly)) return false;
    const quint32 data = quint32(mSamples.size() * 2);
    auto le = [&](quint32 v, int bytes) {
      for (int i = 0; i < bytes; ++i) out.putChar(char((v >> (8 * i)) & 0xff));
    };
    out.write("RIFF");
    le(36 + data, 4);
    out.write("WAVEfmt ");
    le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(16000, 4), le(2, 2), le(16, 2);
    out.write("data");
    le(data, 4);
    for (qint16 v : mSamples) le(quint16(v), 2);
    return true;
  }

 private:
  static qint16 ulaw(quint8 u) {
    u = ~u;
    const int t = ((u & 0x0f) << 3) + 0x84;
    const int magnitude = t << ((u & 0x70) >> 4);
    return qint16((u & 0x80) ? (0x84 - magnitude) : (magnitude - 0x84));
  }
  void drain() {
    while (mSocket.hasPendingDatagrams()) {
      QByteArray d(int(mSocket.pendingDatagramSize()), '\0');
      const qint64 got = mSocket.readDatagram(d.data(), d.size());
      if (got < 12 || (quint8(d[0]) >> 6) != 2) continue;
      ++mPackets;
      int offset = 12 + 4 * (quint8(d[0]) & 0x0f);
      if (quint8(d[0]) & 0x10) {
        if (got < offset + 4) continue;
        offset += 4 + 4 * ((quint8(d[offset + 2]) << 8) | quint8(d[offset + 3]));
      }
      if (got <= offset) continue;
      const int type = quint8(d[1]) & 0x7f;
      const quint32 stamp = (quint32(quint8(d[4])) << 24) | (quint32(quint8(d[5])) << 16) |
                            (quint32(quint8(d[6])) << 8) | quint8(d[7]);
      if (type == 101 && got >= offset + 4) {
        ++mEventPackets;
        // Every packet of one event carries its start's timestamp.
        if (mEventStamps.contains(stamp)) continue;
        mEventStamps.insert(stamp);
        const int key = quint8(d[offset]);
        mEvents += key <= 9 ? QChar('0' + key) : key == 10 ? QChar('*') : key == 11 ? QChar('#') : QChar('?');
      } else if (type == 0) {
        for (qint64 i = offset; i < got; ++i) mSamples.append(ulaw(quint8(d[i])));
      }
    }
  }

  QUdpSocket mSocket;
  int mPackets = 0;
  int mEventPackets = 0;
  QString mEvents;
  QSet<quint32> mEventStamps;
  QList<qint16> mSamples;
};

// "dtmfTonesType" against a SIPp callee that answers with telephone events
// (payload 101) at a media port the test reads: 1 sends each key as RTP
// events and no tone in the audio, 2 as tones in the audio and no event,
// and any other value follows the answer (events). A callee that answers
// without events gets tones for any value but 1.
TEST_F(CallsTestbed, TonesReachASippCalleeAsTheSettingAsks) {
  if (!testbed::FacadeTestbed::sippInstalled()) GTEST_SKIP() << "SIPp is not installed";
  ASSERT_NO_FATAL_FAILURE(logIn());
  MainWindowController* main = shell->mainWindow();
  CallSession* calls = shell->calls();
  const std::string hum = dir.path() + "/hum-tones.wav";

  std::string sippMessages;  // what the newest callee saw and sent
  QStringList sessionEvents;  // the engine's call events as they came, for failure messages
  QObject::connect(&shell->controller().events(), &EngineEvents::sessionStateEvent, shell.get(),
                   [&](const SessionStateEvent& e) {
                     sessionEvents << QStringLiteral("%1 %2").arg(e.event).arg(e.callId.value_or(QStringLiteral("-")));
                   });
  const auto callee = [&](const std::string& payloads, const std::string& name) {
    auto sink = std::make_unique<CallsRtpSink>();
    EXPECT_TRUE(sink->bind());
    const int sipPort = testbed::freePort();
    auto sipp = std::make_unique<testbed::PeerChild>();
    const std::vector<std::string> argv = {
        "sipp", "-sf", testbed::sourceDir() + "/testbed/sipp/calls_uas_tones.xml", "-i", "127.0.0.1", "-p",
        std::to_string(sipPort), "-mi", "127.0.0.1", "-mp", std::to_string(testbed::freePortRun(4)), "-key", "rtp_port",
        std::to_string(sink->port()), "-key", "payloads", payloads, "-m", "1", "-nostdin", "-t", "u1",
        "-trace_msg", "-message_file", dir.path() + "/sipp-" + name + "-messages.log"};
    sippMessages = dir.path() + "/sipp-" + name + "-messages.log";
    EXPECT_TRUE(sipp->start(argv, dir.path() + "/sipp-" + name + ".log", false));
    EXPECT_TRUE(sipp->waitForPort(sipPort, false, 10000));
    return std::make_tuple(std::move(sink), std::move(sipp), sipPort);
  };
  // Her microphone is silent and silence is not sent: a quiet hum keeps her packets coming.
  const auto placeTo = [&](int sipPort, CallsRtpSink& sink) {
    main->dialField()->setText(QStringLiteral("sip:tones@127.0.0.1:%1").arg(sipPort));
    main->callButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return call().connectedAt.has_value(); }, kDeadline))
        << servers->logs() << "--- SIPp callee\n" << readText(sippMessages) << "--- call events: "
        << sessionEvents.join(QStringLiteral(", ")).toStdString() << "; the record's id "
        << call().callID.value_or(QStringLiteral("-")).toStdString() << (call().followsCall() ? ", followed" : ", not followed");
    if (!QFile::exists(QString::fromStdString(hum))) {
      CallsRtpSink tone;
      tone.addTone(300, 60, 0.1);
      ASSERT_TRUE(tone.writeWav(hum));
    }
    ASSERT_TRUE(shell->controller().korvane()->playWaveFile(QString::fromStdString(hum), 1.0f).success);
    ASSERT_TRUE(processEventsUntil([&] { return sink.packets() >= 25; }, kDeadline));
  };
  // Each key, then 30 packets more before the next; the events and tones of the keys.
  const auto send = [&](CallsRtpSink& sink, int type, const QStringList& keys, const std::string& name) {
    settings->setInt(QStringLiteral("dtmfTonesType"), type);
    sink.reset();
    for (const QString& key : keys) {
      const int before = sink.packets();
      main->dialPadView()->key(key)->click();
      EXPECT_TRUE(processEventsUntil([&] { return sink.packets() >= before + 30; }, kDeadline));
    }
    const int before = sink.packets();
    EXPECT_TRUE(processEventsUntil([&] { return sink.packets() >= before + 30; }, kDeadline));
    const std::string path = dir.path() + "/tones-" + name + ".wav";
    EXPECT_TRUE(sink.writeWav(path));
    std::string error;
    return std::make_pair(sink.events(), QString::fromStdString(testbed::heardKeys(path, error).value_or("error: " + error)));
  };
  const auto hangUp = [&](testbed::PeerChild& sipp) {
    calls->callPanel()->hangUpButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return callGone(); }, kDeadline));
    EXPECT_EQ(sipp.finish(20000), std::optional<int>(0));
  };

  {
    auto [sink, sipp, port] = callee("0 101", "events");
    ASSERT_NO_FATAL_FAILURE(placeTo(port, *sink));
    screenshots::save(main, kGroup, QStringLiteral("main-tones-to-sipp"));
    using Heard = std::pair<QString, QString>;
    EXPECT_EQ(send(*sink, 1, {"7", "3", "#"}, "rfc2833"), Heard("73#", ""));
    EXPECT_EQ(send(*sink, 2, {"1", "5"}, "inband"), Heard("", "15"));
    EXPECT_EQ(send(*sink, 0, {"9", "*"}, "auto"), Heard("9*", ""));
    // An event is sent more than once (its end at least three times).
    EXPECT_GE(sink->eventPackets(), 2 * 3);
    ASSERT_NO_FATAL_FAILURE(hangUp(*sipp));
  }
  {
    auto [sink, sipp, port] = callee("0", "no-events");
    ASSERT_NO_FATAL_FAILURE(placeTo(port, *sink));
    using Heard = std::pair<QString, QString>;
    EXPECT_EQ(send(*sink, 0, {"4", "2"}, "auto-no-events"), Heard("", "42"));
    ASSERT_NO_FATAL_FAILURE(hangUp(*sipp));
  }
}

}  // namespace
}  // namespace velto
