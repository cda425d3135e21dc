/*
 * Turns the SIP stack's answers into state and events the application can see. For registrations,
 * a success stores the handle, takes the registrar's contact into the master profile and clears
 * the failure count, while failures and lost links drop the registered flag; the event listeners,
 * when there are any, are told of both. For requests outside dialogs, good and bad answers go
 * through keep into one map under a write lock, and the query methods read it under a read lock.
 * The registration side takes no lock: its flag is atomic and the rest belongs to the dialog
 * thread.
 */
#include "engine/api/RegistrationHandlers.h"

#define VELTO_SUBSYSTEM "TEST"
#include <algorithm>

#include "base/Lock.h"
#include "base/Log.h"
#include "base/Timer.h"
#include "engine/core/EventListeners.h"
#include "engine/api/KorvaneAPI.h"
#include "sip/dum/ClientRegistration.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/OutOfDialogReq.h"
#include "sip/dum/Profile.h"
#include "sip/stack/SipMessage.h"

namespace korvane {

namespace {

// Empty when the message has no Call-ID, so callers need no check of their own before they read
// the header.
std::string callIdOf(const sip::SipMessage& msg) {
  return msg.exists(sip::h_CallId) ? std::string(msg.header(sip::h_CallId).value()) : std::string();
}

}  // namespace

MyRegistrationHandler::MyRegistrationHandler(EventListeners* listeners, CKorvaneAPI* api,
                                             sip::DialogUsageManager* dum, unsigned uaId)
    : mUaId(uaId), mEventListeners(listeners), mKorvaneApi(api), mDum(dum) {}

// Compares the last contact of the answer with the override in force and stores it when they
// differ. The REGISTER-only override is looked at first; the general one is touched only when that
// is not set. A missing profile is logged and the registration still counts as a success.
void MyRegistrationHandler::onSuccess(sip::ClientRegistrationHandle handle, const sip::SipMessage& response) {
  mRegistrationHandle = handle;
  if (response.exists(sip::h_Contacts)) {
    const sip::Uri binding = response.header(sip::h_Contacts).back().uri();
    std::shared_ptr<sip::MasterProfile> profile = mDum ? mDum->getMasterProfile() : nullptr;
    if (!profile) {
      ErrLog(<< "missing master profile");
    } else if (profile->hasOverrideRegisterHostAndPort()) {
      // An unchanged binding is neither logged nor stored again, so a refresh that brings the same
      // contact leaves the profile alone.
      if (!(binding == profile->getOverrideRegisterHostAndPort())) {
        InfoLog(<< "registrar modified contact: " << profile->getOverrideRegisterHostAndPort() << " -> " << binding);
        InfoLog(<< "overriding contact host & port: " << binding);
        profile->setOverrideRegisterHostAndPort(binding);
      }
    } else if (profile->hasOverrideHostAndPort()) {
      if (!(binding == profile->getOverrideHostAndPort())) {
        InfoLog(<< "registrar modified contact: " << profile->getOverrideHostAndPort() << " -> " << binding);
        InfoLog(<< "overriding contact host & port: " << binding);
        profile->setOverrideHostAndPort(binding);
      }
    } else {
      // No override of either kind yet: the binding becomes the general one, and later answers are
      // compared with it in the branch above.
      InfoLog(<< "overriding contact host & port: " << binding);
      profile->setOverrideHostAndPort(binding);
    }
  } else {
    InfoLog(<< "no bindings in register 200 OK");
  }
  // Set before the events go out, so a listener that asks isRegistered during them sees true.
  mRegistered = true;
  mFailuresInARow = 0;
  const std::string callId = callIdOf(response);
  if (mEventListeners) {
    mEventListeners->fireEventReceived("Online", static_cast<KORV_HELPSTRING_INTENSITY>(0), mUaId, callId.c_str());
    mEventListeners->fireEventReceived(KORVCET_SIP_CLIENT_REGISTERED, mUaId);
  }
}

void MyRegistrationHandler::onRemoved(sip::ClientRegistrationHandle /*handle*/) {
  if (mKorvaneApi) mKorvaneApi->onRegisterRemoved(mUaId);
  if (mEventListeners) {
    mEventListeners->fireEventReceived("Went Offline", static_cast<KORV_HELPSTRING_INTENSITY>(0), mUaId, nullptr);
    mEventListeners->fireEventReceived(KORVCET_SIP_CLIENT_UNREGISTERED, mUaId);
  }
  mRegistered = false;
}

int MyRegistrationHandler::retrySecondsAfter(int failuresInARow) {
  // Counts below 1 are treated as the first failure, which keeps the shift below from going
  // negative.
  if (failuresInARow < 1) failuresInARow = 1;
  // The seventh failure gives min(60, 64) = 60 and the sixth 32. From the eighth on the answer is
  // the cap without a shift, since a count that keeps growing would in the end shift past the
  // width of int.
  if (failuresInARow > 7) return kMaxRetrySeconds;
  return std::min(kMaxRetrySeconds, 1 << (failuresInARow - 1));
}

// Every failed REGISTER is told (the stack retries it, so onFailure may never
// come): the application would otherwise show "Registering ..." for ever.
// The registrar may be back in a moment (a restart): the tries start close
// together and spread out.
int MyRegistrationHandler::onRequestRetry(sip::ClientRegistrationHandle, int, const sip::SipMessage& response) {
  reportFailure(response);
  // Counted up before the call, so the first failure passes 1 and waits 1 s, the second 2 s, the
  // third 4 s. The stack's own suggestion, the unnamed int parameter, is not used.
  const int after = retrySecondsAfter(++mFailuresInARow);
  InfoLog(<< "register again in " << after << " s");
  return after;
}

// Calls to us went over that link: until the new REGISTER is answered the
// registrar cannot reach us, and the application says so.
void MyRegistrationHandler::onConnectionLost(sip::ClientRegistrationHandle handle) {
  mRegistrationHandle = handle;
  WarningLog(<< "registration link lost; registering again");
  mRegistered = false;
  if (mEventListeners) {
    mEventListeners->fireEventReceived("Failed to register", static_cast<KORV_HELPSTRING_INTENSITY>(0), mUaId,
                                       nullptr);
    mEventListeners->fireEventReceived(KORVCET_SIP_CLIENT_REGISTRATION_FAILED, mUaId);
  }
}

void MyRegistrationHandler::onFailure(sip::ClientRegistrationHandle /*handle*/, const sip::SipMessage& response) {
  reportFailure(response);
}

// Shared by onRequestRetry and onFailure, so a failure looks the same to the application whether
// or not another try follows. The response must carry a status line, as its reason is read without
// a check.
void MyRegistrationHandler::reportFailure(const sip::SipMessage& response) {
  const std::string callId = callIdOf(response);
  const std::string reason(response.header(sip::h_StatusLine).reason());
  WarningLog(<< "register failed: " << response.statusCode() << " " << reason);
  if (mEventListeners) {
    mEventListeners->fireEventReceived("Failed to register", static_cast<KORV_HELPSTRING_INTENSITY>(0), mUaId,
                                       callId.c_str());
    mEventListeners->fireStatusCodeEvent(response.statusCode(), reason.c_str(), mUaId);
    mEventListeners->fireEventReceived(KORVCET_SIP_CLIENT_REGISTRATION_FAILED, mUaId);
  }
  mRegistered = false;
}

// Clones the response, because the record outlives the callback that lent it.
MyOutOfDialogHandler::OODResponse::OODResponse(bool failed, const sip::SipMessage& response, uint64_t nowSecs)
    : mCallId(callIdOf(response)), mTimeSecs(nowSecs), mFailed(failed), mResponse(response.clone()) {
  // Answers without a Call-ID share this one key, so a later one replaces the earlier.
  if (mCallId.empty()) mCallId = "unknown";
}

MyOutOfDialogHandler::MyOutOfDialogHandler(sip::DialogUsageManager* dum, uint64_t (*clock)())
    : mDum(dum), mClock(clock ? clock : &base::Timer::getTimeSecs) {}

MyOutOfDialogHandler::~MyOutOfDialogHandler() {
  base::WriteLock lock(mResponsesMutex);
  mResponses.clear();
}

void MyOutOfDialogHandler::onSuccess(sip::ClientOutOfDialogReqHandle, const sip::SipMessage& response) {
  keep(false, response);
}

void MyOutOfDialogHandler::onFailure(sip::ClientOutOfDialogReqHandle, const sip::SipMessage& response) {
  keep(true, response);
}

// OPTIONS gets an answer built by the handle and sent through the dialog layer. Any other method,
// and OPTIONS too when there is no dialog layer, is accepted with a plain 200.
void MyOutOfDialogHandler::onReceivedRequest(sip::ServerOutOfDialogReqHandle handle, const sip::SipMessage& request) {
  if (request.method() == sip::MethodTypes::OPTIONS && mDum) {
    InfoLog(<< "Sending 200 response to OPTIONS.");
    std::unique_ptr<sip::SipMessage> answer = handle->answerOptions();
    if (answer) mDum->send(std::move(answer));
    return;
  }
  InfoLog(<< "Sending 200 response to " << static_cast<int>(request.method()));
  handle->accept(200);
}

void MyOutOfDialogHandler::keep(bool failed, const sip::SipMessage& response) {
  // Clock and clone are done before the lock is taken, which keeps the time under the write lock
  // short.
  const uint64_t now = mClock();
  auto record = std::make_unique<OODResponse>(failed, response, now);
  base::WriteLock lock(mResponsesMutex);
  // A copy, since the record is moved into the map on the next line and the loop still needs its
  // key.
  const std::string callId = record->mCallId;
  mResponses[callId] = std::move(record);
  for (auto it = mResponses.begin(); it != mResponses.end();) {
    // A record stored at 100 s stays at 110 and goes at 111. The sweep runs only when a new answer
    // arrives, so without new answers older records remain and are still counted. The entry just
    // stored is never swept.
    if (it->first != callId && now - it->second->mTimeSecs > kKeepSecs) {
      it = mResponses.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t MyOutOfDialogHandler::responseCount() {
  base::ReadLock lock(mResponsesMutex);
  return mResponses.size();
}

bool MyOutOfDialogHandler::hasResponse(const std::string& callId) {
  base::ReadLock lock(mResponsesMutex);
  return mResponses.count(callId) != 0;
}

}  // namespace korvane
