/*
 * Default handling of one call's SIP session events, for classes that override just the events
 * they act on. A handler here writes a debug line, with the brief form of the message where there
 * is one, and changes no state; the two onTerminated overloads also delete the object. The Call-ID
 * is copied from the INVITE at construction, so the log lines at both ends of the object's life
 * can be matched to the call.
 */
#include "engine/calls/InviteSessionInterceptor.h"

#define VELTO_SUBSYSTEM "CALLS"
#include "base/Log.h"

namespace korvane {

// An INVITE without a Call-ID leaves mCallId empty; exists() is asked first so that a missing
// header is not read.
InviteSessionInterceptor::InviteSessionInterceptor(SipUserAgent* userAgent, const sip::SipMessage& invite,
                                                   KorvaneSessionStateEventListener*)
    : mUserAgent(userAgent),
      mCallId(invite.exists(sip::h_CallId) ? std::string(invite.header(sip::h_CallId).value()) : std::string()) {
  DebugLog(<< "sip message call_id: " << mCallId);
}

InviteSessionInterceptor::~InviteSessionInterceptor() { DebugLog(<< "~InviteSessionInterceptor(): " << mCallId); }

std::string InviteSessionInterceptor::derrivative() { return "InviteSessionInterceptor"; }

// msg is a pointer here, unlike in the other handlers, and may be null, so it is tested before
// brief() is called.
void InviteSessionInterceptor::onTerminated(sip::InviteSessionHandle, TerminatedReason, const sip::SipMessage* msg) {
  if (msg) {
    DebugLog(<< "InviteSession-onTerminated - " << msg->brief());
  } else {
    DebugLog(<< "InviteSession-onTerminated - (null)");
  }
  // Has to stay the last statement, because the members are gone after it. An override that calls
  // this method must not touch its own members afterwards, and the object must have been made with
  // new.
  delete this;
}

void InviteSessionInterceptor::onNewSession(sip::ClientInviteSessionHandle, OfferAnswerType,
                                            const sip::SipMessage& msg) {
  DebugLog(<< "ClientInviteSession-onNewSession - " << msg.brief());
}

void InviteSessionInterceptor::onNewSession(sip::ServerInviteSessionHandle, OfferAnswerType,
                                            const sip::SipMessage& msg) {
  DebugLog(<< "ServerInviteSession-onNewSession - " << msg.brief());
}

void InviteSessionInterceptor::onOffer(sip::InviteSessionHandle, const sip::SipMessage& msg,
                                       const sip::SdpContents&) {
  DebugLog(<< "InviteSession-onOffer - " << msg.brief());
}

void InviteSessionInterceptor::onRefer(sip::InviteSessionHandle, sip::ServerSubscriptionHandle,
                                       const sip::SipMessage& msg) {
  DebugLog(<< "InviteSession-onRefer - " << msg.brief());
}

// Leaves the object alive. A derived class for which a failed INVITE is final has to delete itself
// in its override.
void InviteSessionInterceptor::onFailure(sip::ClientInviteSessionHandle, const sip::SipMessage& msg) {
  DebugLog(<< "ClientInviteSession-onFailure - " << msg.brief());
}

void InviteSessionInterceptor::onProvisional(sip::ClientInviteSessionHandle, const sip::SipMessage& msg) {
  DebugLog(<< "ClientInviteSession-onProvisional - " << msg.brief());
}

void InviteSessionInterceptor::onConnected(sip::ClientInviteSessionHandle, const sip::SipMessage& msg) {
  DebugLog(<< "ClientInviteSession-onConnected - " << msg.brief());
}

void InviteSessionInterceptor::onConnected(sip::InviteSessionHandle, const sip::SipMessage& msg) {
  DebugLog(<< "InviteSession-onConnected - " << msg.brief());
}

void InviteSessionInterceptor::onAnswer(sip::InviteSessionHandle, const sip::SipMessage& msg,
                                        const sip::SdpContents&) {
  DebugLog(<< "InviteSession-onAnswer - " << msg.brief());
}

void InviteSessionInterceptor::onReferRejected(sip::InviteSessionHandle, const sip::SipMessage& msg) {
  DebugLog(<< "InviteSession-onReferRejected - " << msg.brief());
}

void InviteSessionInterceptor::onReferAccepted(sip::InviteSessionHandle, sip::ClientSubscriptionHandle,
                                               const sip::SipMessage& msg) {
  DebugLog(<< "InviteSession-onReferAccepted - " << msg.brief());
}

void InviteSessionInterceptor::onNewSubscription(sip::ServerSubscriptionHandle, const sip::SipMessage& msg) {
  DebugLog(<< "ServerSubscription-onNewSubscription - " << msg.brief());
}

void InviteSessionInterceptor::onRefresh(sip::ServerSubscriptionHandle, const sip::SipMessage& msg) {
  DebugLog(<< "ServerSubscription-onRefresh - " << msg.brief());
}

// Deletes just as the end of the invite session does, and only one of the two may run for an
// object. A class that must outlive a subscription overrides this with an empty body, as
// ConferenceCallISI does.
void InviteSessionInterceptor::onTerminated(sip::ServerSubscriptionHandle) {
  DebugLog(<< "ServerSubscription-onTerminated");
  delete this;
}

bool InviteSessionInterceptor::hasDefaultExpires() const { return true; }

int InviteSessionInterceptor::getDefaultExpires() const { return 60; }

}  // namespace korvane
