#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "sip/stack/StreamFramer.h"
#include "sip/stack/Transport.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace sip {

// SIP over TCP: a listening socket plus one connection per peer, each framed
// by a StreamFramer. Replies go back over the connection a request came in on
// (the source Tuple carries its id); other sends reuse a connection to the same
// address or open one. What a peer sends after bytes that cannot be framed
// is dropped: the requests framed before get their answers, the unframed bytes a
// 400 when they hold a request with a Via, and then the connection closes.
// The transactions whose bytes were queued on a closed connection fail, and
// the close of a connection that was up is passed up (ConnectionClosed).
// TlsTransport adds OpenSSL on the same connections. Stack thread only.
class TcpTransport : public InternalTransport {
 public:
  // Throws Transport::Exception when the port cannot be bound.
  TcpTransport(Fifo<TransactionMessage>& stateMachineFifo, int port, IpVersion version,
               const std::string& interfaceAddress);
  ~TcpTransport() override;

  TransportType transport() const override { return TransportType::TCP; }
  bool isReliable() const override { return true; }
  void buildFdSet(FdSet& fdset) override;
  void process(FdSet& fdset) override;
  // The next idle or drain deadline of a connection.
  int timeUntilNextCheckMs() const override;
  // Puts the bytes on the connection at once (opening one if needed).
  void transmit(const Tuple& dest, std::string data, const std::string& tid) override;
  void shutdown() override;

  std::size_t connectionCount() const { return mConnections.size(); }
  // Connections with no traffic either way for this long are closed (peers
  // that keep a link keep it alive with CRLF pings).
  void setIdleTimeoutMs(uint64_t ms) { mIdleTimeoutMs = ms; }

  static constexpr std::size_t kMaxConnections = 512;
  static constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;
  // How long a connection that stopped framing waits for the answers it owes
  // (64*T1, the longest a server transaction lives).
  static constexpr uint64_t kDrainTimeoutMs = 32 * 1000;

 protected:
  // For TlsTransport: a context (ownership passes) makes every connection TLS.
  TcpTransport(Fifo<TransactionMessage>& stateMachineFifo, int port, IpVersion version,
               const std::string& interfaceAddress, TransportType type, SSL_CTX* tls);

 private:
  enum class State { Connecting, Handshaking, Up };
  struct Connection {
    uint64_t id = 0;
    int fd = -1;
    Tuple peer;
    State state = State::Connecting;
    bool server = false;
    SSL* ssl = nullptr;
    bool wantWrite = false;  // TLS asked to wait for writability
    uint64_t lastActivityMs = 0;
    std::string out;
    std::deque<std::pair<std::string, std::size_t>> outTids;  // tid, bytes left to write
    StreamFramer framer;
    // After unframeable input: what comes is dropped, and the connection
    // closes once every request passed up has its final answer written.
    bool draining = false;
    uint64_t drainingSinceMs = 0;
    std::size_t answersOwed = 0;  // requests passed up without a final answer sent
  };

  void acceptConnections();
  Connection* findConnection(const Tuple& dest);
  Connection* connect(const Tuple& dest);
  void queue(Connection& c, SendData& data);
  // Each returns false when the connection was closed.
  bool onWritable(Connection& c);
  bool onReadable(Connection& c);
  bool handshake(Connection& c);
  // Answers what the framer refused, if it can, and starts draining.
  bool stopReading(Connection& c, std::error_code ec);
  // Closes a draining connection with nothing left to answer or write.
  bool closeIfDrained(Connection& c);
  bool startTls(Connection& c);
  // failure: the reason phrase the waiting transactions' 503 carries (empty: the usual one).
  void close(Connection& c, const char* why, const std::string& failure = {});
  void closeAll();
  void closeIdle();

  struct ContextFree {
    void operator()(SSL_CTX* ctx) const;
  };
  std::unique_ptr<SSL_CTX, ContextFree> mTls;
  std::map<uint64_t, std::unique_ptr<Connection>> mConnections;
  std::string mReadBuffer;
  bool mDelivering = false;  // inside deliver(): a response sent now is the transport's own
  uint64_t mIdleTimeoutMs = 15 * 60 * 1000;
  uint64_t mLastIdleCheckMs = 0;
  bool mClosingAll = false;  // our own shut-down: nobody is told of the closes
};

}  // namespace sip
