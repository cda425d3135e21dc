// A room in the composed program: alice logged in at her login window,
// carol a slixmpp client on the testbed's prosody who owns the room under a
// nickname holding "/" and markup, sets its subject and invites alice. The
// room's tab names carol whole, shows the subject, carries messages both
// ways, and what it showed is in the history browser after the chat window
// closed. Each step is decided by what alice's windows show and what carol
// receives.
#include <QListWidget>
#include <QTreeWidget>

#include "app/chat/ChatCloseConfirm.h"
#include "app/chat/ChatInputField.h"
#include "app/chat/HistoryWindowController.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/groupchat/ChatInvitationWindowController.h"
#include "app/groupchat/MucChatView.h"
#include "app/groupchat/MucChatWindowController.h"
#include "app/shell/SessionGroupChats.h"
#include "app/widgets/PlainText.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/app/groupchat/RoomTranscript.h"
#include "tests/app/program/ProgramTestbed.h"

namespace velto::programtest {
namespace {

const QString kShots = QStringLiteral("program-groupchat");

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
  const QString page = roomtests::pageText(*view);
  EXPECT_TRUE(page.contains(nick)) << page.toStdString();
  EXPECT_TRUE(page.contains(subject)) << page.toStdString();
  EXPECT_EQ(roomtests::pageCount(*view, "u"), 0);
  EXPECT_EQ(roomtests::pageCount(*view, ".own"), 1);
  TabbedChatWindowController* window = program->shell().chatWindow();
  ASSERT_TRUE(window);
  EXPECT_FALSE(chattests::shot(window, kShots, QStringLiteral("room")).isEmpty());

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
