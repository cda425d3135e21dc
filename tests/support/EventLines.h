#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Events written as text lines by listeners on other threads, for a test
// thread to wait on; every wait has a deadline.
class EventLines {
 public:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(line);
    mTaken.push_back(false);
    mCv.notify_all();
  }

  // Waits for `line` after the last one next() matched: for events that
  // come in a known order.
  bool next(const std::string& line, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mCv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (std::size_t i = mPos; i < mLines.size(); ++i) {
        if (mLines[i] == line) {
          mPos = i + 1;
          return true;
        }
      }
      return false;
    });
  }

  // The first line that begins with `prefix`; empty at the deadline.
  std::string waitPrefix(const std::string& prefix, int ms = 10000) { return find(prefix, ms, false); }

  // As waitPrefix, among the lines not yet taken; the line found is taken.
  std::string take(const std::string& prefix, int ms = 10000) { return find(prefix, ms, true); }

  bool seen(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& l : mLines) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  std::string all() const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::string out;
    for (const auto& l : mLines) out += l + "\n";
    return out;
  }

 private:
  std::string find(const std::string& prefix, int ms, bool taking) {
    std::unique_lock<std::mutex> lock(mMutex);
    std::string found;
    mCv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (std::size_t i = 0; i < mLines.size(); ++i) {
        if ((!taking || !mTaken[i]) && mLines[i].rfind(prefix, 0) == 0) {
          if (taking) mTaken[i] = true;
          found = mLines[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }

  mutable std::mutex mMutex;
  std::condition_variable mCv;
  std::vector<std::string> mLines;
  std::vector<bool> mTaken;
  std::size_t mPos = 0;
};

}  // namespace testsupport
