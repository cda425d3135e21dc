#pragma once

#include <atomic>
#include <thread>

#include "base/RWMutex.h"
#include "base/ThreadIf.h"
#include "sip/dum/Handlers.h"

namespace sip {
class DialogUsageManager;
}

namespace korvane {

class CKorvaneAPI;
class EventListeners;
class KorvaneAPIDataEncap;

// Learns when a slot's dialog layer has finished its shutdown. Any thread.
class MyShutdownHandler : public sip::DumShutdownHandler {
 public:
  MyShutdownHandler() = default;
  void onDumCanBeDeleted() override;
  void setDumShutDown(bool down);
  bool isDumShutDown();

 private:
  base::RWMutex mLock;
  bool mDumShutDown = false;  // guarded by mLock
};

// Drives one slot's dialog layer: every dialog-layer callback of the slot runs
// here. It sleeps until a message or a timer is due and then handles all that
// is queued, so a call's set-up is not paced by the wait. When the network
// goes away it asks once for its slot's shutdown: it checks the route when
// the kernel reports a change of links, addresses or routes (RouteWatch), and
// every kRouteCheckMs besides (the reachability host may be named in the hosts
// file); every kWaitMs when the kernel's notices cannot be had.
// run/join: the slot's owner; shutdown: any thread (it wakes the wait).
class UACThreadRunner : public base::ThreadIf {
 public:
  UACThreadRunner(CKorvaneAPI* api, unsigned slot, sip::DialogUsageManager& dum);
  ~UACThreadRunner() override;
  void thread() override;
  void shutdown() override;
  void resetShutdownFlag();
  bool isCurrentThread() const { return mThreadId.load() == std::this_thread::get_id(); }

  static constexpr int kWaitMs = 500;
  static constexpr int kRouteCheckMs = 30000;
  // Route checks made so far (tests).
  int routeChecks() const { return mRouteChecks.load(); }

 private:
  CKorvaneAPI* mApi;
  unsigned mSlot;
  sip::DialogUsageManager& mDum;
  std::atomic<std::thread::id> mThreadId{};
  std::atomic<bool> mRouteChanged{false};
  std::atomic<int> mRouteChecks{0};
};

// Shuts one slot's SIP user agent down away from the caller, then fires
// KORVCET_SIP_ASYNC_CLEANUP_DONE for the slot.
class SipShutdownThread : public base::ThreadIf {
 public:
  SipShutdownThread(CKorvaneAPI* api, KorvaneAPIDataEncap& slot, unsigned slotNumber);
  ~SipShutdownThread() override;
  void thread() override;
  void resetShutdownFlag();
  bool isCurrentThread() const { return mThreadId.load() == std::this_thread::get_id(); }

 private:
  CKorvaneAPI* mApi;
  KorvaneAPIDataEncap& mSlotRecord;
  unsigned mSlot;
  std::atomic<std::thread::id> mThreadId{};
};

}  // namespace korvane
