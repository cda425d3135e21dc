/*
 * Sets up crash handling once per process and, at start-up, launches the sender program when
 * unsent reports exist. Both use the sender path held in the controller, or the default one while
 * it is empty, so a host's own path must be set before either call.
 */
#include "crash/wrecklog/KVExceptionController.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "crash/wrecklog/CrashFiles.h"
#include "crash/wrecklog/CrashPath.h"

extern char** environ;

namespace wrecklog {

KVExceptionController& KVExceptionController::sharedExceptionController() {
  static auto* controller = new KVExceptionController;  // never freed
  return *controller;
}

bool KVExceptionController::enable() {
  if (mEnabled) return true;
  mEnabled = true;
  detail::prepareSenderLaunch(mSenderPath.empty() ? detail::defaultSenderPath() : mSenderPath);
  return detail::prepareCrashPath(detail::programName());
}

bool KVExceptionController::offerUnsentReports() const {
  if (unsentReportPaths(detail::programName()).empty()) return false;
  const std::string sender = mSenderPath.empty() ? detail::defaultSenderPath() : mSenderPath;
  if (sender.empty()) return false;
  const std::string argument(kOfferUnsentArgument);
  // Built before the fork, because the child of a threaded process may make only async-signal-safe
  // calls until exec.
  char* const argv[] = {const_cast<char*>(sender.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  // The middle child ends at once: Wrecksend is nobody's child here and the
  // host never waits for it.
  const pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    const pid_t program = ::fork();
    // The middle child's exit status is the only answer the host gets: 1 when the second fork
    // failed, else 0.
    if (program != 0) ::_exit(program < 0 ? 1 : 0);
    ::setsid();
    ::execve(sender.c_str(), argv, environ);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace wrecklog
