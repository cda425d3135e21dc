#pragma once

#include <string>

#include "engine/core/KorvaneEventTypes.h"
#include "engine/calls/InviteSessionInterceptor.h"
#include "sip/stack/NameAddr.h"

namespace sip {
class DialogUsageManager;
}

namespace korvane {

class EventListeners;

// Watches a participant's call that a conference operation placed with a
// held offer: once the participant answers, the call is transferred (REFER)
// to the conference's address. Every step is a conference event for the
// conference id, with the participant's user and host and stream value 8:
// 0 first response, 2 REFER sent, 3 handed over, 4 ended, 5 INVITE failed.
// Terminal events: answered (after the hand-over), failed, ended; on each it
// leaves the user agent's map and deletes itself.
class ConferenceCallISI : public InviteSessionInterceptor {
 public:
  ConferenceCallISI(SipUserAgent* userAgent, sip::DialogUsageManager* dum, const sip::SipMessage& invite,
                    sip::NameAddr conferenceAddress, std::string conferenceId, EventListeners* listeners);
  ~ConferenceCallISI() override;

  void onTerminated(sip::InviteSessionHandle, TerminatedReason, const sip::SipMessage* msg) override;
  void onNewSession(sip::ClientInviteSessionHandle, OfferAnswerType, const sip::SipMessage& msg) override;
  void onFailure(sip::ClientInviteSessionHandle, const sip::SipMessage& msg) override;
  void onConnected(sip::ClientInviteSessionHandle session, const sip::SipMessage& msg) override;
  // Neither logged nor terminal here.
  void onNewSession(sip::ServerInviteSessionHandle, OfferAnswerType, const sip::SipMessage&) override {}
  void onConnected(sip::InviteSessionHandle, const sip::SipMessage&) override {}
  void onTerminated(sip::ServerSubscriptionHandle) override {}

 private:
  // The conference event for the participant named by msg's To.
  void fire(KORV_AUDIO_MUC_EVENT event, const sip::SipMessage& msg);
  // Drops this interceptor's entry; the dispatching callback holds the lock.
  void leaveUserAgent();

  std::string mConferenceId;
  EventListeners* mEventListeners;  // not owned
  [[maybe_unused]] sip::DialogUsageManager* mDum;    // not owned; kept, not used
  sip::NameAddr mConferenceAddress;
};

}  // namespace korvane
