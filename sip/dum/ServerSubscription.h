#pragma once

#include <memory>

#include "sip/dum/BaseUsage.h"
#include "sip/dum/DialogState.h"
#include "sip/dum/Handles.h"

namespace sip {

class InviteSession;

// The implicit subscription a received REFER creates (RFC 3515): accept (202)
// or reject it, then NOTIFY the progress of the referred call with
// message/sipfrag bodies; a final status ends it. Inside a session it shares
// the session's dialog, otherwise it has its own. Any thread.
class ServerSubscription : public BaseUsage {
 public:
  ServerSubscription(DialogUsageManager& dum, const SipMessage& refer, std::shared_ptr<InviteSession> session);

  void accept(int statusCode = 202);
  void reject(int statusCode);
  // NOTIFY with "SIP/2.0 <code> <reason>"; a final code terminates the subscription.
  void send(int sipfragStatusCode);
  const SipMessage& getLastRequest() const { return mRefer; }
  ServerSubscriptionHandle getHandle();

  void onResponse(const SipMessage& response, Posts& posts) override;
  void onRequest(const SipMessage& request, Posts& posts) override;

 private:
  DialogState& dialog();
  Data expiresText() const;
  void terminate(Posts& posts);

  SipMessage mRefer;
  std::weak_ptr<InviteSession> mSession;
  DialogState mOwnDialog;
  bool mHasOwnDialog = false;
  bool mAccepted = false;
};

}  // namespace sip
