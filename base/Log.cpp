/*
 * Formats log lines and sends them to standard error, to a file or nowhere. The destination and
 * application name live in one Output behind a mutex, while the level is a separate atomic, so
 * callers can test it without locking. initialize sets all of them and may be called again to
 * switch output; write does not check the level itself but relies on the caller having done so.
 */
#include "base/Log.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace base {

// Starts at none, so isLogging() is false for every level until a level is set.
std::atomic<int> Log::sLevel{kLogNone};

namespace {

struct Output {
  std::mutex mutex;
  Log::Type type = Log::Type::None;
  std::string appName;
  std::string path;
  FILE* file = nullptr;  // guarded by mutex
};

Output& output() {
  static Output* instance = new Output;  // never destroyed: threads may log during exit
  return *instance;
}

void appendTime(std::string& line) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  // localtime_r fills our own tm; localtime would share one buffer between threads.
  localtime_r(&secs, &tm);
  char buffer[64];  // room for any int the fields could hold
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  line += buffer;
}

}  // namespace

const char* Log::levelName(int lineLevel) {
  switch (lineLevel) {
    case kLogErr: return "ERR";
    case kLogWarning: return "WARNING";
    case kLogInfo: return "INFO";
    case kLogDebug: return "DEBUG";
    default: return "LEVEL";
  }
}

void Log::initialize(Type type, int level, std::string_view appName, const std::string& path) {
  Output& out = output();
  std::lock_guard<std::mutex> guard(out.mutex);
  if (out.file) {
    std::fclose(out.file);
    out.file = nullptr;
  }
  out.type = type;
  out.appName = std::string(appName);
  out.path = path;
  if (type == Type::File) {
    // open() rather than fopen(), to set the mode and close-on-exec as the file is created. A file
    // that already exists keeps its mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) out.file = ::fdopen(fd, "a");
    if (!out.file) {
      // When fdopen fails it does not take over the descriptor, so it is closed here.
      if (fd >= 0) ::close(fd);
      std::fprintf(stderr, "log: cannot open %s; logging to standard error\n", path.c_str());
      out.type = Type::Cerr;
    }
  }
  sLevel.store(level, std::memory_order_relaxed);
}

void Log::setLevel(int level) { sLevel.store(level, std::memory_order_relaxed); }

std::string Log::path() {
  Output& out = output();
  std::lock_guard<std::mutex> guard(out.mutex);
  return out.path;
}

void Log::write(int lineLevel, std::string_view subsystem, const char* file, int line, std::string_view text) {
  Output& out = output();
  std::string entry;
  entry.reserve(text.size() + 96);
  appendTime(entry);
  entry += " | ";
  {
    // The lock is held just to copy the name, and the rest of the line is built without it. If
    // initialize runs before the second lock below, the line carries the old name but goes to the
    // new output.
    std::lock_guard<std::mutex> guard(out.mutex);
    entry += out.appName;
  }
  entry += " | ";
  entry += levelName(lineLevel);
  entry += " | ";
  entry += subsystem;
  entry += " | ";
  entry += std::to_string(static_cast<long>(::syscall(SYS_gettid)));
  entry += " | ";
  entry += file ? file : "?";
  entry += ':';
  entry += std::to_string(line);
  entry += " | ";
  entry += text;
  entry += '\n';

  std::lock_guard<std::mutex> guard(out.mutex);
  switch (out.type) {
    case Type::None: return;
    case Type::Cerr:
      // The whole line goes out in one call under the mutex, so lines from different threads do
      // not mix.
      std::fwrite(entry.data(), 1, entry.size(), stderr);
      return;
    case Type::File:
      // file is not null here: initialize changes the type to Cerr when the file cannot be opened.
      std::fwrite(entry.data(), 1, entry.size(), out.file);
      // Flushed line by line, so that what was logged is not left in the buffer if the process
      // crashes.
      std::fflush(out.file);
      return;
  }
}

}  // namespace base
