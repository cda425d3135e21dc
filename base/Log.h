#pragma once

#include <atomic>
#include <sstream>
#include <string>
#include <string_view>

namespace base {

// Levels as the engine numbers them: a line is written when its level is not
// above the configured one, so 0 writes nothing and 7 everything.
enum LogLevel : int { kLogNone = 0, kLogErr = 3, kLogWarning = 4, kLogInfo = 6, kLogDebug = 7 };

// The process-wide logger. Each line carries time, application name, subsystem,
// thread, level, source file and line, and the text. Thread-safe; a disabled level
// costs one atomic load (the macros below do not format the message).
class Log {
 public:
  enum class Type { None, Cerr, File };

  // (Re)initialises output. For Type::File the file is opened for appending with
  // mode 0600 (engine logs can carry user data); its folder must exist.
  static void initialize(Type type, int level, std::string_view appName, const std::string& path = {});
  static void setLevel(int level);
  static int level() { return sLevel.load(std::memory_order_relaxed); }
  static bool isLogging(int lineLevel) { return lineLevel <= sLevel.load(std::memory_order_relaxed) && lineLevel > 0; }
  static void write(int lineLevel, std::string_view subsystem, const char* file, int line, std::string_view text);
  static std::string path();
  static const char* levelName(int lineLevel);

 private:
  static std::atomic<int> sLevel;
};

}  // namespace base

// The subsystem tag of a file's lines: define VELTO_SUBSYSTEM before including this header.
#ifndef VELTO_SUBSYSTEM
#define VELTO_SUBSYSTEM "GENERAL"
#endif

// Usage: DebugLog(<< "registered " << aor);
#define VELTO_LOG(lvl, args_)                                                              \
  do {                                                                                     \
    if (::base::Log::isLogging(lvl)) {                                                     \
      std::ostringstream velto_log_stream_;                                                \
      velto_log_stream_ args_;                                                             \
      ::base::Log::write(lvl, VELTO_SUBSYSTEM, __FILE__, __LINE__, velto_log_stream_.str()); \
    }                                                                                      \
  } while (0)

#define ErrLog(args_) VELTO_LOG(::base::kLogErr, args_)
#define WarningLog(args_) VELTO_LOG(::base::kLogWarning, args_)
#define InfoLog(args_) VELTO_LOG(::base::kLogInfo, args_)
#define DebugLog(args_) VELTO_LOG(::base::kLogDebug, args_)
