// The engine object's slots: construction, slot set-up, the SIP shutdowns,
// the slot flags and the destruction order.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "engine/api/KorvaneAPI.h"

#define VELTO_SUBSYSTEM "TEST"
#include "base/Digest.h"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/core/CKVElapsedTimer.h"
#include "engine/api/KorvaneAPIDataEncap.h"
#include "engine/api/KorvaneAPIOperation.h"
#include "engine/api/MediaLinkLossThread.h"
#include "engine/api/RegistrationHandlers.h"
#include "engine/api/UserAgentThreads.h"
#include "engine/api/XmppShutdownThread.h"
#include "engine/calls/CallManager.h"
#include "engine/calls/SipExtensions.h"
#include "engine/media/AVEvents.h"
#include "engine/media/CallStatsMgr.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/VideoEngineGips.h"
#include "engine/net/Rendezvous.h"
#include "engine/net/TransportUtils.h"
#include "engine/service/KorvaneSslOpsAPI.h"
#include "engine/service/KorvaneXML.h"
#include "engine/service/LBS.h"
#include "engine/service/SslOpsHelper.h"
#include "engine/xmpp/VCardRequestMgr.h"

namespace korvane {

// A second, non-owning pointer to the media engine held by the engine object. It is set while slot
// 0 is initialised and goes back to null in the destructor before that engine is destroyed.
MediaEngine* g_pMediaEngine = nullptr;

// Makes the listeners only. The slots stay null until create() or initUserAgents() is called, and
// until then slot() returns null.
CKorvaneAPI::CKorvaneAPI() : mEventListeners(std::make_unique<EventListeners>(this)) {}

// Opens the log before anything else reports to it. The partner id is set ahead of the body
// because initialising slot 0 already passes it on.
CKorvaneAPI::CKorvaneAPI(const char* applicationName, unsigned partnerId, const char* referralId,
                         const char* applicationVersion, const char* logFileName, int logOption)
    : mEventListeners(std::make_unique<EventListeners>(this)), mPartnerId(partnerId) {
  initLog(logFileName, logOption);
  DebugLog(<< "CKorvaneAPI(): [called]");
  initDataEncap(applicationName, referralId, applicationVersion);
}

int CKorvaneAPI::create(int /*unused*/) {
  CKVElapsedTimer watch(true);
  initLog();
  InfoLog(<< "CKorvaneAPI::create(): initLog() took " << watch.GetCurrSeconds() << " seconds.");
  // Restarted so that the second figure does not include the time the log took.
  watch.Restart();
  initUserAgents();
  InfoLog(<< "CKorvaneAPI::create(): initUserAgents() took " << watch.GetCurrSeconds() << " seconds.");
  return 0;
}

void CKorvaneAPI::initUserAgents(int /*unused*/) { initDataEncap(nullptr, nullptr, nullptr); }

void CKorvaneAPI::initDataEncap(const char* applicationName, const char* referralId,
                                const char* applicationVersion) {
  // Ascending order matters: slot 0 creates the objects the slots share, and the later slots copy
  // the AVEvents pointer from it. A slot that already exists is skipped, so a repeated call does
  // not replace a live record.
  for (unsigned i = 0; i < kSlots; ++i) {
    if (mDataEncap[i]) continue;
    mDataEncap[i] = std::make_unique<KorvaneAPIDataEncap>(this, i);
    // The texts go in before init(), which hands the name and referral id of slot 0 to the service
    // layer.
    if (applicationName) mDataEncap[i]->mApplicationName = applicationName;
    if (referralId) mDataEncap[i]->mReferralId = referralId;
    if (applicationVersion) mDataEncap[i]->mApplicationVersion = applicationVersion;
    init(static_cast<int>(i));
  }
}

// Sets up one slot; for slot 0 it also builds what the whole engine object shares. A negative
// number turns into a huge unsigned one (-1 becomes 4294967295) and fails the range check in
// slot().
void CKorvaneAPI::init(int slotNumber) {
  CKVElapsedTimer watch(true);
  DebugLog(<< "init(): [called] for UA " << slotNumber);
  KorvaneAPIDataEncap* record = slot(static_cast<unsigned>(slotNumber));
  if (!record) {
    ErrLog(<< "init(): invalid user agent slot " << slotNumber);
    return;
  }
  // A second run for slot 0 would replace the media engine and call manager while others still
  // hold pointers to them.
  if (record->mInitialized) {
    ErrLog(<< "init() already called for UA " << slotNumber);
    return;
  }
  // Must come before version() is used further down, which returns this member.
  mVersion = kEngineVersion;
  setSipUserAgentStarted(false, slotNumber);
  if (slotNumber == 0) {
    SslOpsHelper::openssl_threading_init();
    mAvEvents = std::make_unique<AVEvents>();
    mCallManager = std::make_unique<CallManager>();
    mCallManager->init(mEventListeners.get());
    mCallStats = std::make_unique<CKVCallStatsMgr>(mEventListeners.get());
    // The client is looked up at the time of each request and not captured here, since the XML
    // object of slot 0 is made only at the end of this method.
    mCallStats->setWebServiceClients([this](unsigned id) { return getXML(id); });
    // The video half goes in with the voice half; the media engine hands it the
    // statistics manager and its SRTP keying text.
    MediaEngineOptions media;
    auto video = std::make_unique<CKVVideoEngine>(0);
    video->setEventListeners(mEventListeners.get());
    // The video half is given its listeners first, because ownership moves into the options here
    // and then into the media engine. From then on it is reached through getVideoEngine().
    media.video = std::move(video);
    mMediaEngine = std::make_unique<MediaEngine>(mEventListeners.get(), 0, std::move(media));
    mMediaEngine->setCallStatsManager(mCallStats.get());
    mMediaLinkLoss = std::make_unique<MediaLinkLossThread>(
        [this](int channel, const std::string& reason) { endCallOfLostMedia(channel, reason); });
    // The handler holds a plain pointer to the loss thread object. That object must therefore
    // outlive the media engine that may call the handler, which decides the order in the
    // destructor.
    mMediaEngine->setStreamLinkFailureHandler(
        [loss = mMediaLinkLoss.get()](int channel, const std::string& reason) { loss->post(channel, reason); });
    // Built on a reference to the video half, so it has to be destroyed before the media engine
    // that owns that half.
    if (CKVVideoEngine* calls = getVideoEngine()) mCallVideo = makeCallVideoEngine(*calls);
    g_pMediaEngine = mMediaEngine.get();
    InfoLog(<< "CKorvaneAPI::init(): (new MediaEngine) took " << watch.GetCurrSeconds() << " seconds.");
    watch.Restart();
    char scratch[kErrSize] = "";
    mAvEvents->init(this, mMediaEngine.get(), scratch);
  }
  // The slots share one AVEvents, owned by the engine object. The record's pointer is a plain copy
  // and is null if slot 0 has not been initialised.
  record->mAvEvents = mAvEvents.get();
  record->mRendezvous = std::make_unique<Rendezvous>(slotNumber, mEventListeners.get());
  record->mDisplayName = "Velto User";
  if (slotNumber == 0) {
    KorvaneSslOpsAPI::init(version().c_str(), record->mApplicationName.c_str(), 1, static_cast<int>(mPartnerId),
                           record->mReferralId.c_str());
    InfoLog(<< "CKorvaneAPI::init(): KorvaneSslOpsAPI::init() took " << watch.GetCurrSeconds() << " seconds.");
    LBS::init();
    setDefaultProperties();
    TransportUtils::setSipApiCallBack(this);
    TransportUtils::setHttpProxyServerInUse(false);
    TransportUtils::setHttpsProxyServerInUse(false);
    KorvaneSslOpsAPI::initProxySettings();
    DebugLog(<< "create KorvaneXML object");
    // Failing to make the XML object does not fail the slot: getXML() then returns null, and the
    // slot is still marked as initialised.
    try {
      record->mXml = std::make_unique<KorvaneXML>();
    } catch (...) {
      ErrLog(<< "Error occurred while creating XML object");
    }
  }
  record->mInitialized = true;
}

// Null when there is no media engine or when its video half is of another type, so callers must
// test the result. The media engine keeps ownership.
CKVVideoEngine* CKorvaneAPI::getVideoEngine() {
  return mMediaEngine ? dynamic_cast<CKVVideoEngine*>(mMediaEngine->videoHalf()) : nullptr;
}

std::string CKorvaneAPI::version() {
  DebugLog(<< "version(): [called]");
  DebugLog(<< "version(): [returning] " << mVersion);
  return mVersion;
}

// The one range check for slot numbers. Null means either a number out of range or a slot not
// created yet.
KorvaneAPIDataEncap* CKorvaneAPI::slot(unsigned slotNumber) {
  return slotNumber < kSlots ? mDataEncap[slotNumber].get() : nullptr;
}

// True means the slot cannot be used, following the failure convention, so it reads as "if
// (checkSlot(...)) return true".
bool CKorvaneAPI::checkSlot(unsigned slotNumber, char* err) {
  if (slot(slotNumber)) return false;
  if (err) std::snprintf(err, kErrSize, "invalid user agent slot %u", slotNumber);
  ErrLog(<< "invalid user agent slot " << slotNumber);
  return true;
}

KorvaneXML* CKorvaneAPI::getXML(unsigned slotNumber) {
  KorvaneAPIDataEncap* record = slot(slotNumber);
  return record ? record->mXml.get() : nullptr;
}

// Holds its own mutex while calling shutdownSipUserAgentEx, which takes a different one. The order
// is this one first, then the other, and it must stay so to avoid a deadlock.
bool CKorvaneAPI::shutdownSipUserAgent(char* err, unsigned slotNumber) {
  KORV_OPERATION_LOCK();
  DebugLog(<< "shutdownSipUserAgent(): [called] for UA " << slotNumber);
  // Another slot goes down alone, while slot 0, the primary, takes the rest with it through the
  // loop below.
  if (slotNumber != 0) return shutdownSipUserAgentEx(err, slotNumber);
  bool result = false;
  for (unsigned i = 0; i < kSlots; ++i) {
    result = shutdownSipUserAgentEx(err, i);
    if (result) ErrLog(<< "shutdownSipUserAgent(): UA " << i << ": " << err);
  }
  return result;
}

// Retires or joins the slot's previous shutdown thread. The number is used as an index without a
// check, so it must be below kSlots.
void CKorvaneAPI::disposeSipShutdownThread(unsigned slotNumber) {
  std::unique_ptr<SipShutdownThread> previous;
  {
    std::lock_guard<std::mutex> lock(mShutdownThreadsLock);
    previous = std::move(mSipShutdownThreads[slotNumber]);
    // A thread cannot join itself. When the call comes from the shutdown thread, its object is
    // parked in the retired list and joined by the destructor.
    if (previous && previous->isCurrentThread()) {
      mRetiredShutdownThreads.push_back(std::move(previous));
      return;
    }
  }
  if (previous) {
    // Done after the lock is released: joining under it would block work on the other slots, and
    // would deadlock if the ending thread needed the lock.
    previous->shutdown();
    previous->join();
  }
}

// Starts the shutdown and returns without waiting for it; false means it was started or is already
// under way, not that it has finished. The flags read by WaitForSipUaShutdown tell when it has.
bool CKorvaneAPI::shutdownSipUserAgentEx(char* err, unsigned slotNumber) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  DebugLog(<< "shutdownSipUserAgentEx(): [called] for UA " << slotNumber);
  if (checkSlot(slotNumber, err)) return true;
  // The running shutdown finishes the slot; waiting for it here could wait
  // for the very thread that asks (its dialog thread or its own listener).
  if (isSipUserAgentShuttingDown(slotNumber)) {
    DebugLog(<< "shutdownSipUserAgentEx(): UA " << slotNumber << " is already shutting down");
    return false;
  }
  disposeSipShutdownThread(slotNumber);
  // Raised before the thread runs, so that a second request arriving straight afterwards finds the
  // flag and does not start another thread.
  setSipUserAgentShuttingDown(true, slotNumber);
  auto thread = std::make_unique<SipShutdownThread>(this, *mDataEncap[slotNumber], slotNumber);
  thread->run();
  std::lock_guard<std::mutex> lock(mShutdownThreadsLock);
  mSipShutdownThreads[slotNumber] = std::move(thread);
  return false;
}

bool CKorvaneAPI::isSipUserAgentStarted(unsigned slotNumber) {
  KorvaneAPIDataEncap* record = slot(slotNumber);
  if (!record) return false;
  base::ReadLock lock(record->mStartedLock);
  return record->mSipStarted;
}

void CKorvaneAPI::setSipUserAgentStarted(bool started, unsigned slotNumber) {
  KorvaneAPIDataEncap* record = slot(slotNumber);
  if (!record) return;
  base::WriteLock lock(record->mStartedLock);
  record->mSipStarted = started;
}

// This flag and the started flag have separate locks, so reading both does not give a snapshot of
// one moment.
bool CKorvaneAPI::isSipUserAgentShuttingDown(unsigned slotNumber) {
  KorvaneAPIDataEncap* record = slot(slotNumber);
  if (!record) return false;
  base::ReadLock lock(record->mShuttingDownLock);
  return record->mSipShuttingDown;
}

void CKorvaneAPI::setSipUserAgentShuttingDown(bool shuttingDown, unsigned slotNumber) {
  KorvaneAPIDataEncap* record = slot(slotNumber);
  if (!record) return;
  base::WriteLock lock(record->mShuttingDownLock);
  record->mSipShuttingDown = shuttingDown;
}

bool CKorvaneAPI::isSipUserAgentRegistered(unsigned slotNumber) {
  KorvaneAPIDataEncap* record = slot(slotNumber);
  // The handler is absent until registration has been set up, and that reads as not registered.
  return record && record->mRegistrationHandler && record->mRegistrationHandler->isRegistered();
}

bool CKorvaneAPI::isRegisterRemoved(unsigned slotNumber) {
  KorvaneAPIDataEncap* record = slot(slotNumber);
  if (!record) return false;
  base::ReadLock lock(record->mRegisterRemovedLock);
  return record->mRegisterRemoved;
}

// Only raises the flag and does not clear it; true here means the slot does not exist.
bool CKorvaneAPI::onRegisterRemoved(unsigned slotNumber) {
  DebugLog(<< "onRegisterRemoved(): [called]");
  KorvaneAPIDataEncap* record = slot(slotNumber);
  if (!record) return true;
  base::WriteLock lock(record->mRegisterRemovedLock);
  record->mRegisterRemoved = true;
  return false;
}

// Polls up to 20 times with 50 ms between passes, about one second in all. It then returns without
// saying whether slots are still busy, so the caller must cope with a slot that is.
void CKorvaneAPI::WaitForSipUaShutdown() {
  for (int pass = 0; pass < 20; ++pass) {
    int busy = 0;
    for (unsigned i = 0; i < kSlots; ++i) {
      if (isSipUserAgentStarted(i) || isSipUserAgentShuttingDown(i)) ++busy;
    }
    if (busy == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool CKorvaneAPI::Utils::sha1Hash(const char* input, unsigned count, char* output, unsigned* outputLength,
                                  char* err, bool hex) {
  clearErr(err);
  // A null input is accepted when count is 0, which hashes the empty message.
  if (!output || !outputLength || (!input && count)) {
    if (err) std::snprintf(err, kErrSize, "%s", "args cannot be null.");
    return true;
  }
  const std::string_view bytes(input ? input : "", count);
  const std::string digest = hex ? base::sha1Hex(bytes) : base::sha1(bytes);
  // On entry outputLength is the capacity, on success the digest's length. The capacity must
  // exceed the digest, leaving at least one zero byte after it: the 20 raw bytes need 21, the 40
  // hex digits 41.
  if (*outputLength > digest.size()) {
    std::memset(output, 0, *outputLength);
    std::memcpy(output, digest.data(), digest.size());
    *outputLength = static_cast<unsigned>(digest.size());
    return false;
  }
  *outputLength = 0;
  if (err) std::snprintf(err, kErrSize, "%s", "buffer too small to fit output data");
  ErrLog(<< "buffer too small to fit output data");
  return true;
}

// Takes the object down users first, so that what holds a plain pointer goes, or lets go of it,
// before the thing pointed to. It must not run on one of the shutdown threads, which could not
// join itself.
CKorvaneAPI::~CKorvaneAPI() {
  DebugLog(<< "~CKorvaneAPI(): [called]");
  WaitForSipUaShutdown();
  // Every shutdown thread ends before what it uses goes.
  for (unsigned i = 0; i < kSlots; ++i) disposeSipShutdownThread(i);
  for (auto& retired : mRetiredShutdownThreads) {
    retired->shutdown();
    retired->join();
  }
  mRetiredShutdownThreads.clear();
  // The XMPP shutdown threads and agents go while the listeners are still there.
  for (unsigned i = 0; i < kSlots; ++i) freeMemory(i);
  // A slot still running is torn down here, its threads joined.
  for (auto& record : mDataEncap) {
    if (record) record->shutdownSipUa();
  }
  // No loss is acted on once the calls go; the object stays for a kit
  // thread still posting until the media engine is gone.
  if (mMediaEngine) mMediaEngine->setStreamLinkFailureHandler(nullptr);
  if (mMediaLinkLoss) mMediaLinkLoss->stop();
  // Calls use the media engine and the statistics: they go first.
  if (mCallManager) mCallManager->cleanup();
  // The media engine was given a plain pointer to the statistics manager, so that is withdrawn
  // before the manager is destroyed.
  if (mMediaEngine) mMediaEngine->setCallStatsManager(nullptr);
  mCallStats.reset();
  g_pMediaEngine = nullptr;
  // It refers to the video half inside the media engine, so it goes before the engine on the next
  // line.
  mCallVideo.reset();
  mMediaEngine.reset();
  mMediaLinkLoss.reset();
  // The records hold a pointer to mAvEvents and therefore go before it.
  for (auto& record : mDataEncap) {
    if (!record) continue;
    record->cleanUp1();
    record->cleanUp2();
    record.reset();
  }
  mAvEvents.reset();
  mVCardRequests.reset();
  // The listeners go last because the call manager, media engine and rendezvous objects were all
  // handed a pointer to them.
  if (mEventListeners) {
    DebugLog(<< "shutting down eventlistener thread ...");
    mEventListeners->shutdown();
    mEventListeners.reset();
  }
  // The counterpart of openssl_threading_init() in the set-up of slot 0, run after the threads and
  // services above have ended.
  SslOpsHelper::openssl_threading_terminate();
  DebugLog(<< "~CKorvaneAPI(): [exiting]");
}

}  // namespace korvane
