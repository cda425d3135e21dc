#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "sip/dum/AckCache.h"
#include "sip/dum/BaseUsage.h"
#include "sip/dum/ClientAuthManager.h"
#include "sip/dum/Handlers.h"
#include "sip/dum/KeepAliveManager.h"
#include "sip/dum/Profile.h"
#include "sip/stack/Clock.h"
#include "sip/stack/Fifo.h"
#include "sip/stack/SipMessage.h"
#include "sip/stack/SipStack.h"

namespace sip {

class ClientInviteSession;
class ClientRegistration;
class InviteSession;

// The dialog-usage layer over a SipStack: registrations, invite sessions,
// requests outside dialogs and REFER subscriptions, each a usage with a
// checked handle and a handler interface.
//
// Threads: the stack thread runs the stack; the messages it passes up are
// taken off on that thread, where what cannot wait is done at once (an ACK
// stops our 2xx retransmissions; a retransmitted 2xx gets our ACK again).
// All else, timers (our 2xx retransmissions among them) and handler calls
// included, happens in process(), called by one thread (the dialog thread).
// The make*/send operations and the usages' operations may be called from
// any thread. Locks: the layer lock (mLock, shared with the usages) guards all
// usage state and is never held while a handler runs; mRetransMutex is taken
// alone or inside the layer lock.
class DialogUsageManager {
 public:
  // The stack must outlive this layer, and its thread must be stopped before
  // the layer is destroyed (its callbacks reach the layer). Handles may
  // outlive it: their operations then do nothing. clock: for every timer of
  // the layer (refreshes, retries, 2xx retransmissions; tests move it by
  // hand); null is the system clock.
  explicit DialogUsageManager(SipStack& stack, Clock* clock = nullptr);
  ~DialogUsageManager();
  DialogUsageManager(const DialogUsageManager&) = delete;
  DialogUsageManager& operator=(const DialogUsageManager&) = delete;

  // Throws Transport::Exception when the port cannot be bound.
  // domain and keyPassPhrase are accepted for the callers' sake; TLS takes
  // its certificates from the stack's SecurityOptions.
  Transport* addTransport(TransportType type, int port = 0, IpVersion version = IpVersion::V4,
                          const std::string& ipInterface = {}, const std::string& domain = {},
                          const std::string& keyPassPhrase = {});
  SipStack& getSipStack() { return mStack; }

  void setMasterProfile(std::shared_ptr<MasterProfile> profile);
  std::shared_ptr<MasterProfile>& getMasterProfile() { return mMasterProfile; }

  // Handlers are borrowed and must outlive this layer; set them before process() runs.
  void setInviteSessionHandler(InviteSessionHandler* h) { mInviteHandler = h; }
  void setClientRegistrationHandler(ClientRegistrationHandler* h) { mRegistrationHandler = h; }
  void setDialogSetHandler(DialogSetHandler* h) { mDialogSetHandler = h; }
  void setServerSubscriptionHandler(ServerSubscriptionHandler* h) { mSubscriptionHandler = h; }
  void addOutOfDialogHandler(MethodTypes method, OutOfDialogHandler* h) { mOodHandlers[method] = h; }
  // Digest answers (a default one is made); CRLF keep-alives on registration
  // links (none unless set). Set before process() runs.
  void setClientAuthManager(std::unique_ptr<ClientAuthManager> manager) { mAuth = std::move(manager); }
  void setKeepAliveManager(std::unique_ptr<KeepAliveManager> manager) { mKeepAlive = std::move(manager); }

  // Requests to send (after editing) with send(): an INVITE with the offer,
  // a REGISTER for the address of record, a request outside any dialog, an
  // INVITE to the target of a received REFER (its NOTIFYs report the call).
  // No per-application dialog-set objects here: appDialogSet must be null.
  std::unique_ptr<SipMessage> makeInviteSession(const NameAddr& target, const SdpContents* offer,
                                                AppDialogSet* appDialogSet = nullptr);
  // REGISTER for aor; its request line is the registrar (aor without user and
  // parameters but transport), To and From are aor.
  std::unique_ptr<SipMessage> makeRegistration(const NameAddr& aor);
  std::unique_ptr<SipMessage> makeOutOfDialogRequest(const NameAddr& target, MethodTypes method);
  std::unique_ptr<SipMessage> makeInviteSessionFromRefer(const SipMessage& refer, ServerSubscriptionHandle sub,
                                                         const SdpContents* offer);
  // Sends a message made above or by hand (a 180 from Helper::makeResponse,
  // a CANCEL). A made request starts its usage here.
  void send(std::unique_ptr<SipMessage> msg);
  void send(const SipMessage& msg) { send(msg.clone()); }

  // Handles one queued message or one due timer; waits up to waitMs for one
  // (a timer added meanwhile by another thread ends the wait too).
  // True when it did something.
  bool process(int waitMs = 0);
  // Any thread, and safe under any other lock (it takes only a queue's lock):
  // action runs in a later process(), with this layer's lock held.
  void post(std::function<void(Posts&)> action);

  // What the layer holds, for tests and soaks (takes the locks).
  struct Sizes {
    std::size_t transactions = 0;
    std::size_t timers = 0;
    std::size_t dialogs = 0;
    std::size_t usages = 0;
    std::size_t pending = 0;
    std::size_t rememberedAcks = 0;
  };
  Sizes sizes();

  // Ends every usage (BYE, CANCEL, unregister not sent) and calls
  // onDumCanBeDeleted from process() once none is left.
  void shutdown(DumShutdownHandler* handler);
  // Drops every usage at once and calls onDumCanBeDeleted.
  void forceShutdown(DumShutdownHandler* handler);

  // ---- for the usages (lock held) ----
  Clock& clock() { return *mClock; }
  InviteSessionHandler* inviteHandler() const { return mInviteHandler; }
  ClientRegistrationHandler* registrationHandler() const { return mRegistrationHandler; }
  ServerSubscriptionHandler* subscriptionHandler() const { return mSubscriptionHandler; }
  DialogSetHandler* dialogSetHandler() const { return mDialogSetHandler; }
  OutOfDialogHandler* outOfDialogHandler(MethodTypes method) const;
  ClientAuthManager& authManager() { return *mAuth; }
  // Null when keep-alives are off.
  KeepAliveManager* keepAliveManager() { return mKeepAlive.get(); }
  // Sends a request for owner (responses come back to it).
  void sendRequest(std::unique_ptr<SipMessage> msg, const std::shared_ptr<BaseUsage>& owner);
  void sendResponse(std::unique_ptr<SipMessage> msg);
  // Keeps sending a 2xx to INVITE until its ACK (key: Call-ID, our tag, CSeq):
  // after T1, doubling up to T2, until 64*T1 when onTimeout runs (RFC 3261
  // 13.3.1.4). Runs on the timer queue, so it follows the layer's clock.
  void startRetransmit2xx(const SipMessage& response, std::function<void(Posts&)> onTimeout);
  void stopRetransmit2xx(const Data& key);
  // The stack thread, for an ACK on its way up: no more retransmissions.
  void ackArrived(const Data& key);
  // Remembers our ACK to a 2xx so that a retransmission of it is answered at once.
  void rememberAck(const SipMessage& ack);
  // Runs action on the dialog thread at clock time atMs; cancelTimer drops it
  // (a timer that ran or was cancelled is ignored).
  struct TimerId {
    uint64_t atMs = 0;
    uint64_t seq = 0;
  };
  TimerId addTimer(uint64_t atMs, std::function<void(Posts&)> action);
  void cancelTimer(const TimerId& id);
  void registerDialog(const Data& key, const std::shared_ptr<BaseUsage>& usage) {
    mDialogs[key] = usage;
    mKeysOf[usage.get()].dialogs.push_back(key);
  }
  void unregisterDialog(const Data& key) { mDialogs.erase(key); }
  void usageEnded(const std::shared_ptr<BaseUsage>& usage);
  void fillContacts(SipMessage& msg);
  // Request: branch, transaction owner, User-Agent, Contact; response:
  // Contact, Server. What sendRequest/sendResponse do before the stack sends.
  void prepareRequest(SipMessage& msg, const std::shared_ptr<BaseUsage>& owner);
  void prepareResponse(SipMessage& msg);
  const std::shared_ptr<DumLock>& lock() const { return mLock; }
  // Takes the lock; on release (outermost) runs what was posted.
  class Guard {
   public:
    explicit Guard(DialogUsageManager& dum) : Guard(*dum.mLock) {}
    explicit Guard(DumLock& lock);
    ~Guard();
    Posts& posts() { return mLock.posts; }
    // Null once the layer is gone.
    DialogUsageManager* dum() const { return mLock.dum; }

   private:
    DumLock& mLock;
  };
  static Data retransmitKey(const SipMessage& msg, bool ourTagInTo);
  // The message being dispatched, shared rather than copied (a usage keeps
  // it, handler calls read it later): when the last holder lets go it goes
  // back to the stack thread, which parsed it. Another message is copied.
  std::shared_ptr<const SipMessage> share(const SipMessage& msg);

 private:
  static constexpr std::size_t kEventsPerPass = 32;
  struct Event {
    std::unique_ptr<SipMessage> message;
    std::function<void(Posts&)> action;
  };
  struct Retransmission {
    std::unique_ptr<SipMessage> response;
    uint64_t generation = 0;
    uint64_t dueMs = 0;  // the next send (or the end)
    uint64_t intervalMs = 0;
    uint64_t giveUpMs = 0;
    std::function<void(Posts&)> onTimeout;
    bool acked = false;  // an ACK passed the stack thread; the next due time ends it
    // The 2xx handed to the stack, compared only: it becomes response when the
    // stack hands it back (takeSentBack), which spares a copy of every 2xx.
    const SipMessage* sent = nullptr;
  };
  // Received messages done with, for the stack thread to free; shared with
  // share()'s holders, which may outlive the layer (closed: they free).
  struct SpentBin {
    std::mutex mutex;
    std::vector<std::unique_ptr<SipMessage>> messages;  // guarded by mutex
    bool open = true;                                   // guarded by mutex
  };

  // A request of ours waiting for its final response, by branch and method. An answered
  // INVITE's stays for 64*T1 after its first 2xx, for the 2xx of other forks.
  struct Transaction {
    std::weak_ptr<BaseUsage> owner;
    bool ending = false;
  };
  // A made request not yet sent, by the branch it was made with.
  struct Pending {
    Data callId;
    std::shared_ptr<BaseUsage> usage;
  };

  static constexpr std::size_t kMaxPending = 1024;
  static constexpr std::size_t kMaxRememberedAcks = 1024;
  static constexpr uint64_t kT1Ms = 500;
  void addPending(const SipMessage& made, std::shared_ptr<BaseUsage> usage);
  std::map<Data, Pending>::iterator findPending(const SipMessage& msg);
  static Data transactionKey(const SipMessage& msg);
  void onStackMessages();  // stack thread
  // A stream link closed: the registrations over it register again.
  void connectionClosed(const Tuple& link, Posts& posts);
  void dispatch(const SipMessage& msg, Posts& posts);
  void dispatchRequest(const SipMessage& msg, Posts& posts);
  // Answers a request no usage may see: a Request-URI scheme we do not serve
  // (416), Contact: * outside REGISTER, an SDP body that does not parse (400).
  // True when it answered.
  bool refuseMalformed(const SipMessage& msg);
  void dispatchResponse(const SipMessage& msg, Posts& posts);
  void retransmitDue(const Data& key, uint64_t generation, Posts& posts);
  bool runDueTimer();
  // The responses the stack sent, back from it: a 2xx waiting for its
  // retransmissions is kept, the rest freed here, where they were made.
  void takeSentBack();
  std::string localAddressFor(const Tuple& transportTuple, const Uri& target) const;

  SipStack& mStack;
  std::unique_ptr<Clock> mOwnClock;
  Clock* mClock;
  std::shared_ptr<MasterProfile> mMasterProfile;
  InviteSessionHandler* mInviteHandler = nullptr;
  ClientRegistrationHandler* mRegistrationHandler = nullptr;
  DialogSetHandler* mDialogSetHandler = nullptr;
  ServerSubscriptionHandler* mSubscriptionHandler = nullptr;
  std::map<MethodTypes, OutOfDialogHandler*> mOodHandlers;

  std::shared_ptr<DumLock> mLock;
  std::unique_ptr<ClientAuthManager> mAuth;                 // guarded by mLock
  std::unique_ptr<KeepAliveManager> mKeepAlive;             // guarded by mLock
  std::map<Data, Pending> mPending;                         // branch -> made, not yet sent; guarded by mLock
  std::map<Data, Transaction> mTransactions;                // branch and method -> owner; guarded by mLock
  std::map<Data, std::shared_ptr<BaseUsage>> mDialogs;      // dialog key -> usage; guarded by mLock
  // Call-ID -> usages we started (a REGISTER and an INVITE may share one); guarded by mLock
  std::multimap<Data, std::shared_ptr<BaseUsage>> mUsages;
  // Where each usage was filed, so its end finds its entries without a walk
  // over every call's (an entry is checked before it goes: a key may have
  // been filed again since). Guarded by mLock.
  struct UsageKeys {
    std::vector<Data> dialogs;
    std::vector<Data> callIds;
    std::vector<Data> branches;
  };
  std::unordered_map<const BaseUsage*, UsageKeys> mKeysOf;
  std::map<std::pair<uint64_t, uint64_t>, std::function<void(Posts&)>> mTimers;  // (at, seq); guarded by mLock
  uint64_t mTimerSeq = 0;                                   // guarded by mLock
  // The thread in process(): a timer it adds is seen before it sleeps again.
  std::atomic<std::thread::id> mProcessThread{};
  DumShutdownHandler* mShutdownHandler = nullptr;           // guarded by mLock
  bool mShuttingDown = false;

  Fifo<Event> mEvents;
  std::mutex mBatchMutex;
  std::deque<std::unique_ptr<Event>> mBatch;         // taken from mEvents, not yet handled; guarded by mBatchMutex
  std::atomic<std::size_t> mBatched{0};              // mBatch.size(), for the backlog
  std::shared_ptr<SpentBin> mSpentBin = std::make_shared<SpentBin>();
  std::vector<std::unique_ptr<SipMessage>> mRecycling;  // the dialog thread's
  std::vector<std::unique_ptr<SipMessage>> mSentBack;   // the dialog thread's
  std::shared_ptr<const SipMessage> mDispatching;       // guarded by mLock
  // Our transports' addresses, for Contacts: read without asking the stack,
  // whose transport lock may be held by the thread running a relay callback.
  std::mutex mTuplesMutex;
  std::vector<Tuple> mTransportTuples;  // guarded by mTuplesMutex

  std::mutex mRetransMutex;
  std::map<Data, Retransmission> mRetransmissions;  // guarded by mRetransMutex
  AckCache mAcks{kMaxRememberedAcks, 64 * kT1Ms};    // guarded by mRetransMutex
  uint64_t mRetransGeneration = 0;                    // guarded by mRetransMutex
  uint64_t mAcksExpiredAt = 0;                        // the dialog thread's
};

}  // namespace sip
