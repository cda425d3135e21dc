// A room in the composed program: alice logged in at her login window,
// carol a slixmpp client on the testbed's prosody who owns the room under a
// nickname holding "/" and markup, sets its subject and invites alice. The
// room's tab names carol whole, shows the subject, carries messages both
// ways; dave, a second slixmpp occupant, comes in, sends a link and a smile
// and goes, and the room's page shows all of it in each message style; what
// it showed is in the history browser after the chat window closed. Each
// step is decided by what alice's windows show and what carol receives.
#include <QListWidget>
#include <QTreeWidget>

#include "app/chat/ChatCloseConfirm.h"
#include "app/chat/ChatInputField.h"
#include "app/chat/HistoryWindowController.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/groupchat/ChatInvitationWindowController.h"
#include "app/groupchat/MucChatView.h"
#include "app/groupchat/MucChatWindowController.h"
#include "app/prefs/PreferencesWindowController.h"
#include "app/prefs/chat/ChatPrefsPane.h"
#include "app/shell/SessionGroupChats.h"
#include "app/widgets/PlainText.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/app/groupchat/RoomTranscript.h"
#include "tests/app/program/ProgramTestbed.h"
#include "tests/app/support/SlixFriends.h"

namespace velto::programtest {
namespace {

const QString kShots = QStringLiteral("program-groupchat");

// A name in an admin line, kept apart from the words around it.
QString iso(const QString& text) { return QChar(0x2068) + text + QChar(0x2069); }

// The texts of the page's admin lines, one a line.
QString adminLines(MucChatView& view) {
  if (!chattests::waitReady(*view.transcript())) return QStringLiteral("<page not ready>");
  return chattests::ask(*view.transcript(),
                        QStringLiteral("Array.from(document.querySelectorAll('#contents .admin'))"
                                       ".map(e => e.innerText).join('\\n')"))
      .toString();
}

class ProgramGroupChat : public ProgramTestbed {
 protected:
  void configure(VeltoProgram::Options& options) override { options.shell.assistantsAtLogin = false; }
};

TEST_F(ProgramGroupChat, ASlixmppOwnersRoomWithItsSubjectMessagesBothWaysAndItsHistory) {
  if (!testbed::SlixPeer::installed()) GTEST_SKIP() << "python3-slixmpp is not installed";
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  const std::string realm = servers->realm();
  ASSERT_TRUE(servers->prosody()->addUser("carol", "carol-secret")) << servers->prosody()->error();
  testbed::SlixPeer carol;
  ASSERT_TRUE(carol.start("carol@" + realm + "/slix", "carol-secret", servers->prosody()->port(),
                          servers->prosody()->caFile()))
      << carol.error();
  carol.send("<presence/>");
  const std::string room = "plans@conference." + realm;
  const QString roomId = QString::fromStdString(room);
  // Her nickname as the room shows it, and as it goes in an address.
  const QString nick = QStringLiteral("<i>Mod</i> & ../x");
  const std::string nickXml = "&lt;i&gt;Mod&lt;/i&gt; &amp; ../x";
  const QString subject = QStringLiteral("Plans for <b>Friday</b> & after");

  // Carol's room (an instant room), its subject, and her invitation to alice.
  carol.send("<presence to='" + room + "/" + nickXml + "'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
  ASSERT_FALSE(carol.waitFor({"status code=\"110\""}, 30000).empty()) << carol.error();
  carol.send("<iq type='set' id='instant' to='" + room + "'><query xmlns='http://jabber.org/protocol/muc#owner'>"
             "<x xmlns='jabber:x:data' type='submit'/></query></iq>");
  ASSERT_FALSE(carol.waitFor({"id=\"instant\"", "type=\"result\""}, 30000).empty());
  carol.send("<message to='" + room + "' type='groupchat'><subject>Plans for &lt;b&gt;Friday&lt;/b&gt; &amp; after"
             "</subject></message>");
  ASSERT_FALSE(carol.waitFor({"<subject>"}, 30000).empty());
  const QString alice = QString::fromStdString(servers->alice().user + "@" + realm);
  carol.send("<message to='" + room + "'><x xmlns='http://jabber.org/protocol/muc#user'><invite to='" +
             alice.toStdString() + "'><reason>plans</reason></invite></x></message>");
  ChatInvitationWindowController* invitation = nullptr;
  ASSERT_TRUE(processEventsUntil(
      [&] {
        for (auto* open : ChatInvitationWindowController::openWindows())
          if (open->roomId().compare(roomId, Qt::CaseInsensitive) == 0) invitation = open;
        return invitation != nullptr;
      },
      kDeadline))
      << servers->logs();
  QTest::mouseClick(invitation->acceptButton(), Qt::LeftButton);

  // Alice is in: carol is listed by her whole nickname, the subject is above the transcript.
  SessionGroupChats* chats = program->shell().groupChats();
  ASSERT_TRUE(chats);
  MucChatView* view = nullptr;
  ASSERT_TRUE(processEventsUntil(
      [&] {
        view = chats->roomWindow().findRoom(roomId);
        return view && view->room().hasParticipant(nick) && view->room().hasParticipant(alice) &&
               view->subject() == subject;
      },
      kDeadline))
      << (view ? roomtests::shownText(*view).toStdString() : std::string("no room")) << servers->logs();
  EXPECT_EQ(view->room().find(nick)->resource, nick);
  EXPECT_TRUE(view->subjectLine()->isVisible());
  EXPECT_EQ(view->subjectLine()->toolTip(), widgets::plainToolTip(subject));

  // Carol's words reach alice as text; alice's reach carol and come back as her own.
  carol.send("<message to='" + room + "' type='groupchat'><body>see www.example.org &amp; &lt;u&gt;bring&lt;/u&gt;"
             "</body></message>");
  const QString carolLine = nick + QStringLiteral(": see www.example.org & <u>bring</u>");
  ASSERT_TRUE(processEventsUntil([&] { return roomtests::shownText(*view).contains(carolLine); }, kDeadline))
      << roomtests::shownText(*view).toStdString();
  QTest::keyClicks(view->input(), QStringLiteral("hello-carol"));
  QTest::keyClick(view->input(), Qt::Key_Return);
  EXPECT_FALSE(carol.waitFor({"type=\"groupchat\"", "hello-carol"}, 30000).empty());
  ASSERT_TRUE(processEventsUntil(
      [&] { return roomtests::shownText(*view).contains("*" + alice + ": hello-carol"); }, kDeadline))
      << roomtests::shownText(*view).toStdString();

  // dave comes in (listed, an admin line), sends a link, an address and a smile, and goes.
  ASSERT_TRUE(servers->prosody()->addUser("dave", "dave-secret")) << servers->prosody()->error();
  std::unique_ptr<testbed::SlixPeer> dave = slixfriends::peer(*servers->prosody(), "dave", "slix", "dave-secret");
  dave->send("<presence to='" + room + "/dave'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
  ASSERT_FALSE(dave->waitFor({"status code=\"110\""}, 30000).empty()) << dave->error();
  const QString joined = iso(QStringLiteral("dave")) + QStringLiteral(" has joined the chat room.");
  ASSERT_TRUE(processEventsUntil(
      [&] { return view->room().hasParticipant(QStringLiteral("dave")) && roomtests::shownText(*view).contains(joined); },
      kDeadline))
      << roomtests::shownText(*view).toStdString();
  dave->send("<message to='" + room + "' type='groupchat'><body>the plan: https://example.net/plan?a=1&amp;b=2 :-) "
             "or mailto:dave@example.org</body></message>");
  const QString daveLine = QStringLiteral("dave: the plan: https://example.net/plan?a=1&b=2 :-) or mailto:dave@example.org");
  ASSERT_TRUE(processEventsUntil([&] { return roomtests::shownText(*view).contains(daveLine); }, kDeadline))
      << roomtests::shownText(*view).toStdString();
  dave->send("<presence to='" + room + "/dave' type='unavailable'/>");
  const QString left = iso(QStringLiteral("dave")) + QStringLiteral(" has left the chat room.");
  ASSERT_TRUE(processEventsUntil(
      [&] { return !view->room().hasParticipant(QStringLiteral("dave")) && roomtests::shownText(*view).endsWith(left); },
      kDeadline))
      << roomtests::shownText(*view).toStdString();

  // The room's page in each message style (the Chat pane switches it): the
  // style's own lines, whole names, links, the smile, the admin lines.
  TabbedChatWindowController* window = program->shell().chatWindow();
  ASSERT_TRUE(window);
  PreferencesWindowController& preferences = program->shell().preferencesWindow();
  const QString first = window->renderer().style().name;
  const QString second = first == QStringLiteral("Simple") ? QStringLiteral("Bezier") : QStringLiteral("Simple");
  for (const QString& style : {first, second}) {
    SCOPED_TRACE(style.toStdString());
    if (window->renderer().style().name != style) {
      preferences.showPreferencesWindow(QStringLiteral("Chat"));
      auto* pane = dynamic_cast<ChatPrefsPane*>(preferences.pane(QStringLiteral("Chat")));
      ASSERT_TRUE(pane);
      pane->selectMessageStyle(style);
      preferences.close();
      // The open chats reload on the settings' change, once the event loop turns.
      ASSERT_TRUE(processEventsUntil([&] { return window->renderer().style().name == style; }, kDeadline))
          << window->renderer().style().name.toStdString();
    }
    // Carol's, alice's and dave's messages, each in the style's markup.
    const QString ownMark = style == QStringLiteral("Bezier") ? QStringLiteral(".msg") : QStringLiteral(".line");
    const QString otherMark = style == QStringLiteral("Bezier") ? QStringLiteral(".line") : QStringLiteral(".msg");
    ASSERT_TRUE(processEventsUntil(
        [&] { return roomtests::pageCount(*view, ownMark) == 3 && adminLines(*view).contains(left); }, kDeadline))
        << roomtests::pageText(*view).toStdString();
    EXPECT_EQ(roomtests::pageCount(*view, otherMark), 0);
    const QString page = roomtests::pageText(*view);
    EXPECT_TRUE(page.contains(nick)) << page.toStdString();
    EXPECT_TRUE(page.contains(subject)) << page.toStdString();
    EXPECT_EQ(roomtests::pageCount(*view, "u"), 0);
    EXPECT_EQ(roomtests::pageCount(*view, ".own"), 1);
    EXPECT_EQ(roomtests::pageCount(*view, ".peer"), 2);
    EXPECT_EQ(roomtests::pageCount(*view, "a[href=\"http://www.example.org\"]"), 1);
    EXPECT_EQ(roomtests::pageCount(*view, "a[href=\"https://example.net/plan?a=1&b=2\"]"), 1);
    EXPECT_EQ(roomtests::pageCount(*view, "a[href=\"mailto:dave@example.org\"]"), 1);
    EXPECT_EQ(roomtests::pageCount(*view, "img[src^=\"velto-res://emoticon/\"]"), 1);
    const QString admin = adminLines(*view);
    EXPECT_TRUE(admin.contains(joined)) << admin.toStdString();
    EXPECT_LT(admin.indexOf(joined), admin.indexOf(left)) << admin.toStdString();
    EXPECT_FALSE(chattests::shot(window, kShots, QStringLiteral("room-style-%1").arg(style)).isEmpty());
  }

  // The chat window closes (after its question, when a tab is unread): alice leaves the room.
  window->close();
  if (QMessageBox* question = window->closeQuestion()) QTest::mouseClick(ChatCloseConfirm::acceptButton(question), Qt::LeftButton);
  ASSERT_TRUE(processEventsUntil([&] { return !window->isVisible(); }, kDeadline));
  EXPECT_FALSE(carol.waitFor({"type=\"unavailable\"", "from=\"" + room + "/" + alice.toStdString() + "\""}, 30000).empty());

  // The history browser lists the room and shows its lines.
  HistoryWindowController* history = program->shell().openHistoryWindow();
  ASSERT_TRUE(history);
  history->showWindow();
  int row = -1;
  ASSERT_TRUE(processEventsUntil(
      [&] {
        for (int r = 0; r < history->chatsList()->count(); ++r)
          if (history->chatsList()->item(r)->text() == "plans") row = r;
        return row >= 0;
      },
      kDeadline));
  history->chatsList()->clearSelection();
  history->chatsList()->item(row)->setSelected(true);
  ASSERT_EQ(history->daysList()->topLevelItemCount(), 1);
  history->daysList()->topLevelItem(0)->setSelected(true);
  ASSERT_TRUE(chattests::waitReady(*history->dayView()));
  const QString day =
      chattests::ask(*history->dayView(), QStringLiteral("document.getElementById('contents').innerText")).toString();
  EXPECT_TRUE(day.contains("see www.example.org & <u>bring</u>")) << day.toStdString();
  EXPECT_TRUE(day.contains("hello-carol")) << day.toStdString();
  EXPECT_TRUE(day.contains(nick)) << day.toStdString();
  EXPECT_FALSE(chattests::shot(history, kShots, QStringLiteral("room-history")).isEmpty());
}

}  // namespace
}  // namespace velto::programtest
