/*
 * Runs the history index over a real folder tree and checks what it lists, filters, deletes and
 * reads. Each test builds its own HistoryTree, whose constructor writes day files through
 * HistoryStore and then adds stray files and links beside them. The chats that the index lists are
 * the input to its day lists, counts and chat removal, while single days are removed or read by
 * path. Days are counted back from one fixed date, so no result depends on the clock.
 */
#include "app/core/chat/ChatHistoryIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "app/core/chat/HistoryStore.h"
#include "tests/app/core/PrivateDataHome.h"

using velto::ChatHistoryIndex;
using velto::ChatHistoryObject;
using velto::HistoryStore;

namespace {

// The days put in the tree fall on 14, 13, 12 and 6 March and 12 February, so none collides with
// the link named 2026-03-01. Paths spelled out in the delete test rely on this date too.
const QDate kToday(2026, 3, 14);

// A file that cannot be opened reads as empty, so comparing with "keep me" also fails when the
// file is gone.
QByteArray readBack(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE returns from this helper alone; the caller runs on with the failure recorded.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// alice's history as the chat window's store writes it, plus what a
// hand or another program left there.
struct HistoryTree {
  // Members are built in declaration order, so home exists before store is constructed and
  // outlives it.
  PrivateDataHome home;
  HistoryStore store{QStringLiteral("alice"), QStringLiteral("chat.example.net")};
  QString outside;

  HistoryTree() {
    // An empty user makes it a room line, which still needs a sender, so bob stands in.
    const auto put = [this](const QString& user, const QString& room, const QDate& day) {
      EXPECT_TRUE(store.append(user, room, QStringLiteral("hello"), user.isEmpty() ? QStringLiteral("bob@chat.example.net") : user,
                               QDateTime(day, QTime(10, 0, 0))));
    };
    put("bob@chat.example.net", {}, kToday);
    put("bob@chat.example.net", {}, kToday.addDays(-1));
    put("bob@chat.example.net", {}, kToday.addDays(-8));
    put("carol@chat.example.net", {}, kToday.addDays(-30));
    put("zed@other.org", {}, kToday.addDays(-2));
    put({}, "chess@conference.chat.example.net", kToday);
    const QString account = store.accountFolder();
    // Not days: a note, a bad date; a folder with nothing dated is not a chat.
    writeFile(account + "/bob@chat.example.net/notes.txt", "x");
    // Shaped like a day's name but no calendar date, so matching the pattern alone would wrongly
    // list it.
    writeFile(account + "/bob@chat.example.net/2026-02-30", "x");
    writeFile(account + "/empty@chat.example.net/readme", "x");
    // A link to a file outside and a linked folder: neither listed nor removed.
    outside = home.path() + "/outside/2026-03-01";
    writeFile(outside, "keep me");
    // The link's name is a valid date, so only its being a link can keep it out; if counted, bob
    // would have four days.
    EXPECT_TRUE(QFile::link(outside, account + "/bob@chat.example.net/2026-03-01"));
    // The target holds a dated file, so following this link would make the folder look like a
    // chat.
    EXPECT_TRUE(QFile::link(home.path() + "/outside", account + "/linked@chat.example.net"));
  }
  // An empty name from the lookup makes the sort key fall back to the user part or the room.
  ChatHistoryIndex index() const {
    return ChatHistoryIndex(store.accountFolder(), [](const QString& id) {
      return id.startsWith("carol@") ? QStringLiteral("Aaron Carol") : QString();
    });
  }
};

QList<QDate> datesOf(const QList<ChatHistoryObject>& days) {
  QList<QDate> out;
  for (const auto& d : days) out << d.date;
  return out;
}

}  // namespace

TEST(ChatHistoryIndexTest, ChatsWithADayFileAreListedByNameAndLinksAreNot) {
  HistoryTree tree;
  const QList<ChatHistoryIndex::Chat> chats = tree.index().chats();
  QStringList folders, keys;
  for (const auto& c : chats) folders << c.folder, keys << c.sortKey;
  // carol sorts by her profile's full name, the rest by user part or room.
  EXPECT_EQ(keys, (QStringList{"Aaron Carol", "bob", "chess@conference.chat.example.net", "zed"}));
  EXPECT_EQ(chats[2].roomId, "chess@conference.chat.example.net");
  EXPECT_TRUE(chats[2].userId.isEmpty());
  EXPECT_EQ(chats[1].userId, "bob@chat.example.net");
  EXPECT_FALSE(folders.contains("linked@chat.example.net"));
  EXPECT_FALSE(folders.contains("empty@chat.example.net"));
  // bob's days: dated regular files only, oldest first.
  EXPECT_EQ(datesOf(tree.index().days({chats[1]}, {})),
            (QList<QDate>{kToday.addDays(-8), kToday.addDays(-1), kToday}));
  // Three days for bob and one each for carol, zed and the room.
  EXPECT_EQ(tree.index().dayCount(chats), 6);
}

// Days come chat by chat in the listed order (carol, bob, room, zed), oldest first within each.
// Today therefore appears twice in a row, once for bob and once for the room.
TEST(ChatHistoryIndexTest, TheIntervalsCountDaysFromTodayAndTheChosenDay) {
  HistoryTree tree;
  const ChatHistoryIndex index = tree.index();
  const QList<ChatHistoryIndex::Chat> chats = index.chats();
  const QDate chosen = kToday.addDays(-2);
  // Row 9 keeps just the chosen day, 12 March; row 10 keeps the days before it and row 11 those
  // after it, both leaving out the day itself.
  const struct {
    int interval;
    QList<QDate> expected;
  } cases[] = {
      {0, {kToday.addDays(-30), kToday.addDays(-8), kToday.addDays(-1), kToday, kToday, kToday.addDays(-2)}},
      {2, {kToday, kToday}},
      {3, {kToday.addDays(-1), kToday, kToday}},
      {4, {kToday.addDays(-1), kToday, kToday, kToday.addDays(-2)}},
      {5, {kToday.addDays(-8), kToday.addDays(-1), kToday, kToday, kToday.addDays(-2)}},
      {6, {kToday.addDays(-30), kToday.addDays(-8), kToday.addDays(-1), kToday, kToday, kToday.addDays(-2)}},
      {9, {kToday.addDays(-2)}},
      {10, {kToday.addDays(-30), kToday.addDays(-8)}},
      {11, {kToday.addDays(-1), kToday, kToday}},
      {8, {kToday.addDays(-30), kToday.addDays(-8), kToday.addDays(-1), kToday, kToday, kToday.addDays(-2)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(datesOf(index.days(chats, ChatHistoryIndex::intervalFilter(c.interval, kToday, chosen))), c.expected)
        << "interval " << c.interval;
  }
}

TEST(ChatHistoryIndexTest, DeletesRemoveDayFilesOnlyAndNeverFollowALink) {
  HistoryTree tree;
  const ChatHistoryIndex index = tree.index();
  const QString account = tree.store.accountFolder();
  const QString linkedDay = account + "/bob@chat.example.net/2026-03-01";
  const QString today = tree.store.dayFilePath("bob@chat.example.net", {}, kToday);
  // A link named like a day, a path outside the account, a path climbing out.
  EXPECT_EQ(index.removeDays({linkedDay, tree.outside, account + "/../alice/bob@chat.example.net/2026-03-14",
                              account + "/linked@chat.example.net/2026-03-01", today}),
            1);
  EXPECT_FALSE(QFileInfo::exists(today));
  EXPECT_EQ(readBack(tree.outside), "keep me");
  // isSymLink looks at the link itself, so this shows that the link was left in place, not merely
  // its target.
  EXPECT_TRUE(QFileInfo(linkedDay).isSymLink());

  // A whole chat: its day files go, the folder and what is not a day stay.
  const QList<ChatHistoryIndex::Chat> chats = index.chats();
  const auto bob = std::find_if(chats.begin(), chats.end(), [](const auto& c) { return c.folder.startsWith("bob@"); });
  ASSERT_NE(bob, chats.end());
  // Bob had three days and today's went above, which leaves two; the link, the note and the bad
  // date do not count.
  EXPECT_EQ(index.removeChats({*bob}), 2);
  EXPECT_TRUE(QFileInfo::exists(account + "/bob@chat.example.net/notes.txt"));
  EXPECT_EQ(readBack(tree.outside), "keep me");
  // A chat whose days are all gone is no longer listed.
  for (const auto& c : index.chats()) EXPECT_NE(c.folder, "bob@chat.example.net");
}

TEST(ChatHistoryIndexTest, ADayIsReadWithoutFollowingALinkAndWithinItsBound) {
  HistoryTree tree;
  QStringList lines;
  QString error;
  ASSERT_TRUE(ChatHistoryIndex::readDay(tree.store.dayFilePath("bob@chat.example.net", {}, kToday), &lines, &error));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(HistoryStore::parseLine(lines[0], kToday).has_value());
  // The link's target exists and holds text, so a missing file cannot be the cause of this
  // refusal.
  EXPECT_FALSE(ChatHistoryIndex::readDay(tree.store.accountFolder() + "/bob@chat.example.net/2026-03-01", &lines, &error));
  EXPECT_FALSE(error.isEmpty());
}
