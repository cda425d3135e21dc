/*
 * Keeps a small record of user information that is written to the preferences on flush, and
 * separately installs signal hooks that start the sender program. The setters change only the map
 * in memory, while appending extra text also flushes it.
 */
#include "crash/wrecklog/KVCrashController.h"

#include <signal.h>
#include <unistd.h>

#include "crash/wrecklog/CrashFiles.h"
#include "crash/wrecklog/CrashPath.h"
#include "crash/wrecklog/Trash.h"
#include "platform/IniPreferences.h"

namespace wrecklog {

namespace {

constexpr int kHookedSignals[] = {SIGILL, SIGTRAP, SIGFPE,  SIGBUS, SIGSEGV,
                                  SIGSYS, SIGXCPU, SIGXFSZ, SIGINT, SIGTERM};

}  // namespace

KVCrashController& KVCrashController::sharedCrashController() {
  static auto* controller = new KVCrashController(hostPreferencesPath());  // never freed
  return *controller;
}

KVCrashController::KVCrashController(std::string preferencesPath)
    : mPreferences(std::make_unique<platform::IniPreferences>(std::move(preferencesPath))) {}

KVCrashController::~KVCrashController() = default;

void KVCrashController::SetProductName(std::string_view text) { m_userDataDict[std::string(kProductKey)] = text; }

void KVCrashController::SetVeltoVersion(std::string_view text) { m_userDataDict[std::string(kVersionKey)] = text; }

void KVCrashController::SetUserName(std::string_view text) { m_userDataDict[std::string(kUserNameKey)] = text; }

void KVCrashController::AppendExtraData(std::string_view text) {
  const std::string key(kExtraDataKey);
  auto it = m_userDataDict.find(key);
  // Only the first text gets the asterisk line: appending "a" and then "b" stores a line break,
  // the asterisks, "a" and "b", each on its own line.
  if (it == m_userDataDict.end()) {
    m_userDataDict[key] = "\n**************\n" + std::string(text) + "\n";
  } else {
    it->second += std::string(text) + "\n";
  }
  FlushUserInfoDict();
}

bool KVCrashController::FlushUserInfoDict() {
  return mPreferences->setValue(kUserInfoPreferencesKey, encodeUserInfo(m_userDataDict));
}

void KVCrashController::enable() {
  const std::string name = detail::programName();
  const std::string log = crashLogPath(name);
  if (!log.empty()) detail::moveToTrash(log);
  // Must come before the handlers are installed, because launchSender does nothing until the path
  // has been prepared.
  detail::prepareSenderLaunch(mSenderPath.empty() ? detail::defaultSenderPath() : mSenderPath);
  struct sigaction action {};
  action.sa_handler = SigHandler;
  sigemptyset(&action.sa_mask);
  for (int s : kHookedSignals) ::sigaction(s, &action, nullptr);
  ::signal(SIGABRT, SIG_IGN);
}

// Uses _exit so that no exit handlers or static destructors run inside the signal handler.
void SigHandler(int) {
  detail::launchSender();
  ::_exit(0);
}

}  // namespace wrecklog
