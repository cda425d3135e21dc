/*
 * Follows one outgoing call to a conference participant and reports its progress to the event
 * listeners. Once the participant answers, the call is referred to the conference address and this
 * object's work is done. The object must live on the heap, since the connected, failure and
 * terminated callbacks each end by deleting it.
 */
#include "engine/calls/ConferenceCallISI.h"

#include <utility>

#define VELTO_SUBSYSTEM "CALLS"
#include "base/Log.h"
#include "engine/core/EventListeners.h"
#include "engine/calls/SipUserAgent.h"
#include "sip/dum/InviteSession.h"

namespace korvane {

ConferenceCallISI::ConferenceCallISI(SipUserAgent* userAgent, sip::DialogUsageManager* dum,
                                     const sip::SipMessage& invite, sip::NameAddr conferenceAddress,
                                     std::string conferenceId, EventListeners* listeners)
    : InviteSessionInterceptor(userAgent, invite, nullptr),
      mConferenceId(std::move(conferenceId)),
      mEventListeners(listeners),
      mDum(dum),
      mConferenceAddress(std::move(conferenceAddress)) {}

ConferenceCallISI::~ConferenceCallISI() { DebugLog(<< "~ConferenceCallISI(): " << mConferenceId); }

void ConferenceCallISI::fire(KORV_AUDIO_MUC_EVENT event, const sip::SipMessage& msg) {
  if (!mEventListeners) return;
  // These locals keep the text behind the c_str pointers alive during the listener call. Without a
  // To header both stay empty and the event is still sent.
  std::string user, host;
  if (msg.exists(sip::h_To)) {
    user = std::string(msg.header(sip::h_To).uri().user());
    host = std::string(msg.header(sip::h_To).uri().host());
  }
  mEventListeners->fireConferenceEventReceived(mConferenceId.c_str(), user.c_str(), event, KORVAME_STREAM_NONE,
                                               host.c_str());
}

void ConferenceCallISI::leaveUserAgent() {
  // A true result from removeISInterceptor means failure, which is only logged, so the callers
  // carry on to their delete.
  if (mUserAgent && mUserAgent->removeISInterceptor(mCallId, true)) ErrLog(<< "removeISInterceptor failed");
}

void ConferenceCallISI::onNewSession(sip::ClientInviteSessionHandle, OfferAnswerType, const sip::SipMessage& msg) {
  // The participant's call is held (no media address in our offer): no media starts.
  fire(KORVAME_DIALING, msg);
}

void ConferenceCallISI::onConnected(sip::ClientInviteSessionHandle session, const sip::SipMessage& msg) {
  DebugLog(<< "participant answered; transferring to " << mConferenceAddress);
  if (session.isValid()) session->refer(mConferenceAddress);
  fire(KORVAME_ANSWERED, msg);
  leaveUserAgent();
  // ADDED follows in the same callback as the refer, so it says the transfer was requested, not
  // that it completed. It reads members, so it has to come before the delete.
  fire(KORVAME_ADDED, msg);
  delete this;
}

void ConferenceCallISI::onFailure(sip::ClientInviteSessionHandle, const sip::SipMessage& msg) {
  fire(KORVAME_FAILED, msg);
  leaveUserAgent();
  delete this;
}

void ConferenceCallISI::onTerminated(sip::InviteSessionHandle, TerminatedReason, const sip::SipMessage* msg) {
  // Without a message there is no To header to name the participant, so no ENDED event goes out,
  // but the object is still deleted.
  if (msg) fire(KORVAME_ENDED, *msg);
  delete this;
}

}  // namespace korvane
