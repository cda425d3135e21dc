#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sip/stack/Clock.h"
#include "sip/stack/Tuple.h"

namespace sip {

class SipMessage;
class Uri;

// RFC 3261 timer base values (17.1.1.1); tests may shorten them.
struct TimerSettings {
  uint64_t T1 = 500;
  uint64_t T2 = 4000;
  uint64_t T4 = 5000;
};

// What the transaction layer needs below it. Implemented by the stack over
// its transports and resolver, and by a loop fixture in tests.
class TransactionWire {
 public:
  virtual ~TransactionWire() = default;
  // Sends msg to target over a transport of the target's kind. For a request
  // it first completes the top Via (sent-by, transport, rport). Returns the
  // bytes sent, kept for retransmission; empty when no transport can carry it.
  virtual std::string transmit(SipMessage& msg, const Tuple& target, const std::string& tid) = 0;
  // Sends the same bytes again.
  virtual void retransmit(const std::string& bytes, const Tuple& target, const std::string& tid) = 0;
  // Starts finding where a request for `uri` goes (RFC 3263); the answer comes
  // back through TransactionController::targetsResolved, possibly from inside
  // this call.
  virtual void resolve(const std::string& tid, const Uri& uri) = 0;
};

// Receives what the transaction layer passes up: requests that start server
// transactions (and ACKs to 2xx), and responses, including the 408 and 503 it
// makes itself when a request times out or cannot be sent.
class TransactionUser {
 public:
  virtual ~TransactionUser() = default;
  virtual void onMessage(std::unique_ptr<SipMessage> msg) = 0;
  // Messages passed up that the TU has not yet handled: how far behind it is.
  virtual std::size_t backlog() const { return 0; }
};

// The RFC 3261 transaction layer: INVITE and non-INVITE client and server
// transactions with timers A to K (and RFC 6026's L and M for the Accepted
// states), retransmission only over unreliable transports, CANCEL matched to
// its INVITE and sent to the INVITE's target, 2xx to INVITE passed up for the
// dialog layer to retransmit and acknowledge, responses routed by Via
// (received, rport). Does no I/O: time comes from the clock, bytes go to the
// wire. Owned by the stack; every call on the stack thread (or one test thread).
class TransactionController {
 public:
  TransactionController(Clock& clock, TransactionWire& wire, TransactionUser& tu, TimerSettings timers = {});
  ~TransactionController();
  TransactionController(const TransactionController&) = delete;
  TransactionController& operator=(const TransactionController&) = delete;

  // From the TU: a request starts a client transaction (an ACK or a CANCEL is
  // handled as described above); a response goes out through its server
  // transaction, or statelessly by Via when that has ended.
  void send(std::unique_ptr<SipMessage> msg);
  // The same, but a response is only read: it stays in msg, for the caller to
  // free where it was made. A request is taken.
  void sendKeepingResponse(std::unique_ptr<SipMessage>& msg);
  // From a transport: msg->getSource() says where it came from.
  void receive(std::unique_ptr<SipMessage> msg);
  // Answer to TransactionWire::resolve; an empty list fails the request (503).
  void targetsResolved(const std::string& tid, const std::vector<Tuple>& targets);
  // A transport could not send for tid: the next target is tried, or the
  // request fails with 503.
  // reason: the 503's reason phrase when the transport said why (else the usual one).
  void transportFailed(const std::string& tid, const std::string& reason = {});
  // Fires every timer that is due.
  void process();
  // Milliseconds until the next timer (0 when one is due, -1 when none).
  int64_t timeUntilNextTimerMs() const;

  // Memory the server transactions may hold (estimated per transaction: its
  // entry, its queued timers and the response kept for retransmission, as
  // they are now; a new one is checked at the most it may come to hold
  // without a response). A request that
  // would pass it is refused with 503 and Retry-After. Requests outside any
  // dialog (no To tag) other than INVITE may use only half, so a flood of
  // them cannot keep calls out.
  void setServerTransactionMemory(std::size_t bytes) { mServerMemoryLimit = bytes; }
  static constexpr std::size_t kDefaultServerTransactionMemory = 256 * 1024 * 1024;
  // Seconds a 503 for lack of room asks the client to wait.
  static constexpr int kRetryAfterSeconds = 5;
  // A new call (an INVITE outside any dialog) is refused with 503 and
  // Retry-After, before any state is made for it, once the TU is this many
  // messages behind or the server transactions hold three quarters of their
  // memory: past its capacity the server turns calls away at once instead of
  // taking more than it can finish. Requests of calls already taken still pass.
  void setTuHighWater(std::size_t messages) { mTuHighWater = messages; }
  static constexpr std::size_t kDefaultTuHighWater = 2000;
  // New calls refused so far by the rule above.
  std::size_t callsShed() const { return mCallsShed; }

  std::size_t clientTransactionCount() const { return mClients.size(); }
  // Client transactions still keeping their request (to send it again or to
  // answer a failure with ACK): none once a final response has come.
  std::size_t clientRequestsKept() const;
  std::size_t timerCount() const { return mTimerQueue.size(); }
  std::size_t serverTransactionCount() const { return mServers.size(); }
  // The estimate the limit above is checked against.
  std::size_t serverTransactionMemory() const { return mServerMemory; }

 private:
  enum class State;  // a transaction's state machine, in the .cpp
  struct ClientTransaction;
  struct ServerTransaction;
  using ClientMap = std::map<std::string, std::unique_ptr<ClientTransaction>>;
  using ServerMap = std::map<std::string, std::unique_ptr<ServerTransaction>>;
  enum class TimerKind { A, B, D, E, F, K, M, G, H, I, J, L, Unanswered };
  // A queued timer names its transaction, which drops its timers when a state
  // change makes them moot and when it ends: none outlives what it is for.
  struct TimerEntry {
    TimerKind kind;
    bool client;
    ClientMap::iterator clientTx;
    ServerMap::iterator serverTx;
  };
  using TimerQueue = std::multimap<uint64_t, TimerEntry>;
  // The timers one transaction has queued: two at most (A and B, E and F, G and H).
  struct TimerSlots {
    std::array<TimerQueue::iterator, 2> queued{};
    std::size_t count = 0;
  };

  void sendRequest(std::unique_ptr<SipMessage> msg);
  void sendResponse(SipMessage& msg);
  void receiveRequest(std::unique_ptr<SipMessage> msg);
  void receiveResponse(std::unique_ptr<SipMessage> msg);
  void startClient(ClientMap::iterator it);
  bool transmitClient(ClientTransaction& tx, const std::string& key);
  void fireClient(TimerKind kind, ClientMap::iterator it);
  void fireServer(TimerKind kind, ServerMap::iterator it);
  void eraseClient(ClientMap::iterator it);
  // Ends a client transaction, passing up a locally made response when code != 0.
  void endClient(std::string key, int code, const std::string& reason = {});
  void sendPendingCancel(const std::string& inviteKey);
  void sendServerResponse(ServerMap::iterator it, SipMessage& msg);
  void respondStateless(const SipMessage& request, int code);
  // Whether a request that hit an existing server transaction's key belongs
  // to it (RFC 3261 17.2.3 for requests without the magic cookie).
  static bool matches(const ServerTransaction& tx, const SipMessage& request);
  void eraseServer(ServerMap::iterator it);
  void setLastResponse(ServerMap::iterator it, std::string bytes);
  // Charges the transaction what it holds now (after its timers or kept response changed).
  void updateFootprint(ServerMap::iterator it);
  void scheduleClient(TimerKind kind, ClientMap::iterator it, uint64_t delayMs);
  void scheduleServer(TimerKind kind, ServerMap::iterator it, uint64_t delayMs);
  void addTimer(TimerSlots& slots, uint64_t delayMs, TimerEntry entry);
  // Drops a transaction's queued timers (a state change made them moot).
  void cancelTimers(TimerSlots& slots);
  void cancelServerTimers(ServerMap::iterator it);
  void passUp(std::unique_ptr<SipMessage> msg);
  // Where a response to `request` (received from source) goes: RFC 3261 18.2.2 / RFC 3581.
  static Tuple responseTarget(const SipMessage& response, const Tuple* source);

  Clock& mClock;
  TransactionWire& mWire;
  TransactionUser& mTu;
  TimerSettings mTimers;
  ClientMap mClients;  // branch|method
  ServerMap mServers;  // see serverKey
  TimerQueue mTimerQueue;
  std::size_t mServerMemoryLimit = kDefaultServerTransactionMemory;
  std::size_t mTuHighWater = kDefaultTuHighWater;
  std::size_t mCallsShed = 0;
  std::size_t mServerMemory = 0;           // sum of the transactions' footprints
  std::size_t mOutOfDialogMemory = 0;      // the part held by out-of-dialog non-INVITEs
};

}  // namespace sip
