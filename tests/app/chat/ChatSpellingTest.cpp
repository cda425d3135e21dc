// The chat input field's spelling: misspelt words underlined while
// "checkSpellingAsYouType" is on, the notification turning it off and on,
// and the suggestions of the field's context menu. One picture of a field
// with its marks goes to screenshots/chat.
#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/chat/ChatInputField.h"
#include "app/chat/ChatTabView.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/Settings.h"
#include "app/desktop/SpellCheckedField.h"
#include "app/desktop/SpellChecker.h"
#include "app/desktop/SpellChecking.h"
#include "platform/FakePreferences.h"
#include "tests/app/chat/ChatTestSupport.h"
#include "tests/app/support/FakeChatRequests.h"
#include "tests/app/support/FakeContactDirectory.h"
#include "tests/app/support/FakeSessionState.h"
#include "tests/support/SpellingMarks.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

QStringList markedWords(const QPlainTextEdit& field) { return spellingmarks::markedWords(*field.document()); }

class ChatSpellingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    ASSERT_TRUE(data.isValid());
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    settings.registerDefaults();
    spelling = std::make_unique<SpellChecking>(settings, [this] {
      ++checkersMade;
      return std::make_unique<SpellChecker>(QStringList{QStringLiteral("en_US")});
    });
    EXPECT_EQ(checkersMade, 0);  // nothing loads before a field needs it
    ASSERT_TRUE(spelling->checker()->isAvailable());
    profile = std::make_unique<TranscriptProfile>(qEnvironmentVariable("VELTO_RESOURCES"));
    TabbedChatWindowController::Parts parts{.settings = settings, .transcripts = *profile,
                                            .session = session, .contacts = contacts,
                                            .requests = requests, .opener = opener};
    session.ownId = QStringLiteral("alice@example.org");
    session.onlinePrefixes = {QString()};  // everyone online
    parts.nowMs = [this] { return clock; };
    parts.spelling = spelling.get();
    window = std::make_unique<TabbedChatWindowController>(std::move(parts));
  }
  void TearDown() override {
    window.reset();
    profile.reset();
    qunsetenv("XDG_DATA_HOME");
  }
  // As the menu item does: flip the default, then post the notification.
  void toggle() {
    settings.setBool("checkSpellingAsYouType", !settings.boolValue("checkSpellingAsYouType"));
    spelling->post();
  }

  QTemporaryDir data;
  platform::FakePreferences prefs;
  FakeSessionState session;
  Settings settings{prefs};
  int checkersMade = 0;
  FakeContactDirectory contacts;
  FakeChatRequests requests;  // what the peer was told
  FakeSafeOpener opener;
  qint64 clock = 1000;
  std::unique_ptr<SpellChecking> spelling;
  std::unique_ptr<TranscriptProfile> profile;
  std::unique_ptr<TabbedChatWindowController> window;
};

TEST_F(ChatSpellingTest, MisspeltWordsAreUnderlinedUntilTheDefaultIsOff) {
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  ChatInputField* field = bob->input();
  field->setFocus();
  QSignalSpy edits(field, &QPlainTextEdit::textChanged);
  const QString typed = QStringLiteral("I recieve teh message at bob@exampel.org");
  QTest::keyClicks(field, typed);
  EXPECT_EQ(markedWords(*field), (QStringList{"recieve", "teh"}));
  // The marks made while typing are no edits of their own.
  EXPECT_EQ(edits.count(), typed.size());
  EXPECT_TRUE(SpellCheckedField::of(field)->isChecking());
  EXPECT_TRUE(chattests::waitReady(*bob->transcript()));
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "input-misspelt-underlined").isEmpty());

  // Marks coming and going are no typing: the window hears no edit and
  // the peer no new typing state.
  edits.clear();
  const size_t statesBefore = requests.states.size();
  toggle();
  EXPECT_FALSE(SpellCheckedField::of(field)->isChecking());
  EXPECT_TRUE(markedWords(*field).isEmpty());
  EXPECT_EQ(edits.count(), 0);
  EXPECT_EQ(requests.states.size(), statesBefore);
  // Typing on while off marks nothing.
  QTest::keyClicks(field, QStringLiteral(" wrngly"));
  EXPECT_TRUE(markedWords(*field).isEmpty());

  edits.clear();
  toggle();
  EXPECT_EQ(markedWords(*field), (QStringList{"recieve", "teh", "wrngly"}));
  EXPECT_EQ(edits.count(), 0);
  // Return sends the text as typed; the empty field has no marks left.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(markedWords(*field).isEmpty());
  // One dictionary for every field, loaded once.
  window->showChatForUser(QStringLiteral("carol@example.org"));
  EXPECT_EQ(checkersMade, 1);
}

TEST_F(ChatSpellingTest, ANewConversationsFieldFollowsTheDefaultWhenItBeginsEditing) {
  // Off before the tab exists: its field starts off.
  settings.setBool("checkSpellingAsYouType", false);
  ChatTabView* carol = window->showChatForUser(QStringLiteral("carol@example.org"));
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  ChatInputField* field = carol->input();
  field->clearFocus();
  QTest::keyClicks(field, QStringLiteral("teh"));
  EXPECT_TRUE(markedWords(*field).isEmpty());
  // The default changed with no notification (another window's doing): the
  // field applies it as it takes the focus to edit.
  settings.setBool("checkSpellingAsYouType", true);
  EXPECT_TRUE(markedWords(*field).isEmpty());
  field->setFocus();
  ASSERT_TRUE(field->hasFocus());
  EXPECT_EQ(markedWords(*field), QStringList{"teh"});
}

TEST_F(ChatSpellingTest, TheContextMenuOffersGuessesThatReplaceTheWord) {
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  ChatInputField* field = bob->input();
  field->setPlainText(QStringLiteral("we recieve it"));
  SpellCheckedField* spell = SpellCheckedField::of(field);
  ASSERT_NE(spell, nullptr);

  QTextCursor inWord(field->document());
  inWord.setPosition(5);  // inside "recieve"
  std::unique_ptr<QMenu> menu(spell->createContextMenu(field->cursorRect(inWord).center()));
  QStringList titles;
  for (const QAction* a : menu->actions()) titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
  ASSERT_FALSE(titles.isEmpty());
  EXPECT_EQ(titles.first(), QStringLiteral("receive")) << titles.join('|').toStdString();
  EXPECT_TRUE(titles.contains(QStringLiteral("Ignore Spelling")));
  EXPECT_TRUE(titles.contains(QStringLiteral("Learn Spelling")));
  menu->actions().first()->trigger();
  EXPECT_EQ(field->toPlainText(), QStringLiteral("we receive it"));
  EXPECT_TRUE(markedWords(*field).isEmpty());

  // Over a correct word: the field's own menu alone.
  inWord.setPosition(1);
  menu.reset(spell->createContextMenu(field->cursorRect(inWord).center()));
  for (const QAction* a : menu->actions()) EXPECT_NE(a->text(), QStringLiteral("Ignore Spelling"));

  // Ignore Spelling: the word is no longer marked.
  field->setPlainText(QStringLiteral("zorbly"));
  ASSERT_EQ(markedWords(*field), QStringList{"zorbly"});
  inWord.setPosition(2);
  menu.reset(spell->createContextMenu(field->cursorRect(inWord).center()));
  QAction* ignore = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->text() == QStringLiteral("Ignore Spelling")) ignore = a;
  }
  ASSERT_NE(ignore, nullptr);
  ignore->trigger();
  EXPECT_TRUE(markedWords(*field).isEmpty());

  // A field the user cannot change offers no corrections.
  field->setPlainText(QStringLiteral("wrod"));
  field->setReadOnly(true);
  inWord.setPosition(1);
  menu.reset(spell->createContextMenu(field->cursorRect(inWord).center()));
  for (const QAction* a : menu->actions()) {
    EXPECT_NE(a->text(), QStringLiteral("word"));
    EXPECT_NE(a->text(), QStringLiteral("Ignore Spelling"));
  }
}

}  // namespace
}  // namespace velto
