/*
 * Counts the users of each stream target and pings them all from one timer: add arms it, each tick
 * sends and arms it again, and it lapses when no target is left or the interval is not positive.
 */
#include "sip/dum/KeepAliveManager.h"

#define VELTO_SUBSYSTEM "DUM"
#include "base/Log.h"
#include "sip/dum/DialogUsageManager.h"

namespace sip {

void KeepAliveManager::add(const Tuple& target) {
  if (!isReliable(target.getType())) return;
  if (++mTargets[target] == 1) DebugLog(<< "keep-alives to " << target);
  schedule();
}

void KeepAliveManager::remove(const Tuple& target) {
  auto it = mTargets.find(target);
  if (it == mTargets.end()) return;
  if (--it->second <= 0) mTargets.erase(it);
}

void KeepAliveManager::schedule() {
  const int secs = mDum.getMasterProfile()->getKeepAliveTimeForStream();
  if (mScheduled || secs <= 0 || mTargets.empty()) return;
  mScheduled = true;
  mDum.addTimer(mDum.clock().nowMs() + static_cast<uint64_t>(secs) * 1000, [this](Posts&) { tick(); });
}

void KeepAliveManager::tick() {
  // Cleared first, because schedule returns early while the flag is set and the timer would not be
  // armed again.
  mScheduled = false;
  for (const auto& [target, users] : mTargets) mDum.getSipStack().sendKeepAlive(target);
  schedule();
}

}  // namespace sip
