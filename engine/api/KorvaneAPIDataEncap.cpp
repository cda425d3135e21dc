/*
 * Fills in the account values of one user-agent slot and takes its SIP objects apart again. Slot 0
 * gets its values from the login session, the other slots from the caller's arguments;
 * setCredentials and setXmppElements write them under mValuesLock. Teardown has two stages:
 * shutdownSipUa unregisters and stops the threads while the objects still exist, then cleanUp2
 * destroys the objects. The destructor runs cleanUp2 alone, so that stage must cope with threads
 * still running and with objects that were not built.
 */
#include "engine/api/KorvaneAPIDataEncap.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#define VELTO_SUBSYSTEM "TEST"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/api/KorvaneAPIOperation.h"
#include "engine/api/RegistrationHandlers.h"
#include "engine/api/StartUpNetwork.h"
#include "engine/api/UserAgentThreads.h"
#include "engine/calls/CallManager.h"
#include "engine/calls/SipUserAgent.h"
#include "engine/net/Rendezvous.h"
#include "engine/service/KorvaneSslOpsAPI.h"
#include "engine/service/KorvaneXML.h"
#include "sip/dum/ClientRegistration.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/Profile.h"
#include "sip/stack/NameAddr.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/StackThread.h"

namespace korvane {

namespace {

bool nonEmpty(const char* text) { return text && *text; }

// Waits up to ms for done(); polls, as the flags it reads have no signal.
template <class Done>
bool waitFor(int ms, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // done() is tried before the clock is read, so a wait of 0 ms still calls it once; shutdownSipUa
  // relies on this to drive the dialog layer for one pass.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

KorvaneAPIDataEncap::KorvaneAPIDataEncap(CKorvaneAPI* api, unsigned index) : mIndex(index), mApi(api) {}

KorvaneAPIDataEncap::~KorvaneAPIDataEncap() {
  // Anything a shutdown did not release goes in the safe order.
  cleanUp2();
}

EventListeners* KorvaneAPIDataEncap::getEventListeners() { return mApi ? mApi->getEventListeners() : nullptr; }

// Slot 0 ignores both arguments and copies the pair from the login session. The other slots need
// both strings, and when either is null or empty the stored pair stays as it was.
bool KorvaneAPIDataEncap::setCredentials(const char* user, const char* password, char* err) {
  if (mIndex == 0) {
    const std::string name = KorvaneSslOpsAPI::loggedInUsername();
    DebugLog(<< "logged in as: " << name);
    base::WriteLock lock(mValuesLock);
    mUserName = name;
    mPassword = KorvaneSslOpsAPI::loggedInPassword();
    return false;
  }
  if (nonEmpty(user) && nonEmpty(password)) {
    DebugLog(<< "logging in as: " << user);
    base::WriteLock lock(mValuesLock);
    mUserName = user;
    mPassword = password;
    return false;
  }
  writeErr(err, "xmpp userid and password required to make this call.");
  ErrLog(<< "xmpp userid and password required to make this call.");
  return true;
}

// Slot 0 reads only the map: a missing key fails whatever required says, while an empty value that
// is found is accepted. The other slots do not look at the map: they take override, and when that
// is null or empty, required chooses between an error and leaving dest untouched. No lock is taken
// here; setXmppElements already holds mValuesLock.
bool KorvaneAPIDataEncap::findInMap(const std::map<std::string, std::string>& map, const char* key,
                                    const char* override, std::string& dest, bool required, char* err) {
  if (mIndex == 0) {
    DebugLog(<< "findInMap: " << key);
    auto it = map.find(key);
    if (it == map.end()) {
      char text[kErrSize];
      std::snprintf(text, sizeof text, "could not locate %s in login response", key);
      writeErr(err, text);
      ErrLog(<< text);
      return true;
    }
    dest = it->second;
    DebugLog(<< key << ": " << dest);
    return false;
  }
  if (nonEmpty(override)) {
    dest = override;
    return false;
  }
  if (!required) return false;
  char text[kErrSize];
  std::snprintf(text, sizeof text, "%s is required to make this call.", key);
  writeErr(err, text);
  ErrLog(<< text);
  return true;
}

bool KorvaneAPIDataEncap::setUserNameAlpaNumeric(const std::map<std::string, std::string>& map, const char* user,
                                                 char* err) {
  if (findInMap(map, "memory:string:UsernameString", user, mUserIdString, true, err)) return true;
  // Matters for slot 0, where the key can be present with an empty value. In the other slots an
  // empty user has already failed above as a required value.
  if (mUserIdString.empty()) {
    writeErr(err,
             "This version of velto requires a userid string in addition to an account number to work (IM)");
    return true;
  }
  return false;
}

bool KorvaneAPIDataEncap::setXmppElements(const char* user, const char* xmppServers, const char* xmppRealm,
                                          const char* fileTransferRelays, char* err) {
  DebugLog(<< "call getLoginMap() ");
  const std::map<std::string, std::string> map = KorvaneSslOpsAPI::getLoginMap();
  base::WriteLock lock(mValuesLock);
  // The chain stops at the first failure and does not undo earlier writes: if the realm is
  // missing, mUserIdString and mXmppServers are already new while mXmppRealm and
  // mFileTransferRelays keep their old values.
  return setUserNameAlpaNumeric(map, user, err) ||
         findInMap(map, "memory:string:XMPPVariant", xmppServers, mXmppServers, true, err) ||
         findInMap(map, "memory:string:XMPPRealm", xmppRealm, mXmppRealm, true, err) ||
         findInMap(map, "memory:string:ZavFileTransferVariant", fileTransferRelays, mFileTransferRelays, false, err);
}

void KorvaneAPIDataEncap::shutdownSipUa() {
  // Its waits on the daemon end within a second of the signal: it stops
  // alongside the rest and is joined after the stack.
  const bool presenceRuns = mIndex == 0 && mRendezvous && mRendezvous->isRunning();
  // The running state was taken once, before the stop is signalled, so that the join near the end
  // still happens if isRunning() has turned false by then.
  if (presenceRuns) {
    DebugLog(<< "shutting down rendezvous ...");
    mRendezvous->shutdown();
  }
  DebugLog(<< "StopRegistering ...");
  if (mRegistrationHandler && mRegistrationHandler->isRegistered()) {
    if (EventListeners* listeners = getEventListeners()) {
      listeners->fireEventReceived(KORVCET_SIP_CLIENT_UNREGISTERING, mIndex);
    }
    // An exception while unregistering is logged and dropped, as the threads and objects below
    // must be released in any case.
    try {
      sip::ClientRegistrationHandle handle = mRegistrationHandler->registrationHandle();
      if (handle.isValid()) {
        handle->removeMyBindings(true);
        // The dialog thread still runs, so the registrar's answer is taken.
        if (mUacThreadRunner && mUacThreadRunner->isRunning()) {
          // The outcome is not used: a registrar that stays silent costs at most 2000 ms and the
          // teardown goes on.
          waitFor(kDumShutdownWaitMs, [&] { return !mRegistrationHandler->isRegistered(); });
        }
      }
    } catch (...) {
      ErrLog(<< "removing the registration failed");
    }
  }
  if (mDum) {
    DebugLog(<< "shutting down dumUac ...");
    MyShutdownHandler* handler = mShutdownHandler.get();
    // Cleared before the shutdown starts, since a flag still set from earlier would end the wait
    // below at once.
    if (handler) handler->setDumShutDown(false);
    mDum->shutdown(handler);
    const bool dialogThreadRuns = mUacThreadRunner && mUacThreadRunner->isRunning();
    // While the dialog thread runs, it drives the dialog layer and this only watches the flag for
    // up to 2000 ms. Without it the layer is driven from here, for a single pass because the limit
    // is 0. With no handler there is no flag to watch, and the wait is skipped.
    const bool done = !handler || waitFor(dialogThreadRuns ? kDumShutdownWaitMs : 0, [&] {
                        if (!dialogThreadRuns) mDum->process(0);
                        return handler->isDumShutDown();
                      });
    // Joined before any forced shutdown, so that the process() loop below does not compete with
    // the dialog thread.
    if (mUacThreadRunner) {
      mUacThreadRunner->shutdown();
      mUacThreadRunner->join();
    }
    // The flag is read again because the dialog thread may have finished between the time-out and
    // its join. The handler cannot be null here: without one, done is true.
    if (!done && !handler->isDumShutDown()) {
      DebugLog(<< "Taking too long to shutdown ...");
      DebugLog(<< "Taking too long to shutdown. Force dum shutdown ...");
      mDum->forceShutdown(handler);
      while (mDum->process(0)) {
      }
    }
  } else if (mUacThreadRunner) {
    mUacThreadRunner->shutdown();
    mUacThreadRunner->join();
  }
  // Stopped only after the dialog layer, whose last messages still have to pass through the stack.
  if (mStackThread) {
    DebugLog(<< "shutting down stackThread ...");
    mStackThread->shutdown();
    DebugLog(<< "joining down stackThread ...");
    mStackThread->join();
  }
  if (presenceRuns) {
    DebugLog(<< "joining rendezvous ...");
    mRendezvous->join();
    // The object stays for the next start; this clears its process-wide registered flag too.
    mRendezvous->resetShutdownFlag();
  }
  DebugLog(<< "Deleting objects ...");
  cleanUp2();
  forgetZurAccount(mIndex);
  // NAT discovery runs again at slot 0's next start.
  if (mIndex == 0) NatHelper::deInit();
}

void KorvaneAPIDataEncap::cleanUp1() {
  mAvEvents = nullptr;
  if (mIndex == 0) mXml.reset();
}

void KorvaneAPIDataEncap::cleanUp2() {
  // Threads first (they use everything else), then the dialog layer before
  // its stack, the handlers it borrows after it.
  if (mUacThreadRunner) {
    // After shutdownSipUa this stops the thread a second time, but the destructor can arrive with
    // it still running. Both calls therefore have to tolerate being repeated.
    mUacThreadRunner->shutdown();
    mUacThreadRunner->join();
  }
  if (mStackThread) {
    mStackThread->shutdown();
    mStackThread->join();
  }
  mUacThreadRunner.reset();
  // Calls of this slot still registered use its dialog layer: they end with it.
  if (mApi && mApi->getCallManager()) mApi->getCallManager()->dropCallsOfSlot(mIndex, getEventListeners());
  mDum.reset();
  mSipUserAgent.reset();
  mStackThread.reset();
  mSipStack.reset();
  mShutdownHandler.reset();
  mRegistrationHandler.reset();
  mOutOfDialogHandler.reset();
  mMasterProfile.reset();
  mAor.reset();
}

}  // namespace korvane
