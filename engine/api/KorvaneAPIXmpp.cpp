// The XMPP side of the engine object's slots: start of the slot's XMPP user
// agent, its asynchronous shutdown, its flags, and its release at destruction.
#include <cstdio>
#include <cstring>

#include "engine/api/KorvaneAPI.h"

// Runs the chat agent of a slot from start to release. startXmppUserAgent checks the slot, waits
// for an earlier shutdown, stores the account values and lets createAndStartXmppUa make the agent;
// shutdownXmppUserAgentEx leaves the slow part to an XmppShutdownThread, which reports its end as
// an event. mXmppAgentLock guards a slot's agent pointer and its owed clean-up, while mXmppLock
// guards the thread table and the vCard manager. Agents are passed as shared pointers, so a reader
// can keep one that has already left its slot.
#define VELTO_SUBSYSTEM "TEST"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/api/KorvaneAPIDataEncap.h"
#include "engine/api/KorvaneAPIOperation.h"
#include "engine/api/XmppShutdownThread.h"
#include "engine/calls/CallManager.h"
#include "engine/service/KorvaneXML.h"
#include "engine/service/KorvaneXMLMetaIm.h"
#include "engine/service/KorvaneXMLResponse.h"
#include "engine/xmpp/VCardRequestMgr.h"
#include "engine/xmpp/XMPPUserAgent.h"

namespace korvane {

namespace {

// Smallest resource buffer startXmppUserAgent accepts: 31 bytes are refused, 32 pass.
constexpr int kMinResourceSize = 32;

// Returns true, the failure value, so that a caller can log, fill err and leave in one statement.
bool refuse(char* err, const char* text) {
  ErrLog(<< text);
  writeErr(err, text);
  return true;
}

// A failed read gives an empty string, so callers cannot tell a missing property from an empty
// one.
std::string property(const char* key) {
  char value[1024] = {};
  if (CKorvaneAPI::getPropertyValue(key, value, sizeof value, nullptr)) return {};
  return value;
}

}  // namespace

// --- shutdown thread ---

XmppShutdownThread::XmppShutdownThread(CKorvaneAPI* api, KorvaneAPIDataEncap& slot, unsigned slotNumber)
    : mApi(api), mSlotRecord(slot), mSlot(slotNumber) {}

// Waits for the thread to end, so it must not run on that thread itself; shutdownXmppUa sets such
// an object aside for this reason.
XmppShutdownThread::~XmppShutdownThread() {
  shutdown();
  join();
}

// Set on entry and emptied on both ways out, so the id marks the span in which code may be running
// on this thread.
void XmppShutdownThread::thread() {
  mThreadId = std::this_thread::get_id();
  DebugLog(<< "XmppShutdownThread::thread(): [called] for UA " << mSlot);
  // Marks the agent, if there is one, so that startXmppUserAgent refuses while the shutdown goes
  // on.
  mApi->setXmppUserAgentShuttingDown(true, mSlot);
  std::shared_ptr<XMPPUserAgent> agent;
  // The agent can be gone while a clean-up is still owed: a failed start removes its agent but
  // leaves the flag set, and the event below is then still fired.
  const bool owed = mSlotRecord.takeXmppCleanupOwed(&agent);
  if (!agent && !owed) {
    // Nothing was made since the last clean-up: none to announce. Slot 0's
    // shutdown covers all five slots, and a report from an idle one would be
    // taken for the primary's end.
    shutdown();
    DebugLog(<< "XmppShutdownThread::thread(): [exiting] no agent");
    mThreadId = std::thread::id();
    return;
  }
  if (agent) {
    DebugLog(<< "shutting down xmppUserAgent ...");
    agent->shutdown();
    DebugLog(<< "shutting down xmppUserAgent ... Done");
    // Removed only after its shutdown, so that until then the slot still shows an agent that is
    // shutting down. It is destroyed at the reset unless another holder remains.
    mSlotRecord.takeXmppUserAgent();
    agent.reset();
  }
  shutdown();
  DebugLog(<< "fireEventReceived(KORVCET_XMPP_ASYNC_CLEANUP_DONE) ...");
  // The slot is already empty here, so a listener may ask for a new start from within this event.
  if (EventListeners* listeners = mApi->getEventListeners()) {
    listeners->fireEventReceived(KORVCET_XMPP_ASYNC_CLEANUP_DONE, mSlot);
  }
  DebugLog(<< "XmppShutdownThread::thread(): [exiting]");
  mThreadId = std::thread::id();
}

// --- the slot's agent ---

std::shared_ptr<XMPPUserAgent> KorvaneAPIDataEncap::xmppUserAgent() {
  std::lock_guard<std::mutex> lock(mXmppAgentLock);
  return mXmppUserAgent;
}

std::shared_ptr<XMPPUserAgent> KorvaneAPIDataEncap::takeXmppUserAgent() {
  std::lock_guard<std::mutex> lock(mXmppAgentLock);
  // Moving from a shared_ptr leaves it empty, so the slot is cleared and a second call returns
  // null.
  return std::move(mXmppUserAgent);
}

bool KorvaneAPIDataEncap::takeXmppCleanupOwed(std::shared_ptr<XMPPUserAgent>* agent) {
  std::lock_guard<std::mutex> lock(mXmppAgentLock);
  *agent = mXmppUserAgent;
  // An agent in the slot always owes one.
  const bool owed = mXmppCleanupOwed || mXmppUserAgent;
  // Cleared under the same lock as the read, so one owed clean-up is not reported twice; an agent
  // still in the slot counts as owed regardless of the flag.
  mXmppCleanupOwed = false;
  return owed;
}

// Makes, publishes and starts the agent of slot 0; any other slot is refused. Returns true on
// failure, with no agent left in the slot.
bool KorvaneAPIDataEncap::createAndStartXmppUa(bool useTls, KORV_PRESENCE_STATE presence, const char* note,
                                               const char* avatarHash, const char* coreVersion, char* resource,
                                               int resourceSize, char* err) {
  if (mIndex != 0) {
    DebugLog(<< "secondary UA jabber support disabled");
    return refuse(err, "secondary UA jabber support disabled");
  }
  std::string user, password, servers, realm, relays;
  {
    // Copied so that the values lock is not held while the agent starts.
    base::ReadLock lock(mValuesLock);
    user = mUserIdString;
    password = mPassword;
    servers = mXmppServers;
    realm = mXmppRealm;
    relays = mFileTransferRelays;
  }
  auto agent = std::make_shared<XMPPUserAgent>(static_cast<int>(mIndex), getEventListeners());
  DebugLog(<< "Primary UA jabber support enabled");
  StreamTlsSettings tls;
  tls.caFile = property("xmpp::security::tls_ca_file");
  agent->setTlsSettings(tls);
  agent->setHiddenGateway(property("xmpp::gateway::hidden_account"), property("xmpp::gateway::hidden_domain"));
  if (mApi) agent->setVCardRequestMgr(mApi->vCardRequestMgrFor(realm).get());
  {
    // In the slot before it starts: the profile queue finds it when the login replays.
    std::lock_guard<std::mutex> lock(mXmppAgentLock);
    mXmppUserAgent = agent;
    mXmppCleanupOwed = true;
  }
  DebugLog(<< "starting jabber subsystem.  Calling xmppUserAgent->startUa()");
  // Called without mXmppAgentLock: that mutex is not recursive, and code reached from the start
  // may ask the slot for its agent.
  const bool failed = agent->startUa(user, password, servers, realm, relays, useTls, presence, note, avatarHash,
                                     mApplicationName.c_str(), mApplicationVersion.c_str(), coreVersion, err,
                                     resource, static_cast<unsigned>(resourceSize));
  if (failed) {
    agent->shutdown();
    takeXmppUserAgent();
  }
  return failed;
}

// --- engine operations ---

std::shared_ptr<CVCardRequestMgr> CKorvaneAPI::vCardRequestMgr() {
  std::lock_guard<std::mutex> lock(mXmppLock);
  return mVCardRequests;
}

// Keeps one manager and replaces it when the chat domain changes. Whoever holds the old one
// through a shared pointer keeps it alive, and its callbacks refer to this engine object.
std::shared_ptr<CVCardRequestMgr> CKorvaneAPI::vCardRequestMgrFor(const std::string& chatDomain) {
  std::lock_guard<std::mutex> lock(mXmppLock);
  if (!mVCardRequests || mVCardRequestsDomain != chatDomain) {
    // Looks the agent up at call time instead of holding it, so the manager does not keep an agent
    // alive. Negative numbers are caught before the cast would turn -1 into a huge slot number.
    auto agents = [this](int slotNumber) -> std::shared_ptr<VCardSource> {
      return slotNumber < 0 ? nullptr : xmppUserAgent(static_cast<unsigned>(slotNumber));
    };
    // True means success here, unlike in the engine operations. A null list counts as success with
    // no names, and an exception becomes false plus its text.
    auto networks = [this](std::vector<std::string>* names, std::string* error) {
      KorvaneXML* xml = getXML(0);
      if (!xml) {
        *error = "no web-service client";
        return false;
      }
      try {
        auto list = xml->MetaImNetworks();
        if (list) {
          for (const auto& n : *list) names->push_back(n.account_type);
        }
        return true;
      } catch (const KorvaneXML::Exception& e) {
        *error = e.text();
        return false;
      }
    };
    mVCardRequests = std::make_shared<CVCardRequestMgr>(chatDomain, agents, networks);
    mVCardRequestsDomain = chatDomain;
  }
  return mVCardRequests;
}

std::shared_ptr<XMPPUserAgent> CKorvaneAPI::xmppUserAgent(unsigned slotNumber) {
  KorvaneAPIDataEncap* record = slot(slotNumber);
  return record ? record->xmppUserAgent() : nullptr;
}

// The raw pointer does not keep the agent alive: it is good only while the slot or another holder
// has it.
XMPPUserAgent* CKorvaneAPI::GetXmppUserAgent(int slotNumber) {
  return slotNumber < 0 ? nullptr : xmppUserAgent(static_cast<unsigned>(slotNumber)).get();
}

bool CKorvaneAPI::isXmppUserAgentStarted(unsigned slotNumber) {
  auto agent = xmppUserAgent(slotNumber);
  return agent && agent->isStarted();
}

void CKorvaneAPI::setXmppUserAgentStarted(bool started, unsigned slotNumber) {
  if (auto agent = xmppUserAgent(slotNumber)) agent->setStarted(started);
}

bool CKorvaneAPI::isXmppUserAgentShuttingDown(unsigned slotNumber) {
  auto agent = xmppUserAgent(slotNumber);
  return agent && agent->isShuttingDown();
}

void CKorvaneAPI::setXmppUserAgentShuttingDown(bool shuttingDown, unsigned slotNumber) {
  if (auto agent = xmppUserAgent(slotNumber)) agent->setShuttingDown(shuttingDown);
}

// Returns true on failure. The cheap refusals come first and leave the slot as it was; the slot's
// values are written only after the login response has been checked.
bool CKorvaneAPI::startXmppUserAgent(char* resource, int resourceSize, bool useTls, char* err, const char* user,
                                     const char* userIdString, const char* password, KORV_PRESENCE_STATE presence,
                                     const char* note, unsigned slotNumber, const char* xmppServers,
                                     const char* xmppRealm, const char* fileTransferRelays) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  DebugLog(<< "startXmppUserAgent(): [starting] UA " << slotNumber);
  if (checkSlot(slotNumber, err)) return true;
  if (slotNumber != 0 && !isXmppUserAgentStarted(0)) return refuse(err, "Primary XMPP UA not running!");
  if (isXmppUserAgentStarted(slotNumber)) return refuse(err, "XMPP UA Already running!");
  if (isXmppUserAgentShuttingDown(slotNumber)) {
    return refuse(err, "XMPP UA shutting down. Wait for ASYNC cleanup before calling startXmppUserAgent() again!");
  }
  if (!resource || resourceSize < kMinResourceSize) return refuse(err, "resource id buffer is null or too small");
  // Despite its name this stops no agent: it waits for the slot's earlier shutdown thread, so the
  // check below sees the outcome.
  shutdownXmppUa(slotNumber);
  // A shutdown that has not yet freed the agent (the thread was disposed of
  // by its own listener) leaves it in the slot: it cannot start twice.
  if (xmppUserAgent(slotNumber)) {
    return refuse(err, "XMPP UA shutting down. Wait for ASYNC cleanup before calling startXmppUserAgent() again!");
  }
  if (!isAPSLoginResponseOK(slotNumber, err)) {
    // scratch takes the shutdown's text, so err keeps the login failure. On slot 0 this shuts down
    // the chat side of all slots.
    char scratch[kErrSize] = {};
    shutdownXmppUserAgent(scratch, slotNumber);
    return true;
  }
  KorvaneAPIDataEncap& record = *slot(slotNumber);
  // Both must come before learnRealms and createAndStartXmppUa, which read the realms and
  // credentials from the record.
  if (record.setCredentials(user, password, err)) return true;
  if (record.setXmppElements(userIdString, xmppServers, xmppRealm, fileTransferRelays, err)) return true;
  if (slotNumber == 0) learnRealms();
  if (record.createAndStartXmppUa(useTls, presence, note, nullptr, version().c_str(), resource, resourceSize,
                                  err)) {
    return true;
  }
  setXmppUserAgentStarted(true, slotNumber);
  // The presence names video only with a camera (the SIP start refreshes it too,
  // but the chat usually starts after it).
  char scratch[kErrSize] = {};
  refreshVideoSupport(scratch, slotNumber);
  DebugLog(<< "startXmppUserAgent(): [returning] resource " << resource);
  return false;
}

bool CKorvaneAPI::shutdownXmppUserAgent(char* err, unsigned slotNumber) {
  KORV_OPERATION_LOCK();
  DebugLog(<< "shutdownXmppUserAgent(): [called] for UA " << slotNumber);
  // A secondary slot ends alone. Slot 0 takes the others with it, as they may start only while the
  // primary runs.
  if (slotNumber != 0) return shutdownXmppUserAgentEx(err, slotNumber);
  bool result = false;
  for (unsigned i = 0; i < kSlots; ++i) {
    result = shutdownXmppUserAgentEx(err, i);
    if (result) ErrLog(<< "shutdownXmppUserAgent(): UA " << i << ": " << err);
  }
  if (auto requests = vCardRequestMgr()) requests->ResetServerMap();
  return result;
}

// Takes the slot's thread object out of the table and waits for it to finish. With no earlier
// thread it does nothing.
void CKorvaneAPI::shutdownXmppUa(unsigned slotNumber) {
  if (slotNumber >= kSlots) return;
  std::unique_ptr<XmppShutdownThread> previous;
  {
    std::lock_guard<std::mutex> lock(mXmppLock);
    previous = std::move(mXmppShutdownThreads[slotNumber]);
    // Asked from its own listener: joined at destruction instead.
    if (previous && previous->isCurrentThread()) {
      mRetiredXmppThreads.push_back(std::move(previous));
      return;
    }
  }
  // Joined after mXmppLock is released: the thread's listener may call back into this method,
  // which needs that lock, and the two would wait for each other.
  if (previous) {
    previous->shutdown();
    previous->join();
  }
}

// Returns while the shutdown is still under way. The result covers the slot check and the offline
// presence; the end of the agent is announced by the event.
bool CKorvaneAPI::shutdownXmppUserAgentEx(char* err, unsigned slotNumber) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  DebugLog(<< "shutdownXmppUserAgentEx(): [called] for UA " << slotNumber);
  if (checkSlot(slotNumber, err)) return true;
  shutdownXmppUa(slotNumber);
  auto thread = std::make_unique<XmppShutdownThread>(this, *mDataEncap[slotNumber], slotNumber);
  bool result = false;
  // Sent before the thread runs, while the agent can still pass the offline state on.
  if (isXmppUserAgentStarted(slotNumber)) result = setPresenceState(KORVPS_OFFLINE, err, nullptr, slotNumber);
  thread->run();
  std::lock_guard<std::mutex> lock(mXmppLock);
  // The entry was emptied by shutdownXmppUa above, so this replaces no running thread.
  mXmppShutdownThreads[slotNumber] = std::move(thread);
  return result;
}

// Blocks until the slot's threads have ended, so it must not be called from one of them.
void CKorvaneAPI::freeMemory(unsigned slotNumber) {
  DebugLog(<< "freeMemory(): [called] for UA " << slotNumber);
  KorvaneAPIDataEncap* record = slot(slotNumber);
  if (!record) return;
  // The threads first (they use the agent and the slot), then the agent.
  disposeSipShutdownThread(slotNumber);
  shutdownXmppUa(slotNumber);
  std::vector<std::unique_ptr<XmppShutdownThread>> retired;
  {
    std::lock_guard<std::mutex> lock(mXmppLock);
    // This list is shared by all slots, so the first slot released waits for every thread set
    // aside. It is swapped out so that the joins run without the lock.
    retired.swap(mRetiredXmppThreads);
  }
  for (auto& t : retired) {
    t->shutdown();
    t->join();
  }
  // Calls may still read the agent (our chat id on slot 0): they go before it.
  // A call another thread holds stays alive with that hold.
  if (mCallManager) mCallManager->cleanup();
  // Covers an agent that no shutdown thread has taken out of the slot.
  if (auto agent = record->takeXmppUserAgent()) agent->shutdown();
}

}  // namespace korvane
