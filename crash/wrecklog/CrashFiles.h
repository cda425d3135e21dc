#pragma once

#include <string>
#include <string_view>

namespace wrecklog {

// The crash log of a program: its name followed by ".crash.log", in the per-user
// crash folder ($XDG_STATE_HOME/velto5/crash), the same for Wrecklog, which
// writes it, and Wrecksend, which reads it. Empty when the name cannot be one
// file name. Any thread.
std::string crashLogPath(std::string_view programName);
inline constexpr std::string_view kCrashLogSuffix = ".crash.log";

// The file name of Wrecksend, which sits beside the host program.
inline constexpr std::string_view kSenderProgramName = "Wrecksend";

// The running program's file: /proc/self/exe resolved; empty when unknown.
std::string ownProgramPath();

}  // namespace wrecklog
