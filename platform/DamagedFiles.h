#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

// A file of ours that no longer reads as what we wrote (cut short, emptied,
// overwritten with other bytes). It is never read again nor overwritten: it is
// moved aside, its bytes as they were, so that nothing more is lost and the
// user can be told.
struct DamagedFile {
  std::string path;    // where it was
  std::string keptAs;  // where it is now; "" when it could not be moved
  std::string reason;  // what was wrong with it, for the log
};

// Moves `path` to "<path>.damaged-<yyyyMMdd-HHmmss>" (local time; "-2", "-3"
// ... after it when that name is taken), never replacing a file. The new
// path, or "" when the file could not be moved.
std::string keepDamagedFile(const std::string& path);

// keepDamagedFile, then the report: kept for takeDamagedFiles and handed to
// the listener, when one is set. What was kept, as reported. Any thread.
DamagedFile reportDamagedFile(const std::string& path, const std::string& reason);

// The reports not taken yet, oldest first; taking them empties the list.
std::vector<DamagedFile> takeDamagedFiles();

// Called (on the reporting thread) after each report; an empty function stops
// the calls. The reports stay in the list until taken.
void setDamagedFileListener(std::function<void()> listener);

}  // namespace platform
