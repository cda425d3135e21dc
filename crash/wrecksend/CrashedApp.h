#pragma once

#include <QDateTime>
#include <QIcon>
#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "crash/wrecklog/UserInfo.h"

namespace wrecksend {

// The program that crashed: Wrecksend sits beside it (in the build tree's
// bin/ and in the installed bin/), so it is found from Wrecksend's own place.
// Its file name names its crash log and is its name in every text. Path and
// name stay the bytes the file system has: a name that is not valid UTF-8
// must still find its log and reopen the program.
struct CrashedApp {
  std::string path;     // the program to reopen
  std::string name;     // its file name, naming the crash log
  QString displayName;  // the file name shown in every text
  QIcon icon;

  // The host in `folder`: the application ("velto5"), or the program that
  // $WRECKSEND_HOST_PROGRAM names (a plain file name) for another host.
  static CrashedApp besideSender(const std::string& folder);
  static CrashedApp atPath(const std::string& path);
};

inline constexpr const char* kDefaultHostProgram = "velto5";

// Starts the program at `path` on its own (own session, not a child of this
// process), without arguments. True when it could be executed.
bool startDetached(const std::string& path);

// How much of a crash log is shown and sent: its end, which holds the
// newest crash. A log is a few kilobytes; a larger one is cut.
inline constexpr size_t kCrashLogLimit = 512 * 1024;

// The crash log of the named program, when it can be read; nothing for an
// empty name or a missing or unreadable file. Of a log larger than `limit`
// only the last `limit` bytes are read (from the first line that starts in
// the first few kilobytes of them), under a first line that says how many
// bytes were left out: "(the first N bytes of this crash log are left out)".
std::optional<std::string> readCrashLog(const std::string& name, size_t limit = kCrashLogLimit);

// Keeps a report that could not be sent beside the crash log (its name as
// wrecklog::unsentReportPaths lists it, the time `when` in local time), never
// replacing another file. The path written, or "" when it could not be.
std::string keepUnsentReport(const std::string& name, std::string_view body, const QDateTime& when);

// A kept report: its bytes and the Content-Type its body's first line names.
struct KeptReport {
  std::string path;
  std::string contentType;
  std::string body;
};
std::optional<KeptReport> readKeptReport(const std::string& path);

// The user info the host last flushed into the shared preferences file.
std::optional<wrecklog::UserInfo> readUserInfo(const std::string& preferencesPath);

// Wrecksend's settings, read from the shared preferences file.
struct Settings {
  std::string crashServer;  // scheme and host; the report goes to crashServer + "/crash/app"
  std::string companyName = "Velto";
  std::string caFile;       // trusted CAs for the crash server; empty: the system store
  long timeoutSeconds = 120;
  std::string preferencesPath;  // where the host's user info is

  static Settings fromPreferences(const std::string& preferencesPath);
  static constexpr const char* kCrashServerKey = "WrecksendCrashServer";
  static constexpr const char* kCompanyNameKey = "WrecksendCompanyName";
  static constexpr const char* kCaFileKey = "WrecksendCAFile";
};

}  // namespace wrecksend
