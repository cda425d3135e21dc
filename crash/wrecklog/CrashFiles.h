#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wrecklog {

// The crash log of a program: its name followed by ".crash.log", in the per-user
// crash folder ($XDG_STATE_HOME/velto5/crash), the same for Wrecklog, which
// writes it, and Wrecksend, which reads it. Empty when the name cannot be one
// file name. Any thread.
std::string crashLogPath(std::string_view programName);
inline constexpr std::string_view kCrashLogSuffix = ".crash.log";

// A report Wrecksend could not send, kept beside the crash log to be offered
// again: "<name>-<yyyyMMdd-HHmmss>.unsent-report" (a number after the time
// when that name is taken), the multipart body as it was posted. The paths of
// the named program's kept reports, by name (so by time); none for a bad name.
inline constexpr std::string_view kUnsentReportSuffix = ".unsent-report";
std::vector<std::string> unsentReportPaths(std::string_view programName);

// Wrecksend's argument when the host starts it to offer the kept reports.
inline constexpr std::string_view kOfferUnsentArgument = "--unsent";

// The file name of Wrecksend, which sits beside the host program.
inline constexpr std::string_view kSenderProgramName = "Wrecksend";

// The running program's file: /proc/self/exe resolved; empty when unknown.
std::string ownProgramPath();

}  // namespace wrecklog
