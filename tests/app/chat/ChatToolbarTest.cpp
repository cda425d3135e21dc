/*
 * Builds a tabbed chat window on a fake session, contact list, request sender and link opener,
 * then checks its toolbar, menus, emoticon button and printing. A test changes one of the fakes,
 * opens or selects a chat and has the window validate its items, then reads the enabled actions or
 * the signals caught by a spy. The window was given references to the fixture's members, so a
 * changed fake takes effect without building the window again. Transcripts are web pages that load
 * and update asynchronously, so their content is read after a wait for the page and then polled.
 */
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/chat/ChatInputField.h"
#include "app/chat/ChatTabView.h"
#include "app/chat/ChatWindowToolbar.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/chat/TranscriptView.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/Settings.h"
#include "app/widgets/PopUpImage.h"
#include "platform/FakePreferences.h"
#include "tests/app/support/FakeChatRequests.h"
#include "tests/app/support/FakeContactDirectory.h"
#include "tests/app/support/FakeSessionState.h"
#include "tests/app/chat/ChatTestSupport.h"
#include "tests/support/WindowTests.h"

namespace {

// The bare id, with no resource part. It serves both as the key of her entry in the fake contact
// profiles and as the address her chat is opened with, so the two have to stay the same text.
const QString kCarol = QStringLiteral("carol@example.net");

using velto::ChatMenuAction;
using velto::ChatTabView;
using velto::ChatToolbarItem;
using velto::TabbedChatWindowController;

// The session as the toolbar sees it: registered and logged in; numbers on
// the SMS domain are SMS chats.
struct ToolbarFakeSession : velto::FakeSessionState {
  // These values are the starting point for each row of the item table below: the loop assigns a
  // freshly constructed session before it applies the row's one change. Changing a default here
  // therefore shifts the expected items of many rows.
  ToolbarFakeSession() {
    ownId = QStringLiteral("alice@example.org");
    sipRegistered = xmppRegistered = true;
    smsSuffixes = {QStringLiteral("@sms.example.org")};
  }
  // What the window's file chooser hands back. Left empty it stands for a chooser the user
  // cancelled.
  QString chosenFile;
  int chooserOpened = 0;
};

// Owns everything the window refers to. The members are declared before the window that uses them,
// and TearDown releases the window first, so no reference it holds can outlive its target.
class ChatToolbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    ASSERT_TRUE(data.isValid());
    // Set before the profile and the window are made, so that code which looks up the XDG data
    // folder while they are built already finds the temporary one.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    profile = std::make_unique<velto::TranscriptProfile>(qEnvironmentVariable("VELTO_RESOURCES"));
    TabbedChatWindowController::Parts parts{.settings = settings, .transcripts = *profile,
                                            .session = fake, .contacts = contacts,
                                            .requests = requests, .opener = opener};
    // Bob is on our own domain: video, and a call dials his user part; carol
    // is elsewhere (no video) with a number to call; SMS numbers take no files.
    contacts.domain = QStringLiteral("example.org");
    contacts.contactDomains.ownChatDomain = QStringLiteral("example.org");
    setCarolHasNumbers(true);
    // The chooser is replaced by a function that answers at once, since a real file dialog would
    // wait for a user. It also counts its calls, which lets a test tell a chooser that was
    // cancelled from one that was not opened.
    parts.chooseFile = [this] {
      ++fake.chooserOpened;
      return fake.chosenFile;
    };
    // The parts are moved into the window here, so a part that a test setup needs must be filled
    // in above this line.
    window = std::make_unique<TabbedChatWindowController>(std::move(parts));
  }
  // Replaces her whole profile. With false the profile is still known but its number list is
  // empty, which turns the Call item off; erasing the profile instead leaves the item on, because
  // nothing is known about her numbers. The tests below use both states.
  void setCarolHasNumbers(bool has) {
    QVariantList numbers;
    if (has) numbers << QVariantMap{{"type", 0}, {"number", "5550100"}};
    contacts.profiles[kCarol] = QVariantMap{{"full_name", "carol"}, {"telephoneList", numbers}};
  }
  // The window goes first because it was built with a reference to the transcript profile. The
  // environment variable is removed last, after both have finished with the temporary folder.
  void TearDown() override {
    window.reset();
    profile.reset();
    qunsetenv("XDG_DATA_HOME");
  }

  // Which items are on, in the bar's order.
  QString onItems() {
    // Changing a fake does not touch the actions by itself, so the items are validated here before
    // their states are read.
    window->validateToolbar();
    QString on;
    for (QAction* action : window->toolbar()->actions()) {
      // Entries without text, such as separators, are left out. Each name is followed by a comma,
      // the last one too, so an expected value reads "History,Group Chat,Print," with the comma at
      // its end.
      if (action->isEnabled() && !action->text().isEmpty()) on += action->text() + QLatin1Char(',');
    }
    return on;
  }

  QTemporaryDir data;
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  ToolbarFakeSession fake;
  velto::FakeContactDirectory contacts;
  velto::FakeChatRequests requests;
  velto::FakeSafeOpener opener;
  std::unique_ptr<velto::TranscriptProfile> profile;
  std::unique_ptr<TabbedChatWindowController> window;
};

// Checks the fixed order and names of the items first, then runs through a table of peers and
// session states. Each row of the table names the exact list of items that should be on, so an
// item that is wrongly on fails the test just as one that is missing does.
TEST_F(ChatToolbarTest, FixedItemsWithAccessibleNamesFollowTheSelectedConversation) {
  velto::ChatWindowToolbar* bar = window->toolbar();
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->objectName(), QStringLiteral("ChatWindowToolbar2"));
  EXPECT_FALSE(bar->isMovable());
  QStringList order;
  for (QAction* action : bar->actions())
    if (!action->text().isEmpty()) order << action->objectName();
  EXPECT_EQ(order, QStringList({"ProfileToolbarItem", "CallToolbarItem", "videoCallToolbarItem", "SendFileToolbarItem",
                                "EmoticonToolbarItem", "ShowHistoryToolbarItem", "StartMultiChatToolbarItem",
                                "PrintToolbarItem"}));
  // The loop casts 0 to 7 to the item type, so it depends on the eight items having consecutive
  // values that start at zero. A ninth item would need a higher bound here and another name in the
  // list above.
  for (int i = 0; i < 8; ++i) {
    QToolButton* button = bar->itemButton(ChatToolbarItem(i));
    ASSERT_TRUE(button) << i;
    EXPECT_EQ(button->accessibleName(), bar->itemAction(ChatToolbarItem(i))->text());
    EXPECT_FALSE(button->accessibleName().isEmpty());
    EXPECT_FALSE(bar->itemAction(ChatToolbarItem(i))->toolTip().isEmpty());
  }

  // No conversation: History, Group Chat and Print only.
  EXPECT_EQ(onItems(), QStringLiteral("History,Group Chat,Print,"));

  // The change is a plain function pointer, so the lambdas in the table cannot capture anything;
  // the session they alter is passed to them instead.
  struct Step {
    const char* peer;
    void (*change)(ToolbarFakeSession&);
    const char* on;
    const char* shot;
  } steps[] = {
      {"bob@example.org", [](ToolbarFakeSession&) {}, "Profile,Call,Video Call,Send File,Emoticon,History,Group Chat,Print,",
       "toolbar-peer"},
      {"carol@example.net", [](ToolbarFakeSession&) {}, "Profile,Call,Send File,Emoticon,History,Group Chat,Print,",
       "toolbar-peer-without-video"},
      // No camera on this machine: bob can take video, we have none to send.
      {"bob@example.org", [](ToolbarFakeSession& f) { f.camera = false; },
       "Profile,Call,Send File,Emoticon,History,Group Chat,Print,", "toolbar-no-camera"},
      {"bob@example.org", [](ToolbarFakeSession& f) { f.sipRegistered = false; },
       "Profile,Send File,Emoticon,History,Group Chat,Print,", "toolbar-phone-line-down"},
      {"bob@example.org", [](ToolbarFakeSession& f) { f.xmppRegistered = false; },
       "Profile,Call,Video Call,Emoticon,History,Print,", "toolbar-chat-line-down"},
      {"bob@example.org", [](ToolbarFakeSession& f) { f.loggedIn = false; }, "Profile,Emoticon,History,Group Chat,Print,",
       "toolbar-logged-out"},
      {"alice@example.org", [](ToolbarFakeSession&) {}, "Profile,Emoticon,Print,", "toolbar-own-chat"},
      {"15551230004@sms.example.org", [](ToolbarFakeSession&) {}, "Profile,Call,Emoticon,Print,", "toolbar-sms"},
  };
  for (const Step& step : steps) {
    // Assigned in place, because the window holds a reference to this very object. It also undoes
    // the previous row: the camera switched off for "toolbar-no-camera" is back before the row
    // with the phone line down is tried.
    fake = ToolbarFakeSession();
    step.change(fake);
    window->showChatForUser(QString::fromLatin1(step.peer));
    EXPECT_EQ(onItems(), QString::fromLatin1(step.on)) << step.shot;
    EXPECT_FALSE(chattests::shot(window.get(), "chat-toolbar", QString::fromLatin1(step.shot)).isEmpty());
  }
  // Closing every tab leaves the items that need no one.
  while (window->chatCount() > 0) window->closeTab(0);
  EXPECT_EQ(onItems(), QStringLiteral("History,Group Chat,Print,"));
}

// Follows a profile that arrives while its chat is already selected. After the first validation
// the test makes no further call to validate the toolbar, so a change in the Call item can come
// only from the window's handling of the profile.
TEST_F(ChatToolbarTest, APeersNewProfileRevalidatesTheToolbar) {
  setCarolHasNumbers(false);
  window->showChatForUser(kCarol);
  QAction* call = window->toolbar()->itemAction(ChatToolbarItem::Call);
  window->validateToolbar();
  ASSERT_FALSE(call->isEnabled());
  // Her profile arrives with a number: no registration or tab change needed.
  setCarolHasNumbers(true);
  // The id comes with a resource while the chat was opened by the bare id, so the two have to be
  // matched without the "/pc" part.
  window->profileChanged(kCarol + QStringLiteral("/pc"));
  EXPECT_TRUE(call->isEnabled());
  // Someone else's profile leaves the selected chat's items as they are.
  setCarolHasNumbers(false);
  window->profileChanged(QStringLiteral("dave@example.org"));
  // Her number list is empty again at this point, so validating the toolbar now would turn the
  // item off. That it is still on shows that the other person's profile caused no validation.
  EXPECT_TRUE(call->isEnabled());
}

// The window does not open the call, profile, history or file windows itself; it emits a signal
// with the peer and leaves the rest to the receiver. The spies are connected before the first
// command so that their counts start at zero.
TEST_F(ChatToolbarTest, CommandsAskForTheirWindowsWithThePeer) {
  QSignalSpy calls(window.get(), &TabbedChatWindowController::callRequested);
  QSignalSpy profiles(window.get(), &TabbedChatWindowController::profileRequested);
  QSignalSpy histories(window.get(), &TabbedChatWindowController::historyRequested);
  QSignalSpy groups(window.get(), &TabbedChatWindowController::groupChatRequested);
  QSignalSpy files(window.get(), &TabbedChatWindowController::fileOfferRequested);
  velto::ChatWindowToolbar* bar = window->toolbar();

  // Without a conversation the history item asks for the whole history.
  bar->itemAction(ChatToolbarItem::History)->trigger();
  ASSERT_EQ(histories.count(), 1);
  // Taking the entry out empties the spy again, which is why the later check for bob's history can
  // expect a count of one.
  EXPECT_EQ(histories.takeFirst().at(0).toString(), QString());

  window->showChatForUser(QStringLiteral("bob@example.org"));
  window->validateToolbar();
  // The first call goes through the button and the second through the action, so both ways to the
  // command are covered.
  QTest::mouseClick(bar->itemButton(ChatToolbarItem::Call), Qt::LeftButton);
  bar->itemAction(ChatToolbarItem::VideoCall)->trigger();
  ASSERT_EQ(calls.count(), 2);
  EXPECT_EQ(calls.at(0), QVariantList({QStringLiteral("bob"), false}));
  EXPECT_EQ(calls.at(1), QVariantList({QStringLiteral("bob"), true}));
  bar->itemAction(ChatToolbarItem::Profile)->trigger();
  bar->itemAction(ChatToolbarItem::History)->trigger();
  bar->itemAction(ChatToolbarItem::GroupChat)->trigger();
  ASSERT_EQ(profiles.count(), 1);
  EXPECT_EQ(profiles.at(0).at(0).toString(), QStringLiteral("bob@example.org"));
  ASSERT_EQ(histories.count(), 1);
  EXPECT_EQ(histories.at(0).at(0).toString(), QStringLiteral("bob@example.org"));
  EXPECT_EQ(groups.count(), 1);

  // A cancelled chooser offers nothing; a chosen file goes to the peer's resource.
  bar->itemAction(ChatToolbarItem::SendFile)->trigger();
  EXPECT_EQ(fake.chooserOpened, 1);
  EXPECT_EQ(files.count(), 0);
  window->receiveMessage(QStringLiteral("hi"), QStringLiteral("bob@example.org/laptop"), {}, {}, false);
  fake.chosenFile = QStringLiteral("/tmp/notes.txt");
  bar->itemAction(ChatToolbarItem::SendFile)->trigger();
  ASSERT_EQ(files.count(), 1);
  EXPECT_EQ(files.at(0), QVariantList({QStringLiteral("/tmp/notes.txt"), QStringLiteral("bob@example.org/laptop")}));

  // Nobody to dial (her profile not known yet, so the item is on): the call
  // item asks for nothing.
  contacts.profiles.erase(kCarol);
  window->showChatForUser(kCarol);
  window->validateToolbar();
  EXPECT_TRUE(bar->itemAction(ChatToolbarItem::Call)->isEnabled());
  // Called directly, past the enabled item. With no number known for her and a domain that is not
  // ours there is nothing to dial, so the count of calls stays at two.
  window->call(false);
  EXPECT_EQ(calls.count(), 2);
  // Her profile with a number: that is what a call dials.
  setCarolHasNumbers(true);
  window->call(true);
  ASSERT_EQ(calls.count(), 3);
  EXPECT_EQ(calls.at(2), QVariantList({QStringLiteral("5550100"), true}));
}

// Covers inserting a face from the toolbar, the menu items that depend on the number of tabs,
// showing and hiding the toolbar, and clearing a transcript. The parts build on each other:
// carol's tab, opened for the tab items, is the one cleared at the end.
TEST_F(ChatToolbarTest, EmoticonsGoAfterTheSelectionAndTheMenuFollowsTheTabs) {
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QMenu* faces = window->toolbar()->emoticonMenu();
  ASSERT_FALSE(faces->isEmpty());
  const QString first = faces->actions().first()->data().toString();
  ASSERT_FALSE(first.isEmpty());
  bob->input()->setPlainText(QStringLiteral("see you"));
  QTextCursor cursor = bob->input()->textCursor();
  cursor.setPosition(0);
  cursor.setPosition(3, QTextCursor::KeepAnchor);  // "see" selected
  // textCursor() returns a copy, so the selection takes effect in the field only once the cursor
  // is set back.
  bob->input()->setTextCursor(cursor);
  faces->actions().first()->trigger();
  // The selection ends at position 3, so a space and the face go in there and "see" is kept: "see
  // you" becomes "see", space, face, " you". Replacing the selection, or adding at the end of the
  // text, would fail here.
  EXPECT_EQ(bob->input()->toPlainText(), QStringLiteral("see ") + first + QStringLiteral(" you"));

  window->validateMenu();
  EXPECT_FALSE(window->menuAction(ChatMenuAction::NextTab)->isEnabled());
  EXPECT_TRUE(window->menuAction(ChatMenuAction::Print)->isEnabled());
  EXPECT_TRUE(window->menuAction(ChatMenuAction::ClearChat)->isEnabled());
  window->showChatForUser(kCarol);
  window->validateMenu();
  ASSERT_TRUE(window->menuAction(ChatMenuAction::NextTab)->isEnabled());
  // Carol's tab is the last of two and is in front, so the next tab wraps round to bob's, the
  // first one. The previous tab from there wraps back.
  window->menuAction(ChatMenuAction::NextTab)->trigger();
  EXPECT_EQ(window->currentChat(), bob);
  window->menuAction(ChatMenuAction::PreviousTab)->trigger();
  EXPECT_NE(window->currentChat(), bob);

  // The menu bar shows the toolbar's commands too (the keyboard's way to them).
  QMenu* conversation = window->menuBar()->findChild<QMenu*>(QStringLiteral("conversationMenu"));
  ASSERT_TRUE(conversation);
  EXPECT_TRUE(conversation->actions().contains(window->toolbar()->itemAction(ChatToolbarItem::Call)));
  // popup() returns at once, whereas exec() would block the test until somebody closed the menu.
  window->chatMenu()->popup(window->mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window->chatMenu()));
  EXPECT_FALSE(chattests::shot(window->chatMenu(), "chat-toolbar", "chat-menu").isEmpty());
  window->chatMenu()->hide();

  window->menuAction(ChatMenuAction::ToggleToolbar)->trigger();
  EXPECT_FALSE(window->toolbar()->isVisible());
  window->validateMenu();
  // The item's text is brought up to date by validating the menu, not by the toggle alone being
  // checked here, so the validation comes before the comparison.
  EXPECT_EQ(window->menuAction(ChatMenuAction::ToggleToolbar)->text(), QStringLiteral("Show Toolbar"));
  window->toggleToolbarShown();
  EXPECT_TRUE(window->toolbar()->isVisible());

  // Clear empties the transcript.
  window->receiveMessage(QStringLiteral("a line to clear"), kCarol, {}, {}, false);
  ChatTabView* carol = window->currentChat();
  ASSERT_TRUE(chattests::waitReady(*carol->transcript()));
  const QString text = QStringLiteral("document.getElementById('contents').innerText");
  // The message reaches the page asynchronously, so its text is polled. Without this wait the
  // check after clearing could pass merely because the line had not been shown yet.
  ASSERT_TRUE(QTest::qWaitFor([&] { return chattests::ask(*carol->transcript(), text).toString().contains("a line to clear"); }, 30000));
  window->menuAction(ChatMenuAction::ClearChat)->trigger();
  ASSERT_TRUE(chattests::waitReady(*carol->transcript()));
  EXPECT_FALSE(chattests::ask(*carol->transcript(), text).toString().contains("a line to clear"));
}

// Checks that the button, its label and the keyboard all lead to the same menu, first with the
// item off and then with a chat selected. A face chosen from the menu has to come out as one
// signal and as text in bob's field.
TEST_F(ChatToolbarTest, TheEmoticonItemIsAPopUpImageWhoseMenuGivesTheFaces) {
  velto::ChatWindowToolbar* bar = window->toolbar();
  auto* button = bar->findChild<velto::PopUpImage*>(QStringLiteral("emoticonPopUpImage"));
  ASSERT_TRUE(button);
  EXPECT_EQ(button, bar->itemButton(ChatToolbarItem::Emoticon));
  EXPECT_EQ(button, bar->emoticonButton());
  EXPECT_TRUE(button->hasArrow());
  EXPECT_EQ(button->iconSide(), 32);
  QMenu* faces = bar->emoticonMenu();
  ASSERT_TRUE(faces);
  EXPECT_EQ(button->popUpMenu(), faces);
  ASSERT_FALSE(faces->isEmpty());
  auto* label = bar->findChild<QWidget*>(QStringLiteral("emoticonToolbarSlot"))->findChild<QLabel*>();
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), QStringLiteral("Emoticon"));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

  // No conversation: the item is off and neither the button nor its label opens the menu.
  window->validateToolbar();
  EXPECT_FALSE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  QTest::mouseClick(label, Qt::LeftButton);
  QTest::keyClick(button, Qt::Key_Space);
  // A click on the button, a click on the label and the space key have all been tried by now, and
  // none of them may open the menu while the item is off.
  EXPECT_FALSE(faces->isVisible());
  EXPECT_FALSE(chattests::shot(window.get(), "chat-toolbar", "toolbar-emoticon-off").isEmpty());

  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  EXPECT_TRUE(button->isEnabled());
  EXPECT_FALSE(chattests::shot(window.get(), "chat-toolbar", "toolbar-emoticon-item").isEmpty());
  QSignalSpy chosen(bar, &velto::ChatWindowToolbar::emoticonChosen);
  // Each way of opening is a function so that one loop can put all four through the same steps:
  // open, choose the first face, wait for the menu to close.
  const struct {
    const char* how;
    std::function<void()> open;
  } ways[] = {
      {"click", [&] { QTest::mouseClick(button, Qt::LeftButton); }},
      {"space", [&] { QTest::keyClick(button, Qt::Key_Space); }},
      {"down", [&] { QTest::keyClick(button, Qt::Key_Down); }},
      {"label", [&] { QTest::mouseClick(label, Qt::LeftButton); }},
  };
  int n = 0;
  for (const auto& way : ways) {
    way.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return faces->isVisible(); }, 10000)) << way.how;
    // It opens under the button.
    EXPECT_GE(faces->geometry().top(), button->mapToGlobal(QPoint(0, button->height())).y()) << way.how;
    // One picture of the menu is enough, so it is taken in the first round.
    if (n == 0) EXPECT_FALSE(chattests::shot(faces, "chat-toolbar", "toolbar-emoticon-menu").isEmpty());
    // Return on the first face chooses it.
    faces->setActiveAction(faces->actions().first());
    QTest::keyClick(faces, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !faces->isVisible(); }, 10000)) << way.how;
    ++n;
    // The spy is not emptied between rounds, so the expected count grows by one with each. A way
    // that chose a face twice, or not at all, is caught in its own round.
    ASSERT_EQ(chosen.count(), n) << way.how;
    EXPECT_EQ(chosen.last().at(0).toString(), faces->actions().first()->data().toString()) << way.how;
  }
  EXPECT_TRUE(bob->input()->toPlainText().contains(faces->actions().first()->data().toString()));
}

// Prints three times: through the dialog, which is cancelled, into a PDF file, and into a folder
// that does not exist. printDocument() with a printer returns as soon as the work has begun; the
// outcome comes later with printFinished.
TEST_F(ChatToolbarTest, PrintingATranscriptGivesANonEmptyPdf) {
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  for (int i = 0; i < 40; ++i)
    window->receiveMessage(QStringLiteral("line %1 of a transcript long enough for a second page").arg(i),
                           QStringLiteral("bob@example.org"), {}, {}, false);
  ASSERT_TRUE(chattests::waitReady(*bob->transcript()));
  // Splitting a text at n occurrences gives n + 1 pieces, hence the minus one. Forty lines that
  // each contain "second page" once give 41 pieces and a count of 40.
  const QString count = QStringLiteral("document.getElementById('contents').innerText.split('second page').length - 1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return chattests::ask(*bob->transcript(), count).toInt() == 40; }, 60000));

  // The dialog cancelled prints nothing.
  QSignalSpy finished(window.get(), &TabbedChatWindowController::printFinished);
  bool sawDialog = false;
  QTimer poll;
  // printDocument() without a printer does not return while its modal dialog is open, so the
  // dialog has to be answered from a timer that runs in the dialog's own event loop.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget())) {
      sawDialog = true;
      EXPECT_FALSE(chattests::shot(dialog, "chat-toolbar", "print-dialog").isEmpty());
      dialog->reject();
    }
  });
  poll.start(50);
  EXPECT_FALSE(window->printDocument());
  poll.stop();
  // Without this check, a false result because no dialog came up at all would look the same as a
  // cancelled one.
  EXPECT_TRUE(sawDialog);
  EXPECT_FALSE(window->isPrinting());

  const QString pdf = data.path() + QStringLiteral("/transcript.pdf");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(pdf);
  ASSERT_TRUE(window->printDocument(&printer));
  EXPECT_TRUE(window->isPrinting());
  EXPECT_FALSE(window->toolbar()->itemAction(ChatToolbarItem::Print)->isEnabled());
  // One print at a time.
  EXPECT_FALSE(window->printDocument(&printer));
  // The printer and the transcript are both in use until this signal, so the test waits for it
  // before it opens the file. A print that failed would also end the wait, which is why the
  // argument is checked next.
  ASSERT_TRUE(finished.wait(120000));
  EXPECT_TRUE(finished.takeFirst().at(0).toBool());
  EXPECT_FALSE(window->isPrinting());
  EXPECT_TRUE(window->toolbar()->itemAction(ChatToolbarItem::Print)->isEnabled());
  QFile file(pdf);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF-"));
  EXPECT_GT(bytes.size(), 2000);
  EXPECT_TRUE(bytes.contains("/Page"));
  // The pages come as images at a paper resolution, not at the 1200 dpi the
  // printer asked for (some 9,900 pixels across an A4 page; its 8.3 inches
  // are 2,480 at 300 dpi).
  const QRegularExpression width(QStringLiteral("/Width (\\d+)"));
  int images = 0;
  for (const QRegularExpressionMatch& match : width.globalMatch(QString::fromLatin1(bytes))) {
    ++images;
    // The limit is 8.5 × 300 = 2550 pixels, a little above the 2480 of an A4 page, so that a
    // slightly wider sheet such as Letter fits too.
    EXPECT_LE(match.captured(1).toInt(), 8.5 * 300) << "an image wider than a page at 300 dpi";
  }
  // The loop above checks nothing when no width is found in the file, so at least one image has to
  // have been seen.
  EXPECT_GT(images, 0);
  // The page's own layout is back once printed.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The page is restyled for the print, and putting it back happens asynchronously too.
        // Until the position is no longer "static" the page still has its printing layout.
        return chattests::ask(*bob->transcript(), QStringLiteral("document.getElementById('contents').style.position"))
                   .toString() != QStringLiteral("static");
      },
      30000));

  // A print that fails is told in the window.
  QPrinter nowhere(QPrinter::HighResolution);
  nowhere.setOutputFormat(QPrinter::PdfFormat);
  nowhere.setOutputFileName(data.path() + QStringLiteral("/no-such-folder/transcript.pdf"));
  // Starting succeeds even though the file cannot be written: the failure shows up while printing
  // and arrives as false in the signal.
  ASSERT_TRUE(window->printDocument(&nowhere));
  ASSERT_TRUE(finished.wait(120000));
  EXPECT_FALSE(finished.takeFirst().at(0).toBool());
  auto* failed = window->findChild<QMessageBox*>(QStringLiteral("ChatPrintFailed"));
  ASSERT_NE(failed, nullptr);
  EXPECT_FALSE(window->isPrinting());
  // The message box is not modal to the test, so it is closed by hand before the window is taken
  // down.
  failed->close();
}

}  // namespace
