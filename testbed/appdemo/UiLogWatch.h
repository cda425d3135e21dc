#pragma once

#include <string>

namespace testbed {

// Follows a program's log file: each wait looks for a text after the place
// the previous one matched, so a sequence of waits checks the order too.
// The file may not exist yet. Owner thread only.
class UiLogWatch {
 public:
  explicit UiLogWatch(std::string path) : mPath(std::move(path)) {}

  // True once the text appears after the last match; false at the deadline
  // or when `stillRunning` says the writer ended without writing it. A
  // negative timeout waits as long as it takes.
  template <typename Running>
  bool waitFor(const std::string& text, int timeoutMs, Running stillRunning);
  bool waitFor(const std::string& text, int timeoutMs) {
    return waitFor(text, timeoutMs, [] { return true; });
  }
  // Whether the text is anywhere after the last match (no waiting).
  bool hasNow(const std::string& text) const;
  std::string contents() const;
  const std::string& path() const { return mPath; }

 private:
  bool findOnce(const std::string& text);
  std::string mPath;
  size_t mOffset = 0;
};

void sleepMs(int ms);
long long nowMs();

template <typename Running>
bool UiLogWatch::waitFor(const std::string& text, int timeoutMs, Running stillRunning) {
  const long long deadline = nowMs() + timeoutMs;
  for (;;) {
    if (findOnce(text)) return true;
    if (!stillRunning()) return findOnce(text);
    if (timeoutMs >= 0 && nowMs() > deadline) return false;
    sleepMs(10);
  }
}

}  // namespace testbed
