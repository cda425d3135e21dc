/*
 * Drives the contact prompt window with add requests and after-call notices, and checks what it
 * shows, what it sends and what it queues. Each test builds its own fixture, which logs alice in
 * with bob as a contact, and feeds notices through handleNotification. Button clicks then end up
 * in a recording fake, where accepted and rejected ids can be read at once, while additions wait
 * for the test's answer. Without a window system the tests skip themselves.
 */
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/session/ContactListModel.h"
#include "app/core/services/Settings.h"
#include "app/mainwindow/BuddyNotifyWindowController.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/support/FakeContactRequests.h"

namespace velto {
namespace {

using Type = ContactPromptQueue::Type;
const QString kPromptGroup = QStringLiteral("contact-prompts");

// The prompt over alice's session (bob in her list); the add, accept and
// reject requests recorded, the add answered by the test.
struct PromptWindowFixture {
  PrivateDataHome home;
  platform::FakePreferences prefs;
  Settings settings{prefs};
  LoginSession session{settings};
  SessionFakeProfiles directory{session};  // bob is a contact through the session's list
  FakeContactRequests requests;  // additions held until the test answers
  // Declared last so that it is destroyed first: the window was given plain pointers to the
  // session, settings, directory and requests above.
  std::unique_ptr<BuddyNotifyWindowController> window;

  PromptWindowFixture() {
    session.setSipUserName(QStringLiteral("alice"));
    session.setXmppDomain(QStringLiteral("velto.test"));
    session.updateXmppRegisteredState(true);
    session.loadUserData();
    session.updateContacts({testing::contact("bob@velto.test", "Friends")});
    session.setDownloadedContacts(true);
    prefs.setBool("kPromptOnContactListAdd", true);
    BuddyNotifyWindowController::Parts parts;
    parts.session = &session;
    parts.settings = &settings;
    parts.contacts = &directory;
    // The people's own cards, as the directory's downloaded profiles.
    const QString mallory = QStringLiteral("mallory@velto.test");
    // The name carries a right-to-left override, a zero-width space, a line break and a paragraph
    // separator. The locality has an override and a line break too, and there is no region.
    directory.profiles[mallory] = QVariantMap{
        {"jabber_id", mallory},
        {"full_name", QString::fromUcs4(U"\u202Eexe.gnp\u200B\nBob\u2029")},
        {"addressList", QVariantList{QVariantMap{{"locality", QString::fromUcs4(U"Os\u202Elo\n")}}}}};
    const QString dave = QStringLiteral("dave@velto.test");
    directory.profiles[dave] =
        QVariantMap{{"jabber_id", dave}, {"full_name", "Dave <i>D</i>"},
                    {"addressList", QVariantList{QVariantMap{{"locality", "Oslo"}, {"region", "Oslo"}}}}};
    // Keeps an addition pending after the click, so a test can look at the window in between and
    // then choose the outcome with answer().
    requests.holdAnswers = true;
    parts.requests = &requests;
    window = std::make_unique<BuddyNotifyWindowController>(std::move(parts));
  }
  // Counts over the application's top-level widgets rather than looking at the fixture's own
  // window, so a second prompt window opened by mistake would be counted too.
  int shownPrompts() const {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += (qobject_cast<BuddyNotifyWindowController*>(w) && w->isVisible()) ? 1 : 0;
    return n;
  }
};

TEST(BuddyNotifyWindowTest, ARequestPromptsAndDeclineRefusesAndRemembers) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  PromptWindowFixture f;
  f.window->handleNotification("dave@velto.test", Type::AddRequest);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
  EXPECT_EQ(f.window->introLabel()->text(), "The following person has added you to their Contact List:");
  // The markup in the name has to appear as typed, which is why the label's format is checked as
  // well as its text. U+2068 and U+2069 are the isolate marks around the name and the id.
  EXPECT_EQ(f.window->nameLabel()->text(), "\u2068Dave <i>D</i>\u2069 (\u2068dave\u2069)");
  EXPECT_EQ(f.window->nameLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(f.window->locationLabel()->text(), "Oslo, Oslo");
  EXPECT_FALSE(screenshots::save(f.window.get(), kPromptGroup, "request-dave").isEmpty());
  QSignalSpy profiles(f.window.get(), &BuddyNotifyWindowController::viewProfileRequested);
  f.window->viewProfileButton()->click();
  ASSERT_EQ(profiles.size(), 1);
  EXPECT_EQ(profiles[0][0].toString(), "dave@velto.test");
  f.window->declineButton()->click();
  EXPECT_EQ(f.requests.rejected, QStringList{"dave@velto.test"});
  EXPECT_FALSE(f.window->isVisible());
  // The capital D is deliberate: the remembered refusal has to match the address whatever its
  // case.
  f.window->handleNotification("Dave@velto.test", Type::AddRequest);
  EXPECT_FALSE(f.window->isVisible());  // declined before
}

// The asker's own name and address: one line each, the name and the id each
// isolated, so the prompt reads as the words the asker typed.
TEST(BuddyNotifyWindowTest, AnAskersNameCannotReorderOrBreakThePrompt) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  PromptWindowFixture f;
  f.window->handleNotification("mallory@velto.test", Type::AddRequest);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
  // The override and the zero-width space vanish, the line break becomes one space and the
  // trailing separator is dropped, leaving "exe.gnp Bob".
  EXPECT_EQ(f.window->nameLabel()->text(), QString::fromUcs4(U"\u2068exe.gnp Bob\u2069 (\u2068mallory\u2069)"));
  EXPECT_EQ(f.window->locationLabel()->text(), "Oslo");
  EXPECT_FALSE(screenshots::save(f.window.get(), kPromptGroup, "request-hostile-name").isEmpty());
}

// Bob is already in alice's list, so his request is accepted at once, and a finished call with him
// has nothing to offer.
TEST(BuddyNotifyWindowTest, AContactsRequestIsAcceptedWithoutAPrompt) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  PromptWindowFixture f;
  f.window->handleNotification("bob@velto.test", Type::AddRequest);
  EXPECT_EQ(f.requests.accepted, QStringList{"bob@velto.test"});
  EXPECT_FALSE(f.window->isVisible());
  f.window->handleNotification("bob@velto.test", Type::AfterCall);
  EXPECT_FALSE(f.window->isVisible());
}

TEST(BuddyNotifyWindowTest, AFloodWhilePromptsAreOffStaysBoundedInOneWindow) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  PromptWindowFixture f;
  f.prefs.setBool("kPromptOnContactListAdd", false);
  // Every sender is different, so the limit alone, not the merging of duplicates, has to hold the
  // queue down.
  for (int i = 0; i < 200; ++i) f.window->handleNotification(QStringLiteral("s%1@spam.test").arg(i), Type::AddRequest);
  EXPECT_FALSE(f.window->isVisible());
  EXPECT_EQ(f.window->queue().waiting(), ContactPromptQueue::kMaxQueued);
  f.prefs.setBool("kPromptOnContactListAdd", true);
  f.window->processPendingNotifications();
  // The second call must not take another entry while a prompt is up: one window shows s0, the
  // first to arrive, and the queue is shorter by exactly one.
  f.window->processPendingNotifications();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
  EXPECT_EQ(f.shownPrompts(), 1);
  EXPECT_EQ(f.window->nameLabel()->text(), "s0@spam.test");
  EXPECT_EQ(f.window->queue().waiting(), ContactPromptQueue::kMaxQueued - 1);
}

TEST(BuddyNotifyWindowTest, AFailedAddIsShownBeforeTheNextPrompt) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  PromptWindowFixture f;
  f.window->handleNotification("dave@velto.test", Type::AfterCall);
  // Arrives while dave's prompt is up, so it has to wait its turn.
  f.window->handleNotification("erin@velto.test", Type::AddRequest);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
  EXPECT_EQ(f.window->introLabel()->text(), "You have just completed a call with:");
  f.window->groupPopup()->setCurrentIndex(f.window->groupPopup()->findText("Friends"));
  f.window->acceptButton()->click();
  ASSERT_EQ(f.requests.ids(), QStringList{"dave@velto.test"});
  EXPECT_EQ(f.requests.additions[0].groups, QStringList{"Friends"});
  EXPECT_TRUE(f.requests.additions[0].inResponseToAddRequest);
  EXPECT_FALSE(f.window->acceptButton()->isEnabled());
  EXPECT_EQ(f.window->progressLabel()->text(), "Adding contact\u2026");
  ASSERT_EQ(f.requests.additions.size(), 1u);
  // Refuses dave's addition. The window words the failure itself instead of showing
  // "item-not-found", and keeps that line visible while erin's prompt takes over with its button
  // enabled again.
  f.requests.answer(0, false, "item-not-found");
  EXPECT_EQ(f.window->progressLabel()->text(), "\u2068dave@velto.test\u2069 was not added: the chat server refused it");
  EXPECT_EQ(f.window->nameLabel()->text(), "erin");
  EXPECT_TRUE(f.window->acceptButton()->isEnabled());
  // The chosen group is remembered under the user's name even though the addition failed.
  EXPECT_EQ(f.prefs.stringValue("lastGroup alice"), "Friends");
  EXPECT_FALSE(screenshots::save(f.window.get(), kPromptGroup, "add-failed-next-prompt").isEmpty());
}

}  // namespace
}  // namespace velto
