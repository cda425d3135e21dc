// A host program for the crash tests: links Wrecklog, enables it and then
// crashes the way its first argument says. Built without sanitizers and
// without optimisation, so each fault is the real fault and each function
// keeps its own frame.
//   CrashHost MODE [SENDER]
// MODE: segv, exception, throw-int, terminate, abort, divide, overflow (the
// exception path); segv-without-helper
// (the same after killing the symbolising helper); segv-by-kill, segv-by-queue
// (SIGSEGV sent by a child process, which prints "sender <pid>" first; with
// -without-helper the same without the helper); hooks-SIGNAME
// (the separate signal hooks, then that signal); hooks-ignored-abort.
// SENDER: the program to start instead of Wrecksend beside this one.
// Before the fault it prints "fault-at <CLOCK_REALTIME ns>" on standard output.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "crash/wrecklog/KVCrashController.h"
#include "crash/wrecklog/KVExceptionController.h"

namespace {

void announceFault() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::printf("fault-at %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stdout);
}

__attribute__((noinline)) void crashByNullDereference() {
  announceFault();
  *static_cast<volatile int*>(nullptr) = 1;
}

__attribute__((noinline)) void crashByUncaughtException() {
  announceFault();
  throw std::runtime_error("the host gave up on purpose");
}

__attribute__((noinline)) void crashByThrowingAnInteger() {
  announceFault();
  throw 42;
}

__attribute__((noinline)) void crashByTerminate() {
  announceFault();
  std::terminate();
}

__attribute__((noinline)) void crashByAbort() {
  announceFault();
  std::abort();
}

__attribute__((noinline)) int crashByDivisionByZero(int numerator) {
  announceFault();
  volatile int zero = 0;
  return numerator / zero;
}

// Kills this process's children (the symbolising helper) and reaps them.
void killChildren() {
  DIR* proc = opendir("/proc");
  if (!proc) return;
  while (dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    std::FILE* f = std::fopen(path, "r");
    if (!f) continue;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    if (close && std::atoi(close + 4) == getpid()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  closedir(proc);
}

// A child sends this process SIGSEGV by kill or sigqueue; the handler ends it.
[[noreturn]] void crashBySignalFromAnotherProcess(bool queue) {
  const pid_t host = getpid();
  int printed[2];
  if (pipe(printed) != 0) std::exit(3);
  const pid_t child = fork();
  if (child == 0) {
    // Sent only once the host has said who sends it.
    char byte = 0;
    while (read(printed[0], &byte, 1) < 0) {
    }
    if (queue) {
      sigval value{};
      value.sival_int = 27;
      sigqueue(host, SIGSEGV, value);
    } else {
      kill(host, SIGSEGV);
    }
    _exit(0);
  }
  std::printf("sender %d\n", static_cast<int>(child));
  std::fflush(stdout);
  (void)!write(printed[1], "x", 1);
  for (;;) pause();
}

volatile bool gDeeper = true;  // keeps the compiler from seeing the recursion never ends

__attribute__((noinline)) int crashByStackOverflow(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  if (depth == 0) announceFault();
  return gDeeper ? crashByStackOverflow(depth + 1) + pad[0] : 0;
}

int signalNumber(const std::string& name) {
  for (auto [n, s] : {std::pair{"SIGSEGV", SIGSEGV}, {"SIGILL", SIGILL}, {"SIGFPE", SIGFPE}, {"SIGBUS", SIGBUS},
                      {"SIGTRAP", SIGTRAP}, {"SIGSYS", SIGSYS}, {"SIGXCPU", SIGXCPU}, {"SIGXFSZ", SIGXFSZ},
                      {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}}) {
    if (name == n) return s;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  const std::string sender = argc > 2 ? argv[2] : "";

  if (mode.rfind("hooks-", 0) == 0) {
    auto& hooks = wrecklog::KVCrashController::sharedCrashController();
    if (!sender.empty()) hooks.setSenderProgram(sender);
    hooks.enable();
    if (mode == "hooks-ignored-abort") {
      ::raise(SIGABRT);
      return 5;  // still here: SIGABRT is ignored
    }
    const int signal = signalNumber(mode.substr(6));
    if (signal == 0) return 2;
    ::raise(signal);
    return 4;
  }

  auto& exceptions = wrecklog::KVExceptionController::sharedExceptionController();
  if (!sender.empty()) exceptions.setSenderProgram(sender);
  if (!exceptions.enable()) std::fprintf(stderr, "crash host: enable was incomplete\n");
  auto& info = wrecklog::KVCrashController::sharedCrashController();
  info.SetProductName("wrecklog_crash_host (Linux)");
  info.SetVeltoVersion("5.0.0");
  info.SetUserName("Undefined");
  info.AppendExtraData("machine: test");

  if (mode == "segv") crashByNullDereference();
  if (mode == "overflow") return crashByStackOverflow(0);
  if (mode == "segv-without-helper") {
    killChildren();
    crashByNullDereference();
  }
  if (mode.rfind("segv-by-", 0) == 0) {
    if (mode.find("-without-helper") != std::string::npos) killChildren();
    crashBySignalFromAnotherProcess(mode.rfind("segv-by-queue", 0) == 0);
  }
  if (mode == "exception") crashByUncaughtException();
  if (mode == "throw-int") crashByThrowingAnInteger();
  if (mode == "terminate") crashByTerminate();
  if (mode == "abort") crashByAbort();
  if (mode == "divide") return crashByDivisionByZero(argc);
  if (mode == "none") return 0;
  return 2;
}
