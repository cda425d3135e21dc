#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/Mutex.h"
#include "base/RWMutex.h"
#include "engine/core/KorvaneEventTypes.h"
#include "engine/calls/CallState.h"
#include "engine/calls/UserAgentOwner.h"
#include "engine/net/InetConnectionType.h"
#include "sip/dum/Handlers.h"

namespace sip {
class DialogUsageManager;
class MasterProfile;
}  // namespace sip

namespace korvane {

class AVEvents;
class CallManager;
class EventListeners;
class InviteSessionInterceptor;
class MediaEngine;
class MyOutOfDialogHandler;

// Asked before a call is transferred at the peer's request (a REFER): the
// transfer goes ahead only when this answers true. Without one, every
// transfer is declined. Called on the slot's dialog thread.
class KorvaneTransferRequestListener {
 public:
  virtual ~KorvaneTransferRequestListener() = default;
  virtual bool acceptTransfer(const char* callId, const char* target, unsigned userAgentId) = 0;
};

// The call handler of one user-agent slot: every invite-session and
// dialog-set event of the slot's dialog layer arrives here, on the slot's
// dialog thread, and turns into the engine's call records (CallState in the
// call registry) and session events. answer/reject/sendInfoPacket and the
// interceptor registration run on the engine caller's thread.
//
// Every INVITE gets a final answer from here or from the call (no call is
// left ringing without a record), every REFER in a call a response.
// Locks: a call's lock may be held while mInterceptorMutex is taken; the
// realm map's lock is taken last and nothing is taken under it.
class SipUserAgent : public sip::InviteSessionHandler, public sip::DialogSetHandler {
 public:
  struct Params {
    std::string accountName;
    std::string userIdString;
    std::string realm;
    std::string password;
    std::string relayServers;
    unsigned uaId = 0;
    UserAgentOwner* api = nullptr;
    sip::DialogUsageManager* dum = nullptr;
    AVEvents* avEvents = nullptr;
    MediaEngine* mediaEngine = nullptr;
    EventListeners* listeners = nullptr;
    MyOutOfDialogHandler* outOfDialogHandler = nullptr;
    std::shared_ptr<sip::MasterProfile> masterProfile;
    std::string ownJabberId;
    CallManager* calls = nullptr;
    // What calls borrow when there is no engine object (a user agent of its
    // own over a dialog layer); with one, the engine object supplies it.
    CallServices callServices;
  };

  explicit SipUserAgent(Params params);
  ~SipUserAgent() override;
  SipUserAgent(const SipUserAgent&) = delete;
  SipUserAgent& operator=(const SipUserAgent&) = delete;

  // True while a user agent of that realm lives (the start-up refuses a second).
  static bool isAlreadyRunning(const std::string& sipUser, const std::string& realm);
  // The slot of the message's From host, or this agent's slot.
  unsigned getFromUriUserAgentId(const sip::SipMessage& msg) const;
  // The slot an incoming request is for: the slot whose realm its To names
  // (a secondary account's calls come in through the primary's binding), or
  // this agent's slot. Not the From's: that is the caller's domain.
  unsigned arrivalSlot(const sip::SipMessage& msg) const;

  // The bandwidth test of the slot (replaces a running one) and an early re-test.
  void initConnectionType(const std::string& user, const std::string& realm, const std::string& password,
                          const std::string& bandwidthTesters, char* err);
  bool testConnectionType(long* secondsUntilTest, char* err);

  // Caller's thread; true on failure, reason in err (256 bytes).
  bool answer(KORV_MEDIA_MODE mode, char* err, const char* callId);
  bool reject(char* err, const char* callId);
  bool sendInfoPacket(CallState& call, const sip::Contents& body, char* err);
  // True when there is no usable sound device (session state 43 fired).
  bool checkSoundCard(CallState* call, char* err);

  // Registers isi for a Call-ID (or the INVITE's); true, with the reason in
  // err, when the Call-ID has one already: then isi stays the caller's. Once
  // registered it owns itself (it deletes itself on its terminal event).
  bool addISInterceptor(const std::string& callId, InviteSessionInterceptor* isi, char* err);
  bool addISInterceptor(const sip::SipMessage& invite, InviteSessionInterceptor* isi, char* err);
  // Drops the entry (the interceptor is not deleted); lockHeld: the caller
  // holds the interceptor lock, as an interceptor called by a callback does.
  bool removeISInterceptor(const std::string& callId, bool lockHeld);
  bool isInterceptorPresent(const std::string& callId, bool lockHeld);
  InviteSessionInterceptor* getISInterceptor(const std::string& callId, bool lockHeld);

  unsigned uaId() const { return mUaId; }

  // --- invite-session handler ---
  void onNewSession(sip::ClientInviteSessionHandle, OfferAnswerType, const sip::SipMessage&) override;
  void onNewSession(sip::ServerInviteSessionHandle, OfferAnswerType, const sip::SipMessage&) override;
  void onFailure(sip::ClientInviteSessionHandle, const sip::SipMessage&) override;
  void onEarlyMedia(sip::ClientInviteSessionHandle, const sip::SipMessage&, const sip::SdpContents&) override;
  void onProvisional(sip::ClientInviteSessionHandle, const sip::SipMessage&) override;
  void onConnected(sip::ClientInviteSessionHandle, const sip::SipMessage&) override;
  void onConnected(sip::InviteSessionHandle, const sip::SipMessage&) override;
  void onStaleCallTimeout(sip::ClientInviteSessionHandle) override;
  void onTerminated(sip::InviteSessionHandle, TerminatedReason, const sip::SipMessage*) override;
  void onForkDestroyed(sip::ClientInviteSessionHandle) override;
  void onRedirected(sip::ClientInviteSessionHandle, const sip::SipMessage&) override;
  void onAnswer(sip::InviteSessionHandle, const sip::SipMessage&, const sip::SdpContents&) override;
  void onOffer(sip::InviteSessionHandle, const sip::SipMessage&, const sip::SdpContents&) override;
  void onOfferRequired(sip::InviteSessionHandle, const sip::SipMessage&) override;
  void onOfferRejected(sip::InviteSessionHandle, const sip::SipMessage&) override;
  void onInfo(sip::InviteSessionHandle, const sip::SipMessage&) override;
  void onRefer(sip::InviteSessionHandle, sip::ServerSubscriptionHandle, const sip::SipMessage&) override;
  void onAckNotReceived(sip::InviteSessionHandle) override;
  // --- dialog-set handler ---
  void onTrying(sip::AppDialogSetHandle, const sip::SipMessage&) override;
  void onNonDialogCreatingProvisional(sip::AppDialogSetHandle, const sip::SipMessage&) override;

 private:
  class ConnectTypeCallback : public InetConnectionTypeCallback {
   public:
    explicit ConnectTypeCallback(MediaEngine* engine) : mMediaEngine(engine) {}
    void setConnectionType(EnConnectionType type, long bitsPerSecond) override;

   private:
    MediaEngine* mMediaEngine;
  };

  // Re-INVITE with an offer (from onOffer, which holds the call).
  bool onDialogModified(sip::InviteSessionHandle session, const sip::SipMessage& msg, CallState& call);
  // A new call whose offer was taken (or which offers in our 200):
  // do-not-disturb declines it, auto-answer answers it, else it rings.
  void ringOrAnswer(sip::InviteSessionHandle session, const sip::SipMessage& msg, CallHold& hold);
  void fire(KORV_SESSION_STATE state, const sip::SipMessage& msg);
  bool doNotDisturb(unsigned slot) const;
  bool autoAnswer(unsigned slot) const;
  int64_t networkQuality() const;
  // What a call of this slot borrows from the engine.
  CallServices services() const;
  // The interceptor registered for the message's Call-ID, with the lock held.
  InviteSessionInterceptor* interceptorLocked(const std::string& callId);

  const unsigned mUaId;
  const std::string mAccountName;
  const std::string mUserIdString;
  const std::string mRealm;
  sip::DialogUsageManager* const mDum;
  [[maybe_unused]] MyOutOfDialogHandler* const mOutOfDialogHandler;
  const std::shared_ptr<sip::MasterProfile> mMasterProfile;
  AVEvents* const mAvEvents;
  const std::string mRelayServerList;
  MediaEngine* const mMediaEngine;
  UserAgentOwner* const mApi;
  EventListeners* const mEventListeners;
  CallManager* const mCalls;
  const std::string mSipUser;
  const std::string mPassword;
  const std::string mOwnJabberId;
  const CallServices mCallServices;  // used without an engine object

  base::RWMutex mInterceptorMutex;
  // Guarded by mInterceptorMutex. Each deletes itself; those still here
  // when the user agent goes are deleted by its destructor.
  std::map<std::string, InviteSessionInterceptor*> mInterceptors;

  ConnectTypeCallback mConnectTypeCallback;
  std::unique_ptr<InetConnectionType> mConnectionTypeThread;
  base::Mutex mConnectionTypeMutex;  // guards mConnectionTypeThread against a re-test during a replace
};

}  // namespace korvane
