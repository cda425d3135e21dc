#pragma once

#include <string>

#include "sip/dum/Handlers.h"

namespace korvane {

class KorvaneSessionStateEventListener;
class SipUserAgent;

// Takes over the invite-session events of one call (by Call-ID) from the
// slot's SIP user agent: the conference operations place calls that have no
// call record and read their events here. The user agent calls the operation
// of the same name with the event's arguments, on the slot's dialog thread,
// holding its interceptor lock; an interceptor that removes its own entry
// does so with lockHeld true.
//
// Life: made with new by the code that registers it; from then on it owns
// itself and deletes itself once, on its terminal event (here: the end of
// its invite session), after which the user agent no longer knows it. The
// base class's handling of every event is a log line.
class InviteSessionInterceptor {
 public:
  using OfferAnswerType = sip::InviteSessionHandler::OfferAnswerType;
  using TerminatedReason = sip::InviteSessionHandler::TerminatedReason;

  // listener is not kept.
  InviteSessionInterceptor(SipUserAgent* userAgent, const sip::SipMessage& invite,
                           KorvaneSessionStateEventListener* listener);
  virtual ~InviteSessionInterceptor();
  InviteSessionInterceptor(const InviteSessionInterceptor&) = delete;
  InviteSessionInterceptor& operator=(const InviteSessionInterceptor&) = delete;

  std::string derrivative();

  // Terminal: logs and deletes the interceptor.
  virtual void onTerminated(sip::InviteSessionHandle, TerminatedReason, const sip::SipMessage* msg);
  virtual void onNewSession(sip::ClientInviteSessionHandle, OfferAnswerType, const sip::SipMessage&);
  virtual void onNewSession(sip::ServerInviteSessionHandle, OfferAnswerType, const sip::SipMessage&);
  virtual void onOffer(sip::InviteSessionHandle, const sip::SipMessage&, const sip::SdpContents&);
  virtual void onRefer(sip::InviteSessionHandle, sip::ServerSubscriptionHandle, const sip::SipMessage&);
  virtual void onFailure(sip::ClientInviteSessionHandle, const sip::SipMessage&);
  virtual void onProvisional(sip::ClientInviteSessionHandle, const sip::SipMessage&);
  virtual void onConnected(sip::ClientInviteSessionHandle, const sip::SipMessage&);
  virtual void onConnected(sip::InviteSessionHandle, const sip::SipMessage&);
  virtual void onAnswer(sip::InviteSessionHandle, const sip::SipMessage&, const sip::SdpContents&);
  virtual void onReferRejected(sip::InviteSessionHandle, const sip::SipMessage&);
  virtual void onReferAccepted(sip::InviteSessionHandle, sip::ClientSubscriptionHandle, const sip::SipMessage&);
  // Part of the interface; the user agent does not call these.
  virtual void onNewSubscription(sip::ServerSubscriptionHandle, const sip::SipMessage&);
  virtual void onRefresh(sip::ServerSubscriptionHandle, const sip::SipMessage&);
  // Terminal: logs and deletes the interceptor.
  virtual void onTerminated(sip::ServerSubscriptionHandle);
  virtual bool hasDefaultExpires() const;
  virtual int getDefaultExpires() const;

  const std::string& callId() const { return mCallId; }

 protected:
  SipUserAgent* mUserAgent;  // not owned
  std::string mCallId;
};

}  // namespace korvane
