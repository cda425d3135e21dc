/*
 * Builds the application's folder paths from environment variables with fallbacks under the home
 * folder, and creates folders on request. Nothing is cached, so a changed variable shows in the
 * next call.
 */
#include "platform/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

constexpr const char* kAppFolder = "velto5";

std::string xdgBase(const char* variable, const char* fallbackUnderHome) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  return homeFolder() + "/" + fallbackUnderHome;
}

}  // namespace

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  // getpwuid_r: the plain variant is not thread-safe.
  long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit.
  if (bufferSize <= 0) bufferSize = 16384;
  std::string buffer(static_cast<std::size_t>(bufferSize), '\0');
  passwd entry{};
  passwd* result = nullptr;
  // A user without an entry yields return code 0 with a null result, so both are tested. pw_dir
  // points into buffer; returning it as a string copies it in time.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir && result->pw_dir[0] == '/') {
    return result->pw_dir;
  }
  return "/tmp";
}

std::string logsFolder() { return xdgBase("XDG_STATE_HOME", ".local/state") + "/" + kAppFolder + "/logs"; }
std::string crashFolder() { return xdgBase("XDG_STATE_HOME", ".local/state") + "/" + kAppFolder + "/crash"; }
std::string dataFolder() { return xdgBase("XDG_DATA_HOME", ".local/share") + "/" + kAppFolder; }
std::string cacheFolder() { return xdgBase("XDG_CACHE_HOME", ".cache") + "/" + kAppFolder; }
std::string configFolder() { return xdgBase("XDG_CONFIG_HOME", ".config") + "/" + kAppFolder; }

bool ensureFolder(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Create each missing level from the top down.
  for (std::size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    // The search starts at 1 to skip the root slash: "/a/b" gives "/a", then "/a/b" when no
    // further slash is found.
    const std::string level = path.substr(0, pos);
    if (::mkdir(level.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    if (pos == std::string::npos) break;
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the result is checked once
  // more.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace platform
