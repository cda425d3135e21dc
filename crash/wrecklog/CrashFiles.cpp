#include "crash/wrecklog/CrashFiles.h"

#include <unistd.h>

#include <climits>

#include "platform/Folders.h"

namespace wrecklog {

std::string crashLogPath(std::string_view programName) {
  if (!platform::isPlainFileName(programName)) return {};
  return platform::crashFolder() + "/" + std::string(programName) + std::string(kCrashLogSuffix);
}

std::string ownProgramPath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace wrecklog
