#pragma once

#include <atomic>
#include <thread>

#include "base/ThreadIf.h"

namespace korvane {

class CKorvaneAPI;
class KorvaneAPIDataEncap;

// Stops one slot's XMPP user agent away from the caller, frees it, then fires
// KORVCET_XMPP_ASYNC_CLEANUP_DONE for the slot, also when the agent's start
// failed and already removed it; a slot that made none since its last
// clean-up reports nothing.
class XmppShutdownThread : public base::ThreadIf {
 public:
  XmppShutdownThread(CKorvaneAPI* api, KorvaneAPIDataEncap& slot, unsigned slotNumber);
  ~XmppShutdownThread() override;
  void thread() override;
  bool isCurrentThread() const { return mThreadId.load() == std::this_thread::get_id(); }

 private:
  CKorvaneAPI* mApi;
  KorvaneAPIDataEncap& mSlotRecord;
  unsigned mSlot;
  std::atomic<std::thread::id> mThreadId{};
};

}  // namespace korvane
