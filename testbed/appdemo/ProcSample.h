#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testbed {

// One thread of a process as /proc shows it at one moment.
struct ThreadSample {
  std::string comm;
  long long switches = 0;  // voluntary + involuntary context switches
  long long cpuTicks = 0;  // utime + stime
  bool ended = false;      // a last reading kept after the thread ended
};

// A process read from /proc: its own CPU (which keeps the time of threads
// that ended), its resident memory and each of its threads by id.
struct ProcessSample {
  long long atMs = 0;  // testbed::nowMs() when read
  long long cpuTicks = 0;
  long rssKb = 0;
  std::map<int, ThreadSample> threads;
};

// False when the process is gone or /proc cannot be read.
bool sampleProcess(pid_t pid, ProcessSample& out);

// One process's memory from /proc/<pid>/smaps_rollup: resident,
// proportional (shared pages split among all the processes on the machine
// that map them, so others running the same libraries lower it) and its own
// (pages no other process maps).
struct ProcessMemory {
  pid_t pid = 0;
  std::string name;  // comm, with Chromium's --type= for a helper process
  long rssKb = 0;
  long pssKb = 0;
  long ussKb = 0;
};
// A process and its descendants read at one moment.
struct TreeMemory {
  std::vector<ProcessMemory> processes;  // `pid` first; those gone meanwhile left out
  // Their resident pages each counted once, however many of them map it:
  // what the tree keeps in memory, comparable with one program's RSS. From
  // /proc/<pid>/pagemap's frame numbers, which only root reads; -1 then.
  long distinctKb = -1;
};
TreeMemory treeMemory(pid_t pid);
// One line a process and their sums, each reading a column ("-": not there
// then). `labels` names the columns, one a reading.
std::vector<std::string> memoryTable(const std::vector<std::string>& labels, const std::vector<TreeMemory>& readings);
// The processes below `pid` (children, theirs, ...), read from /proc now.
std::vector<pid_t> descendants(pid_t pid);
double ticksToSeconds(long long ticks);

// What each thread id of a program's log wrote first and most often
// ("file:line"), from lines "time | app | level | subsystem | tid | file:line | text":
// the program's own threads carry no names, their log lines say what they are.
struct ThreadSource {
  std::string first, most;
  long long lines = 0;
  std::string stack;  // from threadStacks
};
std::map<int, ThreadSource> threadSources(const std::string& logPath);
// Each thread's entry function and the call it waits in (with a poll's
// timeout), by thread id, from gdb's "thread apply all bt" output.
std::map<int, std::string> threadStacks(const std::string& gdbOutput);
// The local time of a log line's "YYYY-MM-DD HH:MM:SS.mmm" start, in ms since
// the epoch; -1 when the line has none.
long long logLineEpochMs(const std::string& line);

// The idle figures between two samples of one process: wake-ups a second
// (context switches of the threads in `to`, ended ones included), CPU a minute (the
// process's own), RSS, and a row per thread and per thread name, busiest
// first. `sources` names the program's unnamed threads.
std::vector<std::string> idleReport(const ProcessSample& from, const ProcessSample& to,
                                    const std::map<int, ThreadSource>& sources);

}  // namespace testbed
