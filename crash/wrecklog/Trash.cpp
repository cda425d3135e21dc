/*
 * Moves a file into the user's trash by renaming it. An info file created under info/ reserves a
 * free name first, then the file takes that same name under files/. When the write or the rename
 * fails, the info file is removed again.
 */
#include "crash/wrecklog/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "platform/Folders.h"

namespace wrecklog::detail {

namespace {

std::string trashFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is ignored, as the XDG base directory rules ask.
  const std::string base = (data && data[0] == '/') ? data : platform::homeFolder() + "/.local/share";
  return base + "/Trash";
}

// Percent-encodes what a URI path may not hold as it is.
std::string encodePath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up give no negative index into kHex: 0xC3 becomes "%C3".
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

bool moveToTrash(const std::string& path) {
  // lstat does not follow links, so a symbolic link is moved itself, even when its target is gone.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  const std::string trash = trashFolder();
  if (!platform::ensureFolder(trash + "/files") || !platform::ensureFolder(trash + "/info")) return false;

  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char when[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
  const std::string info = "[Trash Info]\nPath=" + encodePath(path) + "\nDeletionDate=" + when + "\n";

  // With "a.log" taken, the second attempt tries "a.log.2"; only a taken name leads to another
  // attempt.
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const std::string entry = attempt == 1 ? name : name + "." + std::to_string(attempt);
    const std::string infoPath = trash + "/info/" + entry + ".trashinfo";
    // The info file, made exclusively, claims the name.
    const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = ::write(fd, info.data(), info.size()) == static_cast<ssize_t>(info.size());
    ::close(fd);
    // rename cannot cross file systems; a file on another one stays in place and the result is
    // false.
    if (written && ::rename(path.c_str(), (trash + "/files/" + entry).c_str()) == 0) return true;
    ::unlink(infoPath.c_str());
    return false;
  }
  return false;
}

}  // namespace wrecklog::detail
