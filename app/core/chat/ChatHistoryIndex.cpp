/*
 * Lists, reads and deletes the day files of one account's chat history, working from the folder
 * tree on each call and keeping no cache. chats() finds the folders, and its result feeds days(),
 * dayCount() and removeChats(), which list each folder again through dayFiles(). The paths from
 * days() are what readDay() and removeDays() take. Both ways of deleting end in removeOne(), which
 * checks the names and the file again, because the disk may have changed since the listing.
 */
#include "app/core/chat/ChatHistoryIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace velto {

namespace {

// The trailing space belongs to the prefix: "muc team" gives the room "team", while "mucteam" is
// taken as a user id.
const QString kChatHistoryMucPrefix = QStringLiteral("muc ");

// A descriptor closed on every path out.
struct HistoryFd {
  int fd = -1;
  explicit HistoryFd(int f) : fd(f) {}
  // A copy would close the same descriptor twice, the second time perhaps one that has been reused
  // since.
  HistoryFd(const HistoryFd&) = delete;
  HistoryFd& operator=(const HistoryFd&) = delete;
  ~HistoryFd() {
    if (fd >= 0) ::close(fd);
  }
};

// A plain name of one folder level: no separator, never "." or "..".
bool plainHistoryName(const QString& name) {
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
         name != QLatin1String("..");
}

}  // namespace

bool ChatHistoryIndex::Filter::keeps(const QDate& day) const {
  if (exact) return day == *exact;
  if (from && day < *from) return false;
  if (before && day >= *before) return false;
  return true;
}

ChatHistoryIndex::Filter ChatHistoryIndex::intervalFilter(int index, const QDate& today, const QDate& chosen) {
  Filter f;
  switch (index) {
    case 2: f.exact = today; break;
    // The start day is included and there is no upper bound: with today 10 May, this keeps 9 May,
    // 10 May and any later day.
    case 3: f.from = today.addDays(-1); break;
    case 4: f.from = today.addDays(-7); break;
    case 5: f.from = today.addDays(-14); break;
    case 6: f.from = today.addDays(-30); break;
    case 7: f.from = today.addDays(-60); break;
    case 9: f.exact = chosen; break;
    case 10: f.before = chosen; break;
    // `from` is inclusive, so "after the chosen day" starts one day later: chosen 9 May keeps 10
    // May on.
    case 11: f.from = chosen.addDays(1); break;
    default: break;
  }
  return f;
}

ChatHistoryIndex::ChatHistoryIndex(QString accountFolder, std::function<QString(const QString&)> fullName)
    : mAccountFolder(std::move(accountFolder)), mFullName(std::move(fullName)) {}

std::optional<QDate> ChatHistoryIndex::dayOfFileName(const QString& name) {
  if (name.size() != 10) return std::nullopt;
  // The parse also checks the calendar, so "2024-02-30" is refused although its shape is right.
  const QDate day = QDate::fromString(name, QStringLiteral("yyyy-MM-dd"));
  if (!day.isValid()) return std::nullopt;
  return day;
}

QStringList ChatHistoryIndex::dayFiles(const QString& folder) const {
  if (mAccountFolder.isEmpty() || !plainHistoryName(folder)) return {};
  // Links are not listed: a linked day or folder never shows or goes.
  const QFileInfo info(mAccountFolder + QLatin1Char('/') + folder);
  if (info.isSymLink() || !info.isDir()) return {};
  QDir dir(info.filePath());
  QStringList out;
  // Zero-padded year-month-day names sort by name in date order, which is what puts each chat's
  // newest day last.
  for (const QFileInfo& file : dir.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name)) {
    if (dayOfFileName(file.fileName())) out << file.fileName();
  }
  return out;
}

QList<ChatHistoryIndex::Chat> ChatHistoryIndex::chats() const {
  QList<Chat> out;
  if (mAccountFolder.isEmpty()) return out;
  const QFileInfo account(mAccountFolder);
  if (account.isSymLink() || !account.isDir()) return out;
  QDir dir(mAccountFolder);
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden)) {
    if (dayFiles(name).isEmpty()) continue;
    Chat chat;
    chat.folder = name;
    if (name.startsWith(kChatHistoryMucPrefix)) {
      chat.roomId = name.mid(kChatHistoryMucPrefix.size());
      chat.sortKey = chat.roomId;
    } else {
      chat.userId = name;
      if (name.contains(QLatin1Char('@'))) {
        const QString full = mFullName ? mFullName(name) : QString();
        chat.sortKey = full.isEmpty() ? name.section(QLatin1Char('@'), 0, 0) : full;
      } else {
        chat.sortKey = name;
      }
    }
    out << chat;
  }
  // Chats whose keys differ only in case keep the order of the directory listing.
  std::stable_sort(out.begin(), out.end(), [](const Chat& a, const Chat& b) {
    return a.sortKey.compare(b.sortKey, Qt::CaseInsensitive) < 0;
  });
  return out;
}

QList<ChatHistoryObject> ChatHistoryIndex::days(const QList<Chat>& chats, const Filter& filter) const {
  QList<ChatHistoryObject> out;
  for (const Chat& chat : chats) {
    for (const QString& file : dayFiles(chat.folder)) {
      // Always holds a value here, because dayFiles() returns only names that pass this same
      // parse.
      const QDate date = *dayOfFileName(file);
      if (!filter.keeps(date)) continue;
      out << ChatHistoryObject{chat.userId, chat.roomId, date,
                               mAccountFolder + QLatin1Char('/') + chat.folder + QLatin1Char('/') + file};
    }
  }
  return out;
}

int ChatHistoryIndex::dayCount(const QList<Chat>& chats) const {
  int count = 0;
  for (const Chat& chat : chats) count += static_cast<int>(dayFiles(chat.folder).size());
  return count;
}

bool ChatHistoryIndex::readDay(const QString& path, QStringList* lines, QString* error) {
  const QByteArray name = QFile::encodeName(path);
  HistoryFd fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // The type and size are taken from the open descriptor, so they describe the very file that is
  // read below, even if the path is replaced meanwhile.
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = QStringLiteral("The chat could not be read.");
    return false;
  }
  // A file of exactly kMaxDayBytes still passes.
  if (st.st_size > kMaxDayBytes) {
    if (error) *error = QStringLiteral("The chat is too large to show.");
    return false;
  }
  QFile file;
  // DontCloseHandle leaves the closing to HistoryFd; otherwise both would close the descriptor.
  if (!file.open(fd.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
    if (error) *error = QStringLiteral("The chat could not be read.");
    return false;
  }
  // The limit is given again because the file may have grown since its size was taken.
  const QByteArray bytes = file.read(kMaxDayBytes);
  // Empty lines are dropped, and an empty file succeeds with an empty list. `lines` may be null
  // when only the result matters.
  if (lines) {
    *lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  return true;
}

bool ChatHistoryIndex::removeOne(const QString& folder, const QString& file) const {
  // The names may come from a caller's path, so they are checked here too; requiring a date name
  // keeps any other file in the folder from being deleted.
  if (!plainHistoryName(folder) || !plainHistoryName(file) || !dayOfFileName(file)) return false;
  // Each level opened without following a link, the file checked and
  // removed relative to its folder: a link swapped in is refused.
  HistoryFd account(::open(QFile::encodeName(mAccountFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (account.fd < 0) return false;
  HistoryFd dir(::openat(account.fd, QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) return false;
  const QByteArray leaf = QFile::encodeName(file);
  struct stat st {};
  if (::fstatat(dir.fd, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  // With flags 0 unlinkat removes no directory. A failure, such as a missing permission, returns
  // false and the file is not counted.
  return ::unlinkat(dir.fd, leaf.constData(), 0) == 0;
}

int ChatHistoryIndex::removeDays(const QStringList& paths) const {
  int removed = 0;
  const QString prefix = mAccountFolder + QLatin1Char('/');
  for (const QString& path : paths) {
    // With an empty account folder the prefix would be "/", which every absolute path matches.
    if (mAccountFolder.isEmpty() || !path.startsWith(prefix)) continue;
    const QStringList parts = path.mid(prefix.size()).split(QLatin1Char('/'));
    // Exactly folder and file must remain: under "/h/acc/", "anna/2024-05-01" passes, while "anna"
    // or "anna/old/2024-05-01" is skipped.
    if (parts.size() != 2) continue;
    if (removeOne(parts[0], parts[1])) ++removed;
  }
  return removed;
}

int ChatHistoryIndex::removeChats(const QList<Chat>& chats) const {
  int removed = 0;
  for (const Chat& chat : chats) {
    // dayFiles() returns a finished list, so deleting while looping does not disturb the
    // iteration.
    for (const QString& file : dayFiles(chat.folder)) {
      if (removeOne(chat.folder, file)) ++removed;
    }
  }
  return removed;
}

}  // namespace velto
