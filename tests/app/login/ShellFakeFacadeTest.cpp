// The program's session over an EngineFacade that is not the real one: account
// creation, the security image's address, the property read at login, the
// update check and the launch settings all go through the interface (they
// used to reach the facade only when it was the real adapter, and did
// nothing otherwise); the confirmed logout stops the file transfers first.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

#include "tests/app/login/FakeShellTest.h"
#include "app/core/services/CLogger.h"
#include "app/core/services/FakeKeychain.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/Settings.h"
#include "app/shell/ShellSession.h"
#include "app/account/SavedAccounts.h"
#include "app/prefs/AccountsPrefsPane.h"
#include "app/prefs/AudioPrefsPane.h"
#include "app/prefs/CallsPrefsViewController.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/chat/ChatTabBar.h"
#include "app/chat/SMSChatObject.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/groupchat/MucChatView.h"
#include "app/groupchat/MucChatWindowController.h"
#include "app/shell/SessionGroupChats.h"
#include "app/shell/SessionSms.h"
#include "tests/support/Screenshots.h"
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include "platform/FakePreferences.h"
#include "platform/Preferences.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using korvane::Value;
using test::processEventsUntil;

class ShellFakeFacade : public FakeShellTest {
 protected:
  void SetUp() override { makeShell(false); }

};

TEST_F(ShellFakeFacade, AccountCreationAndTheImageAddressGoThroughTheInterface) {
  // A closed port on loopback: the image itself fails at once.
  shell->loginWindow().setService(QStringLiteral("127.0.0.1:1"), std::nullopt);
  facade->reply("getSecurityImageUrl",
                Value::Dict{{"success", true},
                            {"response", Value::Dict{{"Success", "1"},
                                                     {"registry:string:SecurityJPGURL", "https://127.0.0.1:1/c.bmp"},
                                                     {"memory:string:SessionId", "S-9"}}}});
  facade->reply("accountCreate",
                Value::Dict{{"success", true},
                            {"response", Value::Dict{{"Success", "1"}, {"memory:string:Username", "erin"}}}});
  facade->reply("userLogin", Value::Dict{{"success", false}, {"error", "stop here"}});

  LoginWindowController& window = shell->loginWindow();
  shell->start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_EQ(window.selectedPanel(), LoginWindowController::CreatePanel);
  ASSERT_TRUE(processEventsUntil([&] { return window.sessionID() == "S-9"; }, std::chrono::seconds(20)));

  window.createNameField()->setText(QStringLiteral("Erin"));
  window.createPasswordField()->setText(QStringLiteral("Typed-pass-1"));
  window.createConfirmField()->setText(QStringLiteral("Typed-pass-1"));
  window.createEmailField()->setText(QStringLiteral("erin@example.org"));
  window.createCodeField()->setText(QStringLiteral("4711"));
  window.createAgreedBox()->setChecked(true);
  QTest::keyClick(window.createCodeField(), Qt::Key_Return);
  ASSERT_TRUE(processEventsUntil([&] { return facade->calls("userLogin") == 1; }, std::chrono::seconds(20)));

  ASSERT_EQ(facade->calls("accountCreate"), 1);
  const Value sent = facade->arguments("accountCreate").at(0);
  EXPECT_EQ(sent["sessionId"].toString(), "S-9");
  EXPECT_EQ(sent["securityCode"].toString(), "4711");
  EXPECT_EQ(sent["user"].toString(), "Erin");
  EXPECT_EQ(sent["password"].toString(), "Typed-pass-1");
  EXPECT_EQ(sent["email"].toString(), "erin@example.org");
  EXPECT_TRUE(sent["agreed"].toBool());
  // The reply's name with the typed password.
  const Value login = facade->arguments("userLogin").at(0);
  EXPECT_EQ(login["user"].toString(), "erin");
  EXPECT_EQ(login["password"].toString(), "Typed-pass-1");
}

TEST_F(ShellFakeFacade, TheLoginReadsTheProfileEditingPropertyThroughTheInterface) {
  ASSERT_NO_FATAL_FAILURE(startOnLoginWindow());
  typeAliceLogin();
  ASSERT_TRUE(processEventsUntil([&] { return session->clientStatus() == velto::ClientStatus::LoggedIn; }, std::chrono::seconds(20)));
  ASSERT_GE(facade->calls("getPropertyValue"), 1);
  EXPECT_EQ(facade->arguments("getPropertyValue").at(0)["key"].toString(), "fetch::ui::element::enableProfileEdit");
  EXPECT_FALSE(session->enableProfileEdit());
  // Read after the login, off the main thread (a "fetch::" read may go to the service).
  const std::vector<std::string> order = facade->order();
  EXPECT_LT(std::find(order.begin(), order.end(), "userLogin"), std::find(order.begin(), order.end(), "getPropertyValue"));
  const std::vector<std::string> onMain = facade->orderOn(std::this_thread::get_id());
  EXPECT_EQ(std::count(onMain.begin(), onMain.end(), "getPropertyValue"), 0);
}

// The login's chat window holds its rooms and SMS chats as tabs; the
// session's end closes them all without a word to the rooms.
TEST_F(ShellFakeFacade, RoomsAndSmsChatsAreTabsOfTheChatWindowAndTheSessionEndClosesThemQuietly) {
  ASSERT_NO_FATAL_FAILURE(startOnLoginWindow());
  typeAliceLogin();
  ASSERT_TRUE(processEventsUntil([&] { return session->clientStatus() == velto::ClientStatus::LoggedIn; }, std::chrono::seconds(20)));
  QPointer<TabbedChatWindowController> chats = shell->chatWindow();
  ASSERT_TRUE(chats && shell->groupChats() && shell->sms());

  const QString room = QStringLiteral("talk@conference.example.net");
  shell->groupChats()->openRoom(room, false);
  ASSERT_TRUE(processEventsUntil([&] { return facade->calls("joinMultiUserChat") >= 1; }, std::chrono::seconds(20)));
  QPointer<MucChatView> roomTab = shell->groupChats()->roomWindow().findRoom(room);
  ASSERT_TRUE(roomTab);
  const QString smsId = QStringLiteral("15035550100@sms.example.net");
  QPointer<SMSChatObject> sms = shell->sms()->openChat(
      smsId, {QVariantMap{{"jabber_id", smsId}, {"standalone_mobile_number", "+15035550100"}, {"sms_price", 0.05}}});
  ASSERT_TRUE(sms);
  // Both in the one window, the SMS chat's tab named by its id and selected.
  ASSERT_EQ(chats->chatCount(), 2);
  ASSERT_TRUE(chats->hostedChat(roomTab));
  EXPECT_EQ(chats->hostedChat(roomTab)->kind, HostedChat::Kind::Group);
  EXPECT_TRUE(chats->tabBar()->tabText(chats->tabIndexOf(roomTab)).startsWith("talk"));
  EXPECT_EQ(chats->tabBar()->tabToolTip(chats->tabIndexOf(sms)), smsId);
  EXPECT_EQ(chats->currentPage(), sms.data());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(chats.data()));
  screenshots::save(chats.data(), QStringLiteral("shell"), QStringLiteral("chat-window-room-and-sms"));

  shell->logOut();
  ASSERT_TRUE(processEventsUntil([&] { return chats.isNull() && roomTab.isNull() && sms.isNull(); },
                                 std::chrono::seconds(20)));
  EXPECT_EQ(facade->calls("leaveMultiUserChat"), 0);
}

// The main window's Log Out, once confirmed, stops the file transfers
// before the user agents go down.
TEST_F(ShellFakeFacade, TheConfirmedLogoutStopsTheFileTransfersFirst) {
  ASSERT_NO_FATAL_FAILURE(startOnLoginWindow());
  typeAliceLogin();
  ASSERT_TRUE(processEventsUntil([&] { return session->clientStatus() == velto::ClientStatus::LoggedIn; }, std::chrono::seconds(20)));
  MainWindowController* main = shell->mainWindow();
  ASSERT_TRUE(main);
  main->logout();
  ASSERT_TRUE(main->sheet());
  EXPECT_EQ(facade->calls("stopFileTransfer"), 0) << "stopped before the user said yes";
  main->sheet()->defaultButton()->click();
  ASSERT_TRUE(processEventsUntil([&] { return facade->calls("shutdownXmppUserAgent") >= 1; }, std::chrono::seconds(20)));
  const std::vector<std::string> order = facade->order();
  const auto stop = std::find(order.begin(), order.end(), "stopFileTransfer");
  ASSERT_NE(stop, order.end()) << "the logout left the file transfers running";
  EXPECT_LT(stop, std::find(order.begin(), order.end(), "shutdownXmppUserAgent"));
}

// The login's push goes on the panes' lane, off the main thread: a pane's
// change made while it is still in the engine reaches the engine after it.
TEST_F(ShellFakeFacade, TheLoginPushesTheAudioSettingsStoredWhileLoggedOut) {
  platform::standardPreferences().setValue("debugLevel", "7");  // the refusal's log lines
  prefs.setValue("echoCancel", "0");
  prefs.setValue("outputVolume", "20");
  prefs.setValue("noiseSuppression", "2");
  // The login's noise suppression stays in the engine until the pane's change
  // is made (bounded: a push on the main thread would stall it no longer).
  auto paneChanged = std::make_shared<std::promise<void>>();
  std::shared_future<void> paneChangeMade = paneChanged->get_future().share();
  facade->script("setNoiseSuppression", [paneChangeMade](const Value&) {
    paneChangeMade.wait_for(std::chrono::seconds(20));
    return Value::Dict{{"success", false}, {"error", "no voice engine"}};
  });
  ASSERT_NO_FATAL_FAILURE(startOnLoginWindow());
  EXPECT_EQ(facade->calls("setAcousticEchoCancellation"), 0);
  typeAliceLogin();
  ASSERT_TRUE(processEventsUntil([&] { return facade->calls("setNoiseSuppression") >= 1; },
                                 std::chrono::seconds(20)));
  const std::vector<std::string> onMain = facade->orderOn(std::this_thread::get_id());
  for (const char* op : {"setSoundDevicesByName", "setAcousticEchoCancellation", "setNoiseSuppression", "setVolume"})
    EXPECT_EQ(std::count(onMain.begin(), onMain.end(), op), 0) << op << " blocked the main thread";

  // The Audio pane's echo cancellation, switched on while the login's push runs.
  shell->showPreferences(QStringLiteral("Audio"));
  auto* audio = dynamic_cast<AudioPrefsPane*>(shell->preferencesWindow().pane(QStringLiteral("Audio")));
  ASSERT_NE(audio, nullptr);
  audio->echoCancellationButton()->click();
  paneChanged->set_value();
  ASSERT_TRUE(processEventsUntil([&] { return facade->calls("setAcousticEchoCancellation") >= 2; },
                                 std::chrono::seconds(20)));
  const std::vector<Value> echo = facade->arguments("setAcousticEchoCancellation");
  EXPECT_EQ(echo.at(0)["mode"].toInt(), 0) << "the login's stored value";
  EXPECT_EQ(echo.at(1)["mode"].toInt(), 2) << "the pane's, last";
  const std::vector<std::string> order = facade->order();
  const auto paneEcho = std::find(std::find(order.begin(), order.end(), "setAcousticEchoCancellation") + 1,
                                  order.end(), "setAcousticEchoCancellation");
  const auto loginSpeaker = std::find(order.begin(), order.end(), "setVolume");
  EXPECT_LT(loginSpeaker, paneEcho) << "the pane's change overtook the login's push";
  ASSERT_EQ(facade->calls("setNoiseSuppression"), 1);
  EXPECT_EQ(facade->arguments("setNoiseSuppression").at(0)["level"].toInt(), 2);
  bool speakerSet = false;
  for (const Value& args : facade->arguments("setVolume")) {
    if (args["device"].toInt() == 0) speakerSet = args["value"].toInt() == 20 * 255 / 100;
  }
  EXPECT_TRUE(speakerSet) << "a refusal does not stop the pushes after it";
  // The refusal is logged as the panes' are, with what the login did not apply.
  const auto logged = [] {
    QFile log(QString::fromStdString(CLogger::sharedInstance().GetLogPath()));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
  };
  EXPECT_TRUE(processEventsUntil(
      [&] { return logged().contains("audio settings at login: not applied: Noise suppression"); },
      std::chrono::seconds(20)));
  EXPECT_TRUE(logged().contains("audio settings: Noise suppression: no voice engine failed"));
}

TEST_F(ShellFakeFacade, TheUpdateCheckAndTheLaunchSettingsGoThroughTheInterface) {
  facade->reply("getUpdateAdvisory", Value::Dict{{"code", 2},
                                                 {"version", "5.1.0"},
                                                 {"download", "https://service.test/get"},
                                                 {"notes", "https://service.test/notes"}});
  AppController::Dependencies deps = shell->dependencies();
  ASSERT_NE(deps.requests, nullptr);
  AppRequests& requests = *deps.requests;

  std::optional<UpdateAdvisory> advisory;
  requests.fetchAdvisory(QStringLiteral("5.0.0"), nullptr, [&](const UpdateAdvisory& a) { advisory = a; });
  EXPECT_FALSE(advisory.has_value()) << "a null receiver gets nothing";
  QObject receiver;
  requests.fetchAdvisory(QStringLiteral("5.0.0"), &receiver, [&](const UpdateAdvisory& a) { advisory = a; });
  ASSERT_TRUE(processEventsUntil([&] { return advisory.has_value(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(advisory->success);
  EXPECT_EQ(advisory->code, 2);
  EXPECT_EQ(advisory->availableVersion, "5.1.0");
  EXPECT_EQ(advisory->downloadUrl, "https://service.test/get");
  EXPECT_EQ(advisory->releaseNotesUrl, "https://service.test/notes");
  EXPECT_EQ(facade->arguments("getUpdateAdvisory").at(0)["version"].toString(), "5.0.0");

  // A refused check says so.
  facade->reply("getUpdateAdvisory", Value::Dict{{"success", false}, {"error", "no answer"}});
  advisory.reset();
  requests.fetchAdvisory(QStringLiteral("5.0.0"), &receiver, [&](const UpdateAdvisory& a) { advisory = a; });
  ASSERT_TRUE(processEventsUntil([&] { return advisory.has_value(); }, std::chrono::seconds(20)));
  EXPECT_FALSE(advisory->success);
  EXPECT_EQ(advisory->error, "no answer");

  requests.forceUseZavZur(0);
  requests.forceSymmNatType(1);
  requests.setVideoSize(QSize(640, 480));
  // On the engine settings' lane, in the order made, never on the main thread.
  ASSERT_TRUE(facade->waitForCalls("setVideoSize", 1));
  const std::vector<std::string> onMain = facade->orderOn(std::this_thread::get_id());
  for (const char* op : {"getUpdateAdvisory", "setForceUseZavZur", "setForceSymmNatType", "setVideoSize"})
    EXPECT_EQ(std::count(onMain.begin(), onMain.end(), op), 0) << op << " blocked the main thread";
  const std::vector<std::string> order = facade->order();
  EXPECT_LT(std::find(order.begin(), order.end(), "setForceSymmNatType"),
            std::find(order.begin(), order.end(), "setVideoSize"));
  ASSERT_EQ(facade->calls("setForceUseZavZur"), 1);
  EXPECT_TRUE(facade->arguments("setForceUseZavZur").at(0)["force"].toBool());
  EXPECT_EQ(facade->arguments("setForceUseZavZur").at(0)["userAgentId"].toInt(), 0);
  ASSERT_EQ(facade->calls("setForceSymmNatType"), 1);
  EXPECT_EQ(facade->arguments("setForceSymmNatType").at(0)["userAgentId"].toInt(), 1);
  ASSERT_EQ(facade->calls("setVideoSize"), 1);
  EXPECT_EQ(facade->arguments("setVideoSize").at(0)["width"].toInt(), 640);
  EXPECT_EQ(facade->arguments("setVideoSize").at(0)["height"].toInt(), 480);
}


// The Preferences command reaches the run's one preferences window, whose
// Accounts pane follows the accounts the login window saves.
TEST_F(ShellFakeFacade, PreferencesCommandOpensTheWindowThatFollowsTheLoginWindow) {
  AppController::Dependencies deps = shell->dependencies();
  deps.confirm = [](const QString&) { return false; };
  deps.exit = [](int) {};
  AppController controller(std::move(deps), AppController::Options());
  EXPECT_FALSE(controller.hasMenuTarget(MenuCommand::Preferences));
  shell->attach(controller);
  ASSERT_TRUE(controller.performMenuTarget(MenuCommand::Preferences));
  PreferencesWindowController& window = shell->preferencesWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.currentPaneName(), "General");
  EXPECT_EQ(window.panesOrder().mid(0, 2), QStringList({"General", "Accounts"}));
  EXPECT_FALSE(window.paneAction("Accounts") == nullptr);

  shell->showPreferences(QStringLiteral("Accounts"));
  auto* accounts = dynamic_cast<AccountsPrefsPane*>(window.pane(QStringLiteral("Accounts")));
  ASSERT_NE(accounts, nullptr);
  EXPECT_TRUE(accounts->accounts().empty());
  storeSavedAccounts(*settings, {{"alice", "alice", false, "", "", ""}});
  emit shell->loginWindow().accountsChanged();
  ASSERT_EQ(accounts->accounts().size(), 1u);
  EXPECT_EQ(accounts->accounts()[0].name, "alice");
  window.close();
}

// The Calls pane's Listen and Record reach the main window's call entry
// with the greeting line's number; logged out they reach nothing.
TEST_F(ShellFakeFacade, GreetingButtonsPlaceTheirCallThroughTheMainWindow) {
  PreferencesWindowController& prefsWindow = shell->preferencesWindow();
  auto* calls = dynamic_cast<CallsPrefsViewController*>(prefsWindow.pane(QStringLiteral("Calls")));
  ASSERT_NE(calls, nullptr);
  emit calls->callNumberRequested(QStringLiteral("*86"));  // no main window yet: nothing, no crash

  ASSERT_NO_FATAL_FAILURE(startOnLoginWindow());
  typeAliceLogin();
  ASSERT_TRUE(processEventsUntil([&] { return shell->mainWindow() != nullptr; }, std::chrono::seconds(20)));
  QSignalSpy placed(shell->mainWindow(), &MainWindowController::callRequested);
  emit calls->callNumberRequested(QStringLiteral("sip:greeting-7@voicemail.example"));
  ASSERT_EQ(placed.count(), 1);
  const auto request = placed.at(0).at(0).value<CallRequest>();
  EXPECT_EQ(request.number, "sip:greeting-7@voicemail.example");
  EXPECT_FALSE(request.isVideoCall);
  EXPECT_FALSE(request.directToVoicemail);
}

// The login's own start of the agents reports a failure to the user: an
// alert over the main window with our own sentence (the engine's text only
// in the log, where it is never read as markup).
TEST_F(ShellFakeFacade, AVerboseStartFailureShowsAndLogsItsAlert) {
  platform::standardPreferences().setValue("debugLevel", "7");
  const QString why = QStringLiteral("<b>port</b> 5060 is taken");
  facade->reply("startSipUserAgent", Value::Dict{{"success", false}, {"error", why.toStdString()}});
  ASSERT_NO_FATAL_FAILURE(startOnLoginWindow());
  typeAliceLogin();
  ASSERT_TRUE(processEventsUntil([&] { return shell->mainWindow() != nullptr; }, std::chrono::seconds(20)));
  QPointer<MainWindowController> main = shell->mainWindow();
  QMessageBox* alert = nullptr;
  ASSERT_TRUE(processEventsUntil(
      [&] {
        for (QMessageBox* box : main->findChildren<QMessageBox*>())
          if (box->isVisible() && box->text() == "Failed to start session") alert = box;
        return alert != nullptr;
      },
      std::chrono::seconds(20)));
  const QString shown = QStringLiteral("Calls could not be started. Please try again.");
  EXPECT_EQ(alert->informativeText(), shown);
  for (QLabel* label : alert->findChildren<QLabel*>()) EXPECT_FALSE(label->text().contains(QLatin1String("port")));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
  screenshots::save(alert, QStringLiteral("shell"), QStringLiteral("start-failure-alert"));
  QFile log(QString::fromStdString(CLogger::sharedInstance().GetLogPath()));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray logged = log.readAll();
  EXPECT_TRUE(logged.contains(("Failed to start session: " + shown).toUtf8()));
  EXPECT_TRUE(logged.contains(("SIP start failed: " + why).toUtf8()));
  platform::standardPreferences().remove("debugLevel");
  alert->close();
}

}  // namespace
}  // namespace velto
