#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "crash/wrecklog/UserInfo.h"
#include "crash/wrecklog/WrecklogExport.h"

namespace platform {
class IniPreferences;
}

namespace wrecklog {

// The crash user information of the running host (product, version, user name,
// free extra text), kept in the host's preferences under "kWrecklogInfoDict" so
// that it outlives a crash; Wrecksend reads it from there. The record starts
// empty in every process and each flush replaces the stored copy whole (the
// preferences store writes its file atomically at once).
//
// It also holds the separate signal hooks (`enable`, `SigHandler`): they start
// Wrecksend and exit with status 0, without a crash log. A host does not enable
// them; crashes are caught by KVExceptionController.
//
// Not thread-safe: the host creates and fills it on its main thread.
class WRECKLOG_EXPORT KVCrashController {
 public:
  // The process's one controller over the host's preferences file, made on
  // first use and never freed.
  static KVCrashController& sharedCrashController();

  // A controller over the given preferences file (other hosts, tests).
  explicit KVCrashController(std::string preferencesPath);
  ~KVCrashController();
  KVCrashController(const KVCrashController&) = delete;
  KVCrashController& operator=(const KVCrashController&) = delete;

  // Set a value without storing it; the next flush stores it.
  void SetProductName(std::string_view text);
  void SetVeltoVersion(std::string_view text);
  void SetUserName(std::string_view text);
  // Adds to "extra_data" (the first text under a line of asterisks, each text
  // followed by a line break), then flushes.
  void AppendExtraData(std::string_view text);
  // Stores the whole record under "kWrecklogInfoDict". False when the file
  // could not be written.
  bool FlushUserInfoDict();

  // The separate signal hooks: moves an earlier crash log of this program to
  // the user's trash, installs SigHandler for the fatal and stop signals and
  // ignores SIGABRT.
  void enable();
  // The program SigHandler starts: by default Wrecksend beside the host
  // program. Takes effect at enable.
  void setSenderProgram(std::string path) { mSenderPath = std::move(path); }

  const UserInfo& userInfo() const { return m_userDataDict; }

 private:
  UserInfo m_userDataDict;
  std::unique_ptr<platform::IniPreferences> mPreferences;
  std::string mSenderPath;
};

// Whatever the signal: starts Wrecksend and ends the process with status 0.
// Async-signal-safe once KVCrashController::enable or KVExceptionController::enable
// has prepared the start of Wrecksend; before that it only exits.
WRECKLOG_EXPORT void SigHandler(int signal);

}  // namespace wrecklog
