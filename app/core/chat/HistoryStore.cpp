/*
 * Records each chat message as one line of HTML in a file per chat and local day, and reads the
 * lines back in pages. append() adds what line() builds; the readers choose day files by name,
 * walk them backwards in chunks and pass each line to parseLine(), which undoes the markup. A
 * Point, a day with a byte offset, ties the paging together: an entry carries the offset its line
 * starts at, and messagesBefore() takes such a point as its exclusive end. line() and parseLine()
 * must change together, or stored files stop being readable.
 */
#include "app/core/chat/HistoryStore.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "app/core/services/SessionLog.h"
#include "app/core/session/UserDataStore.h"
#include "platform/Folders.h"

namespace velto {
namespace {

// Used with the C locale for writing and reading, so a file does not depend on the user's
// language.
const QString kTimeFormat = QStringLiteral("hh:mm:ss AP");
// Files written by a 24-hour clock are read as well.
const QString kTimeFormat24 = QStringLiteral("HH:mm:ss");

bool ensurePrivateFolder(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  if (!platform::ensureFolder(name.toStdString(), 0700)) return false;
  // Sets the mode even on a folder that already existed with wider rights.
  return ::chmod(name.constData(), 0700) == 0;
}

// write() may take fewer bytes than offered, so it is repeated from where it stopped. A result of
// 0 counts as failure, or the loop might never end.
bool writeAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

bool isDayName(const QString& name) {
  static const QRegularExpression re(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
  // The pattern alone would let February 30 through. Its fixed width also makes the order of names
  // the order of days, which the readers rely on.
  return re.match(name).hasMatch() && QDate::fromString(name, Qt::ISODate).isValid();
}

}  // namespace

HistoryStore::HistoryStore(QString account, QString xmppDomain, QString root, QObject* parent)
    : QObject(parent), mAccount(std::move(account)), mXmppDomain(std::move(xmppDomain)), mRoot(std::move(root)) {}

// Affects only lines written from now on; stored ones keep the markup they have.
void HistoryStore::setEmoticons(EmoticonTable emoticons, bool show) {
  mEmoticons = std::move(emoticons);
  mShowEmoticons = show;
}

QString HistoryStore::root() const {
  if (!mRoot.isEmpty()) return mRoot;
  return QFile::decodeName(QByteArray::fromStdString(platform::dataFolder())) + QStringLiteral("/Chat History");
}

// Lower-cased so that differing spellings of one id share a folder.
QString HistoryStore::folderName(const QString& id) { return UserDataStore::escapeUserName(id.toLower()); }

QString HistoryStore::accountFolder() const {
  const QString name = UserDataStore::escapeUserName(mAccount);
  // An empty result travels through chatFolder() and dayFilePath() and stops append() before it
  // touches the disk.
  return name.isEmpty() ? QString() : root() + QLatin1Char('/') + name;
}

QString HistoryStore::chatFolder(const QString& userId, const QString& roomId) const {
  const QString account = accountFolder();
  if (account.isEmpty()) return {};
  // The room wins when both ids are given. The "muc " prefix keeps its folder apart from that of a
  // person with the same id.
  if (!roomId.isEmpty()) return account + QStringLiteral("/muc ") + folderName(roomId);
  if (!userId.isEmpty()) return account + QLatin1Char('/') + folderName(userId);
  return {};
}

QString HistoryStore::dayFilePath(const QString& userId, const QString& roomId, const QDate& day) const {
  const QString folder = chatFolder(userId, roomId);
  if (folder.isEmpty() || !day.isValid()) return {};
  return folder + QLatin1Char('/') + day.toString(Qt::ISODate);
}

QString HistoryStore::timeField(const QTime& time) { return QLocale::c().toString(time, kTimeFormat); }

// Own messages, which have no sender id, get the account name. "ann@<our domain>/home" becomes
// "ann"; an id of another domain is kept whole, resource included.
QString HistoryStore::nameField(const QString& senderId, const QString& account, const QString& xmppDomain) {
  if (senderId.isEmpty()) return account;
  const qsizetype at = senderId.indexOf(QLatin1Char('@'));
  if (at > 0 && !xmppDomain.isEmpty()) {
    QStringView domain = QStringView(senderId).sliced(at + 1);
    const qsizetype slash = domain.indexOf(QLatin1Char('/'));
    if (slash >= 0) domain = domain.first(slash);
    if (domain.compare(xmppDomain, Qt::CaseInsensitive) == 0) return senderId.left(at);
  }
  return senderId;
}

// An empty sender id marks the message as our own. The result must hold no newline but the last,
// because the readers split the file at newlines; a break in the body has to be a tag, which
// parseLine() turns back. The ": " inside the name span is also expected there.
QString HistoryStore::line(const QString& text, const QString& senderId, const QDateTime& when) const {
  QString out;
  out += QLatin1String("<div><span class=\"time\">");
  out += TranscriptRenderer::escapeHtml(timeField(when.time()));
  out += QLatin1String(" </span><span class=\"");
  out += senderId.isEmpty() ? QLatin1String("name_out") : QLatin1String("name_in");
  out += QLatin1String("\">");
  out += TranscriptRenderer::escapeHtml(nameField(senderId, mAccount, mXmppDomain));
  out += QLatin1String(": </span><span class=\"message\">");
  out += TranscriptRenderer::bodyHtml(text, mEmoticons, mShowEmoticons);
  out += QLatin1String("</span></div>\n");
  return out;
}

bool HistoryStore::append(const QString& userId, const QString& roomId, const QString& text, const QString& senderId,
                          QDateTime when) {
  if (!when.isValid()) when = QDateTime::currentDateTime();
  // Converted before the date chooses the file: 23:30 UTC, seen from two hours ahead, is recorded
  // as 01:30 in the next day's file.
  when = when.toLocalTime();
  const QString folder = chatFolder(userId, roomId);
  const QString path = dayFilePath(userId, roomId, when.date());
  if (path.isEmpty()) {
    qCWarning(lcHistory).noquote() << "chat history: no account or chat id, message not recorded";
    return false;
  }
  // Outermost first, as each folder lies in the one before it.
  if (!ensurePrivateFolder(root()) || !ensurePrivateFolder(accountFolder()) || !ensurePrivateFolder(folder)) {
    qCWarning(lcHistory).noquote() << "chat history: cannot create" << folder;
    return false;
  }
  const QByteArray name = QFile::encodeName(path);
  // O_APPEND puts each write at the current end of the file, and reading is needed for the look at
  // the last byte below. O_NOFOLLOW makes the open fail if the day file is a symbolic link.
  const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    qCWarning(lcHistory).noquote() << "chat history: cannot open" << path << ":" << std::strerror(errno);
    return false;
  }
  struct stat st {};
  // The size, the read at an offset and the truncation below make sense only for a regular file.
  const bool known = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!known) {
    ::close(fd);
    qCWarning(lcHistory).noquote() << "chat history: not a plain file" << path;
    return false;
  }
  // Judged by size, so an empty file left from before counts as new too.
  const bool newFile = st.st_size == 0;
  QByteArray bytes = line(text, senderId, when).toUtf8();
  // A file cut off mid-line (a crash, a full disk) gets its line ended first,
  // so the new line stays whole.
  if (st.st_size > 0) {
    // Preset to a newline, so a failed read adds nothing.
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') bytes.prepend('\n');
  }
  const bool written = writeAll(fd, bytes);
  if (!written) {
    // Take a partial line back rather than leave half of it.
    const int err = errno;
    // st_size is the length before this write, so a newline put in front goes as well. The error
    // was saved first because ftruncate() may change errno.
    if (::ftruncate(fd, st.st_size) != 0) {
      qCWarning(lcHistory).noquote() << "chat history: cannot take back a partial line in" << path;
    }
    qCWarning(lcHistory).noquote() << "chat history: cannot write" << path << ":" << std::strerror(err);
  }
  ::close(fd);
  // Emitted after the close, so a directly connected slot finds the complete line in the file.
  if (written) emit appended(folder, path, newFile);
  return written;
}

// Reads the line as a small XML document: a div holding spans. Another element directly in the div
// refuses the line, while a span of unknown class is read past. Time and message are required, the
// name is not.
std::optional<HistoryStore::Entry> HistoryStore::parseLine(QStringView text, const QDate& day) {
  QXmlStreamReader xml(text.toString());
  Entry entry;
  bool haveTime = false;
  bool haveMessage = false;
  if (!xml.readNextStartElement() || xml.name() != QLatin1String("div")) return std::nullopt;
  while (xml.readNextStartElement()) {
    if (xml.name() != QLatin1String("span")) return std::nullopt;
    const QString cls = xml.attributes().value(QLatin1String("class")).toString();
    if (cls == QLatin1String("message")) {
      // The body back to its words: anchors give their text, emoticons their code.
      QString body;
      // Counts open elements, the message span being the first: "a<b>c</b></span>" goes 1, 2, 1,
      // 0. The tokens are walked by hand because readElementText() would lose the breaks and
      // emoticon codes.
      int depth = 1;
      while (depth > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isCharacters()) {
          body += xml.text();
        } else if (xml.isStartElement()) {
          ++depth;
          if (xml.name() == QLatin1String("br")) body += QLatin1Char('\n');
          if (xml.name() == QLatin1String("img")) body += xml.attributes().value(QLatin1String("alt"));
        } else if (xml.isEndElement()) {
          --depth;
        }
      }
      entry.text = body;
      // Above 0 the text ended inside the message.
      haveMessage = depth == 0;
    } else {
      const QString value = xml.readElementText(QXmlStreamReader::IncludeChildElements);
      if (cls == QLatin1String("time")) {
        const QString t = value.trimmed();
        QTime time = QLocale::c().toTime(t, kTimeFormat);
        // "01:05:09 PM" fits only the first format, "13:05:09" only this one.
        if (!time.isValid()) time = QLocale::c().toTime(t, kTimeFormat24);
        if (time.isValid()) {
          entry.when = QDateTime(day, time);
          haveTime = true;
        }
      } else if (cls == QLatin1String("name_in") || cls == QLatin1String("name_out")) {
        entry.received = cls == QLatin1String("name_in");
        // Takes off the separator that line() writes inside the span.
        entry.name = value.endsWith(QLatin1String(": ")) ? value.chopped(2) : value;
      }
    }
  }
  // A parse error ends the loop just as the closing div does, so it has to be asked for here.
  if (xml.hasError() || !haveTime || !haveMessage) return std::nullopt;
  return entry;
}

namespace {

struct RawLine {
  QByteArray bytes;  // without its newline
  // File position of the line's first byte; it becomes Entry::at and serves as the next exclusive
  // end when paging.
  qint64 offset = 0;
};

// Whole lines of an open file before the byte `end`, newest first, read
// back by chunks with at most `budget` bytes (what is read is taken off it).
// The part after the last newline before `end` is empty, or a line cut off
// (a crash, a full disk), and is left out like any other broken line. A
// line over several chunks is kept as pieces until its start turns up, so
// each byte is copied once.
QList<RawLine> linesBefore(int fd, qint64 end, int count, qint64& budget, const QString& path) {
  QList<RawLine> lines;
  QList<QByteArray> pending;  // pieces of the line being read, latest first
  // True until the stretch after the last newline has been dealt with. In "a\nb\n" with end 4 that
  // stretch is empty, then come "b" at 2 and "a" at 0. With end 2, the start of "b", it is empty
  // again and only "a" is returned, so paging from a line's offset loses and repeats nothing.
  bool first = true;
  auto finishLine = [&](QByteArray head, qint64 offset) {
    // Pieces were prepended as the walk went back, so they already stand in file order behind the
    // head.
    for (const QByteArray& piece : pending) head += piece;
    pending.clear();
    if (first) {
      first = false;
      if (!head.isEmpty())
        qCWarning(lcHistory).noquote() << "chat history: a cut-off line at the end of" << path << "left out";
      return;
    }
    if (!head.isEmpty()) lines.append({std::move(head), offset});
  };
  qint64 unread = end;
  while (unread > 0 && lines.size() < count && budget > 0) {
    const qint64 size = std::min(HistoryStore::kChunkBytes, unread);
    QByteArray chunk(size, Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
      // Reads the stretch just before what is already read: with 100 bytes unread and a size of
      // 40, bytes 60 to 99.
      const ssize_t n = ::pread(fd, chunk.data() + got, size_t(size - got), unread - size + got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    // The file became shorter or could not be read; the whole lines found so far are still
    // returned.
    if (got != size) break;
    unread -= size;
    budget -= size;
    qsizetype segmentEnd = chunk.size();  // the segment [nl + 1, segmentEnd) follows a newline at nl
    // At 0 the search would start from -1, which lastIndexOf() takes as the last byte.
    while (lines.size() < count && segmentEnd > 0) {
      const qsizetype nl = chunk.lastIndexOf('\n', segmentEnd - 1);
      if (nl < 0) break;
      finishLine(chunk.mid(nl + 1, segmentEnd - nl - 1), unread + nl + 1);
      segmentEnd = nl;
    }
    if (lines.size() >= count) break;
    // The rest belongs to a line that starts in an earlier chunk, or at the start of the file.
    pending.prepend(chunk.left(segmentEnd));
    // No newline stands before the file's first line, so reaching byte 0 completes it.
    if (unread == 0) finishLine(QByteArray(), 0);
  }
  if (budget <= 0 && unread > 0 && lines.size() < count) {
    qCWarning(lcHistory).noquote() << "chat history: stopped reading" << path << "at its byte limit";
  }
  return lines;
}

// The stored lines parsed, oldest first; broken ones left out (logged).
void parseLines(const QList<RawLine>& newestFirst, const QDate& day, const QString& path,
                QList<HistoryStore::Entry>& out) {
  // Walks the list backwards, turning newest first into oldest first.
  for (auto it = newestFirst.crbegin(); it != newestFirst.crend(); ++it) {
    const QString text = QString::fromUtf8(it->bytes).trimmed();
    if (text.isEmpty()) continue;
    if (std::optional<HistoryStore::Entry> e = HistoryStore::parseLine(text, day)) {
      e->at = {day, it->offset};
      out.append(std::move(*e));
    } else {
      qCWarning(lcHistory).noquote() << "chat history: a broken line in" << path << "left out";
    }
  }
}

// A day file opened for reading, with its size; -1 when it cannot be.
int openDayFile(const QString& path, qint64& size) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // A snapshot: lines appended after this are not part of the read. The caller must close the
  // descriptor.
  size = st.st_size;
  return fd;
}

}  // namespace

QList<HistoryStore::Entry> HistoryStore::recentMessages(const QString& userId, int count) const {
  // A count outside 1 to 99 is replaced by 5, not clamped.
  if (count < 1 || count > 99) count = 5;
  const QString folder = chatFolder(userId);
  if (folder.isEmpty()) return {};
  QString newest;
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot)) {
    if (isDayName(name) && name > newest) newest = name;
  }
  if (newest.isEmpty()) return {};
  const QString path = folder + QLatin1Char('/') + newest;
  qint64 size = 0;
  const int fd = openDayFile(path, size);
  if (fd < 0) return {};
  qint64 budget = kMaxScanBytes;
  // Only the newest day is read, and broken lines are not made up for, so fewer than `count`
  // entries may come back.
  const QList<RawLine> lines = linesBefore(fd, size, count, budget, path);
  ::close(fd);
  QList<Entry> out;
  parseLines(lines, QDate::fromString(newest, Qt::ISODate), path, out);
  return out;
}

QList<HistoryStore::Entry> HistoryStore::messagesBefore(const QString& userId, const QString& roomId,
                                                        const Point& before, int count, qint64 maxBytes) const {
  const QString folder = chatFolder(userId, roomId);
  if (folder.isEmpty() || !before.day.isValid() || count < 1) return {};
  const QString last = before.day.toString(Qt::ISODate);
  QStringList days;
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot)) {
    if (isDayName(name) && name <= last) days.append(name);
  }
  std::sort(days.begin(), days.end(), std::greater<>());
  // Shared by all days of this call, not renewed for each.
  qint64 budget = maxBytes;
  // Newest day first; each day's lines oldest first.
  QList<QList<Entry>> found;
  int total = 0;
  for (const QString& name : days) {
    if (total >= count || budget <= 0) break;
    const QString path = folder + QLatin1Char('/') + name;
    qint64 size = 0;
    const int fd = openDayFile(path, size);
    if (fd < 0) continue;
    // Only the point's own day is cut at its offset; earlier days are read from their end. The
    // clamp covers a file now shorter than the point says.
    qint64 end = name == last ? std::clamp<qint64>(before.offset, 0, size) : size;
    QList<Entry> day;
    // Broken lines are skipped, so a day is read on until enough good ones
    // turn up; the byte budget bounds the walk.
    while (total < count && budget > 0 && end > 0) {
      const QList<RawLine> lines = linesBefore(fd, end, count - total, budget, path);
      // No whole line is left, or reading failed. `end` would not move any more, so going on could
      // loop forever.
      if (lines.isEmpty()) break;
      QList<Entry> parsed;
      parseLines(lines, QDate::fromString(name, Qt::ISODate), path, parsed);
      total += static_cast<int>(parsed.size());
      // The last in the list lies earliest in the file. Its offset is below the old end, so each
      // round moves back.
      end = lines.back().offset;
      day = parsed + day;
    }
    ::close(fd);
    found.append(std::move(day));
  }
  QList<Entry> out;
  // Days were collected newest first; going through them in reverse makes the whole result run
  // oldest to newest.
  for (auto it = found.crbegin(); it != found.crend(); ++it) out += *it;
  return out;
}

// Marks where today's file ends now, so messagesBefore() from here leaves out what is appended
// later. Without a file the offset is 0, and paging begins with an earlier day.
HistoryStore::Point HistoryStore::endPoint(const QString& userId, const QString& roomId) const {
  const QDate today = QDate::currentDate();
  const QString path = dayFilePath(userId, roomId, today);
  struct stat st {};
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return {today, 0};
  return {today, qint64(st.st_size)};
}

QString HistoryStore::pointText(const Point& point) {
  if (!point.day.isValid()) return {};
  return point.day.toString(Qt::ISODate) + QLatin1Char(':') + QString::number(point.offset);
}

std::optional<HistoryStore::Point> HistoryStore::parsePoint(QStringView text) {
  const qsizetype colon = text.indexOf(QLatin1Char(':'));
  // Ten is the length of YYYY-MM-DD; the test also catches a missing colon, where the index is -1.
  if (colon != 10) return std::nullopt;
  const QString day = text.first(colon).toString();
  if (!isDayName(day)) return std::nullopt;
  bool ok = false;
  const qint64 offset = text.sliced(colon + 1).toLongLong(&ok);
  // Empty, non-numeric and overflowing offsets all clear `ok`. One past the end of the file is
  // accepted, as messagesBefore() clamps it.
  if (!ok || offset < 0) return std::nullopt;
  return Point{QDate::fromString(day, Qt::ISODate), offset};
}

}  // namespace velto
