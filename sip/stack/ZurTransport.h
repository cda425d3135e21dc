#pragma once

#include <netinet/in.h>

#include <atomic>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "sip/stack/StreamFramer.h"
#include "sip/stack/Transport.h"

namespace sip {

// What force_re_register needs from the engine's account: whether it is
// registered, and how to register afresh. Implemented above the stack.
// handOver is called on the stack thread inside the stack's transport loop,
// with the stack's transport lock held: it must only queue work for the
// account's own thread (where isRegistered and reRegister then run), never
// take a lock of the layers above nor call into the stack.
class ZurAccount {
 public:
  virtual ~ZurAccount() = default;
  virtual void handOver(std::function<void()> work) = 0;
  virtual bool isRegistered() = 0;
  virtual void reRegister() = 0;
  // The link that was up closed: what was registered over it cannot be
  // reached until the reconnect registers again.
  virtual void linkLost() {}
};

// The relay link: all SIP of the user agent over one TCP connection to one
// of the relay (ZUR) servers, shown to the stack as an unreliable UDP
// transport so that the stack keeps its UDP timers. Messages are framed by
// Content-Length on the way in; a lost link is re-made with a paced back-off
// (3-5 s, doubling, at most 60 s), after which the reconnect callback runs;
// the loss of a link that was up runs the link-lost callback at once.
// Connects never block: each attempt is a fresh non-blocking socket, given up
// after kConnectTimeoutSecs. While the link is down the send queue is
// bounded (kMaxQueuedMessages, kMaxQueuedBytes; the oldest goes), and
// messages older than kStaleSecs (64*T1: their transactions have timed out)
// are dropped, not sent after a re-connection. Owned by the stack; stack
// thread only. The statics are set before the transport is made: each
// transport keeps the callbacks and their data it was made with (one per
// account), and reads the server list at the start of each connect cycle.
class ZurTransport : public InternalTransport {
 public:
  static std::vector<sockaddr_in> zur_addresses;
  static void (*zur_reconnect_callback)(void*);
  // Called when a link that was up closes, with reconnect_data.
  static void (*zur_link_lost_callback)(void*);
  static void* reconnect_data;
  static void (*zur_connection_failed_callback)(void*);
  static void* connection_failed_data;
  static const char* const connectionStates[];

  static constexpr int kConnectTimeoutSecs = 5;
  static constexpr std::size_t kMaxQueuedMessages = 256;
  static constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;
  static constexpr std::time_t kStaleSecs = 32;

  ZurTransport(Fifo<TransactionMessage>& stateMachineFifo, int port, IpVersion version, const std::string& interfaceName);
  ~ZurTransport() override;

  // Makes SipStack::addTransport(TransportType::ZUR, ...) build this transport.
  static void registerWithStack();
  // The reconnect callback the engine installs: data is a ZurAccount*.
  static void force_re_register(void* data);
  // The link-lost callback the engine installs: data is a ZurAccount*.
  static void link_lost(void* data);

  void transmit(const Tuple& dest, std::string data, const std::string& tid) override;
  TransportType transport() const override { return TransportType::UDP; }
  bool isReliable() const override { return false; }
  void buildFdSet(FdSet& fdset) override;
  void process(FdSet& fdset) override;
  // Its connect, reconnect and queue deadlines are looked at each second.
  int timeUntilNextCheckMs() const override { return 1000; }

  void ZurConnect();
  void ZurReConnect();
  void ResetReconnectTime();
  void CloseSocket();

  // Any thread.
  bool isConnected() const { return mConnected; }
  // Bytes queued or half written (stack thread, like the rest).
  bool hasPendingOutput() const;
  std::size_t queuedMessages() const { return mQueue.size(); }
  std::time_t nextReconnectTime() const { return mNextReconnect; }
  int reconnectAttempts() const { return mAttempts; }
  // Tests: the clock (borrowed; it must outlive the transport) and the 0..9
  // draw of the back-off. Times above are whole seconds of this clock.
  void setClock(const base::Clock& clock) { mClock = &clock; }
  void setRandom(std::function<int()> draw) { mDraw = std::move(draw); }

 private:
  void tryNextAddress();
  void connectCycleFailed();
  void connected();
  // The link that was up failed or was closed by the server.
  void linkDown();
  void sendStep(FdSet& fdset);
  // Drops stale messages, and while the link is down what exceeds the bounds.
  void trimQueue();
  void receiveStep(FdSet& fdset);
  long read(char* buffer, unsigned long size);

  IpVersion mVersion;
  std::atomic<bool> mConnected{false};  // read by other threads (status)
  bool mConnecting = false;
  bool mReconnecting = false;  // the running cycle was started by the paced retry
  std::vector<sockaddr_in> mAddresses;  // this cycle's list
  std::size_t mAddressIndex = 0;
  std::time_t mConnectStarted = 0;
  std::time_t mNextReconnect = 0;
  int mAttempts = 0;
  int mState = 0;  // index into connectionStates, for logs
  StreamFramer mFramer;
  struct Queued {
    std::time_t at;
    SendData data;
  };
  std::deque<Queued> mQueue;
  std::size_t mQueuedBytes = 0;
  std::string mOut;  // rest of the message being written; finished before the next
  std::string mOutTid;
  Tuple mServer;
  std::time_t nowSecs() const { return static_cast<std::time_t>(mClock->nowUs() / 1000000); }

  const base::Clock* mClock = &base::SteadyClock::instance();
  std::function<int()> mDraw;
  void (*mReconnectCallback)(void*);
  void (*mLinkLostCallback)(void*);
  void* mReconnectData;
  void (*mConnectionFailedCallback)(void*);
  void* mConnectionFailedData;
};

}  // namespace sip
