#pragma once

#include <string>

#include "crash/wrecklog/WrecklogExport.h"

namespace wrecklog {

// Catches what reaches the top of the process: an uncaught C++ exception
// (std::set_terminate) and the fatal signals SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT (on an alternate signal stack). Then it writes the crash log (the
// program's name followed by ".crash.log" in $XDG_STATE_HOME/velto5/crash) with
// the exception's name and reason and a numbered, symbolised stack, starts
// Wrecksend, and ends the process with status 1.
//
// Everything the signal path does is async-signal-safe: the paths and the
// Wrecksend command are computed at enable time, and the symbolising (libdw)
// is done by a helper process forked at enable time, which the crashing
// process hands its return addresses to. Enable early, from the main thread,
// before other threads start: the alternate stack belongs to the enabling
// thread, and the helper is forked from the process as it is then.
class WRECKLOG_EXPORT KVExceptionController {
 public:
  // The process's one controller, made on first use and never freed.
  static KVExceptionController& sharedExceptionController();

  // Installs the handlers; later calls do nothing. False when the crash folder
  // or the helper could not be set up (the handlers are installed anyway and
  // then write an unsymbolised log).
  bool enable();

  // When Wrecksend kept reports it could not send, starts it (detached, with
  // kOfferUnsentArgument) to offer them again. True when it was started.
  // Call at start-up, not from a signal handler.
  bool offerUnsentReports() const;

  // The program started after a crash: by default Wrecksend beside the host
  // program. Takes effect at enable.
  void setSenderProgram(std::string path) { mSenderPath = std::move(path); }

 private:
  KVExceptionController() = default;
  std::string mSenderPath;
  bool mEnabled = false;
};

}  // namespace wrecklog
