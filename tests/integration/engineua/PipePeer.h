#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testpeer {

// A helper program driven over its standard input, its standard output read
// line by line (standard error goes to a log file). Waits have deadlines; the
// process is stopped by its pid at the latest when the object goes.
// send/wait: the test thread; the reader thread only collects lines.
class PipePeer {
 public:
  PipePeer() = default;
  ~PipePeer() { stop(); }
  PipePeer(const PipePeer&) = delete;
  PipePeer& operator=(const PipePeer&) = delete;

  bool start(const std::string& program, const std::vector<std::string>& args, const std::string& logPath);
  void send(const std::string& line);
  // The first line from index `from` on that matches, waiting up to timeoutMs;
  // *index receives its position.
  std::optional<std::string> waitLine(const std::function<bool(const std::string&)>& match, int timeoutMs,
                                      std::size_t from = 0, std::size_t* index = nullptr);
  std::optional<std::string> waitPrefix(const std::string& prefix, int timeoutMs, std::size_t from = 0,
                                        std::size_t* index = nullptr);
  std::vector<std::string> lines();  // the lines kept (those since the last forget)
  // Lines read so far, forgotten ones included: the index for waitLine's `from`.
  std::size_t count();
  // Drops the lines read so far (a long run's transcript); indexes stay valid.
  void forget();
  std::string transcript();
  std::optional<int> waitExit(int timeoutMs);
  void stop();

 private:
  void read();

  pid_t mPid = -1;
  int mIn = -1;
  int mOut = -1;
  std::thread mReader;
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mLines;  // guarded by mMutex
  std::size_t mForgotten = 0;       // guarded by mMutex: lines dropped before mLines[0]
  bool mEof = false;                // guarded by mMutex
};

}  // namespace testpeer
