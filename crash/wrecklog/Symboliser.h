#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crash/wrecklog/CrashRequest.h"

namespace wrecklog::detail {

// The helper's answer once the crash log is in place.
inline constexpr char kHelperDone = '1';

// Async-signal-safe: static texts only.
const char* signalName(int signal) noexcept;
const char* signalDescription(int signal, int code) noexcept;
bool signalHasAddress(int signal) noexcept;
// kill, tgkill or sigqueue: si_pid names the sender and si_addr is no address.
bool signalSentByProcess(int code) noexcept;
// What follows the description: " at <address>", " sent by process <pid>"
// (another process), or "".
std::string signalOrigin(const CrashRequest& request);

// One frame of a crashed process, named by libdw.
struct FrameInfo {
  uint64_t address = 0;
  bool exact = false;       // the interrupted instruction (the frame a signal hit)
  std::string module;       // file name of the object, "" when no object holds it
  std::string function;     // demangled; "" when no symbol covers it
  uint64_t offset = 0;      // from the function's start
  std::string file;         // source file name, "" when there is no line information
  int line = 0;
  bool inWrecklog = false;  // one of the crash path's own frames
};

// The frames the log shows: the crash path's own frames are dropped, and with
// them the signal trampoline (signals) or the C++ runtime's throw and
// terminate frames (exceptions).
std::vector<FrameInfo> selectFrames(CrashKind kind, std::vector<FrameInfo> frames);

// "function (in module) (file:line)", as close as the information allows.
std::string formatFrame(const FrameInfo& frame);

// The crash-log text: the two header lines, "Stack trace:" and the frames
// numbered from 1 (six columns and a tab).
std::string crashLogText(std::string_view name, std::string_view reason,
                         const std::vector<FrameInfo>& frames);

// Names the frames of one living process (libdw over /proc/<pid>), with the
// debug information inside each object (not separate debug files). One thread.
class Symboliser {
 public:
  explicit Symboliser(int pid);
  ~Symboliser();
  Symboliser(const Symboliser&) = delete;
  Symboliser& operator=(const Symboliser&) = delete;

  // The crash-log text of a request from this process: its frames located,
  // selected, then named with source lines.
  std::string crashLog(const CrashRequest& request);

 private:
  void reportModules();
  int mPid;
  void* mDwfl;  // Dwfl*, kept out of the header
};

// Writes a temporary file beside `path` and renames it into place.
bool writeFileAtomically(const std::string& path, std::string_view text);

// The helper process's loop: reads requests from requestFd, writes the log,
// answers on replyFd; ends the process when requestFd closes.
[[noreturn]] void runSymbolisingHelper(int requestFd, int replyFd, const std::string& logPath);

}  // namespace wrecklog::detail
