#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sip/stack/Clock.h"
#include "sip/stack/DnsResolver.h"
#include "sip/stack/Fifo.h"
#include "sip/stack/SecurityOptions.h"
#include "sip/stack/SelectInterruptor.h"
#include "sip/stack/TransactionController.h"
#include "sip/stack/TransactionMessage.h"
#include "sip/stack/Transport.h"

namespace sip {

class FdSet;
class SipMessage;

// The SIP stack: transports, DNS, the transaction layer and the fifos that
// connect them to the transaction user (the dialog layer). The stack thread
// (StackThread, or the owner's own loop) calls buildFdSet, select and process;
// send, receive and addTransport may be called from any thread. Lock order:
// mTransportsMutex is taken alone, and so is mTuBacklogMutex.
class SipStack : private TransactionWire, private TransactionUser {
 public:
  // Makes a transport of a kind the stack does not build itself (the engine's
  // relay link) from the state-machine fifo, port, IP version and interface.
  using TransportFactory = std::function<std::unique_ptr<Transport>(Fifo<TransactionMessage>& stateMachineFifo,
                                                                    int port, IpVersion version,
                                                                    const std::string& ipInterface)>;

  explicit SipStack(SecurityOptions security = {}, Clock* clock = nullptr, TimerSettings timers = {});
  ~SipStack() override;
  SipStack(const SipStack&) = delete;
  SipStack& operator=(const SipStack&) = delete;

  // Adds a transport of the kind, bound to port (0: any free one) on
  // ipInterface (empty: all). A relay link (ZUR) also carries what no
  // transport of the target's own kind can. Throws Transport::Exception when it cannot be
  // made, for instance when the port is taken. Returns the transport (owned
  // by the stack) so the caller can read its bound port.
  Transport* addTransport(TransportType type, int port = 0, IpVersion version = IpVersion::V4,
                          const std::string& ipInterface = {});
  // Process-wide: how addTransport makes a kind it does not know.
  static void registerTransportFactory(TransportType type, TransportFactory factory);

  // From the TU, any thread: a request starts a client transaction, a
  // response goes through its server transaction.
  void send(const SipMessage& msg);
  void send(std::unique_ptr<SipMessage> msg);
  // Any thread: a CRLF CRLF ping (RFC 5626) to target, keeping NAT bindings
  // and stream connections open; it opens a connection when there is none.
  void sendKeepAlive(const Tuple& target);
  // What the transaction layer passes up; null when nothing is waiting.
  std::unique_ptr<SipMessage> receive();
  std::unique_ptr<SipMessage> receive(int waitMs);
  // Takes up to max waiting messages at once (appended to out).
  void receiveAll(std::vector<std::unique_ptr<SipMessage>>& out, std::size_t max = SIZE_MAX);
  // Called (on the stack thread) whenever messages are queued for the TU:
  // once for all a pass of the stack passes up.
  void setReceiveWake(std::function<void()> wake) { mTuFifo.setWakeCallback(std::move(wake)); }
  // Called on the stack thread when a stream connection that was up closes,
  // with its peer (and connection id). Set before the stack thread runs.
  void setConnectionClosed(std::function<void(const Tuple&)> closed) { mConnectionClosed = std::move(closed); }
  // Any thread: how many messages the TU has taken from receive() but not yet
  // handled (its own queue); with those still waiting here it decides when
  // new calls are refused (TransactionController::setTuHighWater).
  void setTuBacklog(std::function<std::size_t()> backlog);
  // Set before the stack thread runs.
  void setTuHighWater(std::size_t messages);
  // New calls refused because the TU was behind, so far; read once the stack
  // thread has stopped (it counts them).
  std::size_t callsShed() const { return mController.callsShed(); }

  // Spent messages go back to the thread that made them: glibc frees a chunk
  // under its own arena's lock, so freeing the other thread's messages
  // contends with every allocation there. Once the TU opts in (from its own
  // thread), the responses it sent are kept for it to take back with
  // takeSpentMessages() (to free, or to keep one), and it hands received
  // messages it is done with to recycle() for the stack thread to free.
  // Turning it off frees what is kept.
  void setReturnSpentMessages(bool on);
  void recycle(std::vector<std::unique_ptr<SipMessage>>& spent);
  // Appends the sent responses kept for the TU to out.
  void takeSpentMessages(std::vector<std::unique_ptr<SipMessage>>& out);

  // The stack's select loop.
  void buildFdSet(FdSet& fdset);
  void process(FdSet& fdset);
  // Milliseconds the loop may sleep before the next process() (at most 1 s).
  int getTimeTillNextProcessMS();
  // Waits (select) on fdset until something is ready or the next deadline,
  // with no cap when nothing is due; while it waits, and only then, what is
  // queued for the stack wakes it (a loop that calls this is never woken by
  // a busy stack).
  void waitForWork(FdSet& fdset);
  // Wakes a select in progress (any thread).
  void interrupt() { mInterruptor.interrupt(); }
  // Any thread: the next process() closes the transports' connections and
  // nothing more is sent.
  void shutdown();

  // DNS: test servers, and the hook consulted when a lookup finds nothing.
  bool setDnsServers(const std::string& csv);
  void setDnsFallback(DnsFallback* fallback);

  std::vector<Tuple> transportAddresses() const;

 private:
  // TransactionWire
  std::string transmit(SipMessage& msg, const Tuple& target, const std::string& tid) override;
  void retransmit(const std::string& bytes, const Tuple& target, const std::string& tid) override;
  void resolve(const std::string& tid, const Uri& uri) override;
  // TransactionUser
  void onMessage(std::unique_ptr<SipMessage> msg) override;
  std::size_t backlog() const override;

  Transport* selectTransport(const Tuple& target);
  std::string localAddressFor(const Transport& transport, const Tuple& target) const;

  SecurityOptions mSecurity;
  std::unique_ptr<Clock> mOwnClock;
  Clock& mClock;
  Fifo<TransactionMessage> mStateMachineFifo;
  Fifo<SipMessage> mTuToStack;
  Fifo<Tuple> mKeepAlives;
  Fifo<SipMessage> mTuFifo;
  SelectInterruptor mInterruptor;
  mutable std::mutex mTransportsMutex;
  std::vector<std::unique_ptr<Transport>> mTransports;  // guarded by mTransportsMutex
  Transport* mRelayLink = nullptr;  // the first relay link among them; guarded by mTransportsMutex
  TransactionController mController;
  DnsResolver mDns;
  std::function<void(const Tuple&)> mConnectionClosed;
  mutable std::mutex mTuBacklogMutex;
  std::function<std::size_t()> mTuBacklog;  // guarded by mTuBacklogMutex
  std::atomic<bool> mShutdown{false};
  bool mTransportsShutDown = false;  // stack thread only
  void wakeForQueued();
  // Wake only when waiting: set once a loop uses waitForWork.
  std::atomic<bool> mLoopTracksWaiting{false};
  std::atomic<bool> mWaiting{false};
  // What a pass passes up, handed to the TU in one go at its end.
  bool mInPass = false;                               // stack thread only
  std::vector<std::unique_ptr<SipMessage>> mPassedUp;  // stack thread only
  std::mutex mSpentMutex;
  bool mReturnSpent = false;                               // guarded by mSpentMutex
  std::vector<std::unique_ptr<SipMessage>> mSpentFromTu;   // guarded by mSpentMutex; the TU frees them
  std::vector<std::unique_ptr<SipMessage>> mSpentToStack;  // guarded by mSpentMutex; the stack frees them
  std::vector<std::unique_ptr<SipMessage>> mSendBatch;     // stack thread only
};

}  // namespace sip
