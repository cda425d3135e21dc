/*
 * Searches a growing log by rereading the whole file each time and remembering only the offset
 * after the last match; a missing file reads as empty.
 */
#include "testbed/appdemo/UiLogWatch.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace testbed {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The steady clock serves differences only; it is not the time of day.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string UiLogWatch::contents() const {
  std::ifstream in(mPath);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool UiLogWatch::hasNow(const std::string& text) const {
  const std::string all = contents();
  return all.size() > mOffset && all.find(text, mOffset) != std::string::npos;
}

bool UiLogWatch::findOnce(const std::string& text) {
  const std::string all = contents();
  // A new run starts the file afresh.
  if (all.size() < mOffset) mOffset = 0;
  const size_t at = all.find(text, mOffset);
  if (at == std::string::npos) return false;
  // The next search starts behind this match, so one line cannot satisfy two waits.
  mOffset = at + text.size();
  return true;
}

}  // namespace testbed
