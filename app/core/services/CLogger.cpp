/*
 * Writes the UI log, opening and closing the file for each entry. Log passes to the shared
 * logger's log, which adds the source place and hands the text to WriteLog. The first entry above
 * level 0 fixes the path and replaces the old file with the preamble; later ones append under
 * mWriteMutex.
 */
#include "app/core/services/CLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>

#include "app/core/services/CommonUtils.h"
#include "platform/Folders.h"

namespace velto {

namespace {

const char kLogFileName[] = "Velto5UILog.log";

QString baseName(const char* path) {
  const QString file = QString::fromUtf8(path);
  // Without a "/" lastIndexOf gives -1, so the cut starts at 0 and the whole name stays.
  return file.mid(file.lastIndexOf(u'/') + 1);
}

}  // namespace

CLogger& CLogger::sharedInstance() {
  static CLogger* logger = new CLogger(platform::logsFolder(), [] { return CommonUtils::GetLoggingLevel(); });
  return *logger;
}

CLogger::CLogger(std::string folder, LevelSource level) : mFolder(std::move(folder)), mLevel(std::move(level)) {}

QString CLogger::FormatMessage(const QString& message, SourceLocation where) {
  // Joined, not formatted: the message is written as it stands.
  return QLatin1Char(' ') + baseName(where.file_name()) + QLatin1Char(':') + QString::number(where.line()) +
         QLatin1String(": ") + message + QLatin1Char('\n');
}

void CLogger::Log(const QString& message, SourceLocation where) { sharedInstance().log(message, where); }

void CLogger::log(const QString& message, SourceLocation where) {
  // The level comes first, so a quiet log costs one preference look-up.
  if (mLevel() <= 0) return;
  WriteLog(FormatMessage(message, where));
}

std::string CLogger::GetLogPath() const {
  platform::ensureFolder(mFolder, 0700);
  return mFolder + "/" + kLogFileName;
}

// Threads arriving during the set-up wait for it, so no entry is appended before the preamble
// truncates the file. The path must be set first, because WritePreamble opens it. Nothing called
// from here may log through this logger: entering the same once_flag again would deadlock.
void CLogger::InitLog() {
  std::call_once(mInitOnce, [this] {
    m_LogPath = GetLogPath();
    WritePreamble();
  });
}

int CLogger::OpenLogFile(bool truncate) const {
  const int fd = ::open(m_LogPath.c_str(),
                        O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : O_APPEND), 0600);
  // A file left by an older run may carry wider rights.
  if (fd >= 0) ::fchmod(fd, 0600);
  return fd;
}

// Takes over fd and closes it, even after a failed write; -1 is ignored, so OpenLogFile's result
// can be passed straight in. A short write goes on where it stopped: with 60 of 100 bytes written,
// 40 are left. An error other than EINTR drops the rest.
void CLogger::DoWriteLog(int fd, const QByteArray& text) {
  if (fd < 0) return;
  const char* data = text.constData();
  qsizetype left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    left -= n;
  }
  ::close(fd);
}

void CLogger::WritePreamble() {
  QString os, ram, language;
  for (const auto& [key, value] : CommonUtils::GetSystemInformation()) {
    if (key == QLatin1String("OsVersion")) os = value;
    else if (key == QLatin1String("RamMB")) ram = value;
    else if (key == QLatin1String("PreferredLanguage")) language = value;
  }
  const auto orUnknown = [](const QString& v) { return v.isEmpty() ? QStringLiteral("Unknown") : v; };
  // GetSystemInformation supplies no processor entry, hence the fixed "Unknown" for the CPU.
  const QString preamble =
      QStringLiteral("*************UI Log**************\nOS Version:%1\nCPU:%2\nRAM:%3 MB\nLanguage:%4\n"
                     "*****************************\n\n")
          .arg(orUnknown(os), QStringLiteral("Unknown"), orUnknown(ram), orUnknown(language));
  std::lock_guard<std::mutex> lock(mWriteMutex);
  DoWriteLog(OpenLogFile(true), preamble.toUtf8());
}

void CLogger::WriteLog(const QString& text) {
  // Tested here too, since WriteLog can be called directly. Standing before InitLog, it leaves the
  // previous run's file untouched while the level is 0.
  if (mLevel() <= 0) return;
  InitLog();
  // Only a null text is skipped; an empty one still writes its time. No line end is added, so the
  // text must bring its own, as FormatMessage's does.
  if (m_LogPath.empty() || text.isNull()) return;
  const QString entry =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ") + text;
  std::lock_guard<std::mutex> lock(mWriteMutex);
  DoWriteLog(OpenLogFile(false), entry.toUtf8());
}

void AppAssert(int flag, SourceLocation where) {
  if (flag != 0) return;
  // Passing on where makes the entry name the asserting line instead of this one.
  CLogger::Log(QStringLiteral("ASSERT!! in Method :%1, File :%2, Line:%3")
                   .arg(QString::fromUtf8(where.function_name()), QString::fromUtf8(where.file_name()))
                   .arg(where.line()),
               where);
}

}  // namespace velto
