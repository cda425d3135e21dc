#include "crash/wrecksend/CrashedApp.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFileIconProvider>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "crash/wrecklog/CrashFiles.h"
#include "platform/Folders.h"
#include "platform/IniPreferences.h"

namespace wrecksend {

CrashedApp CrashedApp::besideSender(const std::string& folder) {
  const char* chosen = std::getenv("WRECKSEND_HOST_PROGRAM");
  std::string program = chosen ? chosen : "";
  if (!platform::isPlainFileName(program)) program = kDefaultHostProgram;
  return atPath(folder + "/" + program);
}

CrashedApp CrashedApp::atPath(const std::string& path) {
  CrashedApp app;
  app.path = path;
  const size_t slash = path.rfind('/');
  app.name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Texts show undecodable bytes as replacement characters; the bytes
  // themselves are kept in path and name.
  app.displayName = QString::fromLocal8Bit(app.name.data(), static_cast<qsizetype>(app.name.size()));
  app.icon = QFileIconProvider().icon(QFileInfo(QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size()))));
  return app;
}

bool startDetached(const std::string& path) {
  // Qt's process starter takes the path as text, which cannot carry every
  // file name; this one passes the bytes. The middle child ends at once, so
  // the program is nobody's child here and leaves no zombie; a pipe closed on
  // exec tells whether the exec worked.
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) return false;
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  const pid_t middle = ::fork();
  if (middle < 0) {
    ::close(status[0]);
    ::close(status[1]);
    return false;
  }
  if (middle == 0) {
    // Only async-signal-safe calls between fork and exec: other threads held locks.
    ::close(status[0]);
    const pid_t program = ::fork();
    if (program != 0) ::_exit(program < 0 ? 1 : 0);
    ::setsid();
    // The host starts as from a desktop: no signal blocked or ignored.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path.c_str(), argv, environ);
    const int error = errno;
    (void)!::write(status[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(status[1]);
  int middleStatus = 0;
  while (::waitpid(middle, &middleStatus, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  while ((n = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(status[0]);
  // Nothing came back: the pipe closed on a successful exec (or the second
  // fork failed, which the middle child's status shows).
  return n == 0 && WIFEXITED(middleStatus) && WEXITSTATUS(middleStatus) == 0;
}

std::optional<std::string> readCrashLog(const std::string& name, size_t limit) {
  if (name.empty()) return std::nullopt;
  const std::string path = wrecklog::crashLogPath(name);
  if (path.empty()) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // Only the end is read: a log of hundreds of megabytes costs no more than a
  // small one. One byte more, before the cut, tells whether a line starts there.
  const off_t size = info.st_size;
  const off_t start = size > static_cast<off_t>(limit) ? size - static_cast<off_t>(limit) : 0;
  const off_t from = start > 0 ? start - 1 : 0;
  const size_t want = static_cast<size_t>(size - from);
  std::string text(want, '\0');
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd, text.data() + got, want - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  if (start == 0) return text;

  // Begin at a line's start when one begins near the cut, not inside a line
  // (or inside a character).
  constexpr size_t kLineSearch = 4096;
  size_t skip = 1;  // the byte before the cut
  const size_t lineEnd = text.find('\n');
  if (lineEnd != std::string::npos && lineEnd <= kLineSearch) skip = lineEnd + 1;
  skip = std::min(skip, text.size());
  const unsigned long long leftOut = static_cast<unsigned long long>(from) + skip;
  return "(the first " + std::to_string(leftOut) + " bytes of this crash log are left out)\n" + text.substr(skip);
}

std::string keepUnsentReport(const std::string& name, std::string_view body, const QDateTime& when) {
  if (!platform::isPlainFileName(name) || !platform::ensureFolder(platform::crashFolder())) return {};
  const std::string stem = platform::crashFolder() + "/" + name + "-" +
                           when.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
  for (int attempt = 1; attempt < 100; ++attempt) {
    const std::string path = stem + (attempt == 1 ? std::string() : "-" + std::to_string(attempt)) +
                             std::string(wrecklog::kUnsentReportSuffix);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return {};
    std::string_view rest = body;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    const bool complete = rest.empty() && ::fsync(fd) == 0;
    ::close(fd);
    if (complete) return path;
    ::unlink(path.c_str());
    return {};
  }
  return {};
}

std::optional<KeptReport> readKeptReport(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  KeptReport report;
  report.path = path;
  report.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The body opens with "--<boundary>\r\n".
  const size_t lineEnd = report.body.find("\r\n");
  if (report.body.rfind("--", 0) != 0 || lineEnd == std::string::npos || lineEnd <= 2) return std::nullopt;
  report.contentType = "multipart/form-data; boundary=" + report.body.substr(2, lineEnd - 2);
  return report;
}

std::optional<wrecklog::UserInfo> readUserInfo(const std::string& preferencesPath) {
  platform::IniPreferences preferences(preferencesPath);
  const auto text = preferences.value(wrecklog::kUserInfoPreferencesKey);
  if (!text) return std::nullopt;
  return wrecklog::decodeUserInfo(*text);
}

Settings Settings::fromPreferences(const std::string& preferencesPath) {
  platform::IniPreferences preferences(preferencesPath);
  Settings s;
  s.preferencesPath = preferencesPath;
  s.crashServer = preferences.stringValue(kCrashServerKey);
  s.companyName = preferences.stringValue(kCompanyNameKey, s.companyName);
  s.caFile = preferences.stringValue(kCaFileKey);
  return s;
}

}  // namespace wrecksend
