#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/RWMutex.h"
#include "sip/dum/Handlers.h"
#include "sip/dum/Handles.h"

namespace sip {
class DialogUsageManager;
class SipMessage;
}  // namespace sip

namespace korvane {

class CKorvaneAPI;
class EventListeners;

// A slot's registration outcomes as client events and helpful strings; keeps
// the registered flag and the handle the slot's shutdown un-REGISTERs with,
// and takes the registrar's view of our contact into the profile's overrides.
// Callbacks: the slot's dialog thread. isRegistered: any thread.
class MyRegistrationHandler : public sip::ClientRegistrationHandler {
 public:
  MyRegistrationHandler(EventListeners* listeners, CKorvaneAPI* api, sip::DialogUsageManager* dum, unsigned uaId);
  void onSuccess(sip::ClientRegistrationHandle handle, const sip::SipMessage& response) override;
  void onRemoved(sip::ClientRegistrationHandle handle) override;
  int onRequestRetry(sip::ClientRegistrationHandle handle, int retrySeconds, const sip::SipMessage& response) override;
  void onFailure(sip::ClientRegistrationHandle handle, const sip::SipMessage& response) override;
  void onConnectionLost(sip::ClientRegistrationHandle handle) override;

  bool isRegistered() const { return mRegistered.load(); }
  // Dialog thread, or any thread once the dialog thread is stopped.
  sip::ClientRegistrationHandle registrationHandle() const { return mRegistrationHandle; }

  // A failed REGISTER is tried again after 1, 2, 4 ... seconds, never more
  // than kMaxRetrySeconds; a success starts the count again.
  static int retrySecondsAfter(int failuresInARow);
  static constexpr int kMaxRetrySeconds = 60;

 private:
  // "Failed to register", the response's code and reason, client event 8.
  void reportFailure(const sip::SipMessage& response);

  std::atomic<bool> mRegistered{false};
  int mFailuresInARow = 0;  // dialog thread
  sip::ClientRegistrationHandle mRegistrationHandle;
  unsigned mUaId;
  EventListeners* mEventListeners;
  CKorvaneAPI* mKorvaneApi;
  sip::DialogUsageManager* mDum;
};

// Answers INFO and OPTIONS outside dialogs with 200 and keeps the answers to
// our own out-of-dialog requests for 10 s, one per Call-ID.
class MyOutOfDialogHandler : public sip::OutOfDialogHandler {
 public:
  struct OODResponse {
    OODResponse(bool failed, const sip::SipMessage& response, uint64_t nowSecs);
    std::string mCallId;
    uint64_t mTimeSecs;
    bool mFailed;
    std::unique_ptr<sip::SipMessage> mResponse;
  };

  // dum sends the OPTIONS answer; clock: seconds now (tests), null is the wall clock.
  explicit MyOutOfDialogHandler(sip::DialogUsageManager* dum, uint64_t (*clock)() = nullptr);
  ~MyOutOfDialogHandler() override;
  void onSuccess(sip::ClientOutOfDialogReqHandle handle, const sip::SipMessage& response) override;
  void onFailure(sip::ClientOutOfDialogReqHandle handle, const sip::SipMessage& response) override;
  void onReceivedRequest(sip::ServerOutOfDialogReqHandle handle, const sip::SipMessage& request) override;

  std::size_t responseCount();
  bool hasResponse(const std::string& callId);

  static constexpr uint64_t kKeepSecs = 10;

 private:
  void keep(bool failed, const sip::SipMessage& response);

  sip::DialogUsageManager* mDum;
  uint64_t (*mClock)();
  base::RWMutex mResponsesMutex;
  std::map<std::string, std::unique_ptr<OODResponse>> mResponses;  // guarded by mResponsesMutex
};

}  // namespace korvane
