// Text that peers chose, in the program as it ships: mallory, a slixmpp peer
// on the testbed's prosody, is in alice's roster under a name that reorders,
// hides and breaks lines and looks like her contact bob's; he writes to her
// with such bodies and offers files named to hide their type, one too large
// for any disk. A SIPp caller through kamailio names himself and his subject
// the same way. Each window shows what the display rule makes of it, read
// from the widgets and the transcript's page, with a picture of each.
#include <QAbstractButton>
#include <QFileInfo>
#include <QMessageBox>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/calls/CallNotifyWindowController.h"
#include "app/chat/ChatTabBar.h"
#include "app/chat/ChatTabView.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/session/ContactServices.h"
#include "app/core/services/PeerText.h"
#include "app/core/session/ProfileCache.h"
#include "app/mainwindow/ContactListController.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/CallSession.h"
#include "app/transfers/FileTransferRequestWindowController.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/app/chat/ChatTestSupport.h"
#include "tests/app/program/ProgramTestbed.h"
#include "tests/app/support/SlixFriends.h"

namespace velto::programtest {
namespace {

// mallory's name, in alice's roster and on his own card: an override, a
// zero-width space inside "Bob", a line separator.
constexpr const char* kMalloryName = "&#x202E;B&#x200B;ob&#x2028;";
// What every one-line place shows of it: bob's name, so with the id.
const QString kMalloryShown = QStringLiteral("Bob (mallory@velto.test)");
const QString kBobShown = QStringLiteral("Bob (bob@velto.test)");

// Direction controls and marks, the characters that reorder what is around them.
bool hasDirectionControl(const QString& text) {
  for (const char32_t c : text.toUcs4()) {
    if (PeerText::isDirectionControl(c) || c == 0x200E || c == 0x200F) return true;
  }
  return false;
}
// A visible name for a failure message: every character outside ASCII as U+XXXX.
std::string spelled(const QString& text) {
  std::string out;
  for (const QChar c : text) {
    if (c.unicode() < 0x80) {
      out += static_cast<char>(c.unicode());
    } else {
      out += QStringLiteral("<U+%1>").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper().toStdString();
    }
  }
  return out;
}
// The value of attribute `name` in a stanza line as slixmpp prints it.
std::string attribute(const std::string& stanza, const std::string& name) {
  const std::string key = name + "=\"";
  const std::size_t at = stanza.find(key);
  if (at == std::string::npos) return {};
  const std::size_t end = stanza.find('"', at + key.size());
  return end == std::string::npos ? std::string() : stanza.substr(at + key.size(), end - at - key.size());
}

class ProgramPeerText : public ProgramTestbed {
 protected:
  void SetUp() override {
    if (!testbed::SlixPeer::installed()) GTEST_SKIP() << "python3-slixmpp is not installed";
    ProgramTestbed::SetUp();
    downloads = dir.path() + "/downloads";
    std::filesystem::create_directories(downloads);
    prefs.setValue("kFileTransferDownloadPath", downloads);
  }
  void TearDown() override {
    mallory.reset();
    bob.reset();
    ProgramTestbed::TearDown();
  }

  std::string realm() const { return servers->prosody()->realm(); }

  std::unique_ptr<testbed::SlixPeer> peer(const std::string& user, const std::string& resource,
                                          const std::string& secret) {
    return slixfriends::peer(*servers->prosody(), user, resource, secret);
  }
  // Made from another of alice's resources before she logs in: bob as
  // "Bob", and mallory under his name of choice, each subscribed to her
  // and she to them, both available.
  void rosterWithMallory() {
    ASSERT_TRUE(servers->prosody()->addUser("mallory", "mallory-secret")) << servers->prosody()->error();
    auto aliceOther = peer("alice", "other", servers->alice().password);
    bob = peer("bob", "b", servers->bob().password);
    mallory = peer("mallory", "m", "mallory-secret");
    ASSERT_NO_FATAL_FAILURE(slixfriends::befriend(*aliceOther, *bob, realm(), "bob", "name='Bob'"));
    ASSERT_NO_FATAL_FAILURE(
        slixfriends::befriend(*aliceOther, *mallory, realm(), "mallory", std::string("name='") + kMalloryName + "'"));
    aliceOther->stop();
    // Their cards, whose names the rows and tabs prefer.
    const std::pair<testbed::SlixPeer*, const char*> cards[] = {{bob.get(), "Bob"}, {mallory.get(), kMalloryName}};
    for (const auto& [who, name] : cards) {
      who->send(std::string("<iq type='set' id='card'><vCard xmlns='vcard-temp'><FN>") + name + "</FN></vCard></iq>");
      ASSERT_NE(who->waitFor({"type=\"result\"", "id=\"card\""}), "");
    }
  }
  // alice's session as mallory sees it in her presence (not the resource
  // that made the roster, gone before she logged in).
  std::string aliceFullJid() {
    for (;;) {
      const std::string presence = mallory->waitFor({"<presence", "from=\"alice@" + realm() + "/"}, 60000);
      if (presence.empty()) return {};
      const std::string from = attribute(presence, "from");
      if (from != "alice@" + realm() + "/other" && presence.find("unavailable") == std::string::npos) return from;
    }
  }
  // A file offer (stream initiation over bytestreams) from mallory.
  void offerFile(const std::string& to, const std::string& id, const std::string& name, const std::string& size) {
    mallory->send("<iq type='set' id='" + id + "' to='" + to + "'><si xmlns='http://jabber.org/protocol/si' id='sid-" +
                  id + "' mime-type='application/octet-stream' "
                  "profile='http://jabber.org/protocol/si/profile/file-transfer'><file "
                  "xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='" + name + "' size='" + size +
                  "'/><feature xmlns='http://jabber.org/protocol/feature-neg'><x xmlns='jabber:x:data' "
                  "type='form'><field var='stream-method' type='list-single'><option><value>"
                  "http://jabber.org/protocol/bytestreams</value></option></field></x></feature></si></iq>");
  }
  ContactRowInfo row(const QString& id) {
    ContactListController* view = mainWindow()->contactsView();
    const QModelIndex index = view->indexOfContact(id);
    return index.isValid() ? view->rowInfo(index) : ContactRowInfo();
  }
  QMessageBox* transferError() const {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box && box->isVisible() && box->text() == QStringLiteral("File Transfer Error")) return box;
    }
    return nullptr;
  }

  std::string downloads;
  std::unique_ptr<testbed::SlixPeer> bob;
  std::unique_ptr<testbed::SlixPeer> mallory;
};

TEST_F(ProgramPeerText, ANameLikeBobsAndTextThatReordersShowAsTheRuleSays) {
  ASSERT_NO_FATAL_FAILURE(rosterWithMallory());
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  const QString bobId = QStringLiteral("bob@velto.test");
  const QString malloryId = QStringLiteral("mallory@velto.test");

  // The rows: both read "Bob", so each shows its id.
  MainWindowController* main = mainWindow();
  main->setCurrentView(MainWindowController::Contacts);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
  ASSERT_TRUE(processEventsUntil([&] { return !row(bobId).chatId.isEmpty() && !row(malloryId).chatId.isEmpty(); },
                                 kDeadline))
      << "contacts " << session->contactModel().contactCount() << "\n" << servers->logs();
  // Their cards arrive: the names the chat window takes.
  ProfileCache& profiles = program->shell().contactServices()->profiles();
  ASSERT_TRUE(processEventsUntil(
      [&] {
        for (const QString& id : {bobId, malloryId}) {
          const std::optional<QVariantMap> card = profiles.displayProfileForUserId(id);
          if (!card || !card->contains(QStringLiteral("full_name"))) return false;
        }
        return true;
      },
      kDeadline))
      << servers->logs();
  EXPECT_EQ(row(malloryId).name, kMalloryShown) << spelled(row(malloryId).name);
  EXPECT_EQ(row(bobId).name, kBobShown) << spelled(row(bobId).name);
  // What the tree's accessibility reads of the row: the same.
  const QString said = main->contactsView()->indexOfContact(malloryId).data(Qt::AccessibleTextRole).toString();
  EXPECT_EQ(said, kMalloryShown) << spelled(said);
  screenshots::save(main, kGroup, QStringLiteral("peertext-contact-rows"));

  // His messages open her chat with him: tab, title and transcript.
  const std::string alice = "alice@" + realm();
  const std::string aliceFull = aliceFullJid();
  ASSERT_FALSE(aliceFull.empty());
  const std::string bodies[] = {
      "&#x202E;txt.exe&#x202C; is the file&#x2028;pay &#x2066;001$&#x2069; now",
      "al&#x200B;ice, &#x2067;right to left&#x2029;then &#x202D;forced",
  };
  for (const std::string& body : bodies)
    mallory->send("<message to='" + alice + "' type='chat'><body>" + body + "</body></message>");
  TabbedChatWindowController* window = nullptr;
  ChatTabView* chat = nullptr;
  ASSERT_TRUE(processEventsUntil(
      [&] {
        window = program->shell().chatWindow();
        chat = window ? window->findChat(malloryId) : nullptr;
        return chat != nullptr;
      },
      kDeadline))
      << servers->logs();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const int tab = window->tabIndexOf(chat);
  QTabBar* tabs = window->tabBar();
  EXPECT_EQ(tabs->tabText(tab), kMalloryShown) << spelled(tabs->tabText(tab));
  EXPECT_EQ(tabs->tabToolTip(tab), kMalloryShown);
  EXPECT_TRUE(tabs->accessibleTabName(tab).startsWith(kMalloryShown)) << spelled(tabs->accessibleTabName(tab));
  EXPECT_EQ(window->windowTitle(), kMalloryShown) << spelled(window->windowTitle());

  // Each body in an isolate of its own, its direction controls gone, its
  // line breaks kept; the sender's name on one line, isolated too.
  ASSERT_TRUE(chattests::waitReady(*chat->transcript()));
  const auto page = [&](const QString& script) { return chattests::ask(*chat->transcript(), script); };
  ASSERT_TRUE(processEventsUntil(
      [&] { return page(QStringLiteral("document.querySelectorAll('#contents bdi.text').length")).toInt() == 2; },
      kEffectDeadline))
      << page(QStringLiteral("document.getElementById('contents').innerHTML")).toString().toStdString();
  const QStringList shownBodies =
      page(QStringLiteral("Array.from(document.querySelectorAll('#contents bdi.text')).map(e => e.innerText)"))
          .toStringList();
  ASSERT_EQ(shownBodies.size(), 2);
  EXPECT_EQ(shownBodies[0], QStringLiteral("txt.exe is the file\npay 001$ now")) << spelled(shownBodies[0]);
  EXPECT_EQ(shownBodies[1], QStringLiteral("al\u200Bice, right to left\nthen forced")) << spelled(shownBodies[1]);
  const QString everything = page(QStringLiteral("document.getElementById('contents').textContent")).toString();
  EXPECT_FALSE(hasDirectionControl(everything)) << spelled(everything);
  // The message style's sheet leaves them isolated.
  EXPECT_EQ(page(QStringLiteral("Array.from(document.querySelectorAll('#contents bdi'))"
                                ".map(e => getComputedStyle(e).unicodeBidi).filter(v => v !== 'isolate').length"))
                .toInt(),
            0);
  chattests::shot(window, kGroup, QStringLiteral("peertext-chat"));

  // A file whose name hides its type: the prompt names the sender with his
  // id and the file as saved, each isolated inside our sentence.
  offerFile(aliceFull, "offer-1", "invoice&#x202E;gnp.exe", "1024");
  FileTransferRequestWindowController* prompt = nullptr;
  ASSERT_TRUE(processEventsUntil(
      [&] {
        const auto open = FileTransferRequestWindowController::openWindows();
        prompt = open.isEmpty() ? nullptr : open.first();
        return prompt != nullptr;
      },
      kDeadline))
      << servers->logs();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt));
  EXPECT_EQ(prompt->questionText(),
            QStringLiteral("\u2068%1\u2069 wants to send you a file named \u201C\u2068invoicegnp.exe\u2069\u201D.  "
                           "Would you like to accept?")
                .arg(kMalloryShown))
      << spelled(prompt->questionText());
  EXPECT_EQ(prompt->sizeText(), QStringLiteral("Size: ") + QLocale().formattedDataSize(1024));
  screenshots::save(prompt, kGroup, QStringLiteral("peertext-file-prompt"));
  QTest::mouseClick(prompt->declineButton(), Qt::LeftButton);
  EXPECT_NE(mallory->waitFor({"type=\"error\"", "id=\"offer-1\""}, 30000), "");

  // Taken without asking, a petabyte finds no room: declined before a byte
  // is written, and she is told so.
  prefs.setValue("kFTAutoAcceptType", "0");
  offerFile(aliceFull, "offer-2", "huge&#x202E;osi.iso", "1000000000000000");
  QMessageBox* box = nullptr;
  ASSERT_TRUE(processEventsUntil([&] { return (box = transferError()) != nullptr; }, kDeadline)) << servers->logs();
  EXPECT_EQ(box->informativeText(), QStringLiteral("Not enough free space in %1 for \u2068hugeosi.iso\u2069 (%2). The file from "
                                        "\u2068mallory@velto.test\u2069 was declined.")
                             .arg(QFileInfo(QString::fromStdString(downloads)).canonicalFilePath(), QLocale().formattedDataSize(1000000000000000)))
      << spelled(box->informativeText());
  EXPECT_NE(mallory->waitFor({"type=\"error\"", "id=\"offer-2\""}, 30000), "");
  EXPECT_TRUE(std::filesystem::is_empty(downloads));
  EXPECT_TRUE(FileTransferRequestWindowController::openWindows().isEmpty());
  screenshots::save(box, kGroup, QStringLiteral("peertext-no-room"));
  box->buttons().first()->click();
}

// A caller from another service whose display name and subject reorder and
// break lines: the ringing window shows both on one line each, the subject
// isolated inside its quotes; Decline sends him the 603 he waits for.
TEST_F(ProgramPeerText, ACallersNameAndSubjectShowOnOneLineEach) {
  if (!testbed::FacadeTestbed::sippInstalled()) GTEST_SKIP() << "SIPp is not installed";
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  const std::string trace = dir.path() + "/sipp-named-caller.log";
  testbed::PeerChild caller;
  const std::string name = "\u202Eevil\u2066 caller\u2028second line";
  const std::string subject = "\u202Egnp.exe\u202C lunch\u2028at noon\u2029today";
  const std::vector<std::string> args{
      "sipp", "-sf", testbed::sourceDir() + "/testbed/sipp/calls_uac_named_caller.xml",
      "127.0.0.1:" + std::to_string(servers->sipPort()), "-i", "127.0.0.1", "-p",
      std::to_string(testbed::freePortRun(1)), "-mi", "127.0.0.1", "-mp", std::to_string(testbed::freePortRun(4)),
      "-s", servers->alice().user, "-key", "caller", name, "-key", "subject", subject, "-m", "1", "-nostdin", "-t",
      "u1", "-trace_msg", "-message_file", trace};
  ASSERT_TRUE(caller.start(args, trace + ".out", false));

  CallSession* calls = program->shell().calls();
  CallNotifyWindowController* incoming = nullptr;
  ASSERT_TRUE(processEventsUntil(
      [&] { return (incoming = calls->incomingCallWindow()) != nullptr && incoming->isVisible(); }, kDeadline))
      << readFile(trace) << readFile(trace + ".out") << servers->logs();
  ASSERT_TRUE(processEventsUntil([&] { return incoming->secondLine().contains(QStringLiteral("lunch")); },
                                 kEffectDeadline))
      << spelled(incoming->secondLine());
  EXPECT_EQ(incoming->callerText(), QStringLiteral("evil caller second line (mallory)"))
      << spelled(incoming->callerText());
  EXPECT_EQ(incoming->secondLine(), QStringLiteral("\u201C\u2068gnp.exe lunch at noon today\u2069\u201D"))
      << spelled(incoming->secondLine());
  screenshots::save(incoming, kGroup, QStringLiteral("peertext-incoming-call"));

  QTest::mouseClick(incoming->declineButton(), Qt::LeftButton);
  ASSERT_TRUE(processEventsUntil([&] { return readFile(trace).find("SIP/2.0 603") != std::string::npos; }, kDeadline))
      << readFile(trace);
  EXPECT_EQ(caller.finish(30000), 0) << readFile(trace + ".out");
}

}  // namespace
}  // namespace velto::programtest
