/*
 * Turns /proc text, a log file and gdb output into plain records, then renders pairs or series of
 * those records as report lines. Samples hold running totals, so a rate comes only from
 * subtracting an earlier sample from a later one. Memory readings walk a process and its
 * descendants and can be laid side by side in a table. Processes and threads may vanish between
 * two reads, so a file that yields nothing usually means skipping that entry, not failing the
 * whole reading. Nothing is kept between calls.
 */
#include "testbed/appdemo/ProcSample.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "testbed/appdemo/UiLogWatch.h"

namespace testbed {

namespace {

// A missing file gives an empty string, which callers take as a process or thread that is gone.
// Reading to the end of the stream matters because /proc files report a size of 0.
std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The names in a /proc folder that are numbers.
std::vector<int> numericEntries(const std::string& folder) {
  std::vector<int> ids;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return ids;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // The digit check drops entries such as ".", ".." and "self" before stoi, which would throw on
    // them.
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ids.push_back(std::stoi(name));
  }
  ::closedir(dir);
  return ids;
}

// A stat file's comm (between the first '(' and the last ')') and the fields
// after it, the state first.
bool parseStat(const std::string& text, std::string& comm, std::vector<std::string>& fields) {
  // A program name may itself hold spaces and parentheses, so the last ')' ends it: "7 (a) b) S 1"
  // gives the name "a) b" and the fields "S" and "1".
  const size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  comm = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  fields.clear();
  for (std::string f; rest >> f;) fields.push_back(f);
  // Index 12 is the highest one read by the callers, so a true result lets them use the fields
  // without checking the size again.
  return fields.size() > 12;
}

long long statCpuTicks(const std::vector<std::string>& fields) {
  // utime and stime are the stat file's fields 14 and 15; fields[0] is field 3.
  return std::stoll(fields[11]) + std::stoll(fields[12]);
}

long long statusValue(const std::string& status, const std::string& key) {
  // The first match counts. "voluntary_ctxt_switches:" is also the tail of the nonvoluntary line,
  // but the kernel writes the voluntary line first, so each key finds its own value. The colon
  // keeps "Pss" from matching "Pss_Anon".
  const size_t at = status.find(key + ":");
  // A missing key counts as 0, as with VmRSS for a kernel thread. Otherwise atoll skips the blanks
  // before the number and stops at the unit.
  if (at == std::string::npos) return 0;
  return std::atoll(status.c_str() + at + key.size() + 1);
}

std::string fixed(double v, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

// Pads but does not cut: a longer text keeps its full length and pushes the later columns to the
// right.
std::string padded(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

// With the usual 100 ticks a second, 250 ticks are 2.5 s.
double ticksToSeconds(long long ticks) { return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)); }

bool sampleProcess(pid_t pid, ProcessSample& out) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::string comm;
  std::vector<std::string> fields;
  // On failure the caller's sample is left as it was, since nothing has been written to it yet.
  if (!parseStat(fileText(base + "/stat"), comm, fields)) return false;
  // Taken right after the process's stat was read, so the time belongs to the CPU total. Reading
  // many threads afterwards does not shift it.
  out.atMs = nowMs();
  out.cpuTicks = statCpuTicks(fields);
  out.rssKb = static_cast<long>(statusValue(fileText(base + "/status"), "VmRSS"));
  out.threads.clear();
  for (const int tid : numericEntries(base + "/task")) {
    const std::string task = base + "/task/" + std::to_string(tid);
    ThreadSample t;
    std::vector<std::string> taskFields;
    if (!parseStat(fileText(task + "/stat"), t.comm, taskFields)) continue;  // ended meanwhile
    t.cpuTicks = statCpuTicks(taskFields);
    const std::string status = fileText(task + "/status");
    t.switches = statusValue(status, "voluntary_ctxt_switches") + statusValue(status, "nonvoluntary_ctxt_switches");
    out.threads[tid] = t;
  }
  return true;
}

// The frame numbers of the resident pages of `pid`'s mappings that have
// any, added to `frames`; false when pagemap gave none (not root).
bool residentFrames(pid_t pid, std::vector<uint64_t>& frames) {
  const std::string base = "/proc/" + std::to_string(pid);
  const int pagemap = ::open((base + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) return false;
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const size_t before = frames.size();
  std::istringstream smaps(fileText(base + "/smaps"));
  uint64_t from = 0, to = 0;
  std::vector<uint64_t> entries;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long long a = 0, b = 0;
    // A mapping's first line has a space before its first colon (the one in the device number),
    // while a detail line such as "Rss: 4 kB" has the colon first. The range is kept for the
    // detail lines that follow it.
    if (std::sscanf(line.c_str(), "%llx-%llx ", &a, &b) == 2 && line.find(':') > line.find(' ')) {
      from = a;
      to = b;
      continue;
    }
    // Only the mappings with resident pages: Chromium reserves gigabytes it never touches.
    if (line.rfind("Rss:", 0) != 0 || std::atol(line.c_str() + 4) == 0 || to <= from) continue;
    // Pagemap holds one 8-byte entry for each virtual page. With 4096-byte pages, the range
    // 0x1000-0x5000 needs 4 entries, starting at byte 8 of the file.
    entries.resize((to - from) / page);
    const ssize_t got = ::pread(pagemap, entries.data(), entries.size() * sizeof(uint64_t),
                                static_cast<off_t>(from / page * sizeof(uint64_t)));
    // A failed read returns -1, which divides to 0, so the loop does not run. After a short read
    // only the whole entries that arrived are used, not the leftovers of an earlier mapping.
    for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof(uint64_t)); ++i) {
      const uint64_t e = entries[static_cast<size_t>(i)];
      // The low 55 bits are the frame number when bit 63 says the page is present. For a
      // swapped-out page they mean something else, hence the test of that bit below.
      const uint64_t frame = e & ((1ULL << 55) - 1);
      if ((e >> 63) && frame != 0) frames.push_back(frame);  // present; 0: the number is hidden
    }
  }
  ::close(pagemap);
  return frames.size() > before;
}

TreeMemory treeMemory(pid_t pid) {
  std::vector<pid_t> pids = {pid};
  for (const pid_t c : descendants(pid)) pids.push_back(c);
  TreeMemory tree;
  std::vector<ProcessMemory>& all = tree.processes;
  std::vector<uint64_t> frames;
  bool framesRead = true;
  for (const pid_t p : pids) {
    const std::string base = "/proc/" + std::to_string(p);
    const std::string rollup = fileText(base + "/smaps_rollup");
    if (rollup.empty()) continue;  // ended meanwhile
    ProcessMemory m;
    m.pid = p;
    m.rssKb = static_cast<long>(statusValue(rollup, "Rss"));
    m.pssKb = static_cast<long>(statusValue(rollup, "Pss"));
    // Private pages are split into clean and dirty ones, and both belong to this process alone.
    m.ussKb = static_cast<long>(statusValue(rollup, "Private_Clean") + statusValue(rollup, "Private_Dirty"));
    std::string comm;
    std::vector<std::string> fields;
    if (parseStat(fileText(base + "/stat"), comm, fields)) m.name = comm;
    // Chromium's helpers all share one program: their role is in argv
    // (which they rewrite as one line, so a space ends an argument too).
    const std::string cmdline = fileText(base + "/cmdline");
    // Both keys are looked up, so a utility process gets its type and then its subtype after the
    // comm. The two leading dashes keep "--type=" from matching inside "--utility-sub-type=".
    for (const std::string key : {"--type=", "--utility-sub-type="}) {
      const size_t at = cmdline.find(key);
      if (at == std::string::npos) continue;
      const size_t from = at + key.size();
      // The length 2 is needed to get the NUL into the set of end marks, as a plain literal would
      // stop before it. If no end mark follows, the value runs to the end of the text.
      m.name += " " + cmdline.substr(from, cmdline.find_first_of(std::string(" \0", 2), from) - from);
    }
    all.push_back(m);
    // The call stands left of && so that it runs for each process even after an earlier one
    // failed. A single failure leaves distinctKb at -1, because a partial count would look like a
    // real total.
    framesRead = residentFrames(p, frames) && framesRead;
  }
  if (framesRead) {
    std::sort(frames.begin(), frames.end());
    // Shared pages appear once for each mapping, and sorting brings the repeats together for
    // unique. Frames 5, 7, 5 leave 2, which is 8 KB with 4 KB pages.
    const auto distinct = std::unique(frames.begin(), frames.end()) - frames.begin();
    tree.distinctKb = static_cast<long>(distinct * (::sysconf(_SC_PAGESIZE) / 1024));
  }
  return tree;
}

std::vector<std::string> memoryTable(const std::vector<std::string>& labels, const std::vector<TreeMemory>& trees) {
  std::vector<std::vector<ProcessMemory>> readings;
  for (const TreeMemory& t : trees) readings.push_back(t.processes);
  // Rows in the order the processes were first seen.
  std::vector<std::pair<pid_t, std::string>> rows;
  for (const auto& reading : readings) {
    for (const ProcessMemory& m : reading) {
      // The pid identifies a row across readings, and its name is the one from the reading where
      // it first appeared.
      if (std::none_of(rows.begin(), rows.end(), [&](const auto& r) { return r.first == m.pid; })) {
        rows.emplace_back(m.pid, m.name);
      }
    }
  }
  const auto mb = [](long kb) { return fixed(static_cast<double>(kb) / 1024.0, 1); };
  constexpr size_t kColumn = 22;
  std::string head = padded("memory, MB (RSS / PSS / own)", 34);
  for (const std::string& label : labels) head += " " + padded(label, kColumn);
  std::vector<std::string> lines = {head};
  // The sums are kept by reading, under the same index as that reading's label and tree.
  std::vector<long> rssSum(readings.size(), 0), pssSum(readings.size(), 0), ussSum(readings.size(), 0);
  for (const auto& [pid, name] : rows) {
    std::string line = padded("  " + std::to_string(pid) + " " + name, 34);
    for (size_t i = 0; i < readings.size(); ++i) {
      const auto m = std::find_if(readings[i].begin(), readings[i].end(),
                                  [pid = pid](const ProcessMemory& p) { return p.pid == pid; });
      // A process absent from this reading gets a dash and adds nothing to that column's sums.
      if (m == readings[i].end()) {
        line += " " + padded("-", kColumn);
        continue;
      }
      rssSum[i] += m->rssKb;
      pssSum[i] += m->pssKb;
      ussSum[i] += m->ussKb;
      line += " " + padded(mb(m->rssKb) + " / " + mb(m->pssKb) + " / " + mb(m->ussKb), kColumn);
    }
    lines.push_back(line);
  }
  // The first total counts a shared page again in each process's RSS. The second uses the distinct
  // frames, so it can be much lower than the summed RSS.
  std::string total = padded("  all of them, summed", 34), once = padded("  all of them, each page once", 34);
  for (size_t i = 0; i < readings.size(); ++i) {
    total += " " + padded(mb(rssSum[i]) + " / " + mb(pssSum[i]) + " / " + mb(ussSum[i]), kColumn);
    once += " " + padded(trees[i].distinctKb < 0 ? std::string("? (not root)") : mb(trees[i].distinctKb), kColumn);
  }
  lines.push_back(total);
  lines.push_back(once);
  return lines;
}

// Reads the parent of each process once, then walks down from the pid with a stack. If 10 has
// children 11 and 12, and 12 has 13, the result is 11, 12, 13; the starting pid is not in it.
std::vector<pid_t> descendants(pid_t pid) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const int p : numericEntries("/proc")) {
    std::string comm;
    std::vector<std::string> fields;
    if (parseStat(fileText("/proc/" + std::to_string(p) + "/stat"), comm, fields)) {
      // Field 0 is the state and field 1 the parent's pid.
      children[static_cast<pid_t>(std::stoi(fields[1]))].push_back(p);
    }
  }
  std::vector<pid_t> all, todo = {pid};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (const pid_t c : children[p]) {
      all.push_back(c);
      todo.push_back(c);
    }
  }
  return all;
}

long long logLineEpochMs(const std::string& line) {
  std::tm tm{};
  int ms = 0;
  if (std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &ms) != 7) {
    return -1;
  }
  // The tm structure counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // A negative value lets mktime work out whether daylight saving time applied at that moment.
  tm.tm_isdst = -1;
  const std::time_t secs = std::mktime(&tm);  // the log writes local time
  return secs < 0 ? -1 : static_cast<long long>(secs) * 1000 + ms;
}

std::map<int, ThreadSource> threadSources(const std::string& logPath) {
  std::map<int, ThreadSource> sources;
  std::map<int, std::map<std::string, long long>> counts;
  std::ifstream in(logPath);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> parts;
    // Only the first six fields are split off, so a " | " inside the message text does no harm. A
    // line with fewer than six separators, such as the continuation of a longer message, is
    // skipped below.
    for (size_t at = 0; parts.size() < 6;) {
      const size_t bar = line.find(" | ", at);
      if (bar == std::string::npos) break;
      parts.push_back(line.substr(at, bar - at));
      at = bar + 3;
    }
    if (parts.size() < 6 || parts[4].empty() || parts[4].find_first_not_of("0123456789") != std::string::npos) continue;
    const int tid = std::stoi(parts[4]);
    std::string where = parts[5];
    // One leading "../" is dropped, so "../src/a.cpp:12" is counted as "src/a.cpp:12".
    if (where.rfind("../", 0) == 0) where = where.substr(3);
    ThreadSource& s = sources[tid];
    if (s.first.empty()) s.first = where;
    ++s.lines;
    ++counts[tid][where];
  }
  for (auto& [tid, byPlace] : counts) {
    // On equal counts the place that sorts first wins, since the map is ordered and max_element
    // keeps the first maximum.
    const auto most = std::max_element(byPlace.begin(), byPlace.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    sources[tid].most = most->first;
  }
  return sources;
}

std::map<int, std::string> threadStacks(const std::string& gdbOutput) {
  std::map<int, std::string> stacks;
  std::istringstream in(gdbOutput);
  int tid = -1;
  std::vector<std::pair<std::string, std::string>> frames;  // name, the rest of the line
  // Closes the thread collected so far, so it runs at each new thread header and once more after
  // the last line. Frames poll (timeout=500), a::wait, a::run, start_thread, clone3 become "entry
  // a::run, waits in poll timeout=500 < a::wait".
  auto finish = [&] {
    if (tid < 0 || frames.empty()) return;
    std::string entry, wait;
    // gdb lists the innermost frame first, so the search for the entry function runs from the
    // back, past the thread library's own start frames.
    for (auto f = frames.rbegin(); f != frames.rend(); ++f) {
      if (f->first.empty() || f->first == "clone3" || f->first == "start_thread") continue;
      entry = f->first;
      break;
    }
    // From the inside out, the first name with "::" is the nearest C++ function above the system
    // call.
    for (const auto& [name, rest] : frames) {
      if (name.find("::") != std::string::npos) {
        wait = name;
        break;
      }
    }
    const size_t timeout = frames.front().second.find("timeout=");
    std::string first = frames.front().first;
    if (timeout != std::string::npos) {
      first += " " + frames.front().second.substr(timeout, frames.front().second.find_first_of(",)", timeout) - timeout);
    }
    std::string text = "entry " + entry + ", waits in " + first;
    if (!wait.empty() && wait != entry) text += " < " + wait;
    stacks[tid] = text;
  };
  for (std::string line; std::getline(in, line);) {
    const size_t lwp = line.find("(LWP ");
    if (line.rfind("Thread ", 0) == 0 && lwp != std::string::npos) {
      finish();
      tid = std::atoi(line.c_str() + lwp + 5);
      frames.clear();
      continue;
    }
    if (line.size() < 2 || line[0] != '#' || tid < 0) continue;
    size_t at = line.find_first_of(' ');
    if (at == std::string::npos) continue;
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) continue;
    // gdb puts "0x... in " before the function of most frames but may leave it out for some, so
    // the name starts either after " in " or right here.
    if (line.compare(at, 2, "0x") == 0) {
      const size_t in = line.find(" in ", at);
      if (in == std::string::npos) continue;
      at = in + 4;
    }
    // The space before the parenthesis marks the arguments. A name that begins with "(anonymous
    // namespace)" stays whole, because the search starts at its own first character.
    const size_t open = line.find(" (", at);
    const std::string name = open == std::string::npos ? line.substr(at) : line.substr(at, open - at);
    frames.emplace_back(name, open == std::string::npos ? "" : line.substr(open));
  }
  finish();
  return stacks;
}

std::vector<std::string> idleReport(const ProcessSample& from, const ProcessSample& to,
                                    const std::map<int, ThreadSource>& sources) {
  // The rates below divide by this, so the two samples have to lie apart in time.
  const double seconds = static_cast<double>(to.atMs - from.atMs) / 1000.0;
  struct Row {
    std::string label;
    long long switches = 0, ticks = 0;
    int threads = 0;
  };
  std::vector<Row> byThread;
  std::map<std::string, Row> byName;
  long long switches = 0;
  int born = 0, ended = 0, quiet = 0;
  for (const auto& [tid, t] : to.threads) {
    const auto was = from.threads.find(tid);
    // A thread missing from the first sample began in between, so its totals are counted from
    // zero.
    if (was == from.threads.end()) ++born;
    if (t.ended) ++ended;
    const ThreadSample zero;
    const ThreadSample& before = was == from.threads.end() ? zero : was->second;
    Row row;
    row.switches = t.switches - before.switches;
    row.ticks = t.cpuTicks - before.cpuTicks;
    row.threads = 1;
    std::string label = std::to_string(tid) + " " + t.comm + (t.ended ? " (ended)" : "");
    const auto source = sources.find(tid);
    if (source != sources.end() && !source->second.first.empty()) {
      label += " (log: first " + source->second.first;
      if (source->second.most != source->second.first) label += ", most " + source->second.most;
      label += ")";
    }
    if (source != sources.end() && !source->second.stack.empty()) label += " [" + source->second.stack + "]";
    row.label = label;
    switches += row.switches;
    Row& named = byName[t.comm];
    named.label = t.comm;
    named.switches += row.switches;
    named.ticks += row.ticks;
    ++named.threads;
    byThread.push_back(row);
  }
  // Ended threads whose last reading was kept are in the second sample and were counted above.
  // This adds those of the first sample that are missing from the second, so no thread counts
  // twice.
  for (const auto& [tid, t] : from.threads) ended += to.threads.count(tid) ? 0 : 1;  // not seen again
  // Wake-ups decide the order, and CPU ticks only break ties.
  auto busiest = [](const Row& a, const Row& b) {
    return a.switches != b.switches ? a.switches > b.switches : a.ticks > b.ticks;
  };
  std::sort(byThread.begin(), byThread.end(), busiest);
  std::vector<Row> names;
  for (const auto& [name, row] : byName) names.push_back(row);
  std::sort(names.begin(), names.end(), busiest);

  // Taken from the process's own total, not from the thread rows: 0.5 s of CPU over 30 s is
  // printed as 1.000 s a minute.
  const double cpu = ticksToSeconds(to.cpuTicks - from.cpuTicks);
  std::vector<std::string> lines;
  lines.push_back("idle over " + fixed(seconds, 1) + " s: " + fixed(static_cast<double>(switches) / seconds, 1) +
                  " wake-ups a second (context switches of " + std::to_string(to.threads.size()) + " threads; " +
                  std::to_string(born) + " began, " + std::to_string(ended) + " ended meanwhile), CPU " +
                  fixed(cpu * 60.0 / seconds, 3) + " s a minute, RSS " + fixed(to.rssKb / 1024.0, 1) + " MB");
  lines.push_back("by thread name (threads, wake-ups/s, CPU s/min):");
  for (const Row& r : names) {
    // A name is quiet only when its threads together had no switches and no ticks; such names are
    // counted in one closing line.
    if (r.switches == 0 && r.ticks == 0) {
      ++quiet;
      continue;
    }
    lines.push_back("  " + padded(r.label, 18) + " " + padded(std::to_string(r.threads), 3) + " " +
                    padded(fixed(static_cast<double>(r.switches) / seconds, 2), 8) + " " +
                    fixed(ticksToSeconds(r.ticks) * 60.0 / seconds, 3));
  }
  if (quiet > 0) lines.push_back("  and " + std::to_string(quiet) + " names whose threads never woke");
  lines.push_back("by thread, busiest first (wake-ups/s, CPU s/min, tid name):");
  for (const Row& r : byThread) {
    if (r.switches == 0 && r.ticks == 0) continue;
    lines.push_back("  " + padded(fixed(static_cast<double>(r.switches) / seconds, 2), 8) + " " +
                    padded(fixed(ticksToSeconds(r.ticks) * 60.0 / seconds, 3), 6) + " " + r.label);
  }
  return lines;
}

}  // namespace testbed
