#pragma once

#include <string>

#include "crash/wrecklog/CrashRequest.h"

namespace wrecklog::detail {

// The process-wide crash path behind KVExceptionController and SigHandler.
// prepare* run once, at enable time, on the enabling thread; everything else
// is async-signal-safe and runs on the crashing thread.

// Computes the Wrecksend command (no arguments) for launchSender.
void prepareSenderLaunch(const std::string& senderPath);
// The crash-log path, the symbolising helper, the alternate signal stack, the
// terminate handler and the fatal-signal handlers. False when a part failed
// (what could be installed is).
bool prepareCrashPath(const std::string& programName);

// Starts Wrecksend detached (fork and exec, its own session, signals reset);
// does nothing when it was never prepared.
void launchSender() noexcept;

// The default Wrecksend: beside the running program.
std::string defaultSenderPath();
// The running program's file name.
std::string programName();

}  // namespace wrecklog::detail
