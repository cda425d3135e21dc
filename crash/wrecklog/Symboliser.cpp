#include "crash/wrecklog/Symboliser.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace wrecklog::detail {

namespace {

std::string baseName(const char* path) {
  if (!path) return {};
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

std::string demangle(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = (status == 0 && readable) ? readable : name;
  std::free(readable);
  return out;
}

bool isRuntimeModule(std::string_view module) {
  for (std::string_view prefix : {"libstdc++", "libgcc_s", "libc++", "libasan", "libubsan"}) {
    if (module.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

bool readAll(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string hexText(uint64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%" PRIx64, value);
  return buffer;
}

}  // namespace

const char* signalName(int signal) noexcept {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

const char* signalDescription(int signal, int code) noexcept {
  switch (signal) {
    case SIGSEGV: return "Segmentation fault";
    case SIGBUS: return "Bus error";
    case SIGILL: return "Illegal instruction";
    case SIGFPE:
      if (code == FPE_INTDIV) return "Integer division by zero";
      if (code == FPE_FLTDIV) return "Floating-point division by zero";
      return "Arithmetic exception";
    case SIGABRT: return "Aborted";
    default: return "Fatal signal";
  }
}

bool signalHasAddress(int signal) noexcept {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
}

bool signalSentByProcess(int code) noexcept { return code == SI_USER || code == SI_TKILL || code == SI_QUEUE; }

std::string signalOrigin(const CrashRequest& r) {
  // abort() and raise() send to the process itself: nothing worth adding.
  if (signalSentByProcess(r.code)) return r.senderPid == r.pid ? std::string() : " sent by process " + std::to_string(r.senderPid);
  // Other codes at or below zero (timers, queues, I/O) come from no fault either.
  if (r.code > 0 && signalHasAddress(r.signal)) return " at " + hexText(r.faultAddress);
  return {};
}

std::vector<FrameInfo> selectFrames(CrashKind kind, std::vector<FrameInfo> frames) {
  size_t first = 0;
  if (kind == CrashKind::kSignal) {
    // The frame the signal hit; what lies above it is the handler and the trampoline.
    while (first < frames.size() && !frames[first].exact) ++first;
    if (first == frames.size()) {
      first = 0;
      while (first < frames.size() && frames[first].inWrecklog) ++first;
    }
  } else {
    while (first < frames.size() && frames[first].inWrecklog) ++first;
    while (first < frames.size() && isRuntimeModule(frames[first].module)) ++first;
  }
  frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(first));
  return frames;
}

std::string formatFrame(const FrameInfo& f) {
  std::string out = f.function.empty() ? hexText(f.address) : f.function;
  if (!f.module.empty()) out += " (in " + f.module + ")";
  if (!f.file.empty()) {
    out += " (" + f.file + ":" + std::to_string(f.line) + ")";
  } else if (!f.function.empty()) {
    out += " + " + std::to_string(f.offset);
  }
  return out;
}

std::string crashLogText(std::string_view name, std::string_view reason,
                         const std::vector<FrameInfo>& frames) {
  std::string text = "An exception of type " + std::string(name) + " occured.\n" + std::string(reason) +
                     "\nStack trace:\n";
  int number = 0;
  for (const FrameInfo& f : frames) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%6d\t", ++number);
    text += prefix + formatFrame(f) + "\n";
  }
  return text;
}

// Only the debug information inside each object is read: separate debug
// files of system libraries (libc6-dbg and the like) can take hundreds of
// milliseconds to load, for lines nobody needs there.
int noSeparateDebugInfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word,
                        char**) {
  return -1;
}

Symboliser::Symboliser(int pid) : mPid(pid) {
  static char* debugInfoPath = nullptr;
  static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, noSeparateDebugInfo, nullptr, &debugInfoPath};
  mDwfl = dwfl_begin(&callbacks);
}

Symboliser::~Symboliser() {
  if (mDwfl) dwfl_end(static_cast<Dwfl*>(mDwfl));
}

void Symboliser::reportModules() {
  auto* dwfl = static_cast<Dwfl*>(mDwfl);
  if (!dwfl) return;
  // Modules reported again as they were keep what was loaded for them: a
  // second request from the same process is cheaper.
  dwfl_report_begin(dwfl);
  dwfl_linux_proc_report(dwfl, mPid);
  dwfl_report_end(dwfl, nullptr, nullptr);
}

std::string Symboliser::crashLog(const CrashRequest& r) {
  reportModules();
  auto* dwfl = static_cast<Dwfl*>(mDwfl);
  Dwfl_Module* own = dwfl ? dwfl_addrmodule(dwfl, r.ownCodeAddress) : nullptr;
  // A return address points after the call: look up the call itself.
  auto lookupAddress = [](const FrameInfo& f) -> Dwarf_Addr { return f.exact ? f.address : f.address - 1; };

  // First only where each frame lies, which is all the selection needs; then
  // names and lines for the frames that are shown.
  std::vector<FrameInfo> frames;
  const uint32_t count = std::min<uint32_t>(r.frameCount, kMaxFrames);
  for (uint32_t i = 0; i < count; ++i) {
    FrameInfo f;
    f.address = r.frames[i];
    f.exact = r.exact[i] != 0;
    if (Dwfl_Module* module = dwfl ? dwfl_addrmodule(dwfl, lookupAddress(f)) : nullptr) {
      f.module = baseName(dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
      f.inWrecklog = module == own;
    }
    frames.push_back(std::move(f));
  }
  frames = selectFrames(r.kind, std::move(frames));
  for (FrameInfo& f : frames) {
    const Dwarf_Addr pc = lookupAddress(f);
    Dwfl_Module* module = dwfl ? dwfl_addrmodule(dwfl, pc) : nullptr;
    if (!module) continue;
    GElf_Off offset = 0;
    GElf_Sym symbol;
    if (const char* name = dwfl_module_addrinfo(module, pc, &offset, &symbol, nullptr, nullptr, nullptr)) {
      f.function = demangle(name);
      f.offset = offset + (f.exact ? 0 : 1);
    }
    // Lines only from a compilation unit that holds the address: otherwise
    // code without line information (the start-up code) borrows a neighbour's.
    Dwarf_Addr bias = 0;
    Dwarf_Die* unit = dwfl_module_addrdie(module, pc, &bias);
    if (!unit || dwarf_haspc(unit, pc - bias) <= 0) continue;
    if (Dwfl_Line* line = dwfl_module_getsrc(module, pc)) {
      int lineNumber = 0;
      if (const char* source = dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr)) {
        f.file = baseName(source);
        f.line = lineNumber;
      }
    }
  }

  std::string name;
  std::string reason;
  if (r.kind == CrashKind::kSignal) {
    name = signalName(r.signal);
    reason = signalDescription(r.signal, r.code) + signalOrigin(r);
  } else {
    name.assign(r.name, strnlen(r.name, sizeof r.name));
    reason.assign(r.reason, strnlen(r.reason, sizeof r.reason));
  }
  return crashLogText(name, reason, frames);
}

bool writeFileAtomically(const std::string& path, std::string_view text) {
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = writeAll(fd, text);
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

void runSymbolisingHelper(int requestFd, int replyFd, const std::string& logPath) {
  auto request = std::make_unique<CrashRequest>();
  Symboliser symboliser(::getppid());
  for (;;) {
    // The host's end closes when the host ends: then so does the helper.
    if (!readAll(requestFd, request.get(), sizeof *request) || request->magic != kRequestMagic) ::_exit(0);
    const std::string text = request->pid == ::getppid() ? symboliser.crashLog(*request)
                                                          : Symboliser(request->pid).crashLog(*request);
    writeAll(STDERR_FILENO, text);
    const char reply = writeFileAtomically(logPath, text) ? kHelperDone : '0';
    writeAll(replyFd, std::string_view(&reply, 1));
  }
}

}  // namespace wrecklog::detail
