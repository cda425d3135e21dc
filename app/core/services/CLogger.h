#pragma once

#include <QString>

#include <functional>
#include <mutex>
#include <string>

#include "app/core/bridge/SourceLocation.h"

namespace velto {

// The application's UI log: one text file, "Velto5UILog.log" in
// $XDG_STATE_HOME/velto5/logs (folder mode 0700, file mode 0600), written only
// while the logging level ("debugLevel") is above 0. The first line of a run
// replaces the file's content with a preamble describing the machine; each line
// after it is appended as "<date time>  <text>".
//
// Thread-safe: the one-time set-up (path and preamble) runs once under
// std::call_once, and each write happens under the logger's mutex, so lines
// from several threads never interleave. Nothing secret may be logged.
class CLogger {
 public:
  using LevelSource = std::function<int()>;

  // The process's logger over platform::logsFolder() and the "debugLevel"
  // preference; made on first use and never freed.
  static CLogger& sharedInstance();

  // A logger over a folder of its own (tests, other hosts).
  CLogger(std::string folder, LevelSource level);
  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;

  // Logs through the shared logger, with the caller's source file name (no
  // folders) and line in front: " <file>:<line>: <message>\n".
  static void Log(const QString& message, SourceLocation where = SourceLocation::current());
  // The same entry through this logger.
  void log(const QString& message, SourceLocation where = SourceLocation::current());

  // Appends one entry ("<date time>  <text>") when the level is above 0. The
  // text is written as it stands: a "%" in it means nothing.
  void WriteLog(const QString& text);
  // The log file's path; creates the log folder when missing.
  std::string GetLogPath() const;

  // " <file>:<line>: <message>\n" for a source place.
  static QString FormatMessage(const QString& message, SourceLocation where);

 private:
  void InitLog();
  void WritePreamble();
  // Opens the file for writing ("w": truncate, "a": append), mode 0600, never
  // through a symbolic link. -1 when it cannot be opened.
  int OpenLogFile(bool truncate) const;
  static void DoWriteLog(int fd, const QByteArray& text);

  const std::string mFolder;
  const LevelSource mLevel;
  std::once_flag mInitOnce;
  std::mutex mWriteMutex;  // guards the writes to the file
  std::string m_LogPath;   // set once under mInitOnce, read after it
};

// A soft assertion: when flag is 0, logs "ASSERT!! in Method :<function>, File
// :<file>, Line:<line>" naming the caller, and the program goes on.
void AppAssert(int flag, SourceLocation where = SourceLocation::current());

}  // namespace velto
