#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "testbed/certs/TestCertificates.h"

namespace testbed {

struct HttpRequest {
  std::string method;                          // "GET", "POST", ...
  std::string target;                          // as sent: path and query
  std::string path;                            // before the first "?"
  std::string query;                           // after the first "?"
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct HttpReply {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

// A small HTTPS/1.1 server for loopback tests: one accept thread, one thread
// per connection, one request per connection ("Connection: close").
// The handler runs on connection threads, possibly on several at once.
// start/stop/destructor: owner thread; setStalled: any thread.
class HttpsServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  HttpsServer(KeyAndCertificate identity, Handler handler);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Listens on 127.0.0.1:port (0 picks a free port), or on another loopback
  // address (127.x.y.z) when given. False with `error` set on failure.
  bool start(uint16_t port, std::string& error, const char* loopbackAddress = nullptr);
  void stop();
  uint16_t port() const { return mPort; }

  // Stalled: connections are accepted and the TLS handshake completes, but no
  // request is ever answered (until stop). For clients' time-out tests.
  void setStalled(bool stalled) { mStalled = stalled; }

  static constexpr size_t kMaxHeaderBytes = 64 * 1024;
  static constexpr size_t kMaxBodyBytes = 8 * 1024 * 1024;

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void acceptLoop();
  void serve(Connection* c);
  void reapFinished();  // caller holds mMutex

  KeyAndCertificate mIdentity;
  Handler mHandler;
  void* mSslCtx = nullptr;  // SSL_CTX*, kept out of the header
  int mListenFd = -1;
  int mWakePipe[2] = {-1, -1};
  uint16_t mPort = 0;
  std::thread mAcceptThread;
  std::atomic<bool> mStalled{false};
  std::atomic<bool> mStopping{false};
  std::mutex mMutex;
  std::condition_variable mStopCv;
  std::list<std::unique_ptr<Connection>> mConnections;  // guarded by mMutex
};

}  // namespace testbed
