#pragma once

#include <memory>
#include <optional>

#include "sip/dum/BaseUsage.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/Handles.h"
#include "sip/stack/Tuple.h"

namespace sip {

// One registration of an address of record: REGISTER with digest, refresh
// before expiry, a longer expiry on 423, retry after failure as the handler
// says, removal of our bindings. Made by DialogUsageManager::makeRegistration, started by send.
// Operations may be called from any thread (they take the layer's lock).
class ClientRegistration : public BaseUsage {
 public:
  ClientRegistration(DialogUsageManager& dum, std::unique_ptr<SipMessage> request);

  // Sends REGISTER with our Contact and expires 0; onRemoved follows.
  void removeMyBindings(bool stopRegisteringWhenDone = false);
  // Stops refreshing and ends the usage; nothing is sent.
  void stopRegistering();
  // Sends a refresh now.
  void requestRefresh();
  bool isRegistered() const;
  ClientRegistrationHandle getHandle();
  // The last REGISTER sent (a copy).
  SipMessage lastRequest() const;

  void onResponse(const SipMessage& response, Posts& posts) override;
  // The stream link: when our binding lives on it, the registrar can no
  // longer reach us over it: the handler is told and a REGISTER goes at once
  // (over a new connection; its failure retries as the handler says). Lock held.
  void linkClosed(const Tuple& link, Posts& posts);
  void started(const SipMessage& sent);

 private:
  void sendLocked(bool unregister);
  void end(Posts& posts);

  static constexpr int kMaxIntervalRetries = 2;

  std::unique_ptr<SipMessage> mRequest;
  uint32_t mMinExpires = 0;    // the registrar's Min-Expires, once it sent 423
  int mIntervalRetries = 0;    // 423s answered in a row
  bool mRegistered = false;
  bool mRemoving = false;
  bool mStopWhenRemoved = false;
  // Queues the next REGISTER inMs from now in place of the one queued.
  void scheduleSend(DialogUsageManager& dum, uint64_t inMs);
  void cancelTimer(DialogUsageManager& dum);

  uint64_t mTimerGeneration = 0;
  std::optional<DialogUsageManager::TimerId> mTimer;  // queued refresh or retry: it holds our memory
  std::optional<Tuple> mKeepAliveTarget;  // the stream link our binding lives on
};

}  // namespace sip
