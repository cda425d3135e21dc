// The chat window end to end under Xvfb: alice logs in through ShellSession
// with the real facade against the facade testbed; bob is a slixmpp peer on
// the testbed's prosody. His messages, markup and all, show as text in her
// transcript; hers and her typing reach him.
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRegularExpression>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QPushButton>
#include <QListWidget>
#include <QTreeWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/chat/ChatInputField.h"
#include "app/chat/ChatTabBar.h"
#include "app/chat/ChatTabView.h"
#include "app/chat/ChatWindowToolbar.h"
#include "app/groupchat/GroupChatInviteWindowController.h"
#include "app/chat/HistoryWindowController.h"
#include "app/chat/SMSChatObject.h"
#include "app/chat/SMSParticipantsModel.h"
#include "app/core/lifecycle/LoginDataRetrieval.h"
#include "app/shell/SessionSms.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/chat/TranscriptScheme.h"
#include "app/chat/TranscriptView.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/SecretServiceKeychain.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/services/Settings.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/SMSInviteWindowController.h"
#include "app/shell/SessionGroupChats.h"
#include "app/shell/ShellSession.h"
#include "app/shell/StartOptions.h"
#include "app/widgets/PlainText.h"
#include "engine/facade/Korvane.h"
#include "platform/FakePreferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/service/ServiceSimulator.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/app/chat/ChatTestSupport.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/engine/ShellTestbed.h"
#include "tests/app/engine/TestbedController.h"
#include "tests/app/keychain/PrivateKeyring.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using test::processEventsUntil;
// An upper limit for a polling wait, not a delay: it is passed with a condition that is checked
// while events are processed. The waits on bob's side use their own limit of 30000 ms.
constexpr auto kChatDeadline = std::chrono::seconds(60);

// The variable exists so that the registration runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const kChatKeyring =
    ::testing::AddGlobalTestEnvironment(new shelltestbed::KeyringEnvironment);

// What the peer types: markup, an event handler, our scheme, a script link and a web link.
const char kBobTyped[] =
    "<script>document.title='pwned'</script> <img src=x onerror=\"document.title='pwned'\"> "
    "velto-res://app/transcript.js javascript:document.title='pwned' https://example.org/x & more";
// The same, as XML text inside his <body>.
const char kBobTypedXml[] =
    "&lt;script&gt;document.title='pwned'&lt;/script&gt; &lt;img src=x onerror=&quot;document.title='pwned'&quot;&gt; "
    "velto-res://app/transcript.js javascript:document.title='pwned' https://example.org/x &amp; more";

// Fixture for the tests with a real peer. The base fixture holds the servers and alice's shell;
// this one adds bob and a clock the tests move by hand. SetUp stops before any login, so a test
// calls logIn() first and may use bob and the chat window only after that.
class ChatTestbed : public shelltestbed::ShellTestbed {
 protected:
  // The skip checks come first, so a machine without the servers or slixmpp starts nothing. A
  // fatal failure inside a helper leaves only that helper, hence the ASSERT_NO_FATAL_FAILURE
  // around each step: without it SetUp would go on to build a shell on servers that never started.
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    if (const std::string missing = testbedcontroller::missingServers(); !missing.empty()) GTEST_SKIP() << missing;
    if (!testbed::SlixPeer::installed()) GTEST_SKIP() << "python3-slixmpp is not installed";
    ASSERT_NO_FATAL_FAILURE(startKeychain());
    ASSERT_NO_FATAL_FAILURE(startServers());
    ShellSession::Options options = shellOptions();
    // The lambda reads the member at each call, so adding to chatClock is enough to move time for
    // the chat window. It holds a pointer to the fixture and must not be called once the fixture
    // is gone.
    options.chatClockMs = [this] { return chatClock; };
    ASSERT_NO_FATAL_FAILURE(makeShell(keychain, options));
  }
  // Bob is dropped before the base fixture is torn down, because he is a client of a server that
  // the base fixture holds.
  void TearDown() override {
    bob.reset();
    ShellTestbed::TearDown();
  }
  std::string realm() const { return servers->prosody()->realm(); }
  // A bare address without a resource: jid("bob") gives bob@ and the realm. Where a full address
  // is expected, the test adds "/b" itself.
  QString jid(const char* user) const { return QString::fromLatin1(user) + QLatin1Char('@') + QString::fromStdString(realm()); }

  // Bob connects and sends his presence before alice's login begins. His resource is fixed as "b",
  // which later checks on reply addresses rely on. The last assertion guarantees a chat window, so
  // tests use the pointer without checking it again. Call it inside ASSERT_NO_FATAL_FAILURE, or a
  // failed login runs on into null pointers.
  void logIn() {
    bob = std::make_unique<testbed::SlixPeer>();
    ASSERT_TRUE(bob->start("bob@" + realm() + "/b", servers->bob().password, servers->prosody()->port(),
                           servers->prosody()->caFile()))
        << bob->error();
    bob->send("<presence/>");
    ASSERT_NO_FATAL_FAILURE(startAndTypeAliceLogin());
    ASSERT_TRUE(processEventsUntil([&] { return primaryAgentsRunning(); }, kChatDeadline)) << servers->logs();
    ASSERT_NE(shell->chatWindow(), nullptr);
  }

  std::unique_ptr<testbed::SlixPeer> bob;
  // In milliseconds. It stands still unless a test adds to it, so real time spent waiting for the
  // servers cannot bring on a paused or inactive state.
  qint64 chatClock = 1000;  // the chat window's typing clock, moved by the tests
};

// The chat states bob received, in order.
QStringList chatStatesReceived(const testbed::SlixPeer& peer) {
  // The pattern expects xmlns directly after the element name and in double quotes, as the
  // received lines have it. Another attribute in between, or single quotes, would make a state go
  // uncounted.
  static const QRegularExpression state(
      QStringLiteral("<(active|composing|paused|inactive|gone) xmlns=\"http://jabber.org/protocol/chatstates\""));
  QStringList states;
  // One received entry adds at most one state, the first match in it. Entries without a state are
  // passed over, so messages and presences do not disturb the order.
  for (const std::string& line : peer.received()) {
    const QRegularExpressionMatch m = state.match(QString::fromStdString(line));
    if (m.hasMatch()) states << m.captured(1);
  }
  return states;
}

TEST_F(ChatTestbed, MessagesGoBothWaysAndThePeersMarkupStaysText) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  TabbedChatWindowController* window = shell->chatWindow();
  const std::string alice = "alice@" + realm();
  bob->send("<message to='" + alice + "' type='chat'><body>" + kBobTypedXml + "</body></message>");
  // Alice has opened nothing herself, so the tab can only come from bob's message. The lookup uses
  // his bare address although he wrote from a resource.
  ASSERT_TRUE(processEventsUntil([&] { return window->findChat(jid("bob")) != nullptr; }, kChatDeadline)) << servers->logs();
  ChatTabView* chat = window->findChat(jid("bob"));
  ASSERT_TRUE(chattests::waitReady(*chat->transcript()));
  const QString typed = QString::fromUtf8(kBobTyped);
  // The test compares rendered text with the unescaped string. Had the page parsed his markup into
  // elements, the literal "<script>" would be missing from innerText and the wait would run out.
  ASSERT_TRUE(processEventsUntil(
      [&] {
        return chattests::ask(*chat->transcript(), QStringLiteral("document.getElementById('contents').innerText"))
            .toString()
            .contains(typed);
      },
      kChatDeadline));
  // Scripts are counted over the whole document, handlers and links only inside the contents. The
  // result travels as one JSON string and is unpacked here, so the four checks below look at the
  // same state of the page.
  const QJsonObject dom = QJsonDocument::fromJson(chattests::ask(*chat->transcript(), QStringLiteral(R"JS((function () {
      const out = { scripts: [], handlers: 0, hrefs: [], title: document.title };
      for (const s of document.querySelectorAll("script")) out.scripts.push(s.getAttribute("src") || "inline");
      for (const e of document.querySelectorAll("#contents *")) {
        for (const a of e.attributes) {
          if (a.name.toLowerCase().startsWith("on")) out.handlers++;
          if (a.name === "href") out.hrefs.push(a.value);
        }
      }
      return JSON.stringify(out);
    })())JS")).toString().toUtf8()).object();
  // The page's own script must be the single one. Bob typed that same velto-res address, but as
  // text it adds neither a script nor a link: of the addresses he typed, only the https one may
  // turn up among the hrefs. The title stays empty because both his script and his onerror would
  // have set it.
  EXPECT_EQ(dom["scripts"].toArray(), QJsonArray{QStringLiteral("velto-res://app/transcript.js")});
  EXPECT_EQ(dom["handlers"].toInt(), 0);
  EXPECT_EQ(dom["hrefs"].toVariant().toStringList(), QStringList{"https://example.org/x"});
  EXPECT_EQ(dom["title"].toString(), QString());
  ASSERT_TRUE(shell->transcripts());
  EXPECT_TRUE(shell->transcripts()->interceptor().refusedSchemes().isEmpty());
  // He wrote from his resource "b": replies and states go there.
  EXPECT_EQ(chat->chat().fullUid(), jid("bob") + QStringLiteral("/b"));

  // Her answer, typed in the field: composing first, then the message.
  window->showChatForUser(jid("bob"));
  // Key events need a shown window with the input field focused, so the exposure wait comes before
  // setFocus and typing.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  chat->input()->setFocus();
  QTest::keyClicks(chat->input(), QStringLiteral("hi bob <b>&</b>"));
  // Waited for before Return is pressed, so the typing notice is seen to arrive while the message
  // is still unsent.
  EXPECT_NE(bob->waitFor({"composing", "http://jabber.org/protocol/chatstates"}, 30000), "") << servers->logs();
  QTest::keyClick(chat->input(), Qt::Key_Return);
  // Bob's side is checked as raw XML, so the text appears escaped: "<b>" travels as "&lt;b&gt;"
  // and "&" as "&amp;". Alice's own transcript, checked next, must show the characters as she
  // typed them.
  EXPECT_NE(bob->waitFor({"hi bob &lt;b&gt;&amp;&lt;/b&gt;"}, 30000), "") << servers->logs();
  ASSERT_TRUE(processEventsUntil(
      [&] {
        return chattests::ask(*chat->transcript(), QStringLiteral("document.getElementById('contents').innerText"))
            .toString()
            .contains(QStringLiteral("hi bob <b>&</b>"));
      },
      kChatDeadline));
  EXPECT_FALSE(chattests::shot(window, "chat-e2e", "bob-and-alice").isEmpty());

  // The session's end closes every chat.
  shell->logOut();
  // The condition asks the shell again at each turn instead of looking at the saved pointer. After
  // the logout, window and chat may point to destroyed objects and must not be used.
  ASSERT_TRUE(processEventsUntil([&] { return shell->chatWindow() == nullptr; }, kChatDeadline));
}

TEST_F(ChatTestbed, TheHistoryBrowserShowsTheChatAsTheStoreWroteIt) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  TabbedChatWindowController* window = shell->chatWindow();
  const std::string alice = "alice@" + realm();
  bob->send("<message to='" + alice + "' type='chat'><body>" + kBobTypedXml + "</body></message>");
  ASSERT_TRUE(processEventsUntil([&] { return window->findChat(jid("bob")) != nullptr; }, kChatDeadline)) << servers->logs();

  HistoryWindowController* history = shell->openHistoryWindow();
  ASSERT_TRUE(history);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
  // His day is listed (the store's write refreshes an open browser too).
  const auto bobRow = [&] {
    // The row is searched anew at each call, since a refresh of the list can move it. Both sides
    // of the comparison go through plainToolTip, so its formatting cannot cause a mismatch.
    for (int r = 0; r < history->chatsList()->count(); ++r)
      if (history->chatsList()->item(r)->toolTip() == widgets::plainToolTip(jid("bob"))) return r;
    return -1;
  };
  // The test is for a row above 0, not just a found one: -1 means bob is not listed, and a match
  // in the first row would not count either.
  ASSERT_TRUE(processEventsUntil([&] { return bobRow() > 0; }, kChatDeadline));
  // Selecting the chat fills the day list at once, which is why the count is asserted without a
  // wait. Bob's single message gives a single day.
  history->chatsList()->item(bobRow())->setSelected(true);
  ASSERT_EQ(history->daysList()->topLevelItemCount(), 1);
  history->daysList()->topLevelItem(0)->setSelected(true);
  ASSERT_TRUE(chattests::waitReady(*history->dayView()));
  const QString typed = QString::fromUtf8(kBobTyped);
  ASSERT_TRUE(processEventsUntil(
      [&] {
        return chattests::ask(*history->dayView(), QStringLiteral("document.getElementById('contents').innerText"))
            .toString()
            .contains(typed);
      },
      kChatDeadline));
  // Two counts are added, script elements and on... attributes. Neither can be negative, so a sum
  // of 0 means both are 0.
  EXPECT_EQ(chattests::ask(*history->dayView(), QStringLiteral("document.querySelectorAll('#contents script').length + Array.from(document.querySelectorAll('#contents *')).filter(e => Array.from(e.attributes).some(a => a.name.toLowerCase().startsWith('on'))).length")).toInt(), 0);
  // The hrefs are joined with spaces, so equality with one address also shows that there is
  // exactly one link.
  EXPECT_EQ(chattests::ask(*history->dayView(), QStringLiteral("Array.from(document.querySelectorAll('#contents a')).map(a => a.href).join(' ')")).toString(),
            QStringLiteral("https://example.org/x"));
  EXPECT_FALSE(chattests::shot(history, "chat-e2e", "history-browser").isEmpty());

  // A room window's History command brings the same browser up on that person.
  history->chatsList()->clearSelection();
  ASSERT_TRUE(shell->groupChats());
  // The signal is emitted by hand, with no room window open. The selection was cleared just
  // before, so bob's row can be selected again only through this request. Getting the same pointer
  // back shows that the open browser is reused.
  emit shell->groupChats()->historyRequested(jid("bob"));
  EXPECT_EQ(shell->openHistoryWindow(), history);
  EXPECT_TRUE(history->chatsList()->item(bobRow())->isSelected());

  // The session's end takes the browser with it.
  QPointer<HistoryWindowController> gone = history;
  // The QPointer turns null when the browser is destroyed, so the wait can see its end without
  // touching the dead object.
  shell->logOut();
  ASSERT_TRUE(processEventsUntil([&] { return shell->chatWindow() == nullptr && gone.isNull(); }, kChatDeadline));
}

// The chat window's toolbar in a real session: History brings the session's
// browser up on the peer, Call goes out as the main window's call request
// (the call entry the main window's own actions use), Profile and Group
// Chat reach their windows.
TEST_F(ChatTestbed, TheToolbarsCommandsReachTheSessionsWindows) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  TabbedChatWindowController* window = shell->chatWindow();
  const std::string alice = "alice@" + realm();
  bob->send("<message to='" + alice + "' type='chat'><body>toolbar please</body></message>");
  ASSERT_TRUE(processEventsUntil([&] { return window->findChat(jid("bob")) != nullptr; }, kChatDeadline)) << servers->logs();
  window->showChatForUser(jid("bob"));
  // The toolbar's state is brought up to date explicitly, now that bob's chat is the one shown,
  // because the enabled flags are read right after this without a wait.
  window->validateToolbar();
  using velto::ChatToolbarItem;
  velto::ChatWindowToolbar* bar = window->toolbar();
  EXPECT_TRUE(bar->itemAction(ChatToolbarItem::History)->isEnabled());
  EXPECT_TRUE(bar->itemAction(ChatToolbarItem::Profile)->isEnabled());
  EXPECT_TRUE(bar->itemAction(ChatToolbarItem::Print)->isEnabled());
  EXPECT_FALSE(chattests::shot(window, "chat-e2e", "toolbar-logged-in").isEmpty());

  bar->itemAction(ChatToolbarItem::History)->trigger();
  HistoryWindowController* history = shell->openHistoryWindow();
  ASSERT_TRUE(history);
  // Bob's row may be listed later than the window opens, so the selection is polled. A row that is
  // found but not yet selected gives false and the wait goes on.
  ASSERT_TRUE(processEventsUntil(
      [&] {
        for (int r = 0; r < history->chatsList()->count(); ++r)
          if (history->chatsList()->item(r)->toolTip() == widgets::plainToolTip(jid("bob"))) return history->chatsList()->item(r)->isSelected();
        return false;
      },
      kChatDeadline));

  // A spy records only what is emitted after it is made, so both are set up before the commands
  // run. The counts are asserted before at(0) is read, because reading from an empty list would be
  // invalid.
  QSignalSpy calls(shell->mainWindow(), &MainWindowController::callRequested);
  QSignalSpy profiles(shell->mainWindow(), &MainWindowController::viewProfileRequested);
  window->call(true);
  ASSERT_EQ(calls.count(), 1);
  const auto request = calls.at(0).at(0).value<velto::CallRequest>();
  // bob is on our own chat domain: his account is dialled.
  EXPECT_EQ(request.number, QStringLiteral("bob"));
  EXPECT_TRUE(request.isVideoCall);
  EXPECT_FALSE(request.directToVoicemail);
  window->showChatForUser(jid("bob"));
  bar->itemAction(ChatToolbarItem::Profile)->trigger();
  ASSERT_EQ(profiles.count(), 1);
  EXPECT_EQ(profiles.at(0).at(0).toString(), jid("bob"));

  window->startMultiChat();
  // The test has no pointer to the invite window, so it looks for one by type among the top-level
  // widgets. A window that exists but is hidden does not count.
  const auto inviteWindowShown = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<velto::GroupChatInviteWindowController*>(w) && w->isVisible()) return true;
    return false;
  };
  EXPECT_TRUE(processEventsUntil(inviteWindowShown, kChatDeadline));

  // The session's end takes the windows with it.
  QPointer<HistoryWindowController> gone = history;
  shell->logOut();
  ASSERT_TRUE(processEventsUntil([&] { return shell->chatWindow() == nullptr && gone.isNull(); }, kChatDeadline));
}

// SMS chats against the service simulator: prices by prefix, its balance,
// and a send the simulator holds.
class SmsTestbed : public shelltestbed::ShellTestbed {
 protected:
  // These tests need no chat peer, so slixmpp is not checked for. Unlike ChatTestbed, the login is
  // part of SetUp, and a test starts with alice already logged in.
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    if (const std::string missing = testbedcontroller::missingServers(); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_NO_FATAL_FAILURE(startKeychain());
    ASSERT_NO_FATAL_FAILURE(startServers([](testbed::FacadeTestbed& s) {
      // A price belongs to a number prefix: +15035550100 falls under 1503 at 0.05 and
      // +447700900123 under 44 at 0.10. No line covers 33, so a French number has no route.
      s.addServiceData("balance alice 0.29\nsms-price 1503|US|0.05\nsms-price 44|GB|0.10\n");
    }));
    ASSERT_NO_FATAL_FAILURE(makeShell(keychain, shellOptions()));
    ASSERT_NO_FATAL_FAILURE(startAndTypeAliceLogin());
    // The balance is waited for as well as the login, because the credit check in the tests
    // compares a message's cost with it.
    ASSERT_TRUE(processEventsUntil([&] { return primaryAgentsRunning() && session->balance().has_value(); }, kChatDeadline))
        << servers->logs();
  }
  // Price enquiries and real sends are the same operation, told apart by priceOnly being "1". The
  // count runs over the simulator's whole request list, so it is cumulative: compare it with an
  // earlier value to see what a step added. Held requests count too.
  int sends(bool priceOnly) const {
    int n = 0;
    for (const auto& r : servers->simulator()->requests())
      if (r.operation == "tellafriend/sendSms" && (r.param("priceOnly") == "1") == priceOnly) ++n;
    return n;
  }
  // Builds a recipient as a typed number would give it. The address uses the digits alone while
  // the number keeps its plus: "+15035550100" becomes 15035550100@sms. followed by the session's
  // domain.
  QVariantMap typed(const QString& number) const {
    QString digits = number;
    digits.remove(u'+');
    return QVariantMap{{"jabber_id", digits + "@sms." + session->xmppDomain().value_or(QString())},
                       {"nameSort", number},
                       {"statusSort", 6},
                       {"standalone_mobile_number", number}};
  }
};

TEST_F(SmsTestbed, PricesCreditAndAHeldSendFollowTheService) {
  ASSERT_TRUE(shell->sms());
  SMSChatObject* chat = shell->sms()->openChat(std::nullopt, {typed("+15035550100"), typed("+447700900123"),
                                                              typed("+33612345678")});
  ASSERT_TRUE(chat);
  // A tab of the chat window, named by its chat id.
  TabbedChatWindowController* window = shell->chatWindow();
  ASSERT_TRUE(window);
  ASSERT_GE(window->tabIndexOf(chat), 0);
  EXPECT_EQ(window->currentPage(), chat);
  EXPECT_EQ(window->tabBar()->tabToolTip(window->tabIndexOf(chat)), chat->chatId());
  EXPECT_EQ(window->windowTitle(), chat->chatId().section(u'@', 0, 0));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // Three prices asked; the number without a route is refused and said so.
  ASSERT_TRUE(processEventsUntil([&] { return chat->requestsInFlight() == 0; }, kChatDeadline)) << servers->logs();
  // Three numbers went in and the refused one is dropped, leaving two. A recipient without a price
  // would read as -1 below and fail the comparison.
  ASSERT_EQ(chat->recipients().size(), 2);
  // The answers come in any order.
  for (const SMSChatObject::Recipient& r : chat->recipients())
    EXPECT_NEAR(r.price.value_or(-1), r.number.startsWith("+1") ? 0.05 : 0.10, 1e-6) << r.number.toStdString();
  ASSERT_TRUE(chat->alert());
  EXPECT_TRUE(chat->alert()->text().contains("+33612345678")) << chat->alert()->text().toStdString();
  chat->alert()->close();
  EXPECT_EQ(sends(true), 3);
  // The list shows the two priced in id order, their countries from their numbers.
  const SMSParticipantsModel* rows = chat->recipientsModel();
  ASSERT_EQ(rows->rowCount(), 2);
  const QString smsDomain = "@sms." + session->xmppDomain().value_or(QString());
  const std::pair<QString, QStringList> expected[] = {
      {"15035550100" + smsDomain, {"+15035550100", "United States", "SMS Price: $0.05 each"}},
      {"447700900123" + smsDomain, {"+447700900123", "United Kingdom", "SMS Price: $0.10 each"}}};
  for (int row = 0; row < 2; ++row) {
    const QModelIndex i = rows->index(row);
    EXPECT_EQ(i.data(SMSParticipantsModel::UserIdRole).toString(), expected[row].first) << row;
    EXPECT_EQ((QStringList{i.data(SMSParticipantsModel::NumberRole).toString(),
                           i.data(SMSParticipantsModel::CountryRole).toString(),
                           i.data(SMSParticipantsModel::PriceRole).toString()}),
              expected[row].second)
        << row;
  }

  // 200 characters: two segments to each, 0.30; the balance is 0.29.
  const QString text(200, u'x');
  chat->inputField()->setPlainText(text);
  // Two segments of 160 characters hold 320, and 320 less the 200 typed leaves 120. The cost is 2
  // x 0.05 plus 2 x 0.10, which is 0.30 and one cent more than the balance.
  EXPECT_EQ(chat->counterLabel()->text(), "SMS #2: 120 characters left");
  EXPECT_FALSE(chat->sendText());
  EXPECT_EQ(chat->inputField()->toPlainText(), text);
  // The refusal happens before anything leaves the program: the simulator has seen price enquiries
  // but no real send.
  EXPECT_EQ(sends(false), 0);
  EXPECT_FALSE(chattests::shot(window, "chat-e2e", "sms-not-enough-credit").isEmpty());
  if (chat->alert()) chat->alert()->close();

  // With credit, the simulator holds both sends: the window stays usable.
  session->updateBalance(QStringLiteral("1.00"));
  servers->simulator()->setFault("tellafriend/sendSms", testbed::SimFault::kStall);
  chat->inputField()->setPlainText("meet at 8");
  ASSERT_TRUE(chat->sendText());
  // The simulator lists a request when it arrives, not when it is answered, so the held sends can
  // be counted here.
  ASSERT_TRUE(processEventsUntil([&] { return sends(false) == 2; }, kChatDeadline)) << servers->logs();
  EXPECT_FALSE(chat->sendButton()->isEnabled());
  chat->inputField()->setFocus();
  // setPlainText leaves the cursor at the start. Without this move " sharp" would be typed in
  // front of the text.
  chat->inputField()->moveCursor(QTextCursor::End);
  QTest::keyClicks(chat->inputField(), " sharp");
  EXPECT_EQ(chat->inputField()->toPlainText(), "meet at 8 sharp");
  EXPECT_EQ(chat->requestsInFlight(), 2);
  EXPECT_FALSE(chattests::shot(window, "chat-e2e", "sms-held").isEmpty());
  QSignalSpy sent(chat, &SMSChatObject::smsSent);
  // The held requests end without an answer: each is reported, nothing
  // counts as sent and the text stays.
  servers->simulator()->clearFault("tellafriend/sendSms");
  ASSERT_TRUE(processEventsUntil([&] { return chat->requestsInFlight() == 0; }, kChatDeadline)) << servers->logs();
  EXPECT_EQ(sent.size(), 0);
  EXPECT_EQ(chat->inputField()->toPlainText(), "meet at 8 sharp");
  ASSERT_TRUE(chattests::waitReady(*chat->transcript()));
  QString shown =
      chattests::ask(*chat->transcript(), QStringLiteral("document.getElementById('contents').innerText")).toString();
  EXPECT_TRUE(shown.contains("Not sent to +15035550100")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("Not sent to +447700900123")) << shown.toStdString();

  // Sent again with the service answering: both go out.
  ASSERT_TRUE(chat->sendText());
  ASSERT_TRUE(processEventsUntil([&] { return chat->requestsInFlight() == 0; }, kChatDeadline)) << servers->logs();
  // One signal stands for the whole send, not one for each recipient. The spy was made before the
  // held requests ended, so this also confirms that their failure added nothing.
  EXPECT_EQ(sent.size(), 1);
  EXPECT_TRUE(chat->inputField()->toPlainText().isEmpty());
  // Each message reached the service with the digits of its number.
  QStringList to;
  // The held attempt carried "meet at 8", the repeat "meet at 8 sharp", so filtering on the
  // message picks out the repeat alone. The list is sorted because the two requests may arrive in
  // either order.
  for (const auto& r : servers->simulator()->requests())
    if (r.operation == "tellafriend/sendSms" && r.param("priceOnly") != "1" && r.param("message") == "meet at 8 sharp")
      to << QString::fromStdString(r.param("toNumber"));
  to.sort();
  EXPECT_EQ(to, (QStringList{"15035550100", "447700900123"}));
  EXPECT_GE(servers->simulator()->data().account("alice").sms.size(), 2u);
  // Balance and SMS history are asked for again shortly after.
  EXPECT_TRUE(shell->retrieval().isTimerArmed(LoginDataRetrieval::AfterSms));
  shown = chattests::ask(*chat->transcript(), QStringLiteral("document.getElementById('contents').innerText")).toString();
  // The comparison is case-sensitive, so the earlier lines reading "Not sent to" cannot satisfy
  // it.
  EXPECT_TRUE(shown.contains("Sent to +15035550100")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("Sent to +447700900123")) << shown.toStdString();
  EXPECT_FALSE(chattests::shot(window, "chat-e2e", "sms-sent").isEmpty());

  // The login's end closes its SMS chats.
  QPointer<SMSChatObject> gone = chat;
  shell->logOut();
  ASSERT_TRUE(processEventsUntil([&] { return gone.isNull(); }, kChatDeadline));
}

TEST_F(SmsTestbed, ThePickerPricesEachRecipientOnTheRunner) {
  MainWindowController* main = shell->mainWindow();
  ASSERT_TRUE(main);
  // Held through a QPointer because the picker goes away by itself after OK, and the test waits
  // for that below.
  QPointer<SMSInviteWindowController> picker = main->openSMSInviteWindow();
  ASSERT_TRUE(picker);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.data()));
  const auto add = [&](const char* country, const char* number) {
    // The country is found by the code stored as the entry's data, so the test does not depend on
    // the entry's text or position.
    picker->countryCombo()->setCurrentIndex(picker->countryCombo()->findData(QString::fromLatin1(country)));
    picker->numberField()->setText(QString::fromLatin1(number));
    QTest::mouseClick(picker->addNumberButton(), Qt::LeftButton);
  };
  const auto priced = [&](const std::string& to) {
    for (const auto& r : servers->simulator()->requests())
      if (r.operation == "tellafriend/sendSms" && r.param("priceOnly") == "1" && r.param("toNumber") == to) return true;
    return false;
  };

  // A routed number comes back with its price; one without a route is refused.
  add("US", "503 555 0100");
  // The country code is put in front and the spaces are removed: US with "503 555 0100" is asked
  // for as 15035550100, which matches prefix 1503 and its price of 0.05.
  ASSERT_TRUE(processEventsUntil([&] { return picker->priceChecksInFlight() == 0; }, kChatDeadline)) << servers->logs();
  ASSERT_EQ(picker->recipients().size(), 1);
  EXPECT_NEAR(picker->recipients()[0].value("sms_price").toDouble(), 0.05, 1e-6);
  EXPECT_TRUE(priced("15035550100"));
  add("FR", "612345678");
  ASSERT_TRUE(processEventsUntil([&] { return picker->priceChecksInFlight() == 0; }, kChatDeadline)) << servers->logs();
  ASSERT_TRUE(picker->alert());
  EXPECT_EQ(picker->alert()->text(), "SMS not Avaliable to this Number/Country (+33612345678)");
  // A refused number stays in the field, so the user can correct it instead of typing it again.
  EXPECT_EQ(picker->numberField()->text(), "612345678");
  picker->alert()->close();

  // A held answer leaves the picker working, OK waiting for it; it ends
  // without an answer and the number is refused, not taken.
  servers->simulator()->setFault("tellafriend/sendSms", testbed::SimFault::kStall);
  add("GB", "7700 900123");
  // Waits until the enquiry has reached the simulator. From here on it is really being held, and
  // the checks on the disabled OK button and the field are made during that time.
  ASSERT_TRUE(processEventsUntil([&] { return priced("447700900123"); }, kChatDeadline)) << servers->logs();
  EXPECT_EQ(picker->priceChecksInFlight(), 1);
  EXPECT_FALSE(picker->okButton()->isEnabled());
  picker->numberField()->setFocus();
  QTest::keyClicks(picker->numberField(), "4");
  EXPECT_EQ(picker->numberField()->text(), "7700 9001234");
  EXPECT_FALSE(chattests::shot(picker.data(), "chat-e2e", "sms-picker-held").isEmpty());
  servers->simulator()->clearFault("tellafriend/sendSms");
  ASSERT_TRUE(processEventsUntil([&] { return picker->priceChecksInFlight() == 0; }, kChatDeadline)) << servers->logs();
  // The one recipient is still the US number. The alert names the number as it was added, not the
  // field's present text with the extra 4, so typing during a check does not change what is
  // reported.
  ASSERT_EQ(picker->recipients().size(), 1);
  ASSERT_TRUE(picker->alert());
  EXPECT_TRUE(picker->alert()->text().contains("+447700 900123")) << picker->alert()->text().toStdString();
  picker->alert()->close();

  // The chat takes the picker's price and does not ask again.
  const int asked = sends(true);
  QTest::mouseClick(picker->okButton(), Qt::LeftButton);
  ASSERT_TRUE(processEventsUntil([&] { return picker.isNull(); }, kChatDeadline));
  // The chat's tab is the selected one.
  auto* chat = qobject_cast<SMSChatObject*>(shell->chatWindow()->currentPage());
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->requestsInFlight(), 0);
  ASSERT_EQ(chat->recipients().size(), 1);
  EXPECT_NEAR(chat->recipients()[0].price.value_or(-1), 0.05, 1e-6);
  EXPECT_EQ(sends(true), asked);
  // Left open: the session's end takes the chat with it before the browser profile.
}

TEST_F(ChatTestbed, AMessageInTheChatServersOutageIsMarkedUnsentAndKept) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  TabbedChatWindowController* window = shell->chatWindow();
  // Alice opens the tab herself, so no message from bob is needed. The transcript is made ready
  // while the server is still up.
  ChatTabView* chat = window->showChatForUser(jid("bob"));
  ASSERT_TRUE(chat);
  ASSERT_TRUE(chattests::waitReady(*chat->transcript()));
  bob.reset();
  servers->stopProsody();
  // Stopping the server is not enough: the session has to notice the loss first. A message typed
  // earlier could still be handed to a connection believed to be alive.
  ASSERT_TRUE(processEventsUntil([&] { return !session->xmppClientRegistered(); }, kChatDeadline));
  chat->input()->setFocus();
  QTest::keyClicks(chat->input(), QStringLiteral("lost in the outage"));
  QTest::keyClick(chat->input(), Qt::Key_Return);
  ASSERT_TRUE(processEventsUntil(
      [&] {
        return chattests::ask(*chat->transcript(), QStringLiteral("document.getElementById('contents').innerText"))
            .toString()
            .contains(QStringLiteral("This message was not sent: lost in the outage"));
      },
      kChatDeadline))
      << servers->logs();
  // The text is in the transcript with its notice and in the input field as well, so it can be
  // sent again without retyping.
  EXPECT_EQ(chat->input()->toPlainText(), QStringLiteral("lost in the outage"));
  EXPECT_FALSE(chattests::shot(window, "chat-e2e", "unsent-in-outage").isEmpty());
}

TEST_F(ChatTestbed, ThePeerSeesComposingThenPausedThenInactiveAsTheClockMoves) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  TabbedChatWindowController* window = shell->chatWindow();
  const std::string alice = "alice@" + realm();
  bob->send("<message to='" + alice + "' type='chat'><body>are you there?</body></message>");
  ASSERT_TRUE(processEventsUntil([&] { return window->findChat(jid("bob")) != nullptr; }, kChatDeadline)) << servers->logs();
  ChatTabView* chat = window->showChatForUser(jid("bob"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  chat->input()->setFocus();
  QTest::keyClicks(chat->input(), QStringLiteral("let me think"));
  EXPECT_NE(bob->waitFor({"<composing", "http://jabber.org/protocol/chatstates"}, 30000), "") << servers->logs();
  // One keystroke after another: one composing only.
  EXPECT_EQ(chatStatesReceived(*bob), QStringList{"composing"});
  // Nothing typed for 5 s: paused.
  chatClock += 4999;
  // Moving the clock sends nothing by itself; the states change when the timers are run. This run
  // stands at 4999 ms after the typing, one short of the limit, and the next at exactly 5000.
  window->runTypingTimers();
  chatClock += 1;
  window->runTypingTimers();
  EXPECT_NE(bob->waitFor({"<paused", "http://jabber.org/protocol/chatstates"}, 30000), "") << servers->logs();
  // 29 s later: inactive.
  chatClock += 29000;
  // The 29 s count from the paused state, so this is 34 s after the last key.
  window->runTypingTimers();
  EXPECT_NE(bob->waitFor({"<inactive", "http://jabber.org/protocol/chatstates"}, 30000), "") << servers->logs();
  // The list covers everything bob has received since he connected, so a repeated or additional
  // state at any point would fail here.
  EXPECT_EQ(chatStatesReceived(*bob), (QStringList{"composing", "paused", "inactive"}));
  // To his resource, from hers.
  for (const std::string& line : bob->received()) {
    // Other stanzas bob received are skipped. Those with a chat state must name his full address
    // with the resource, not the bare one.
    if (line.find("chatstates") == std::string::npos) continue;
    EXPECT_NE(line.find("to=\"bob@" + realm() + "/b\""), std::string::npos) << line;
  }
  EXPECT_FALSE(chattests::shot(window, "chat-e2e", "typing-inactive").isEmpty());
  // A new chat style stored through the program's Settings, as the Chat pane
  // does: the open transcript shows it.
  ASSERT_EQ(window->renderer().style().name, QStringLiteral("Bezier"));
  // The spy is made before the setting changes. wait() succeeds on a signal that arrives while it
  // is waiting, so the reload is expected after setString has returned, from the event loop.
  QSignalSpy reloaded(window, &TabbedChatWindowController::styleReloaded);
  settings->setString(QStringLiteral("chatMessageStyle"), QStringLiteral("Simple"));
  ASSERT_TRUE(reloaded.wait(60000));
  EXPECT_EQ(window->renderer().style().name, QStringLiteral("Simple"));
  // The new style reloads the page, so its readiness is awaited again before the script runs. One
  // line is expected: bob's message, drawn anew. Alice's text was typed but never sent.
  ASSERT_TRUE(chattests::waitReady(*chat->transcript()));
  EXPECT_EQ(chattests::ask(*chat->transcript(), QStringLiteral("document.querySelectorAll('#contents .line').length")).toInt(), 1);
}

}  // namespace
}  // namespace velto
