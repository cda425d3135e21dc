#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sip/stack/SipMessage.h"

namespace sip {

class DialogUsageManager;

// Handler calls gathered under the dialog layer's lock and run after it is released.
using Posts = std::vector<std::function<void()>>;

// The dialog layer's lock, shared with its usages so that a usage (held by a
// handle) can outlive the layer: its operations then find dum null and do
// nothing. The layer sets dum to null under the lock when it is destroyed.
struct DumLock {
  std::recursive_mutex mutex;
  int depth = 0;                      // guarded by mutex
  Posts posts;                        // guarded by mutex
  DialogUsageManager* dum = nullptr;  // guarded by mutex
  std::atomic<bool> alive{true};      // read without the lock
};

// The base of every usage: a registration, a session, a request outside a
// dialog, a subscription. Usages live in shared_ptr so that handles stay
// safe after the usage ended (see Handle). Its state is guarded by the
// dialog layer's lock; the on* entry points run with that lock held. Usages
// reach the layer only through mDum under the lock while the layer lives.
class BaseUsage : public std::enable_shared_from_this<BaseUsage> {
 public:
  explicit BaseUsage(DialogUsageManager& dum);
  virtual ~BaseUsage() = default;
  BaseUsage(const BaseUsage&) = delete;
  BaseUsage& operator=(const BaseUsage&) = delete;

  // True once the usage ended or the layer is gone.
  bool isEnded() const { return mEnded.load() || !mLock->alive.load(); }

  // A response to a request this usage sent.
  virtual void onResponse(const SipMessage& response, Posts& posts) = 0;
  // A request inside this usage's dialog.
  virtual void onRequest(const SipMessage& request, Posts& posts);
  // The dialog layer is going away: end without sending anything.
  virtual void detach() { mEnded = true; }

 protected:
  // True (and a log line) when the usage has ended or the layer is gone and
  // the call must do nothing. Called with the lock held.
  bool endedCheck(const char* operation) const;

  std::shared_ptr<DumLock> mLock;
  DialogUsageManager* mDum;  // use only under the lock, after endedCheck (or from the layer)
  std::atomic<bool> mEnded{false};
};

// Makes a usage. Not with make_shared: the layer's transaction map refers to
// the usage that sent a request by a weak_ptr, for 64*T1 after an INVITE's
// 2xx, and one control block with the object would keep the ended usage's
// whole storage for as long.
template <class T, class... Args>
std::shared_ptr<T> makeUsage(Args&&... args) {
  return std::shared_ptr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace sip
