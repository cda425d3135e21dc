#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/Log.h"

// Sends the process-wide log into a fresh file for one test; restores "no output" after.
class TestLogFile {
 public:
  explicit TestLogFile(int level) {
    const char* tmp = std::getenv("TMPDIR");
    mPath = std::filesystem::path(tmp ? tmp : "/tmp") /
            ("velto-api-test-" + std::to_string(::getpid()) + "-" + std::to_string(sCounter++) + ".log");
    std::filesystem::remove(mPath);
    base::Log::initialize(base::Log::Type::File, level, "KORVAPI", mPath.string());
  }
  ~TestLogFile() {
    base::Log::initialize(base::Log::Type::None, base::kLogNone, "KORVAPI");
    std::filesystem::remove(mPath);
  }
  TestLogFile(const TestLogFile&) = delete;
  TestLogFile& operator=(const TestLogFile&) = delete;

  std::string contents() const {
    std::ifstream in(mPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  const std::filesystem::path& path() const { return mPath; }

 private:
  static inline int sCounter = 0;
  std::filesystem::path mPath;
};
