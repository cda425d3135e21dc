#include "crash/wrecklog/KVExceptionController.h"

#include "crash/wrecklog/CrashPath.h"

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

}  // namespace wrecklog
