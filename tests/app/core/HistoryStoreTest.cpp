/*
 * These tests drive a HistoryStore against real files below a PrivateDataHome, so each test builds
 * the home before the store. Lines go in through append with a fixed time, and are then checked as
 * raw bytes in the day file or read back through recentMessages and messagesBefore. Some tests
 * write to the day files behind the store's back, to see how the reader treats content it did not
 * write. A signal spy shows which appends were announced. The last test is table-driven and walks
 * one history backwards in pages of different sizes.
 */
#include "app/core/chat/HistoryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSignalSpy>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <gtest/gtest.h>

#include "tests/app/core/PrivateDataHome.h"

namespace {

using velto::HistoryStore;

// A fixed day lets the tests spell out file names: kDay is the file 2026-03-14, and
// kDay.addDays(1) is 2026-03-15.
const QDate kDay(2026, 3, 14);

QDateTime at(const QDate& day, int h, int m, int s) { return QDateTime(day, QTime(h, m, s)); }

// A file that cannot be opened gives the same empty result as an empty file, so compare the
// content with something non-empty to prove that the file exists.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes past the store, to plant content that append would not produce. Without append the file
// is replaced. The ASSERT ends only this helper: the calling test is marked as failed but runs on.
void writeRaw(const QString& path, const QByteArray& bytes, bool append = false) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(append ? QIODevice::Append : QIODevice::WriteOnly));
  f.write(bytes);
}

TEST(HistoryStore, LinesKeepTheFileFormatWithEveryFieldEscaped) {
  PrivateDataHome home;
  HistoryStore store(QStringLiteral("alice"), QStringLiteral("chat.example.net"));
  // The text mixes raw markup, an entity that is already escaped, quotes and a bare web address.
  // The fourth argument is the sender: given, the line is marked name_in; empty, as in the next
  // call, it is marked name_out with the account's own name.
  ASSERT_TRUE(store.append(QStringLiteral("bob@chat.example.net"), {}, QStringLiteral("<b>&amp;\"x\" www.ex.org"),
                           QStringLiteral("bob@chat.example.net"), at(kDay, 13, 5, 9)));
  ASSERT_TRUE(store.append(QStringLiteral("bob@chat.example.net"), {}, QStringLiteral("hi"), {}, at(kDay, 0, 0, 1)));
  ASSERT_TRUE(store.append(QStringLiteral("x@other.org"), {}, QStringLiteral("y"), QStringLiteral("<i>x</i>@other.org"),
                           at(kDay, 1, 2, 3)));
  const QString bob = home.path() + QStringLiteral("/velto5/Chat History/alice/bob@chat.example.net/2026-03-14");
  EXPECT_EQ(
      readAll(bob).toStdString(),
      "<div><span class=\"time\">01:05:09 PM </span><span class=\"name_in\">bob: </span><span "
      "class=\"message\">&lt;b&gt;&amp;amp;&quot;x&quot; <a href=\"http://www.ex.org\">www.ex.org</a></span></div>\n"
      "<div><span class=\"time\">12:00:01 AM </span><span class=\"name_out\">alice: </span><span "
      "class=\"message\">hi</span></div>\n");
  const QString other = store.dayFilePath(QStringLiteral("x@other.org"), {}, kDay);
  EXPECT_TRUE(readAll(other).contains("name_in\">&lt;i&gt;x&lt;/i&gt;@other.org: </span>"))
      << readAll(other).toStdString();
  // Qt's permission flags use one hex digit per class of user, hence 0x0077 here and the octal
  // 0777 for the mode from stat below.
  EXPECT_EQ(QFileInfo(bob).permissions() & 0x0077, 0);  // no group or other bits
  // The exact modes are checked too: 0700 for the chat's folder, whose owner needs the execute bit
  // to enter it, and 0600 for the day file.
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(bob).path()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(QFile::encodeName(bob).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(HistoryStore, ReadsBackTheTextItWrote) {
  PrivateDataHome home;
  HistoryStore store(QStringLiteral("alice"), QStringLiteral("chat.example.net"));
  // An emoticon is set up for ":)", which the second text contains. Whatever the writer puts in
  // the file for it, the reader has to give back the two typed characters.
  store.setEmoticons({{{QStringLiteral(":)")}, QStringLiteral("smile"), 19, 19}}, true);
  const QString texts[] = {QStringLiteral("<script>alert('x')</script>"),
                           QStringLiteral("a & b \"c\" :) http://ex.com/?a=1&b"), QStringLiteral("two\nlines"),
                           QStringLiteral("&lt; stays &amp;")};
  // Even indexes are received from bob and odd ones are sent, since their sender is empty. The
  // hours run from 9 to 12, so text, time and direction can each be matched to their index.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(store.append(QStringLiteral("bob@chat.example.net"), {}, texts[i],
                             i % 2 ? QString() : QStringLiteral("bob@chat.example.net"), at(kDay, 9 + i, 0, 0)));
  }
  const QList<HistoryStore::Entry> got = store.recentMessages(QStringLiteral("bob@chat.example.net"), 10);
  ASSERT_EQ(got.size(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].text, texts[i]);
    EXPECT_EQ(got[i].when, at(kDay, 9 + i, 0, 0));
    EXPECT_EQ(got[i].received, i % 2 == 0);
  }
}

TEST(HistoryStore, DayRolloverWritesTwoFilesAndReadsOnlyTheNewest) {
  PrivateDataHome home;
  HistoryStore store(QStringLiteral("alice"), QStringLiteral("chat.example.net"));
  QSignalSpy spy(&store, &HistoryStore::appended);
  const QString bob = QStringLiteral("bob@chat.example.net");
  ASSERT_TRUE(store.append(bob, {}, QStringLiteral("before"), bob, at(kDay, 23, 59, 59)));
  ASSERT_TRUE(store.append(bob, {}, QStringLiteral("before 2"), bob, at(kDay, 23, 59, 59)));
  ASSERT_TRUE(store.append(bob, {}, QStringLiteral("after"), bob, at(kDay.addDays(1), 0, 0, 0)));
  // QDir sorts by name, and names of the form year-month-day sort in date order, so the list can
  // be compared as it stands.
  EXPECT_EQ(QDir(store.chatFolder(bob)).entryList(QDir::Files),
            (QStringList{QStringLiteral("2026-03-14"), QStringLiteral("2026-03-15")}));
  ASSERT_EQ(spy.size(), 3);
  // The third signal argument tells whether the append started a new day file: true for the first
  // line of 14 March, false for the second, and true again one second later, when midnight opens
  // the file of 15 March.
  EXPECT_EQ(spy[0][2].toBool(), true);
  EXPECT_EQ(spy[1][2].toBool(), false);
  EXPECT_EQ(spy[2][2].toBool(), true);
  EXPECT_EQ(spy[2][0].toString(), store.chatFolder(bob));
  EXPECT_EQ(spy[2][1].toString(), store.dayFilePath(bob, {}, kDay.addDays(1)));
  // Names that are not days are never read, however they sort.
  writeRaw(store.chatFolder(bob) + QStringLiteral("/2026-99-99"), "<div></div>\n");
  writeRaw(store.chatFolder(bob) + QStringLiteral("/zz"), "<div></div>\n");
  // Both planted names sort after 2026-03-15, so picking the last name in the folder would choose
  // a wrong file. Five messages are asked for but one comes back, because recentMessages does not
  // go on to the file of the day before.
  const QList<HistoryStore::Entry> got = store.recentMessages(bob, 5);
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(got[0].text, QStringLiteral("after"));
  EXPECT_EQ(got[0].when, at(kDay.addDays(1), 0, 0, 0));
}

TEST(HistoryStore, HostileIdsStayInsideTheAccountFolder) {
  PrivateDataHome home;
  HistoryStore store(QStringLiteral("../alice"), QStringLiteral("chat.example.net"));
  // The account name is "../alice", yet its folder has to be a direct child of the root.
  const QString account = store.accountFolder();
  EXPECT_EQ(QFileInfo(account).path(), store.root());
  // Path separators, dot names, control characters, an overlong name and an absolute path. The
  // explicit length 8 keeps the NUL inside its id; without it the string would end at "nul".
  const QString ids[] = {QStringLiteral("../../etc/passwd"),
                         QStringLiteral(".."),
                         QStringLiteral("."),
                         QStringLiteral(".hidden"),
                         QStringLiteral("a/b"),
                         QStringLiteral("x\ny\tz\r"),
                         QString::fromUtf8("nul\0byte", 8),
                         QString(300, QLatin1Char('q')),
                         QStringLiteral("muc evil"),
                         QStringLiteral("/abs")};
  QSet<QString> folders;
  for (const QString& id : ids) {
    // Each id is used once as a person, passed first, and once as a room, passed second with the
    // person left empty.
    for (bool room : {false, true}) {
      const QString folder = room ? store.chatFolder({}, id) : store.chatFolder(id);
      EXPECT_EQ(QFileInfo(folder).path(), account) << id.toStdString();
      // The limit counts UTF-8 bytes, not characters. The id of 300 letters shows that long names
      // are shortened.
      EXPECT_LE(QFileInfo(folder).fileName().toUtf8().size(), 128);
      folders.insert(folder);
      ASSERT_TRUE(room ? store.append({}, id, QStringLiteral("m"), QStringLiteral("p@x"), at(kDay, 1, 0, 0))
                       : store.append(id, {}, QStringLiteral("m"), QStringLiteral("p@x"), at(kDay, 1, 0, 0)));
      EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/2026-03-14"))) << id.toStdString();
    }
  }
  // Ten ids, each as person and as room, must give 20 different folders. A cleaning step that
  // mapped two ids to one name would mix their histories and make this set smaller.
  EXPECT_EQ(folders.size(), 2 * int(std::size(ids)));
  // Nothing was made outside the account's folder.
  EXPECT_EQ(QDir(home.path() + QStringLiteral("/velto5")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("Chat History")});
  EXPECT_EQ(QDir(store.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
  // Two letter cases of one id share one folder.
  EXPECT_EQ(store.chatFolder(QStringLiteral("Bob@Chat.Example.NET")),
            store.chatFolder(QStringLiteral("bob@chat.example.net")));
  // With no account, or with neither a person nor a room, there is no folder to name, and the
  // answer is an empty string.
  EXPECT_TRUE(HistoryStore(QString(), QString()).chatFolder(QStringLiteral("bob")).isEmpty());
  EXPECT_TRUE(store.chatFolder({}, {}).isEmpty());
}

TEST(HistoryStore, LineCountsAndChunkBoundaries) {
  PrivateDataHome home;
  HistoryStore store(QStringLiteral("alice"), QStringLiteral("chat.example.net"));
  const QString bob = QStringLiteral("bob@chat.example.net");
  // Lines of every length around the chunk size, so lines straddle reads.
  QStringList texts;
  // Every fourth text is 150 to 34 characters shorter than a chunk. The markup, the name and the
  // number in front add 115 to 117 bytes, so the stored lines run from 35 bytes below the chunk
  // size to 83 above it. The short lines between them shift where each chunk boundary falls.
  for (int i = 0; i < 120; ++i) {
    const int len = i % 4 == 0 ? int(HistoryStore::kChunkBytes) - 150 + i : 10 + i;
    texts.append(QStringLiteral("%1:").arg(i) + QString(len, QLatin1Char('a' + i % 26)));
    ASSERT_TRUE(store.append(bob, {}, texts.last(), bob, at(kDay, 10, i / 60, i % 60)));
  }
  // Only 1 to 99 is taken as asked; 0, -3 and 100 all fall back to 5.
  const struct {
    int asked;
    int expected;
  } counts[] = {{0, 5}, {-3, 5}, {1, 1}, {5, 5}, {99, 99}, {100, 5}};
  for (const auto& c : counts) {
    const QList<HistoryStore::Entry> got = store.recentMessages(bob, c.asked);
    ASSERT_EQ(got.size(), c.expected) << c.asked;
    // The result is the end of the list, oldest first. For 5 expected entries, k runs over
    // texts[115] to texts[119].
    for (int k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].text, texts[120 - c.expected + k]) << c.asked << " " << k;
  }
  // A newest file shorter than asked gives what it has.
  ASSERT_TRUE(store.append(bob, {}, QStringLiteral("only"), bob, at(kDay.addDays(1), 8, 0, 0)));
  EXPECT_EQ(store.recentMessages(bob, 5).size(), 1);
}

TEST(HistoryStore, TruncatedAndBrokenFilesGiveTheirGoodLines) {
  PrivateDataHome home;
  HistoryStore store(QStringLiteral("alice"), QStringLiteral("chat.example.net"));
  const QString bob = QStringLiteral("bob@chat.example.net");
  ASSERT_TRUE(store.append(bob, {}, QStringLiteral("one"), bob, at(kDay, 8, 0, 0)));
  const QString path = store.dayFilePath(bob, {}, kDay);
  // A closed line whose time cannot be read is left out whole, though its message part is well
  // formed.
  writeRaw(path, "<div><span class=\"time\">bad time </span><span class=\"message\">x</span></div>\n", true);
  // A good time is not enough: the message holds an nbsp entity and a b tag that is never closed,
  // and this line is left out as well.
  writeRaw(path, "<div><span class=\"time\">08:00:02 AM </span><span class=\"message\">&nbsp;<b></span></div>\n", true);
  writeRaw(path,
           "<div><span class=\"time\">08:00:03 AM </span><span class=\"name_in\">bob: </span><span "
           "class=\"message\">two</span></div>\n",
           true);
  // A 24-hour time from another writer is read as well.
  writeRaw(path,
           "<div><span class=\"time\">20:00:04 </span><span class=\"name_out\">alice: </span><span "
           "class=\"message\">three</span></div>\n",
           true);
  // No newline ends this piece, so it is the tail that the next append finds.
  writeRaw(path, "<div><span class=\"time\">08:00:05 AM </span><span class=\"mess", true);  // cut off
  QList<HistoryStore::Entry> got = store.recentMessages(bob, 10);
  ASSERT_EQ(got.size(), 3);
  EXPECT_EQ(got[0].text, QStringLiteral("one"));
  EXPECT_EQ(got[1].text, QStringLiteral("two"));
  EXPECT_EQ(got[2].when, at(kDay, 20, 0, 4));
  // The next line after a cut-off one starts on a line of its own.
  ASSERT_TRUE(store.append(bob, {}, QStringLiteral("four"), bob, at(kDay, 9, 0, 0)));
  got = store.recentMessages(bob, 10);
  // The earlier three and the new one. The cut-off piece stays in the file, and the reader passes
  // over it.
  ASSERT_EQ(got.size(), 4);
  EXPECT_EQ(got[3].text, QStringLiteral("four"));
}

TEST(HistoryStore, OversizedFileIsReadOnlyToItsBound) {
  PrivateDataHome home;
  HistoryStore store(QStringLiteral("alice"), QStringLiteral("chat.example.net"));
  const QString bob = QStringLiteral("bob@chat.example.net");
  ASSERT_TRUE(store.append(bob, {}, QStringLiteral("early"), bob, at(kDay, 8, 0, 0)));
  const QString path = store.dayFilePath(bob, {}, kDay);
  // One line longer than the reader's bound, then a good one after it.
  writeRaw(path, "<div>" + QByteArray(HistoryStore::kMaxScanBytes + 16 * HistoryStore::kChunkBytes, 'z') + "</div>\n",
           true);
  ASSERT_TRUE(store.append(bob, {}, QStringLiteral("late"), bob, at(kDay, 9, 0, 0)));
  const QList<HistoryStore::Entry> got = store.recentMessages(bob, 5);
  // The reader works from the end of the file and finds "late" first. "early" lies behind more
  // than kMaxScanBytes of filler, so it is not reached, although five entries were asked for.
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(got[0].text, QStringLiteral("late"));
}

TEST(HistoryStore, TimesAreWrittenInTheCLocaleWhateverTheUsers) {
  PrivateDataHome home;
  // A default-built QLocale is the current default. setDefault changes it for the whole process,
  // so the old one is kept here and put back after the reading.
  const QLocale old;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  HistoryStore store(QStringLiteral("alice"), QStringLiteral("chat.example.net"));
  const QString bob = QStringLiteral("bob@chat.example.net");
  ASSERT_TRUE(store.append(bob, {}, QStringLiteral("abends"), {}, at(kDay, 21, 7, 8)));
  // Reading also happens under the German default, so the parser has to understand "09:07:08 PM"
  // without help from the user's locale.
  const QList<HistoryStore::Entry> got = store.recentMessages(bob, 5);
  QLocale::setDefault(old);
  EXPECT_TRUE(readAll(store.dayFilePath(bob, {}, kDay)).startsWith("<div><span class=\"time\">09:07:08 PM </span>"));
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(got[0].when, at(kDay, 21, 7, 8));
}

TEST(HistoryStore, FileDeletedBetweenWritesIsStartedAnew) {
  PrivateDataHome home;
  HistoryStore store(QStringLiteral("alice"), QStringLiteral("chat.example.net"));
  QSignalSpy spy(&store, &HistoryStore::appended);
  const QString bob = QStringLiteral("bob@chat.example.net");
  ASSERT_TRUE(store.append(bob, {}, QStringLiteral("a"), bob, at(kDay, 8, 0, 0)));
  ASSERT_TRUE(QFile::remove(store.dayFilePath(bob, {}, kDay)));
  ASSERT_TRUE(store.append(bob, {}, QStringLiteral("b"), bob, at(kDay, 8, 0, 1)));
  ASSERT_EQ(spy.size(), 2);
  // The second append made the file again, so it reports a new file just as the first one did.
  EXPECT_TRUE(spy[1][2].toBool());
  const QList<HistoryStore::Entry> got = store.recentMessages(bob, 5);
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(got[0].text, QStringLiteral("b"));
  // A day file that is a link is not followed.
  const QString path = store.dayFilePath(bob, {}, kDay.addDays(1));
  // The link's target does not exist. Following the link would create "outside", which the check
  // after the append would notice.
  ASSERT_TRUE(QFile::link(home.path() + QStringLiteral("/outside"), path));
  EXPECT_FALSE(store.append(bob, {}, QStringLiteral("c"), bob, at(kDay.addDays(1), 8, 0, 0)));
  EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/outside")));
  // The refused append sent no signal; the count is still that of the two good ones.
  EXPECT_EQ(spy.size(), 2);
}

// A write cut short (a full disk, here a file size limit) leaves no half line.
TEST(HistoryStore, AShortWriteIsTakenBack) {
  PrivateDataHome home;
  HistoryStore store(QStringLiteral("alice"), QStringLiteral("chat.example.net"));
  QSignalSpy spy(&store, &HistoryStore::appended);
  const QString bob = QStringLiteral("bob@chat.example.net");
  ASSERT_TRUE(store.append(bob, {}, QStringLiteral("kept"), bob, at(kDay, 8, 0, 0)));
  const QString path = store.dayFilePath(bob, {}, kDay);
  const QByteArray before = readAll(path);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the file size limit raises SIGXFSZ, which by default ends the process. With the
  // signal ignored, the write reports an error instead.
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = old;
  // Room for 20 more bytes, while the new line needs over 200, so the write can begin but not
  // finish. Only the soft limit is lowered, which lets the process raise it again without special
  // rights.
  tight.rlim_cur = rlim_t(before.size() + 20);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  // The result is kept and checked only after the limit and the handler are back, because a
  // failing ASSERT here would return with both still changed for the tests that follow.
  const bool written = store.append(bob, {}, QString(200, QLatin1Char('x')), bob, at(kDay, 8, 0, 1));
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  // The file is byte for byte what it was, so the part that did fit has been removed, and the next
  // append starts on a clean line.
  EXPECT_EQ(readAll(path), before);
  EXPECT_EQ(spy.size(), 1);
  ASSERT_TRUE(store.append(bob, {}, QStringLiteral("after"), bob, at(kDay, 8, 0, 2)));
  EXPECT_EQ(store.recentMessages(bob, 5).size(), 2);
}

}  // namespace

namespace {

// Three days of bob's history: 3 lines, a broken line and 2 lines, a line
// cut off at the end; then a page walked back from the end in steps.
struct BeforeCase {
  const char* name;
  int count;
  // Passed to messagesBefore as its limit on bytes read, beside the limit on the number of
  // messages.
  qint64 maxBytes;
  QStringList firstPage;  // what the first read gives
};

// Holds no state of its own; it only carries the table row to the test.
class HistoryBefore : public ::testing::TestWithParam<BeforeCase> {};

TEST_P(HistoryBefore, WalksBackOverDayFilesSkippingBrokenLinesWithoutRepeats) {
  const BeforeCase& c = GetParam();
  PrivateDataHome home;
  HistoryStore store(QStringLiteral("alice"), QStringLiteral("chat.example.net"));
  const QString bob = QStringLiteral("bob@chat.example.net");
  QStringList all;
  int n = 0;
  // The counter goes up while the text is made, so "m0" is stored with n already 1: received from
  // bob at 10:00:01. "m1" is then a sent line at 10:00:02, and so on in turn.
  auto add = [&](const QDate& day) {
    const QString text = QStringLiteral("m%1 <&>").arg(n++);
    all << text;
    ASSERT_TRUE(store.append(bob, {}, text, n % 2 ? bob : QString(), at(day, 10, 0, n)));
  };
  // This gives m0 to m2 on 14 March, m3 and m4 on 16 March around the broken line, and m5 on 17
  // March. The 15th has no file, so the walk also has to step over a gap.
  for (int i = 0; i < 3; ++i) add(kDay);
  add(kDay.addDays(2));
  writeRaw(store.dayFilePath(bob, {}, kDay.addDays(2)), "<div><span class=\"time\">broken</span></div>\n", true);
  add(kDay.addDays(2));
  add(kDay.addDays(3));
  writeRaw(store.dayFilePath(bob, {}, kDay.addDays(3)), "<div><span class=\"time\">10:0", true);  // cut off
  // A day file of someone else and a name that is no day are not read.
  writeRaw(store.chatFolder(bob) + QStringLiteral("/notes"), "<div></div>\n");
  ASSERT_TRUE(store.append(QStringLiteral("carol@chat.example.net"), {}, QStringLiteral("carol's"), {}, at(kDay, 9, 0, 0)));

  const HistoryStore::Point end = store.endPoint(bob);
  // endPoint answers with today's date, not with the day of the newest file. The walk below
  // therefore starts from a point made by hand on 17 March.
  EXPECT_EQ(end.day, QDate::currentDate());
  // The offset 1 << 20 lies far beyond the end of that small file and acts as its end, so m5 is
  // still found.
  QList<HistoryStore::Entry> got = store.messagesBefore(bob, {}, {kDay.addDays(3), 1 << 20}, c.count, c.maxBytes);
  QStringList texts;
  for (const HistoryStore::Entry& e : got) texts << e.text;
  EXPECT_EQ(texts, c.firstPage);
  // Walking on from the oldest read gives the rest, each once, in order.
  QStringList walked = texts;
  // The front entry is the oldest one read, and its own place is the exclusive upper end of the
  // next read, so it is not given twice. An empty page ends the walk. One message at a time takes
  // five more pages and an empty one, within the guard of ten, which stops a walk that makes no
  // progress.
  for (int guard = 0; !got.isEmpty() && guard < 10; ++guard) {
    got = store.messagesBefore(bob, {}, got.front().at, c.count, c.maxBytes);
    QStringList older;
    for (const HistoryStore::Entry& e : got) older << e.text;
    walked = older + walked;
  }
  // Equality with the full list shows at once that nothing was lost, repeated or put out of order
  // between pages.
  EXPECT_EQ(walked, all);
  // A place is kept as text and read back; nonsense is refused.
  const HistoryStore::Point p{kDay, 1234};
  EXPECT_EQ(HistoryStore::parsePoint(HistoryStore::pointText(p)), p);
  // Each string breaks the form in one way: nothing at all, no offset, month 13, a negative
  // offset, and a stray character before or after.
  for (const char* bad : {"", "2026-03-14", "2026-13-01:5", "2026-03-14:-1", "x2026-03-14:5", "2026-03-14:5x"}) {
    EXPECT_FALSE(HistoryStore::parsePoint(QString::fromLatin1(bad))) << bad;
  }
}

// The row's name becomes the suffix of the test's name, so it has to be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, HistoryBefore,
    ::testing::Values(BeforeCase{"AllAtOnce", 50, HistoryStore::kMaxScanBytes,
                                 {"m0 <&>", "m1 <&>", "m2 <&>", "m3 <&>", "m4 <&>", "m5 <&>"}},
                      // Across the broken line and a day boundary.
                      BeforeCase{"ThreeAtATime", 3, HistoryStore::kMaxScanBytes, {"m3 <&>", "m4 <&>", "m5 <&>"}},
                      BeforeCase{"OneAtATime", 1, HistoryStore::kMaxScanBytes, {"m5 <&>"}},
                      // A budget smaller than a chunk still reads one chunk of each day file.
                      BeforeCase{"TinyBudget", 50, 10, {"m5 <&>"}}),
    [](const ::testing::TestParamInfo<BeforeCase>& info) { return std::string(info.param.name); });

}  // namespace
