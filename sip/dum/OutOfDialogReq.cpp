/*
 * Handles single requests outside a dialog, in both directions. The server side builds its answer
 * from the stored request and marks itself ended as it does so. The client side keeps its request
 * so that it can be sent again with credentials, and passes the final response to the method's
 * handler through the posts queue.
 */
#include "sip/dum/OutOfDialogReq.h"

#define VELTO_SUBSYSTEM "DUM"
#include "base/Log.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/stack/Helper.h"

namespace sip {

ServerOutOfDialogReq::ServerOutOfDialogReq(DialogUsageManager& dum, const SipMessage& request)
    : BaseUsage(dum), mRequest(request) {}

void ServerOutOfDialogReq::accept(int statusCode) {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("accept")) return;
  mEnded = true;
  mDum->sendResponse(Helper::makeResponse(mRequest, statusCode));
}

void ServerOutOfDialogReq::reject(int statusCode) { accept(statusCode); }

std::unique_ptr<SipMessage> ServerOutOfDialogReq::answerOptions() {
  DialogUsageManager::Guard g(*mLock);
  if (!g.dum()) return Helper::makeResponse(mRequest, 200);  // no profile left to describe us
  // Counts as answered from here on, although the caller still has to send the returned response.
  mEnded = true;
  auto resp = Helper::makeResponse(mRequest, 200);
  const auto& profile = *mDum->getMasterProfile();
  // Only methods in both this list and the profile are advertised: MESSAGE appears once
  // addSupportedMethod has added it, since the profile's constructor leaves it out.
  for (const auto& name : {"INVITE", "ACK", "CANCEL", "BYE", "OPTIONS", "INFO", "REFER", "NOTIFY", "MESSAGE"}) {
    if (profile.isMethodSupported(getMethodType(name))) resp->header(h_Allows).emplace_back(name);
  }
  for (const auto& type : {"application/sdp", "text/plain", "message/sipfrag"}) {
    if (profile.isMimeTypeSupported(type)) {
      Data t(type);
      // For "application/sdp" the slash is at 11, giving "application" and "sdp".
      auto slash = t.find('/');
      resp->header(h_Accepts).emplace_back(t.substr(0, slash), t.substr(slash + 1));
    }
  }
  resp->header(h_Supporteds).emplace_back("replaces");
  return resp;
}

ClientOutOfDialogReq::ClientOutOfDialogReq(DialogUsageManager& dum, std::unique_ptr<SipMessage> request)
    : BaseUsage(dum), mRequest(std::move(request)) {}

void ClientOutOfDialogReq::onResponse(const SipMessage& response, Posts& posts) {
  if (mEnded) return;
  const int code = response.statusCode();
  if (code < 200) return;
  // When handle succeeds, a clone goes out under this same usage, which stays open so that the
  // next response arrives here too. Otherwise the 401 or 407 is treated as a final failure.
  if ((code == 401 || code == 407) &&
      mDum->authManager().handle(*mRequest, response, *mDum->getMasterProfile())) {
    mDum->sendRequest(mRequest->clone(), shared_from_this());
    return;
  }
  mEnded = true;
  OutOfDialogHandler* handler = mDum->outOfDialogHandler(mRequest->method());
  ClientOutOfDialogReqHandle self(std::static_pointer_cast<ClientOutOfDialogReq>(shared_from_this()));
  // The posted call runs after this method returns, so it needs its own copy of the response.
  SipMessage copy = response;
  if (handler) {
    posts.push_back([handler, self, copy, code] {
      if (code / 100 == 2) {
        handler->onSuccess(self, copy);
      } else {
        handler->onFailure(self, copy);
      }
    });
  }
  mDum->usageEnded(shared_from_this());
}

}  // namespace sip
