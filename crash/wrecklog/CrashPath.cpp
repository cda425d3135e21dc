#include "crash/wrecklog/CrashPath.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "crash/wrecklog/CrashFiles.h"
#include "crash/wrecklog/Symboliser.h"
#include "platform/Folders.h"

extern char** environ;

namespace wrecklog::detail {

namespace {

constexpr size_t kPathBytes = 4096;
constexpr int kHelperReplyTimeoutMs = 10000;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Everything the handlers read is set before they are installed and never
// changed afterwards.
char gSenderPath[kPathBytes];
char* gSenderArgv[2] = {gSenderPath, nullptr};
bool gSenderReady = false;

char gLogPath[kPathBytes];
char gFallbackTempPath[kPathBytes];
bool gLogReady = false;
int gRequestFd = -1;
int gReplyFd = -1;

std::atomic<int> gCrashing{0};
std::atomic<long> gCrashingThread{0};
CrashRequest gRequest;  // static: too big for the alternate stack
alignas(16) unsigned char gAltStack[256 * 1024];

bool copyPath(char* target, const std::string& source) {
  if (source.empty() || source.size() >= kPathBytes) return false;
  std::memcpy(target, source.c_str(), source.size() + 1);
  return true;
}

pid_t forkForExec() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  return _Fork();  // the async-signal-safe fork: no fork handlers run
#else
  return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#endif
}

void closeFrom(unsigned first) { ::syscall(SYS_close_range, first, ~0U, 0U); }

void resetSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
}

bool writeAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

void writeHex(int fd, uint64_t value) {
  char buffer[19] = "0x";
  char digits[16];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  int i = 2;
  while (n > 0) buffer[i++] = digits[--n];
  writeAll(fd, buffer, static_cast<size_t>(i));
}

void writeDecimal(int fd, int32_t value) {
  char buffer[12];
  int i = sizeof buffer;
  uint32_t magnitude = value < 0 ? 0U - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    buffer[--i] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) buffer[--i] = '-';
  writeAll(fd, buffer + i, sizeof buffer - static_cast<size_t>(i));
}

void writeNumbered(int fd, unsigned number) {
  // The numbering of the symbolised log: six columns, then a tab.
  char buffer[8] = "      \t";
  for (int i = 5; i >= 0 && number > 0; --i, number /= 10) buffer[i] = static_cast<char>('0' + number % 10);
  writeAll(fd, buffer, 7);
}

// Without the helper: the two header lines and the bare addresses, written
// with async-signal-safe calls only.
void writeUnsymbolisedLog(const CrashRequest& r) {
  if (!gLogReady) return;
  const int fd = ::open(gFallbackTempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  writeText(fd, "An exception of type ");
  if (r.kind == CrashKind::kSignal) {
    writeText(fd, signalName(r.signal));
  } else {
    writeText(fd, r.name);
  }
  writeText(fd, " occured.\n");
  if (r.kind == CrashKind::kSignal) {
    writeText(fd, signalDescription(r.signal, r.code));
    if (signalSentByProcess(r.code)) {
      if (r.senderPid != r.pid) {
        writeText(fd, " sent by process ");
        writeDecimal(fd, r.senderPid);
      }
    } else if (r.code > 0 && signalHasAddress(r.signal)) {
      writeText(fd, " at ");
      writeHex(fd, r.faultAddress);
    }
  } else {
    writeText(fd, r.reason);
  }
  writeText(fd, "\nStack trace:\n");
  for (uint32_t i = 0; i < r.frameCount; ++i) {
    writeNumbered(fd, i + 1);
    writeHex(fd, r.frames[i]);
    writeText(fd, "\n");
  }
  ::close(fd);
  ::rename(gFallbackTempPath, gLogPath);
}

// True when the helper wrote the log.
bool helperWroteLog(const CrashRequest& r) {
  if (gRequestFd < 0 || gReplyFd < 0) return false;
  // A helper that is gone must not end us with SIGPIPE before the log is written.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigprocmask(SIG_BLOCK, &pipeSignal, nullptr);
  if (!writeAll(gRequestFd, &r, sizeof r)) return false;
  pollfd p{gReplyFd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, kHelperReplyTimeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready != 1) return false;
  char reply = 0;
  return ::read(gReplyFd, &reply, 1) == 1 && reply == kHelperDone;
}

// One crash per process: a second crashing thread waits for the first to end
// the process; a fault inside the crash path itself ends it at once.
void enterOnce() {
  const long self = ::syscall(SYS_gettid);
  if (gCrashing.exchange(1) == 0) {
    gCrashingThread.store(self);
    return;
  }
  if (gCrashingThread.load() == self) ::_exit(1);
  for (;;) ::pause();
}

_Unwind_Reason_Code collectFrame(_Unwind_Context* context, void* argument) {
  auto* r = static_cast<CrashRequest*>(argument);
  if (r->frameCount >= static_cast<uint32_t>(kMaxFrames)) return _URC_END_OF_STACK;
  int beforeInstruction = 0;
  const uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
  if (ip == 0) return _URC_END_OF_STACK;
  r->frames[r->frameCount] = ip;
  r->exact[r->frameCount] = beforeInstruction ? 1 : 0;
  ++r->frameCount;
  return _URC_NO_REASON;
}

void beginRequest(CrashRequest& r, CrashKind kind) {
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  r.magic = kRequestMagic;
  r.pid = ::getpid();
  r.kind = kind;
  r.ownCodeAddress = reinterpret_cast<uintptr_t>(&collectFrame);
  _Unwind_Backtrace(collectFrame, &r);
}

[[noreturn]] void finishCrash(const CrashRequest& r) {
  if (!helperWroteLog(r)) writeUnsymbolisedLog(r);
  launchSender();
  ::_exit(1);
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
  enterOnce();
  CrashRequest& r = gRequest;
  beginRequest(r, CrashKind::kSignal);
  r.signal = signal;
  r.code = info ? info->si_code : 0;
  r.faultAddress = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  r.senderPid = info && signalSentByProcess(info->si_code) ? info->si_pid : 0;
  finishCrash(r);
}

void copyText(char* target, size_t capacity, const char* text) {
  const size_t n = std::min(std::strlen(text), capacity - 1);
  std::memcpy(target, text, n);
  target[n] = '\0';
}

// Not in a signal handler: the name and reason of the exception may be worked
// out with the C++ runtime's help.
void onTerminate() {
  enterOnce();
  CrashRequest& r = gRequest;
  beginRequest(r, CrashKind::kException);
  const std::exception_ptr current = std::current_exception();
  if (!current) {
    copyText(r.name, sizeof r.name, "std::terminate");
    copyText(r.reason, sizeof r.reason, "terminate called without an active exception");
    finishCrash(r);
  }
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    int status = 0;
    char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    copyText(r.name, sizeof r.name, status == 0 && readable ? readable : type->name());
    std::free(readable);
  }
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    copyText(r.reason, sizeof r.reason, e.what());
  } catch (...) {
    copyText(r.reason, sizeof r.reason, "");
  }
  finishCrash(r);
}

// The helper: a child forked now, while the process is calm, that waits for a
// crash request and symbolises it with libdw.
bool startHelper() {
  int request[2];
  int reply[2];
  if (::pipe2(request, O_CLOEXEC) != 0) return false;
  if (::pipe2(reply, O_CLOEXEC) != 0) {
    ::close(request[0]);
    ::close(request[1]);
    return false;
  }
  const std::string logPath = gLogPath;
  const pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {request[0], request[1], reply[0], reply[1]}) ::close(fd);
    return false;
  }
  if (pid == 0) {
    // Keep only the standard streams and our two pipe ends, as 3 and 4 (moved
    // out of the way first, so one never lands on the other).
    const int requestEnd = ::fcntl(request[0], F_DUPFD, 5);
    const int replyEnd = ::fcntl(reply[1], F_DUPFD, 5);
    ::dup2(requestEnd, 3);
    ::dup2(replyEnd, 4);
    closeFrom(5);
    resetSignals();
    ::signal(SIGINT, SIG_IGN);  // the host's end closing is what ends the helper
    ::signal(SIGPIPE, SIG_IGN);
    runSymbolisingHelper(3, 4, logPath);
  }
  ::close(request[0]);
  ::close(reply[1]);
  gRequestFd = request[1];
  gReplyFd = reply[0];
  return true;
}

}  // namespace

std::string programName() {
  const std::string path = ownProgramPath();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return program_invocation_short_name;
  return path.substr(slash + 1);
}

std::string defaultSenderPath() {
  const std::string path = ownProgramPath();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1) + std::string(kSenderProgramName);
}

void prepareSenderLaunch(const std::string& senderPath) {
  gSenderReady = copyPath(gSenderPath, senderPath);
}

void launchSender() noexcept {
  if (!gSenderReady) return;
  const pid_t pid = forkForExec();
  if (pid != 0) return;  // the parent ends soon; Wrecksend is not waited for
  resetSignals();
  ::setsid();
  closeFrom(3);
  ::execve(gSenderPath, gSenderArgv, environ);
  ::_exit(127);
}

bool prepareCrashPath(const std::string& name) {
  const std::string logPath = crashLogPath(name);
  if (!logPath.empty() && platform::ensureFolder(platform::crashFolder())) {
    gLogReady = copyPath(gLogPath, logPath) &&
                copyPath(gFallbackTempPath, logPath + ".partial-" + std::to_string(::getpid()));
  }
  bool ok = gLogReady && startHelper();

  // Load the unwinder now: its first use may allocate.
  CrashRequest warmUp;
  _Unwind_Backtrace(collectFrame, &warmUp);

  stack_t stack{};
  stack.ss_sp = gAltStack;
  stack.ss_size = sizeof gAltStack;
  if (::sigaltstack(&stack, nullptr) != 0) ok = false;

  std::set_terminate(onTerminate);
  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : kFatalSignals) sigaddset(&action.sa_mask, s);
  for (int s : kFatalSignals) {
    if (::sigaction(s, &action, nullptr) != 0) ok = false;
  }
  return ok;
}

}  // namespace wrecklog::detail
