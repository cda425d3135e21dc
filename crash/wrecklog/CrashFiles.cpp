/*
 * Locates a program's crash log and its unsent reports in the per-user crash folder, and finds the
 * running executable's path. Failures are reported as empty results.
 */
#include "crash/wrecklog/CrashFiles.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>

#include <climits>

#include "platform/Folders.h"

namespace wrecklog {

std::string crashLogPath(std::string_view programName) {
  if (!platform::isPlainFileName(programName)) return {};
  return platform::crashFolder() + "/" + std::string(programName) + std::string(kCrashLogSuffix);
}

std::vector<std::string> unsentReportPaths(std::string_view programName) {
  std::vector<std::string> paths;
  if (!platform::isPlainFileName(programName)) return paths;
  const std::string folder = platform::crashFolder();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return paths;
  const std::string prefix = std::string(programName) + "-";
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view file = entry->d_name;
    // The strict size test demands at least one character between prefix and suffix and keeps both
    // substr calls in range: for "app", "app-.unsent-report" is passed over and
    // "app-1.unsent-report" is taken.
    if (file.size() > prefix.size() + kUnsentReportSuffix.size() && file.substr(0, prefix.size()) == prefix &&
        file.substr(file.size() - kUnsentReportSuffix.size()) == kUnsentReportSuffix) {
      paths.push_back(folder + "/" + std::string(file));
    }
  }
  ::closedir(dir);
  // The time stamp in the name sorts them by age.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string ownProgramPath() {
  char buffer[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace wrecklog
