#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/Log.h"
#include "tests/platform/TempFolder.h"

// Sends the process-wide log into a file in a folder of its own for one test;
// restores "no output" after and removes the folder.
class TestLogFile {
 public:
  explicit TestLogFile(int level) : mPath(std::filesystem::path(mFolder.path()) / "api.log") {
    base::Log::initialize(base::Log::Type::File, level, "KORVAPI", mPath.string());
  }
  ~TestLogFile() { base::Log::initialize(base::Log::Type::None, base::kLogNone, "KORVAPI"); }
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
  TempFolder mFolder;
  std::filesystem::path mPath;
};
