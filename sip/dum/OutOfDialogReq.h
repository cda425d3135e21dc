#pragma once

#include <memory>

#include "sip/dum/BaseUsage.h"
#include "sip/dum/Handles.h"

namespace sip {

// A request we received outside any dialog (OPTIONS, INFO, MESSAGE...),
// answered once through accept, answerOptions+send, or reject. Any thread.
class ServerOutOfDialogReq : public BaseUsage {
 public:
  ServerOutOfDialogReq(DialogUsageManager& dum, const SipMessage& request);
  // Sends the response (200 by default).
  void accept(int statusCode = 200);
  void reject(int statusCode);
  // A 200 to OPTIONS with our Allow, Accept and Supported, for the caller to
  // edit and send through DialogUsageManager::send.
  std::unique_ptr<SipMessage> answerOptions();
  const SipMessage& request() const { return mRequest; }
  void onResponse(const SipMessage&, Posts&) override {}

 private:
  SipMessage mRequest;
};

// A request we sent outside any dialog; its final response reaches the
// OutOfDialogHandler registered for its method. Digest is answered.
class ClientOutOfDialogReq : public BaseUsage {
 public:
  ClientOutOfDialogReq(DialogUsageManager& dum, std::unique_ptr<SipMessage> request);
  void onResponse(const SipMessage& response, Posts& posts) override;
  void started(const SipMessage& sent) { *mRequest = sent; }

 private:
  std::unique_ptr<SipMessage> mRequest;
};

}  // namespace sip
