#pragma once

#include "sip/dum/Handles.h"
#include "sip/stack/SdpContents.h"
#include "sip/stack/SipMessage.h"

namespace sip {

// The callback interfaces of the dialog layer. Callbacks run with no lock of
// the dialog layer held, so a handler may take its own locks and call back
// into the layer: those caused by received messages and timers on the thread
// that calls DialogUsageManager::process() (the dialog thread), those caused
// by an operation (end, accept, ...) on the thread that called it, once the
// operation has released the lock. Default bodies do nothing.

class InviteSessionHandler {
 public:
  enum class OfferAnswerType { None, Offer, Answer };
  enum class TerminatedReason { Error, Timeout, Replaced, LocalBye, RemoteBye, LocalCancel, RemoteCancel, Rejected, Referred };
  virtual ~InviteSessionHandler() = default;

  // A session began: our INVITE got its first dialog-forming answer, or an INVITE arrived.
  virtual void onNewSession(ClientInviteSessionHandle, OfferAnswerType, const SipMessage&) {}
  virtual void onNewSession(ServerInviteSessionHandle, OfferAnswerType, const SipMessage&) {}
  // Our INVITE was refused (final response >= 300); onTerminated follows.
  virtual void onFailure(ClientInviteSessionHandle, const SipMessage&) {}
  virtual void onEarlyMedia(ClientInviteSessionHandle, const SipMessage&, const SdpContents&) {}
  virtual void onProvisional(ClientInviteSessionHandle, const SipMessage&) {}
  virtual void onConnected(ClientInviteSessionHandle, const SipMessage&) {}
  // The ACK for our 2xx arrived.
  virtual void onConnected(InviteSessionHandle, const SipMessage&) {}
  virtual void onStaleCallTimeout(ClientInviteSessionHandle) {}
  // The session ended; msg is the message that ended it, when there is one.
  virtual void onTerminated(InviteSessionHandle, TerminatedReason, const SipMessage* /*msg*/) {}
  // An early dialog of a forked INVITE ended because another fork answered.
  virtual void onForkDestroyed(ClientInviteSessionHandle) {}
  virtual void onRedirected(ClientInviteSessionHandle, const SipMessage&) {}
  // Last chance to edit a message the session sends (BYE, re-INVITE, 2xx, ACK, ...);
  // it goes out when this returns, and copies sent again repeat the edit.
  virtual void onReadyToSend(InviteSessionHandle, SipMessage&) {}
  virtual void onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents&) {}
  virtual void onOffer(InviteSessionHandle, const SipMessage&, const SdpContents&) {}
  virtual void onOfferRequired(InviteSessionHandle, const SipMessage&) {}
  virtual void onOfferRejected(InviteSessionHandle, const SipMessage&) {}
  virtual void onInfo(InviteSessionHandle, const SipMessage&) {}
  virtual void onInfoSuccess(InviteSessionHandle, const SipMessage&) {}
  virtual void onInfoFailure(InviteSessionHandle, const SipMessage&) {}
  virtual void onMessage(InviteSessionHandle, const SipMessage&) {}
  virtual void onMessageSuccess(InviteSessionHandle, const SipMessage&) {}
  virtual void onMessageFailure(InviteSessionHandle, const SipMessage&) {}
  // A REFER arrived in the session; accept or reject it through the subscription.
  virtual void onRefer(InviteSessionHandle, ServerSubscriptionHandle, const SipMessage&) {}
  virtual void onReferRejected(InviteSessionHandle, const SipMessage&) {}
  virtual void onReferAccepted(InviteSessionHandle, ClientSubscriptionHandle, const SipMessage&) {}
  // Our 2xx was sent for 64*T1 without an ACK; the layer sends BYE.
  virtual void onAckNotReceived(InviteSessionHandle) {}
  virtual void onIllegalNegotiation(InviteSessionHandle, const SipMessage&) {}
  virtual void onSessionExpired(InviteSessionHandle) {}
};

class DialogSetHandler {
 public:
  virtual ~DialogSetHandler() = default;
  virtual void onTrying(AppDialogSetHandle, const SipMessage&) {}
  // A provisional response without a To tag.
  virtual void onNonDialogCreatingProvisional(AppDialogSetHandle, const SipMessage&) {}
};

class ClientRegistrationHandler {
 public:
  virtual ~ClientRegistrationHandler() = default;
  virtual void onSuccess(ClientRegistrationHandle, const SipMessage& /*response*/) {}
  // Our bindings were removed (removeMyBindings answered).
  virtual void onRemoved(ClientRegistrationHandle) {}
  // A REGISTER failed: seconds until the next try, 0 now, negative to give up
  // (then onFailure follows). retrySeconds is the profile's retry time or the
  // server's Retry-After.
  virtual int onRequestRetry(ClientRegistrationHandle, int retrySeconds, const SipMessage& /*response*/) {
    return retrySeconds > 0 ? retrySeconds : -1;
  }
  virtual void onFailure(ClientRegistrationHandle, const SipMessage& /*response*/) {}
  // The stream link the binding lived on closed; a new REGISTER is on its way.
  virtual void onConnectionLost(ClientRegistrationHandle) {}
};

class OutOfDialogHandler {
 public:
  virtual ~OutOfDialogHandler() = default;
  virtual void onSuccess(ClientOutOfDialogReqHandle, const SipMessage& /*response*/) {}
  virtual void onFailure(ClientOutOfDialogReqHandle, const SipMessage& /*response*/) {}
  // Answer with the request handle's accept/answerOptions/reject.
  virtual void onReceivedRequest(ServerOutOfDialogReqHandle, const SipMessage& /*request*/) {}
};

class ServerSubscriptionHandler {
 public:
  virtual ~ServerSubscriptionHandler() = default;
  // A REFER outside a session: accept (202) or reject it through the handle.
  virtual void onNewSubscription(ServerSubscriptionHandle, const SipMessage& /*request*/) {}
  virtual void onRefresh(ServerSubscriptionHandle, const SipMessage& /*request*/) {}
  virtual void onTerminated(ServerSubscriptionHandle) {}
  // Expiry given in our NOTIFYs.
  virtual bool hasDefaultExpires() const { return true; }
  virtual uint32_t getDefaultExpires() const { return 60; }
};

class DumShutdownHandler {
 public:
  virtual ~DumShutdownHandler() = default;
  virtual void onDumCanBeDeleted() = 0;
};

}  // namespace sip
