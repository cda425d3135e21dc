/*
 * Renames a damaged file out of the way and keeps a report of it for the whole process. Reports
 * gather in one mutex-guarded registry until takeDamagedFiles() empties it; a listener is told of
 * each new one.
 */
#include "platform/DamagedFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<DamagedFile> reports;
  std::function<void()> listener;
};

Registry& registry() {
  static auto* r = new Registry;  // never freed: reports may come during exit
  return *r;
}

std::string timeStamp() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  ::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace

std::string keepDamagedFile(const std::string& path) {
  const std::string stem = path + ".damaged-" + timeStamp();
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const std::string target = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
    // renameat2 with RENAME_NOREPLACE: a name that exists is never replaced.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    // Only a taken name is worth another try; other errors would come back for the next name as
    // well.
    if (errno != EEXIST) return {};
  }
  return {};
}

DamagedFile reportDamagedFile(const std::string& path, const std::string& reason) {
  DamagedFile report{path, keepDamagedFile(path), reason};
  std::function<void()> listener;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.reports.push_back(report);
    // Copied under the lock and called after it is released, so the listener may itself call
    // takeDamagedFiles() or replace the listener without a deadlock.
    listener = r.listener;
  }
  if (listener) listener();
  return report;
}

std::vector<DamagedFile> takeDamagedFiles() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  std::vector<DamagedFile> out;
  out.swap(r.reports);
  return out;
}

void setDamagedFileListener(std::function<void()> listener) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  r.listener = std::move(listener);
}

}  // namespace platform
