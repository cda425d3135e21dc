/*
 * Checks how the queue of contact prompts accepts, orders and forgets ids. Each test builds its
 * own fixture, feeds ids in with enqueue and draws prompts with takeNext. A drawn prompt blocks
 * the next one until it is answered, so the tests that need a second prompt call declineCurrent in
 * between. Declined ids go to a list that later enqueue calls consult.
 */
#include "app/core/rules/ContactPromptQueue.h"

#include <gtest/gtest.h>

#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"

namespace velto {
namespace {

using Type = ContactPromptQueue::Type;

// Member order matters: settings is built on prefs, and queue on settings. The isContact callback
// holds a pointer to this fixture, so a copy or move would leave it reading the contacts of the
// old object.
struct PromptFixture {
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  QStringList contacts{"carol@velto.test"};
  ContactPromptQueue queue{settings, context()};

  ContactPromptQueue::Context context() {
    ContactPromptQueue::Context c;
    c.sipUserName = QStringLiteral("alice");
    c.xmppDomain = QStringLiteral("velto.test");
    c.ownJabberId = QStringLiteral("alice@velto.test");
    c.isContact = [this](const QString& id) { return contacts.contains(id, Qt::CaseInsensitive); };
    return c;
  }
};

TEST(ContactPromptQueue, OnePromptPerIdInAnyCase) {
  PromptFixture f;
  EXPECT_TRUE(f.queue.enqueue("dave@velto.test", Type::AddRequest));
  EXPECT_FALSE(f.queue.enqueue("DAVE@velto.test", Type::AfterCall));
  ASSERT_TRUE(f.queue.takeNext().show.has_value());
  EXPECT_FALSE(f.queue.enqueue("dave@Velto.Test", Type::AddRequest));  // being shown
  EXPECT_FALSE(f.queue.takeNext().show.has_value());                   // one at a time
}

TEST(ContactPromptQueue, ContactsAreAcceptedAtOnceAndTheOwnIdDropped) {
  PromptFixture f;
  f.queue.enqueue("alice@velto.test", Type::AddRequest);
  f.queue.enqueue("carol@velto.test", Type::AddRequest);
  f.queue.enqueue("Carol@velto.test", Type::AfterCall);
  f.queue.enqueue("erin@velto.test", Type::AfterCall);
  const ContactPromptQueue::Next next = f.queue.takeNext();
  // Both spellings of carol end as one entry, in the spelling that came first. The same call still
  // goes on to show erin, because accepted contacts take up no prompt.
  EXPECT_EQ(next.acceptAtOnce, QStringList{"carol@velto.test"});
  ASSERT_TRUE(next.show.has_value());
  EXPECT_EQ(next.show->userId, "erin@velto.test");
  EXPECT_EQ(next.show->type, Type::AfterCall);
}

TEST(ContactPromptQueue, DeclinedIdsAreNeverAskedAgainAlsoAsBareNames) {
  PromptFixture f;
  f.prefs.setValue("rejectedContacts alice", R"(["mallory"])");
  // The stored bare name stands for the own domain, in any case, while the same name at other.test
  // counts as a different id.
  EXPECT_FALSE(f.queue.enqueue("Mallory@velto.test", Type::AddRequest));
  EXPECT_TRUE(f.queue.enqueue("mallory@other.test", Type::AddRequest));
  f.queue.enqueue("dave@velto.test", Type::AddRequest);
  f.queue.takeNext();
  EXPECT_EQ(f.queue.declineCurrent(), "mallory@other.test");
  EXPECT_FALSE(f.queue.enqueue("mallory@other.test", Type::AddRequest));
  EXPECT_EQ(f.queue.rejected(), (QStringList{"mallory", "mallory@other.test"}));
  EXPECT_EQ(f.queue.takeNext().show->userId, "dave@velto.test");
}

TEST(ContactPromptQueue, AFloodOfStrangersStaysBounded) {
  PromptFixture f;
  for (int i = 0; i < 200; ++i) f.queue.enqueue(QStringLiteral("stranger%1@spam.test").arg(i), Type::AddRequest);
  EXPECT_EQ(f.queue.waiting(), ContactPromptQueue::kMaxQueued);
  EXPECT_EQ(f.queue.dropped(), 200 - ContactPromptQueue::kMaxQueued);
}

TEST(ContactPromptQueue, TheDeclinedListKeepsTheNewest) {
  PromptFixture f;
  for (int i = 0; i < ContactPromptQueue::kMaxRejected + 20; ++i) {
    ASSERT_TRUE(f.queue.enqueue(QStringLiteral("s%1@spam.test").arg(i), Type::AddRequest));
    f.queue.takeNext();
    f.queue.declineCurrent();
  }
  const QStringList rejected = f.queue.rejected();
  EXPECT_EQ(rejected.size(), ContactPromptQueue::kMaxRejected);
  // The loop declines 20 ids more than the list holds, so s0 to s19 have been pushed out and s20
  // is the oldest left.
  EXPECT_EQ(rejected.first(), "s20@spam.test");
  EXPECT_EQ(rejected.last(), QStringLiteral("s%1@spam.test").arg(ContactPromptQueue::kMaxRejected + 19));
}

}  // namespace
}  // namespace velto
