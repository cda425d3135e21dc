/*
 * Runs a slot's dialog layer on a thread of its own and takes the slot down on another.
 * UACThreadRunner processes messages and timers and, at intervals or on a route change, checks the
 * network; when that is gone it asks the API to shut the slot down. SipShutdownThread does the
 * slow teardown, updates the API's flags and reports the end with an event. MyShutdownHandler
 * holds the lock-guarded flag that says the dialog layer has finished.
 */
#include "engine/api/UserAgentThreads.h"

#include <algorithm>
#include <chrono>

#define VELTO_SUBSYSTEM "TEST"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/core/EventListeners.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/api/KorvaneAPIDataEncap.h"
#include "engine/net/RouteWatch.h"
#include "engine/net/TransportUtils.h"
#include "sip/dum/DialogUsageManager.h"

namespace korvane {

void MyShutdownHandler::onDumCanBeDeleted() {
  DebugLog(<< "MyShutdownHandler::onDumCanBeDeleted(): called");
  setDumShutDown(true);
}

void MyShutdownHandler::setDumShutDown(bool down) {
  base::WriteLock lock(mLock);
  mDumShutDown = down;
}

bool MyShutdownHandler::isDumShutDown() {
  base::ReadLock lock(mLock);
  return mDumShutDown;
}

UACThreadRunner::UACThreadRunner(CKorvaneAPI* api, unsigned slot, sip::DialogUsageManager& dum)
    : mApi(api), mSlot(slot), mDum(dum) {}

UACThreadRunner::~UACThreadRunner() {
  shutdown();
  join();
}

// The flag is set before the empty post. The other way round, the loop could wake, find no
// shutdown and go back to sleep.
void UACThreadRunner::shutdown() {
  base::ThreadIf::shutdown();
  // Wakes a process() that waits for work.
  mDum.post([](sip::Posts&) {});
}

void UACThreadRunner::resetShutdownFlag() {
  DebugLog(<< "UACThreadRunner::resetShutdownFlag(): called ...");
  base::ThreadIf::resetShutdownFlag();
}

void UACThreadRunner::thread() {
  mThreadId = std::this_thread::get_id();
  DebugLog(<< "UACThreadRunner::thread(): [ called ] for UA " << mSlot);
  using Clock = std::chrono::steady_clock;
  // Runs outside the loop's control, so it only sets the atomic flag and wakes process; the check
  // itself is left to the loop.
  const RouteWatch::Id watch = RouteWatch::instance().subscribe([this] {
    mRouteChanged = true;
    mDum.post([](sip::Posts&) {});
  });
  // Without a subscription no route change is announced, so the loop falls back to checking every
  // kWaitMs.
  const auto period = std::chrono::milliseconds(watch ? kRouteCheckMs : kWaitMs);
  bool shutdownRequested = false;
  auto nextRouteCheck = Clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!isShutdown()) {
    // Sleeps until a message, a timer, a route change or the next route check.
    const auto untilCheck = std::chrono::ceil<std::chrono::milliseconds>(nextRouteCheck - Clock::now()).count();
    // The wait is rounded up and at least 1 ms: with 0.4 ms left it is 1, and a check already due
    // also gives 1. Rounding down to 0 would make the loop spin until the time came.
    if (mDum.process(static_cast<int>(std::max<long long>(untilCheck, 1)))) {
      // Takes what is already waiting without sleeping, and still stops between items on a
      // shutdown.
      while (!isShutdown() && mDum.process(0)) {
      }
    }
    // The route check reads the routing table: once per change, not per message.
    const auto now = Clock::now();
    // The exchange comes first so that the flag is cleared on each pass; a change that arrives
    // later sets it again for the next one.
    if (!mRouteChanged.exchange(false) && now < nextRouteCheck) continue;
    nextRouteCheck = now + period;
    ++mRouteChecks;
    // Asked for once only. The loop goes on processing afterwards, until shutdown ends it.
    if (!TransportUtils::isNetworkAlive() && mApi && !shutdownRequested) {
      char err[256] = "";
      mApi->shutdownSipUserAgent(err, mSlot);
      shutdownRequested = true;
    }
  }
  // The callback holds this object's pointer, so the subscription must not outlast the thread.
  RouteWatch::instance().unsubscribe(watch);
  DebugLog(<< "UACThreadRunner::thread(): [ exiting ] for UA " << mSlot);
  mThreadId = std::thread::id();
}

// The api must not be null, as thread() uses it unchecked.
SipShutdownThread::SipShutdownThread(CKorvaneAPI* api, KorvaneAPIDataEncap& slot, unsigned slotNumber)
    : mApi(api), mSlotRecord(slot), mSlot(slotNumber) {}

SipShutdownThread::~SipShutdownThread() {
  shutdown();
  join();
}

void SipShutdownThread::resetShutdownFlag() {
  DebugLog(<< "SipShutdownThread::resetShutdownFlag(): called ...");
  base::ThreadIf::resetShutdownFlag();
}

void SipShutdownThread::thread() {
  mThreadId = std::this_thread::get_id();
  DebugLog(<< "SipShutdownThread::thread(): [called] for UA " << mSlot);
  // Raised before the teardown and lowered only after the started flag is cleared, so the slot
  // never appears as started and idle in between. The event comes last, when both flags are
  // already settled for a listener that reads them.
  mApi->setSipUserAgentShuttingDown(true, mSlot);
  mSlotRecord.shutdownSipUa();
  DebugLog(<< "SipShutdownThread::thread(): Finalizing ...");
  shutdown();
  mApi->setSipUserAgentStarted(false, mSlot);
  mApi->setSipUserAgentShuttingDown(false, mSlot);
  DebugLog(<< "SipShutdownThread::thread(): fireEventReceived(KORVCET_SIP_ASYNC_CLEANUP_DONE) ...");
  if (EventListeners* listeners = mApi->getEventListeners()) {
    listeners->fireEventReceived(KORVCET_SIP_ASYNC_CLEANUP_DONE, mSlot);
  }
  DebugLog(<< "SipShutdownThread::thread(): [exiting]");
  mThreadId = std::thread::id();
}

}  // namespace korvane
