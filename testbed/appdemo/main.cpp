// velto-app-demo: the testbed (service simulator, kamailio, prosody, STUN, the
// border test's SIPp and the relays, all on 127.0.0.1), Velto5 logged in as
// alice by itself (her settings and keychain item made in the folders of its
// environment), and bob on a facade peer, who signs in, chats with alice (her
// chat window comes up; her answer is typed into it), sends her a file (her
// request's Save, by Return, puts it in her download folder, where its bytes
// are checked), calls her with a tone (unattended her Velto5 answers by
// itself), hangs up and signs out. Each
// step is printed and checked by what happened: the UI log's lines and the
// display's windows for alice, the peer's notifications for bob.
//
// Unattended (--unattended, on ci-env's Xvfb) it saves a picture of the screen
// after each step, quits Velto5 and ends by itself. Otherwise Velto5 stays on
// the display until the person quits it (or presses Ctrl+C, which quits it the
// same way).
// Meant to run inside scripts/ci-env (scripts/demo does that).
//
// With --idle-seconds N there is no bob: once alice is logged in and
// registered the demo lets Velto5 settle 10 s, then reads from /proc over N
// seconds its wake-ups (context switches of all its threads), CPU and RSS
// (30 s after log-in also each process's, its descendants too), with a
// row per thread, and prints them with the start-up figures (start to
// SIP registered, the CPU of the first 5 s and of the connection test); the
// figures also go to idle.txt in the logs. VELTO_DEMO_IDLE_STACKS=1 adds
// every thread's stack (gdb) to velto5-stacks.txt after the measurement.
// --idle-contacts N gives alice a roster of N contacts first.
// --idle-status-seconds N measures so too, then the idle and away states:
// alice's settings have short limits, the pointer moves once she is logged
// in, and once her Velto5 has sent the idle presence by itself (then away)
// it settles 10 s and is measured N s the same way; at the end the pointer
// moves again and her status comes back to available.
//
// With --soak-messages N bob signs in, sends alice a first message (her chat
// window opens) and 15 s later N chat messages, each as soon as his peer took
// the last one; the demo waits until the last is in
// her chat history and prints Velto5's CPU a message and its RSS before, at
// message 2,000 and after, with the RSS, PSS and own pages of Velto5 and of
// each process under it (the web view's Chromium helpers), summed and with
// each page counted once (also soak.txt in the logs). VELTO_DEMO_SOAK_PERF=1
// records Velto5 with perf meanwhile (perf.data in the logs; =dwarf with
// DWARF call stacks, for libraries built without frame pointers).
// VELTO_DEMO_SOAK_SMAPS=1 saves each process's /proc/<pid>/smaps 10 s after
// the last message (smaps-<pid>-<name>.txt in the logs); VELTO_DEMO_SOAK_TABS=N
// (up to 16) has N-1 more senders (slixmpp) message her first, a tab each.
//
//   velto-app-demo --velto5 PATH --peer PATH --logs DIR [--unattended]
//                  [{--idle-seconds N | --idle-status-seconds N} [--idle-contacts N] |
//                   --soak-messages N]
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/appdemo/AppSetup.h"
#include "testbed/appdemo/DemoKeyring.h"
#include "testbed/appdemo/ProcSample.h"
#include "testbed/appdemo/ScreenGrab.h"
#include "testbed/appdemo/UiLogWatch.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"

namespace {

volatile sig_atomic_t gInterrupted = 0;

void onInterrupt(int) { gInterrupted = 1; }

constexpr int kStepMs = 120000;  // a loaded machine, a sanitizer build

struct Arguments {
  std::string velto5, peer, logs;
  bool unattended = false;
  int idleSeconds = 0;  // 0: the demo with bob
  int idleContacts = 0;  // roster items alice has before she logs in
  bool idleStatus = false;  // then the idle and away states too
  int soakMessages = 0;  // 0: no soak
};

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (arg == "--unattended") a.unattended = true;
    else if (arg == "--velto5") { if (!value(a.velto5)) return std::nullopt; }
    else if (arg == "--peer") { if (!value(a.peer)) return std::nullopt; }
    else if (arg == "--logs") { if (!value(a.logs)) return std::nullopt; }
    else if (arg == "--idle-seconds" || arg == "--idle-contacts" || arg == "--soak-messages" ||
             arg == "--idle-status-seconds") {
      std::string n;
      if (!value(n) || n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
      }
      a.idleStatus = a.idleStatus || arg == "--idle-status-seconds";
      int& field = arg == "--idle-seconds" || arg == "--idle-status-seconds" ? a.idleSeconds
                   : arg == "--idle-contacts"                                 ? a.idleContacts
                                                                              : a.soakMessages;
      field = std::stoi(n);
      if (arg != "--idle-contacts" && field == 0) return std::nullopt;
    }
    else return std::nullopt;
  }
  if (a.velto5.empty() || a.peer.empty() || a.logs.empty()) return std::nullopt;
  if (a.idleContacts > 0 && a.idleSeconds <= 0) return std::nullopt;
  if (a.soakMessages > 0 && a.idleSeconds > 0) return std::nullopt;
  return a;
}

// Runs a fixed command line of the demo's own (no outside text in it) and
// gives its standard output; false when it failed.
bool runTool(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = ::pclose(pipe);
  if (status != 0) output += " (status " + std::to_string(status) + ")";
  return status == 0;
}

// The X window ids (in decimal) of xdotool's output, one a line.
std::set<std::string> windowIds(const std::string& out) {
  std::set<std::string> ids;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    const std::string id = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) ids.insert(id);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return ids;
}

// Velto5's windows shown on the display now.
std::set<std::string> velto5Windows() {
  std::string out;
  runTool("xdotool search --onlyvisible --class velto5 2>/dev/null", out);  // none: status 1
  return windowIds(out);
}

// A Velto5 window's title.
std::string windowTitle(const std::string& id) {
  std::string name;
  runTool("xdotool getwindowname " + id + " 2>&1", name);
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// A shown Velto5 window titled `title`, waited for up to `timeoutMs`.
bool velto5WindowNamed(const std::string& title, int timeoutMs, std::string& id) {
  const long long deadline = testbed::nowMs() + timeoutMs;
  do {
    for (const std::string& w : velto5Windows()) {
      if (windowTitle(w) == title) {
        id = w;
        return true;
      }
    }
    testbed::sleepMs(200);
  } while (testbed::nowMs() < deadline);
  return false;
}

// Waits up to `timeoutMs` until the window `id` is no longer shown.
bool velto5WindowGone(const std::string& id, int timeoutMs) {
  const long long deadline = testbed::nowMs() + timeoutMs;
  do {
    if (!velto5Windows().count(id)) return true;
    testbed::sleepMs(200);
  } while (testbed::nowMs() < deadline);
  return false;
}

// Velto5's shown windows with their titles, for a failed step's message.
std::string velto5WindowTitles() {
  std::string all;
  for (const std::string& id : velto5Windows()) all += (all.empty() ? "" : ", ") + id + " \"" + windowTitle(id) + "\"";
  return all.empty() ? "none" : all;
}

// The window holding the X input focus, in decimal; "" when none.
std::string focusedWindow() {
  std::string out;
  if (!runTool("xdotool getwindowfocus 2>/dev/null", out)) return "";
  const std::set<std::string> ids = windowIds(out);
  return ids.empty() ? "" : *ids.begin();
}

// Gives `windowId` the X input focus and waits until the server says it has
// it: Velto5 activates each window it shows once the window is mapped, so a
// window shown just before could still take the focus back meanwhile.
bool focusWindow(const std::string& windowId, int timeoutMs) {
  const long long deadline = testbed::nowMs() + timeoutMs;
  std::string out;
  do {
    if (focusedWindow() == windowId) return true;
    runTool("xdotool windowfocus --sync " + windowId + " 2>&1", out);
    testbed::sleepMs(200);
  } while (testbed::nowMs() < deadline);
  return focusedWindow() == windowId;
}

std::string fileBytes(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  ok = in.is_open();
  return all.str();
}

// A Velto5 window that was not there `before`, waited for up to `timeoutMs`.
bool newVelto5Window(const std::set<std::string>& before, int timeoutMs, std::string& id) {
  const long long deadline = testbed::nowMs() + timeoutMs;
  do {
    for (const std::string& w : velto5Windows()) {
      if (!before.count(w)) {
        id = w;
        return true;
      }
    }
    testbed::sleepMs(200);
  } while (testbed::nowMs() < deadline);
  return false;
}

// Types a line into the window's message field as a person would: the
// window gets the keyboard, then the text and Return.
bool typeLine(const std::string& windowId, const std::string& text) {
  std::string out;
  // The chat's input takes the window's keys once it has the X input focus;
  // --sync waits until the server gave it, so no key goes elsewhere.
  return runTool("xdotool windowfocus --sync " + windowId + " 2>&1", out) &&
         runTool("xdotool type --delay 30 '" + text + "' 2>&1", out) && runTool("xdotool key Return 2>&1", out);
}

std::string absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? v : "";
}

void copyIfThere(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
}

// Gives alice `count` contacts (contactN@realm in one group) from a client of
// her own, before her Velto5 logs in: in batches, each answered before the next.
bool fillRoster(testbed::FacadeTestbed& servers, int count, std::string& error) {
  if (!testbed::SlixPeer::installed()) {
    error = "python3-slixmpp is not installed";
    return false;
  }
  const std::string domain = servers.prosody()->realm();
  testbed::SlixPeer seeder;
  if (!seeder.start(servers.alice().user + "@" + domain + "/seed", servers.alice().password, servers.prosody()->port(),
                    servers.prosody()->caFile())) {
    error = seeder.error();
    return false;
  }
  constexpr int kBatch = 100;
  for (int first = 0; first < count; first += kBatch) {
    const int end = std::min(count, first + kBatch);
    for (int i = first; i < end; ++i) {
      const std::string n = std::to_string(i);
      seeder.send("<iq type='set' id='seed-" + n + "'><query xmlns='jabber:iq:roster'><item jid='contact" + n + "@" +
                  domain + "' name='Contact " + n + "'><group>Contacts</group></item></query></iq>");
    }
    // The server answers in order: the batch's last answer says all of it is stored.
    if (seeder.waitFor({"seed-" + std::to_string(end - 1), "result"}, kStepMs).empty()) {
      error = "no answer to roster item " + std::to_string(end - 1);
      return false;
    }
  }
  seeder.stop();
  return true;
}

// The process CPU (ticks) of the last sample at or before `atMs`; -1 when none.
long long cpuAt(const std::vector<testbed::ProcessSample>& timeline, long long atMs) {
  long long ticks = -1;
  for (const auto& s : timeline) {
    if (s.atMs > atMs) break;
    ticks = s.cpuTicks;
  }
  return ticks;
}

std::string seconds(long long ms) {
  if (ms < 0) return "?";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(ms) / 1000.0);
  return buffer;
}

std::string cpuSeconds(long long ticks) {
  if (ticks < 0) return "?";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", testbed::ticksToSeconds(ticks));
  return buffer;
}

// Velto5 read from /proc over `seconds` (each second too, so a thread that
// ends meanwhile keeps its last reading; `each` sees every reading, the last
// too), then the
// threads' log sources and, with VELTO_DEMO_IDLE_STACKS=1, their stacks from
// gdb in `stacksPath`. `error` says why it stopped early.
struct Window {
  testbed::ProcessSample from, to;
  std::map<int, testbed::ThreadSource> sources;
  std::string stacksNote, error;
};

template <typename Alive, typename Each>
Window measureWindow(pid_t pid, Alive alive, int seconds, const std::string& engineLog, const std::string& stacksPath,
                     Each each) {
  Window w;
  if (gInterrupted || !alive() || !testbed::sampleProcess(pid, w.from)) {
    w.error = "Velto5 ended before the measurement";
    return w;
  }
  const long long end = w.from.atMs + 1000LL * seconds;
  std::map<int, testbed::ThreadSample> seen;
  for (long long next = w.from.atMs + 1000; testbed::nowMs() < end;) {
    if (gInterrupted || !alive()) {
      w.error = "Velto5 ended or the demo was interrupted while measuring";
      return w;
    }
    if (testbed::nowMs() >= next) {
      testbed::ProcessSample now;
      if (testbed::sampleProcess(pid, now)) {
        for (const auto& [tid, t] : now.threads) seen[tid] = t;
        each(now);
      }
      next += 1000;
    }
    testbed::sleepMs(100);
  }
  if (!testbed::sampleProcess(pid, w.to)) {
    w.error = "Velto5 could not be read at the end";
    return w;
  }
  each(w.to);
  w.sources = testbed::threadSources(engineLog);
  // The stacks right after the last reading, so each row says where its thread waits.
  const char* stacks = std::getenv("VELTO_DEMO_IDLE_STACKS");
  if (stacks && std::string(stacks) == "1") {
    std::string out;
    if (runTool("gdb -p " + std::to_string(pid) + " -batch -ex 'thread apply all bt 20' > '" + stacksPath + "' 2>&1",
                out)) {
      w.stacksNote = "every thread's stack: " + stacksPath;
      bool read = false;
      for (const auto& [tid, text] : testbed::threadStacks(fileBytes(stacksPath, read))) w.sources[tid].stack = text;
    } else {
      w.stacksNote = "gdb could not read the stacks: " + out;
    }
  }
  for (auto& [tid, t] : seen) {
    if (w.to.threads.count(tid)) continue;
    t.ended = true;
    w.to.threads[tid] = t;
  }
  return w;
}

// The idle measurement once alice is logged in: 10 s to settle (still on the
// start-up timeline), then `idleSeconds` between two readings of /proc. The
// lines start with "measured" when it ran to its end; they also go to
// idle.txt in `logs`.
template <typename Alive, typename Watched>
std::vector<std::string> measureIdle(testbed::PeerChild& velto5, Alive alive, Watched watched, int idleSeconds,
                                     const std::vector<testbed::ProcessSample>& timeline, long long startMs,
                                     long long startEpochMs, long long sessionMs, long long sipMs,
                                     const std::string& engineLog, const std::string& logs) {
  std::vector<std::string> lines;
  std::cout << "=== Velto5 idles with no bob: 10 s to settle, then " << idleSeconds << " s measured" << std::endl;
  const long long settled = testbed::nowMs() + 10000;
  while (testbed::nowMs() < settled && !gInterrupted && watched()) testbed::sleepMs(10);
  const pid_t pid = velto5.pid();
  std::map<pid_t, testbed::ProcessSample> childFrom;
  for (const pid_t c : testbed::descendants(pid)) testbed::sampleProcess(c, childFrom[c]);
  long rss30Kb = -1;  // 30 s after log-in
  testbed::TreeMemory tree30;
  Window w = measureWindow(pid, alive, idleSeconds, engineLog, logs + "/velto5-stacks.txt",
                           [&](const testbed::ProcessSample& now) {
                             if (rss30Kb < 0 && sessionMs >= 0 && now.atMs >= startMs + sessionMs + 30000) {
                               rss30Kb = now.rssKb;
                               tree30 = testbed::treeMemory(pid);
                             }
                           });
  if (!w.error.empty()) return {w.error};
  const testbed::ProcessSample& from = w.from;
  const testbed::ProcessSample& to = w.to;
  std::map<int, testbed::ThreadSource>& sources = w.sources;
  const std::string& stacksNote = w.stacksNote;

  lines.push_back("measured: Velto5 pid " + std::to_string(pid) + ", load " + [] {
    std::string load;
    std::ifstream in("/proc/loadavg");
    std::getline(in, load);
    return load;
  }());
  lines.push_back("start-up: logged in (**BEGIN SESSION**) " + seconds(sessionMs) + " s and SIP registered " +
                  seconds(sipMs) + " s after Velto5 was started");
  if (rss30Kb >= 0) {
    char rss[64];
    std::snprintf(rss, sizeof rss, "%.1f", static_cast<double>(rss30Kb) / 1024.0);
    lines.push_back(std::string("RSS 30 s after log-in ") + rss + " MB");
    for (const std::string& line : testbed::memoryTable({"30 s after log-in"}, {tree30})) lines.push_back(line);
  }
  lines.push_back("start-up: CPU in the first 5 s " + cpuSeconds(cpuAt(timeline, startMs + 5000)) + " s");
  // The connection test, from the engine log's lines: its time and thread.
  long long testFrom = -1, testTo = -1;
  int testTid = -1;
  bool skipped = false;
  {
    std::ifstream in(engineLog);
    for (std::string line; std::getline(in, line);) {
      const bool open = line.find("runOneTest(): ZAV open link") != std::string::npos;
      const bool done = line.find("runOneTest():  Conn type is") != std::string::npos;
      skipped = skipped || line.find("bandwidth test skipped") != std::string::npos;
      if (!open && !done) continue;
      const long long at = testbed::logLineEpochMs(line);
      if (at < 0) continue;
      if (open && testFrom < 0) {
        testFrom = startMs + (at - startEpochMs);
        const std::vector<std::string> tid = [&] {
          std::vector<std::string> parts;
          std::istringstream fields(line);
          for (std::string f; std::getline(fields, f, '|');) parts.push_back(f);
          return parts;
        }();
        if (tid.size() > 4) testTid = std::atoi(tid[4].c_str());
      }
      if (done && testFrom >= 0 && testTo < 0) testTo = startMs + (at - startEpochMs);
    }
  }
  // Each thread's CPU over the start-up as last seen (a thread that ended keeps its last reading).
  std::map<int, testbed::ThreadSample> lastSeen;
  for (const auto& s : timeline) {
    for (const auto& [tid, t] : s.threads) lastSeen[tid] = t;
  }
  if (testFrom >= 0 && testTo >= 0) {
    const long long a = cpuAt(timeline, testFrom), b = cpuAt(timeline, testTo);
    lines.push_back("start-up: connection test " + seconds(testFrom - startMs) + "-" + seconds(testTo - startMs) +
                    " s after start (" + seconds(testTo - testFrom) + " s), Velto5's CPU meanwhile " +
                    (a < 0 || b < 0 ? std::string("?") : cpuSeconds(b - a)) + " s, its thread " +
                    std::to_string(testTid) + " used " +
                    (lastSeen.count(testTid) ? cpuSeconds(lastSeen[testTid].cpuTicks) : std::string("?")) +
                    " s in all");
  } else {
    lines.push_back(std::string("start-up: no connection test in the engine log") +
                    (skipped ? " (skipped: no relay link key)" : ""));
  }
  std::vector<std::pair<long long, int>> byCpu;
  for (const auto& [tid, t] : lastSeen) byCpu.emplace_back(t.cpuTicks, tid);
  std::sort(byCpu.rbegin(), byCpu.rend());
  lines.push_back("start-up: the threads' CPU to the end of the settling (s, tid name):");
  for (size_t i = 0; i < byCpu.size() && i < 8; ++i) {
    const int tid = byCpu[i].second;
    const auto source = sources.find(tid);
    lines.push_back("  " + cpuSeconds(byCpu[i].first) + " " + std::to_string(tid) + " " + lastSeen[tid].comm +
                    (source != sources.end() && !source->second.first.empty()
                         ? " (log: first " + source->second.first + ")"
                         : std::string()));
  }
  for (const std::string& line : testbed::idleReport(from, to, sources)) lines.push_back(line);
  for (const auto& [child, before] : childFrom) {
    testbed::ProcessSample after;
    if (!testbed::sampleProcess(child, after)) continue;
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    std::getline(comm, name);
    lines.push_back("child " + std::to_string(child) + " " + name + ": " + testbed::idleReport(before, after, {}).front());
  }

  if (!stacksNote.empty()) lines.push_back(stacksNote);
  std::ofstream file(logs + "/idle.txt");
  for (const std::string& line : lines) file << line << "\n";
  return lines;
}

// Moves the pointer in the display's far corner, away from Velto5's windows
// (no hover, no tool tip): input, which starts the X server's idle time anew.
bool movePointer() {
  std::string size;
  if (!runTool("xdotool getdisplaygeometry 2>&1", size)) return false;
  int width = 0, height = 0;
  if (std::sscanf(size.c_str(), "%d %d", &width, &height) != 2 || width < 3 || height < 3) return false;
  // Two places: at least one of them moves the pointer.
  std::string out;
  return runTool("xdotool mousemove " + std::to_string(width - 1) + " " + std::to_string(height - 1) + " mousemove " +
                     std::to_string(width - 2) + " " + std::to_string(height - 2) + " 2>&1",
                 out);
}

// The idle and away states, after the Available figures (--idle-status): the
// pointer moved at `inputMs` (no input since); for idle and then away the demo
// waits until alice's Velto5 sends that presence by itself (the engine log's
// line), lets it settle 10 s and measures `seconds` as for Available. Then the
// pointer moves again and the demo waits for available. The lines start with
// "measured" when all ran to its end.
template <typename Alive>
std::vector<std::string> measureStates(testbed::PeerChild& velto5, Alive alive, int measured, long long inputMs,
                                       int idleMinutes, int awayMinutes, const std::string& engineLog,
                                       const std::string& logs) {
  testbed::UiLogWatch log(engineLog);
  // The engine's line for each presence the program sets: 6 idle, 3 away, 1 available.
  auto sent = [&](int state, long long deadline) {
    const std::string line = "setPresenceState(): [called] state " + std::to_string(state) + "\n";
    while (!gInterrupted && alive()) {
      if (log.waitFor(line, 0)) return true;
      if (testbed::nowMs() > deadline) return false;
      testbed::sleepMs(200);
    }
    return false;
  };
  std::vector<std::string> lines = {"measured: the idle and away states, limits " + std::to_string(idleMinutes) +
                                    " and " + std::to_string(awayMinutes) + " minutes without input"};
  const struct {
    const char* name;
    int state, minutes;
    int next;  // the state that must not come within the window
  } states[] = {{"idle", 6, idleMinutes, 3}, {"away", 3, awayMinutes, 1}};
  for (const auto& s : states) {
    std::cout << "=== alice's status turns " << s.name << " by itself after " << s.minutes << " min without input"
              << std::endl;
    if (!sent(s.state, inputMs + s.minutes * 60000LL + kStepMs)) {
      return {std::string("alice's status did not turn ") + s.name + " by itself"};
    }
    const std::string turned = std::string("status ") + s.name + ": turned " + seconds(testbed::nowMs() - inputMs) +
                               " s after the last input";
    std::cout << turned << "; 10 s to settle, then " << measured << " s measured" << std::endl;
    const long long settled = testbed::nowMs() + 10000;
    while (testbed::nowMs() < settled && !gInterrupted && alive()) testbed::sleepMs(100);
    // A loaded machine may start the state late: the figures count only if
    // the next one had not begun by the last reading.
    const std::string next = "setPresenceState(): [called] state " + std::to_string(s.next) + "\n";
    bool overlapped = false;
    const Window w = measureWindow(velto5.pid(), alive, measured, engineLog, logs + "/velto5-stacks-" + s.name + ".txt",
                                   [&](const testbed::ProcessSample&) { overlapped = overlapped || log.hasNow(next); });
    if (!w.error.empty()) return {w.error};
    if (overlapped) return {std::string("alice's status changed again while ") + s.name + " was measured"};
    lines.push_back(turned);
    for (const std::string& line : testbed::idleReport(w.from, w.to, w.sources)) {
      lines.push_back(std::string("status ") + s.name + ": " + line);
    }
    if (!w.stacksNote.empty()) lines.push_back(w.stacksNote);
  }
  // Input again: the next 2 s tick of the status timer brings available back.
  const long long input = testbed::nowMs();
  if (!movePointer()) return {"the pointer could not be moved (xdotool)"};
  if (!sent(1, input + kStepMs)) return {"alice's status did not come back to available after input"};
  lines.push_back("status available again " + seconds(testbed::nowMs() - input) + " s after the input");
  return lines;
}

}  // namespace

// True when a day file of alice's chat history ends with a line holding
// `text` (only the files' ends are read: the soak's last message).
bool historyEndsWith(const std::string& root, const std::string& text) {
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) return false;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0) continue;
    const std::streamoff from = std::max<std::streamoff>(0, size - 1024);
    in.seekg(from);
    std::string tail(static_cast<size_t>(size - from), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    if (tail.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string megabytes(long kb) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(kb) / 1024.0);
  return buffer;
}

// The message soak: bob sends `count` messages to alice, each once his peer
// took the one before; measured from before the first until the last is in
// her history. The lines start with "measured" when it ran to its end; they
// also go to soak.txt in `logs`.
template <typename Alive>
std::vector<std::string> measureSoak(testbed::PeerChild& velto5, testbed::PeerChild& bob, Alive alive, int count,
                                     const std::string& aliceId, const std::string& historyRoot,
                                     const std::string& logs) {
  // A first message opens her chat window; the start-up's connection test
  // and the window's own start are done before the measurement.
  std::cout << "=== bob's first message opens alice's chat window; 15 s later he sends her " << count << " messages"
            << std::endl;
  const std::string first = "soak opens the chat";
  if (!bob.ok("message " + aliceId + " \"" + first + "\"", kStepMs)) return {"bob could not send his first message"};
  const long long opened = testbed::nowMs() + kStepMs;
  while (!historyEndsWith(historyRoot, first + "<") && testbed::nowMs() < opened && alive()) testbed::sleepMs(100);
  const long long settled = testbed::nowMs() + 15000;
  while (testbed::nowMs() < settled && !gInterrupted && alive()) testbed::sleepMs(100);
  const pid_t pid = velto5.pid();
  const auto loadNow = [] {
    std::string load;
    std::ifstream in("/proc/loadavg");
    std::getline(in, load);
    return load;
  };
  const std::string loadBefore = loadNow();
  pid_t perf = -1;
  const char* wantPerf = std::getenv("VELTO_DEMO_SOAK_PERF");
  if (wantPerf && (std::string(wantPerf) == "1" || std::string(wantPerf) == "dwarf")) {
    const bool dwarf = std::string(wantPerf) == "dwarf";
    perf = ::fork();
    if (perf == 0) {
      const std::string out = logs + "/perf.data", target = std::to_string(pid);
      ::execlp("perf", "perf", "record", "--call-graph", dwarf ? "dwarf" : "fp", "-F", "499", "-o", out.c_str(),
               "-p", target.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    testbed::sleepMs(1000);
  }
  testbed::ProcessSample from, at2000, to;
  if (!alive() || !testbed::sampleProcess(pid, from)) return {"Velto5 ended before the soak"};
  // The chat window's web view runs in Chromium's helper processes: they count too.
  testbed::TreeMemory treeFrom = testbed::treeMemory(pid), tree2000, treeQuiet;
  long peakKb = from.rssKb;
  const auto text = [count](int i) {
    return "soak message " + std::to_string(i) + " of " + std::to_string(count);
  };
  // 10,000 answers on the terminal would hide the figures.
  bob.setEcho([](const std::string&) {});
  const long long sendStart = testbed::nowMs();
  for (int i = 1; i <= count; ++i) {
    if (gInterrupted || !alive()) return {"Velto5 ended or the demo was interrupted while sending"};
    if (!bob.ok("message " + aliceId + " \"" + text(i) + "\"", kStepMs)) {
      return {"bob could not send message " + std::to_string(i)};
    }
    if (i % 100 == 0 || i == count) {
      testbed::ProcessSample now;
      if (testbed::sampleProcess(pid, now)) {
        peakKb = std::max(peakKb, now.rssKb);
        if (i == std::min(2000, count)) {
          at2000 = now;
          tree2000 = testbed::treeMemory(pid);
        }
      }
    }
  }
  const long long sent = testbed::nowMs();
  // Up to 50 ms a message before the fix, on a loaded machine: a generous bound.
  const long long deadline = sent + std::max(120000LL, 60LL * count);
  bool arrived = false;
  while (!(arrived = historyEndsWith(historyRoot, text(count) + "<")) && testbed::nowMs() < deadline) {
    if (gInterrupted || !alive()) return {"Velto5 ended or the demo was interrupted while receiving"};
    testbed::ProcessSample now;
    if (testbed::sampleProcess(pid, now)) peakKb = std::max(peakKb, now.rssKb);
    testbed::sleepMs(50);
  }
  const long long done = testbed::nowMs();
  if (!testbed::sampleProcess(pid, to)) return {"Velto5 could not be read at the end"};
  peakKb = std::max(peakKb, to.rssKb);
  // What the chat window costs once the messages stopped.
  testbed::ProcessSample quiet = to;
  if (arrived) {
    testbed::sleepMs(10000);
    if (!testbed::sampleProcess(pid, quiet)) quiet = to;
  }
  treeQuiet = testbed::treeMemory(pid);
  const char* wantSmaps = std::getenv("VELTO_DEMO_SOAK_SMAPS");
  if (wantSmaps && std::string(wantSmaps) == "1") {
    // Each process's mappings then, for where its memory is.
    for (const testbed::ProcessMemory& m : treeQuiet.processes) {
      std::string name = m.name;
      std::replace(name.begin(), name.end(), ' ', '-');
      bool read = false;  // a /proc file's size is 0: read it, not copied
      const std::string text = fileBytes("/proc/" + std::to_string(m.pid) + "/smaps", read);
      if (read) std::ofstream(logs + "/smaps-" + std::to_string(m.pid) + "-" + name + ".txt") << text;
    }
  }
  if (perf > 0) {
    ::kill(perf, SIGINT);
    int status = 0;
    ::waitpid(perf, &status, 0);
  }
  if (!arrived) return {"the last message was not in alice's history " + seconds(deadline - sent) + " s after it was sent"};
  const double cpu = testbed::ticksToSeconds(to.cpuTicks - from.cpuTicks);
  char perMessage[32];
  std::snprintf(perMessage, sizeof perMessage, "%.3f", 1000.0 * cpu / count);
  std::vector<std::string> lines = {
      "measured: Velto5 pid " + std::to_string(pid) + ", load " + loadBefore + " before, " + loadNow() + " after",
      std::to_string(count) + " messages sent in " + seconds(sent - sendStart) + " s, the last in alice's history " +
          seconds(done - sendStart) + " s after the first was sent",
      "Velto5's CPU: " + cpuSeconds(to.cpuTicks - from.cpuTicks) + " s, " + perMessage + " ms a message; " +
          cpuSeconds(quiet.cpuTicks - to.cpuTicks) + " s in the 10 s after the last",
      "Velto5's RSS: " + megabytes(from.rssKb) + " MB before, " + megabytes(at2000.rssKb) + " MB at message " +
          std::to_string(std::min(2000, count)) + " sent, " + megabytes(to.rssKb) + " MB after, peak " +
          megabytes(peakKb) + " MB, " + megabytes(quiet.rssKb) + " MB 10 s after"};
  for (const std::string& line :
       testbed::memoryTable({"before", "at " + std::to_string(std::min(2000, count)), arrived ? "10 s after" : "after"},
                            {treeFrom, tree2000, treeQuiet})) {
    lines.push_back(line);
  }
  if (perf > 0) lines.push_back("perf record: " + logs + "/perf.data");
  std::ofstream file(logs + "/soak.txt");
  for (const std::string& line : lines) file << line << "\n";
  return lines;
}

int main(int argc, char** argv) {
  const std::optional<Arguments> args = parse(argc, argv);
  if (!args) {
    std::cerr << "usage: velto-app-demo --velto5 PATH --peer PATH --logs DIR [--unattended] [{--idle-seconds N | "
                 "--idle-status-seconds N} [--idle-contacts N] | --soak-messages N]\n";
    return 2;
  }
  const std::string configHome = absoluteEnv("XDG_CONFIG_HOME"), stateHome = absoluteEnv("XDG_STATE_HOME");
  if (configHome.empty() || stateHome.empty() || absoluteEnv("XDG_RUNTIME_DIR").empty()) {
    std::cerr << "velto-app-demo: XDG_CONFIG_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR must be set (scripts/ci-env "
                 "does that)\n";
    return 2;
  }
  const std::string logs = args->logs;
  ::mkdir(logs.c_str(), 0700);
  const std::string shots = logs + "/screenshots";

  // Ctrl+C on the terminal quits Velto5 through its own quit, then the rest.
  struct sigaction action = {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  testbed::FacadeTestbed servers(logs);
  auto masked = [&servers](std::string line) {
    for (const auto& secret : servers.secrets()) {
      for (size_t at; !secret.empty() && (at = line.find(secret)) != std::string::npos;) {
        line.replace(at, secret.size(), "******");
      }
    }
    return line;
  };
  auto print = [&](const std::string& line) { std::cout << masked(line) << std::endl; };

  // Pictures only unattended: a person's own desktop is not the demo's to save.
  // None while measuring: a picture would hold up the demo's watch of the log.
  const bool idle = args->idleSeconds > 0;
  std::unique_ptr<testbed::ScreenGrab> grab;
  if (args->unattended && !idle && args->soakMessages == 0) {
    grab = std::make_unique<testbed::ScreenGrab>();
    if (!grab->usable()) {
      print("no X display to run on (scripts/ci-env starts one)");
      return 1;
    }
    ::mkdir(shots.c_str(), 0700);
  }
  int shotNumber = 0;
  auto shot = [&](const std::string& name) {
    if (!grab) return;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d-", ++shotNumber);
    const std::string path = shots + "/" + prefix + name + ".png";
    print(grab->save(path) ? "screenshot " + path : "could not save " + path);
  };

  int failed = 0;
  auto fail = [&](const std::string& why) {
    print("step failed: " + why);
    failed = 1;
    return false;
  };

  print("=== the testbed: the service simulator, kamailio, prosody, the STUN server, SIPp (border test) and the "
        "relays on 127.0.0.1");
  std::string error;
  // Stored as files, each roster item pushed would rewrite the whole roster.
  if (args->idleContacts > 0) servers.setProsodyRosterInMemory(true);
  if (!servers.start(error)) {
    print("the testbed did not start: " + error);
    print("logs are in " + logs);
    return 1;
  }

  if (args->idleContacts > 0) {
    print("=== alice's roster: " + std::to_string(args->idleContacts) + " contacts");
    if (!fillRoster(servers, args->idleContacts, error)) {
      print("alice's roster could not be filled: " + error);
      return 1;
    }
  }

  print("=== alice's keychain item and settings");
  testbed::DemoKeyring keyring(logs + "/keyring");
  if (testbed::DemoKeyring::installed()) {
    if (!keyring.start(error)) {
      print("the keyring did not start: " + error);
      return 1;
    }
    print("gnome-keyring on a session bus of the demo's own");
  } else {
    print("gnome-keyring is not installed: Velto5 keeps passwords in its encrypted file store");
  }
  if (!testbed::storeLoginPassword(servers.alice().user, servers.alice().password, error)) {
    print("alice's password could not be stored: " + error);
    return 1;
  }
  std::map<std::string, std::string> settings = testbed::appSettings(servers, servers.alice().user);
  // Unattended, alice's Velto5 answers bob's call itself.
  if (args->unattended) settings["autoAnswer"] = "1";
  // Bob's file lands in a folder of the demo's own, where the demo finds it.
  const std::string downloads = logs + "/alice-downloads";
  ::mkdir(downloads.c_str(), 0700);
  settings["kFileTransferDownloadPath"] = downloads;
  // The idle and away states: the smallest whole minutes that leave each
  // state (Available first) its 10 s to settle, the measurement and 4 s (the
  // status timer's 2 s grid, the reading).
  const int idleMinutes = (args->idleSeconds + 14 + 59) / 60;
  const int awayMinutes = idleMinutes + (args->idleSeconds + 16 + 59) / 60;
  if (args->idleStatus) {
    settings["showIdleStatus"] = "1";
    settings["showIdleStatusMinutes"] = std::to_string(idleMinutes);
    settings["autoAwayStatus"] = "1";
    settings["autoAwayStatusMinutes"] = std::to_string(awayMinutes);
  }
  if (!testbed::writeAppSettings(configHome, settings, error)) {
    print("alice's settings could not be written: " + error);
    return 1;
  }
  print("settings in " + configHome + "/velto5/preferences.ini");

  // Inside ci-env's namespace the demo is root there: the chat window's web
  // view (Chromium) refuses to start its sandbox as root, and Xvfb has no GPU.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  if (args->unattended) ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing", 0);

  // In ci-env's own PulseAudio alice's microphone is a silent null source, and
  // a silent microphone sends nothing on a call: she hums a low tone instead,
  // so the call carries sound both ways. Never done to a desktop's own sound server.
  const char* sound = std::getenv("VELTO_CI_ENV_SOUND");
  bool aliceHums = false;
  if (!idle && sound && std::string(sound) == "own") {
    std::string out;
    aliceHums = runTool("pactl load-module module-sine-source source_name=velto_demo_voice frequency=300 2>&1", out) &&
                runTool("pactl set-default-source velto_demo_voice 2>&1", out);
    if (!aliceHums) print("(no tone for alice's microphone: " + out + ")");
  }

  testbed::UiLogWatch uiLog(testbed::uiLogPath(stateHome));
  testbed::PeerChild velto5;
  testbed::PeerChild bob;
  bob.setEcho([&print](const std::string& line) { print("[bob] " + line); });
  std::optional<int> velto5Status;
  auto velto5Alive = [&] {
    if (velto5Status) return false;
    velto5Status = velto5.finish(0);
    return !velto5Status.has_value();
  };
  // Measuring, Velto5 is read from /proc every 50 ms while the demo waits for
  // it to log in and settle: the start-up's CPU by thread and over time.
  std::vector<testbed::ProcessSample> timeline;
  long long startMs = 0, startEpochMs = 0, sessionMs = -1, sipMs = -1;
  auto watched = [&] {
    if (idle && velto5.running() && (timeline.empty() || testbed::nowMs() - timeline.back().atMs >= 50)) {
      testbed::ProcessSample sample;
      if (testbed::sampleProcess(velto5.pid(), sample)) timeline.push_back(std::move(sample));
    }
    return velto5Alive();
  };

  // The scenario, step by step.
  using Step = std::pair<std::string, std::function<bool()>>;
  const std::vector<std::string> agentLines = {"*** KORVCET_SIP_CLIENT_REGISTERED: userAgentId(0)",
                                               "*** XMPP_CLIENT_REGISTERED: userAgentId(0)"};
  const std::vector<Step> steps = {
      {"Velto5 starts and logs in as alice by itself",
       [&] {
         print("[alice] " + args->velto5);
         startMs = testbed::nowMs();
         startEpochMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
         if (!velto5.start({args->velto5}, logs + "/velto5.log", false)) {
           return fail("could not start " + args->velto5);
         }
         if (!uiLog.waitFor("Velto5 " VELTO_VERSION " started", kStepMs, watched)) {
           // A display it cannot open (a remote one, say) ends it at once.
           return fail("Velto5 did not start; its output is in " + logs + "/velto5.log");
         }
         print("[alice] Velto5 started; its login window logs in the saved name");
         if (grab) {
           // The first picture once a window of Velto5's is up and drawn.
           std::string first;
           if (!newVelto5Window({}, kStepMs, first)) return fail("Velto5 showed no window");
           const long long deadline = testbed::nowMs() + kStepMs;
           while (!grab->showsAnything() && testbed::nowMs() < deadline) testbed::sleepMs(100);
         }
         shot("velto5-started");
         if (!uiLog.waitFor("**BEGIN SESSION**", kStepMs, watched)) return fail("alice was not logged in");
         sessionMs = testbed::nowMs() - startMs;
         print("[alice] logged in with the password from the keychain (client status 1); the session begins");
         // Either agent may register first.
         for (const std::string& line : agentLines) {
           testbed::UiLogWatch after = uiLog;
           if (!after.waitFor(line, kStepMs, watched)) return fail("no " + line);
           if (line.find("SIP_CLIENT_REGISTERED") != std::string::npos) sipMs = testbed::nowMs() - startMs;
         }
         print("[alice] SIP registered (client event 5) and chat connected (client event 4)");
         shot("alice-logged-in");
         return true;
       }},
      {"bob signs in on a facade peer",
       [&] {
         std::vector<std::string> argv = {args->peer};
         for (const auto& o : servers.peerOptions()) argv.push_back(o);
         if (!bob.start(argv, logs + "/bob-peer.log", true, servers.peerEnvironment("bob"))) {
           return fail("could not start " + args->peer);
         }
         const int sip = testbed::freePort(), audio = 20000 + 4 * (sip % 2000);
         std::vector<std::string> commands;
         for (const auto& [key, value] : servers.peerProperties()) commands.push_back("set-property " + key + " " + value);
         // The call's level and frame notifications would fill the transcript.
         commands.insert(commands.begin(), "quiet KorvaneAudioDeviceIntensityNotification KorvaneRenderFrameNotification");
         commands.insert(commands.end(),
                         {"login " + servers.bob().user + " " + servers.bob().password,
                          "start-sip " + std::to_string(sip) + " " + std::to_string(audio) + " " +
                              std::to_string(audio + 10),
                          "wait KorvaneClientEventNotification event=5 userAgentId=0", "start-xmpp 1",
                          "wait KorvaneClientEventNotification event=4",
                          // His file goes through the chat server's proxy
                          // (alice's Velto5 listens on the transfer port);
                          // its address comes back while he chats.
                          "init-files"});
         for (const auto& c : commands) {
           print("[bob] > " + c);
           if (!bob.ok(c, kStepMs)) return fail("bob: " + c);
         }
         shot("bob-signed-in");
         return true;
       }},
      {"bob chats with alice",
       [&] {
         const std::string aliceId = servers.alice().user + "@" + servers.realm();
         const std::string message = "message " + aliceId + " \"hello alice, bob here\"";
         const std::set<std::string> before = velto5Windows();
         print("[bob] > " + message);
         if (!bob.ok(message, kStepMs)) return fail("bob: " + message);
         // Her chat window comes up with his message: a new window of Velto5's.
         std::string window;
         if (!newVelto5Window(before, 20000, window)) {
           shot("no-chat-window");
           return fail("alice's chat window with bob did not show (windows before: " + std::to_string(before.size()) + ")");
         }
         print("[alice] her chat window with bob came up with his message (X window " + window + ")");
         testbed::sleepMs(1500);  // the picture only: the transcript draws a moment after the window maps
         shot("alice-chat-from-bob");
         if (args->unattended) {
           print("[alice] types \"hi bob\" in it and presses Return");
           if (!typeLine(window, "hi bob")) return fail("could not type in alice's chat window (xdotool)");
         } else {
           print("=== answer bob in alice's chat window with: hi bob");
         }
         // Her answer names her full address, where bob then sends his file.
         const std::string answer = "wait KorvaneInstantMessageNotification type=1 \"message=hi bob\" --timeout=" +
                                    std::to_string(args->unattended ? kStepMs : 10 * kStepMs) +
                                    " --save=userId:aliceFull";
         print("[bob] > " + answer);
         if (!bob.ok(answer, 10 * kStepMs + 1000)) return fail("bob did not get alice's answer");
         print("[bob] alice's answer reached him: \"hi bob\"");
         shot("alice-answered-bob");
         return true;
       }},
      {"bob sends alice a file",
       [&] {
         const std::string name = "bob-note.txt";
         const std::string sent = logs + "/" + name, saved = downloads + "/" + name;
         const std::string transfer = "wait KorvaneFileTransferNotification ";
         for (const std::string& c : {"make-file " + sent + " 20000", "send-file $aliceFull " + sent + " \"a small note\"",
                                     transfer + "status=0 tid=$file"}) {
           print("[bob] > " + c);
           if (!bob.ok(c, kStepMs)) return fail("bob: " + c);
         }
         // Her Velto5 lists the offer in its transfers window and asks in a
         // request window of its own.
         std::string request, transfers;
         if (!velto5WindowNamed("Incoming File", kStepMs, request)) {
           shot("no-file-request");
           return fail("alice's incoming file request did not show (Velto5's windows: " + velto5WindowTitles() + ")");
         }
         print("[alice] her incoming file request came up: bob wants to send \"" + name + "\" (X window " + request + ")");
         if (!velto5WindowNamed("File Transfers", kStepMs, transfers)) return fail("alice's transfers window did not show (Velto5's windows: " + velto5WindowTitles() + ")");
         print("[alice] her transfers window lists the offer (X window " + transfers + ")");
         testbed::sleepMs(1000);  // the picture only: the window draws a moment after it maps
         shot("alice-file-request");
         if (args->unattended) {
           // Save is the request's default button and has the keyboard focus.
           print("[alice] presses Return in the request: Save, into " + downloads);
           std::string out;
           if (!focusWindow(request, kStepMs) || !runTool("xdotool key Return 2>&1", out)) {
             return fail("could not give alice's file request the keyboard (xdotool)");
           }
         } else {
           print("=== save bob's file in alice's Velto5 (the request's Save)");
         }
         const std::string done = transfer + "status=11 tid=$file --timeout=" +
                                  std::to_string(args->unattended ? kStepMs : 10 * kStepMs);
         print("[bob] > " + done);
         if (!bob.ok(done, 10 * kStepMs + 1000)) return fail("bob's file did not reach alice");
         print("[bob] his file went through");
         // The receiver moves the whole file in under its name at its end.
         const long long deadline = testbed::nowMs() + kStepMs;
         bool readSent = false, readSaved = false;
         const std::string bytes = fileBytes(sent, readSent);
         std::string got;
         while (!(readSaved && got.size() >= bytes.size()) && testbed::nowMs() < deadline) {
           if (std::filesystem::exists(saved)) got = fileBytes(saved, readSaved);
           if (!(readSaved && got.size() >= bytes.size())) testbed::sleepMs(200);
         }
         if (!readSent || !readSaved || got != bytes) {
           shot("file-not-saved");
           return fail(saved + " does not hold bob's " + std::to_string(bytes.size()) + " bytes (" +
                       (readSaved ? std::to_string(got.size()) + " bytes there" : std::string("not there")) + ")");
         }
         print("[alice] saved " + saved + ": the same " + std::to_string(bytes.size()) + " bytes bob sent");
         testbed::sleepMs(1500);  // the picture only: the transfers window redraws its rows each second
         shot("alice-file-saved");
         return true;
       }},
      {"bob calls alice with a tone",
       [&] {
         const std::string aliceSip = servers.alice().user + "@" + servers.sipRealm();
         const std::string tone = logs + "/bob-tone.wav";
         const std::string session = "wait KorvaneSessionStateNotification ";
         const std::set<std::string> before = velto5Windows();
         for (const std::string& c : {"make-tone " + tone + " 440 20", "call " + aliceSip + " \"tone test\""}) {
           print("[bob] > " + c);
           if (!bob.ok(c, kStepMs)) return fail("bob: " + c);
         }
         print(args->unattended ? "[alice] her Velto5 answers calls itself (autoAnswer)"
                                : "=== answer bob's call in alice's Velto5");
         const std::string connected =
             session + "event=6 callID=$call --timeout=" + std::to_string(args->unattended ? kStepMs : 10 * kStepMs);
         print("[bob] > " + connected);
         if (!bob.ok(connected, 10 * kStepMs + 1000)) return fail("alice did not answer bob's call");
         print("[alice] answered: the call is connected");
         std::string window;
         if (!newVelto5Window(before, kStepMs, window)) return fail("alice's call window did not show");
         print("[alice] her call window with bob came up (X window " + window + ")");
         // Her voice reaches him: counted in the packets his engine received
         // (a person at a desktop's microphone may well keep silent).
         if (aliceHums) {
           const std::string voice = "wait-received $call 50 --timeout=" + std::to_string(kStepMs);
           print("[bob] > " + voice);
           if (!bob.ok(voice, kStepMs + 1000)) return fail("bob did not hear alice's side of the call");
           print("[bob] alice's voice reaches him");
         }
         testbed::sleepMs(1500);  // the picture only: the call window draws a moment after it maps
         shot("alice-in-call-with-bob");
         // His tone goes to her while the call runs a few seconds.
         for (const std::string& c : {"play " + tone}) {
           print("[bob] > " + c);
           if (!bob.ok(c, kStepMs)) return fail("bob: " + c);
         }
         print("[bob] plays his tone to alice");
         shot("call-with-tone");
         for (const std::string& c : {std::string("pause 3000"), std::string("hangup $call"),
                                     session + "event=7 callID=$call"}) {
           print("[bob] > " + c);
           if (!bob.ok(c, kStepMs)) return fail("bob: " + c);
         }
         print("[bob] hung up; the call ended");
         // Bob's end is reported before alice's engine has taken his BYE: her
         // window closes only once her own engine reports the end.
         if (!velto5WindowGone(window, kStepMs)) return fail("alice's call window stayed after bob hung up");
         print("[alice] her call window closed with the call");
         shot("call-ended");
         return true;
       }},
      {"bob signs out",
       [&] {
         for (const std::string c : {"stop-xmpp", "wait KorvaneClientEventNotification event=11", "shutdown",
                                     "wait KorvaneClientEventNotification event=6 userAgentId=0",
                                     "wait KorvaneClientEventNotification event=3 userAgentId=0"}) {
           print("[bob] > " + c);
           if (!bob.ok(c, kStepMs)) return fail("bob: " + c);
         }
         bob.command("quit", 20000);
         if (bob.finish(kStepMs) != 0) return fail("bob's peer did not end cleanly");
         shot("bob-signed-out");
         return true;
       }},
  };
  const bool soak = args->soakMessages > 0;
  for (const auto& [name, run] : steps) {
    if (gInterrupted) break;
    if (soak && &run == &steps[2].second) {
      // Bob is signed in: his messages instead of the rest of the demo.
      // More senders first, each a tab of its own (each tab its own web view).
      std::vector<std::unique_ptr<testbed::SlixPeer>> others;
      const char* tabs = std::getenv("VELTO_DEMO_SOAK_TABS");
      const int tabCount = tabs ? std::clamp(std::atoi(tabs), 1, 16) : 1;
      for (int i = 1; i < tabCount && testbed::SlixPeer::installed(); ++i) {
        const std::string user = "tab" + std::to_string(i);
        auto peer = std::make_unique<testbed::SlixPeer>();
        if (!servers.prosody()->addUser(user, servers.alice().password) ||
            !peer->start(user + "@" + servers.realm() + "/soak", servers.alice().password, servers.prosody()->port(),
                         servers.prosody()->caFile())) {
          print("the sender " + user + " did not start: " + peer->error());
          break;
        }
        print("[" + user + "] sends alice a message: a tab of its own");
        peer->send("<message to='" + servers.alice().user + "@" + servers.realm() +
                   "' type='chat'><body>a tab of its own</body></message>");
        others.push_back(std::move(peer));
      }
      const std::vector<std::string> lines =
          measureSoak(velto5, bob, velto5Alive, args->soakMessages, servers.alice().user + "@" + servers.realm(),
                      absoluteEnv("XDG_DATA_HOME") + "/velto5/Chat History", logs);
      for (const std::string& line : lines) print(line);
      if (lines.empty() || lines.front().rfind("measured", 0) != 0) fail("the soak did not finish");
      break;
    }
    print("=== " + name);
    if (!run()) break;
    if (idle) break;  // no bob: the first step logs alice in
  }
  long long inputMs = 0;
  if (idle && !failed && !gInterrupted && args->idleStatus) {
    // The idle time from here: no input comes after it until the return.
    if (!movePointer()) fail("the pointer could not be moved (xdotool)");
    inputMs = testbed::nowMs();
  }
  if (idle && !failed && !gInterrupted) {
    const std::vector<std::string> lines = measureIdle(velto5, velto5Alive, watched, args->idleSeconds, timeline,
                                                       startMs, startEpochMs, sessionMs, sipMs,
                                                       stateHome + "/velto5/logs/KorvaneDebug.log", logs);
    for (const std::string& line : lines) print(line);
    if (lines.empty() || lines.front().rfind("measured", 0) != 0) fail("the idle measurement did not finish");
  }
  if (idle && !failed && !gInterrupted && args->idleStatus) {
    const std::vector<std::string> lines =
        measureStates(velto5, velto5Alive, args->idleSeconds, inputMs, idleMinutes, awayMinutes,
                      stateHome + "/velto5/logs/KorvaneDebug.log", logs);
    for (const std::string& line : lines) print(line);
    if (lines.empty() || lines.front().rfind("measured", 0) != 0) {
      fail("the idle and away measurement did not finish");
    } else {
      std::ofstream file(logs + "/idle.txt", std::ios::app);
      for (const std::string& line : lines) file << line << "\n";
    }
  }

  if (!failed && !args->unattended && !gInterrupted && !idle) {
    print("=== Velto5 runs on your display, logged in as alice: quit it there, or press Ctrl+C here");
    bool asked = false;
    while (velto5Alive()) {
      if (gInterrupted && !asked) {
        velto5.sendSignal(SIGTERM);
        asked = true;
      }
      testbed::sleepMs(100);
    }
  } else if (velto5Alive()) {
    print("=== Velto5 quits");
    velto5.sendSignal(SIGTERM);  // the program's own quit: agents down, then the exit
    if (!uiLog.waitFor("Velto5 quit", kStepMs, velto5Alive)) fail("Velto5 did not quit");
    if (!velto5Status) velto5Status = velto5.finish(kStepMs);
  }
  if (!velto5Status) {
    fail("Velto5 did not end");
  } else {
    print("[alice] Velto5 ended with status " + std::to_string(*velto5Status));
    if (*velto5Status != 0) failed = 1;
  }
  if (args->unattended) shot("velto5-quit");
  bob.stop();
  velto5.stop();
  servers.stop();
  keyring.stop();

  copyIfThere(uiLog.path(), logs + "/Velto5UILog.log");
  copyIfThere(stateHome + "/velto5/logs/KorvaneDebug.log", logs + "/Velto5KorvaneDebug.log");
  print(failed ? std::string("the demo stopped at a failed step.") : std::string("the demo ran to its end."));
  print("logs are in " + logs + " (velto5.log, Velto5UILog.log and Velto5KorvaneDebug.log for alice's Velto5, "
        "bob-peer.log, kamailio.log" +
        (args->unattended ? std::string(", the screenshots in screenshots/") : std::string()) +
        "; bob's engine log in bob/state/velto5/logs)");
  return failed;
}
