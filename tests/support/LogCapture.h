#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/Log.h"
#include "tests/platform/TempFolder.h"

namespace testsupport {

// Sends the process-wide log, at debug level, into a file in a temporary folder
// of its own; removes the folder and turns the log off when it goes.
class LogCapture {
 public:
  LogCapture() {
    base::Log::initialize(base::Log::Type::File, base::kLogDebug, "test", mDir / "test.log");
  }
  ~LogCapture() { base::Log::initialize(base::Log::Type::None, base::kLogNone, "test"); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  struct Line {
    std::string level, subsystem, file, text;
  };
  // Lines written so far (time | application | level | subsystem | thread | file:line | text).
  std::vector<Line> lines() const {
    std::ifstream in(mDir / "test.log");
    std::vector<Line> out;
    std::string row;
    while (std::getline(in, row)) {
      std::vector<std::string> cols;
      std::string::size_type pos = 0;
      for (int i = 0; i < 6; ++i) {
        const auto bar = row.find(" | ", pos);
        if (bar == std::string::npos) break;
        cols.push_back(row.substr(pos, bar - pos));
        pos = bar + 3;
      }
      if (cols.size() != 6) continue;
      out.push_back({cols[2], cols[3], cols[5].substr(0, cols[5].rfind(':')), row.substr(pos)});
    }
    return out;
  }

 private:
  TempFolder mDir;
};

}  // namespace testsupport
