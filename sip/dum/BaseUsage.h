#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "sip/stack/SipMessage.h"

namespace sip {

class DialogUsageManager;

// Handler calls gathered under the dialog layer's lock and run after it is released.
using Posts = std::vector<std::function<void()>>;

// The base of every usage: a registration, a session, a request outside a
// dialog, a subscription. Usages live in shared_ptr so that handles stay
// safe after the usage ended (see Handle). Its state is guarded by the
// dialog layer's lock; the on* entry points run with that lock held.
class BaseUsage : public std::enable_shared_from_this<BaseUsage> {
 public:
  explicit BaseUsage(DialogUsageManager& dum) : mDum(&dum) {}
  virtual ~BaseUsage() = default;
  BaseUsage(const BaseUsage&) = delete;
  BaseUsage& operator=(const BaseUsage&) = delete;

  bool isEnded() const { return mEnded.load(); }

  // A response to a request this usage sent.
  virtual void onResponse(const SipMessage& response, Posts& posts) = 0;
  // A request inside this usage's dialog.
  virtual void onRequest(const SipMessage& request, Posts& posts);
  // The dialog layer is going away: end without sending anything.
  virtual void detach() { mEnded = true; }

 protected:
  // True (and a log line) when the usage has ended and the call must do nothing.
  bool endedCheck(const char* operation) const;

  DialogUsageManager* mDum;
  std::atomic<bool> mEnded{false};
};

}  // namespace sip
