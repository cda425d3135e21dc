#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/RWMutex.h"
#include "engine/core/KorvaneEventTypes.h"

namespace sip {
class DialogUsageManager;
class MasterProfile;
class NameAddr;
class SipStack;
class StackThread;
}  // namespace sip

namespace korvane {

class AVEvents;
class CKorvaneAPI;
class EventListeners;
class KorvaneXML;
class MyOutOfDialogHandler;
class MyRegistrationHandler;
class MyShutdownHandler;
class Rendezvous;
class SipUserAgent;
class UACThreadRunner;
class XMPPUserAgent;

// One user-agent slot of the engine: its SIP objects, account values, flags
// and settings. Slot 0 owns the ring-tone player and the web-service client;
// the other slots borrow the player and have no client.
// The flags have locks of their own (below); the SIP objects are built by the
// start-up and torn down by the slot's shutdown, never both at once (the
// start refuses while a shutdown runs).
class KorvaneAPIDataEncap {
 public:
  KorvaneAPIDataEncap(CKorvaneAPI* api, unsigned index);
  virtual ~KorvaneAPIDataEncap();
  KorvaneAPIDataEncap(const KorvaneAPIDataEncap&) = delete;
  KorvaneAPIDataEncap& operator=(const KorvaneAPIDataEncap&) = delete;

  // True on failure, with the reason in err.
  bool setCredentials(const char* user, const char* password, char* err);
  bool setXmppElements(const char* user, const char* xmppServers, const char* xmppRealm,
                       const char* fileTransferRelays, char* err);
  bool findInMap(const std::map<std::string, std::string>& map, const char* key, const char* override,
                 std::string& dest, bool required, char* err);
  bool setUserNameAlpaNumeric(const std::map<std::string, std::string>& map, const char* user, char* err);

  // Tears the SIP side down: the local-network presence is told to stop,
  // un-REGISTER while the dialog thread still runs, the dialog layer's
  // shutdown (forced after 2 s), then the dialog thread, the stack thread,
  // the presence thread, and the objects, the dialog layer before its stack.
  // Each step checks its object, so a half-built slot goes the same way.
  void shutdownSipUa();
  // Slot 0 makes its XMPP user agent, stores it and starts it with the
  // slot's chat values; a failed start removes it again. Other slots have
  // none ("secondary UA jabber support disabled"). True on failure.
  bool createAndStartXmppUa(bool useTls, KORV_PRESENCE_STATE presence, const char* note, const char* avatarHash,
                            const char* coreVersion, char* resource, int resourceSize, char* err);
  std::shared_ptr<XMPPUserAgent> xmppUserAgent();
  // Takes the agent out of the slot (null when none).
  std::shared_ptr<XMPPUserAgent> takeXmppUserAgent();
  // For the shutdown: the agent (left in the slot) and whether one was made
  // since the last clean-up, which it clears. A refused login removes its
  // agent at once, yet its shutdown still owes the clean-up event.
  bool takeXmppCleanupOwed(std::shared_ptr<XMPPUserAgent>* agent);

  // At engine destruction: what the slot owns of the engine-wide objects.
  void cleanUp1();
  void cleanUp2();
  EventListeners* getEventListeners();

  // --- values (slot 0 fills the login ones) ---
  std::map<std::string, std::string> mLoginResponseMap;  // last Ex response; guarded by mLoginLock
  std::map<std::string, std::string> mLoginAuxData;      // guarded by mLoginLock
  base::RWMutex mLoginLock;
  std::unique_ptr<KorvaneXML> mXml;  // slot 0 only
  AVEvents* mAvEvents = nullptr;     // owned by the engine object, shared by all slots
  std::string mWebServiceDirectoryUrl;
  std::string mWebServiceToken;
  std::string mXmppServers;
  std::string mXmppRealm;
  std::string mFileTransferRelays;
  std::string mUserIdString;
  std::string mUserName;
  std::string mPassword;
  std::string mRealm;
  std::string mProxy;
  std::string mZavServers;
  std::string mAorText;
  std::string mDisplayName;
  std::string mApplicationName;
  std::string mApplicationVersion;
  std::string mReferralId;
  // Guards the account values above while the start-up writes them.
  base::RWMutex mValuesLock;

  // --- SIP objects, made by the start-up ---
  std::unique_ptr<sip::SipStack> mSipStack;
  std::unique_ptr<sip::StackThread> mStackThread;
  std::shared_ptr<sip::MasterProfile> mMasterProfile;
  std::unique_ptr<sip::DialogUsageManager> mDum;
  std::unique_ptr<MyShutdownHandler> mShutdownHandler;
  std::unique_ptr<MyRegistrationHandler> mRegistrationHandler;
  std::unique_ptr<MyOutOfDialogHandler> mOutOfDialogHandler;
  std::unique_ptr<UACThreadRunner> mUacThreadRunner;
  std::unique_ptr<sip::NameAddr> mAor;
  // The slot's call handler; outlives the dialog layer that borrows it.
  std::unique_ptr<SipUserAgent> mSipUserAgent;
  // Local-network presence; every slot has one, slot 0's runs while it is started.
  std::unique_ptr<Rendezvous> mRendezvous;

  // --- XMPP (slot 0) ---
  std::mutex mXmppAgentLock;
  std::shared_ptr<XMPPUserAgent> mXmppUserAgent;  // guarded by mXmppAgentLock
  bool mXmppCleanupOwed = false;                  // guarded by mXmppAgentLock

  // --- flags ---
  base::RWMutex mRegisterRemovedLock;
  bool mRegisterRemoved = false;
  base::RWMutex mShuttingDownLock;
  bool mSipShuttingDown = false;
  base::RWMutex mStartedLock;
  bool mSipStarted = false;
  base::RWMutex mDoNotDisturbLock;
  bool mDoNotDisturb = false;
  // Read by the dialog thread as INVITEs arrive, written by the application's.
  std::atomic<bool> mAutoAnswer{false};
  bool mInitialized = false;
  uint32_t mIndex;

  static constexpr std::size_t kErrSize = 256;
  static constexpr int kDumShutdownWaitMs = 2000;

 private:
  CKorvaneAPI* mApi;
};

}  // namespace korvane
