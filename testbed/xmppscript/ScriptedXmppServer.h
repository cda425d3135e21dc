#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testbed/certs/TestCertificates.h"

namespace testbed {

// A loopback XMPP server that plays a script against one client connection:
// it waits for texts from the client, sends texts (also malformed ones, or a
// stanza cut in the middle), switches to TLS with a certificate of the test CA,
// stalls, and closes. It knows nothing of XMPP beyond what the script says, so
// a test can play every odd server. Every wait has a deadline.
// start/stop/destructor and the accessors: owner thread; the script runs on
// a thread of its own.
class ScriptedXmppServer {
 public:
  struct Step {
    enum class Kind { Expect, Send, Reply, StartTls, Stall, Close, Shutdown };
    Kind kind;
    std::string text;
    int ms = 0;
    // Reply: computes what to send from everything received since the last Expect matched.
    std::function<std::string(const std::string& received)> reply;
  };
  // Waits (up to `ms`) until the client has sent `text`; what came before and
  // the text itself are consumed.
  static Step expect(std::string text, int ms = 5000);
  static Step send(std::string text);
  // Waits like expect, then sends reply(what came up to and including `text`).
  static Step reply(std::string text, std::function<std::string(const std::string&)> reply, int ms = 5000);
  // Waits like expect for an XMPP ping, then answers it with its id: a
  // "result", or an "error" (service-unavailable).
  static Step answerPing(std::string type = "result", int ms = 5000);
  // Server side of the TLS handshake on the connection (needs an identity).
  static Step startTls();
  // Does nothing for `ms` (the connection stays open and unread).
  static Step stall(int ms);
  // Closes the connection at once.
  static Step close();
  // Half-closes: no more bytes from the server, but it still reads.
  static Step shutdown();

  // Without an identity, startTls fails the script.
  explicit ScriptedXmppServer(std::vector<Step> script, std::optional<KeyAndCertificate> identity = std::nullopt);
  ~ScriptedXmppServer();
  ScriptedXmppServer(const ScriptedXmppServer&) = delete;
  ScriptedXmppServer& operator=(const ScriptedXmppServer&) = delete;

  // Listens on 127.0.0.1 at a free port; false with `error` on failure.
  bool start(std::string& error);
  uint16_t port() const { return mPort; }
  // A TCP socket connected to the server (the caller owns it), or -1.
  int connectClient() const;

  // Waits until the script has ended (or failed); true when it ended within `ms`.
  bool waitDone(int ms);
  // Empty when every step passed; else what went wrong.
  std::string failure() const;
  // Everything the client sent (decrypted once TLS runs).
  std::string received() const;
  // The server name the client asked for in its TLS hello; empty without one.
  std::string tlsServerName() const;
  // Ends the script and closes everything; also done by the destructor.
  void stop();

 private:
  void run();
  bool play(int fd);
  bool readSome(int fd, int ms);
  bool writeAll(int fd, const std::string& text);
  void fail(const std::string& why);

  std::vector<Step> mScript;
  std::optional<KeyAndCertificate> mIdentity;
  int mListenFd = -1;
  int mWakePipe[2] = {-1, -1};
  uint16_t mPort = 0;
  std::thread mThread;
  void* mSsl = nullptr;  // SSL*, kept out of the header
  void* mCtx = nullptr;  // SSL_CTX*
  std::atomic<bool> mStopping{false};

  mutable std::mutex mMutex;
  std::condition_variable mDoneCv;
  bool mDone = false;         // guarded by mMutex
  std::string mFailure;       // guarded by mMutex
  std::string mReceived;      // guarded by mMutex
  std::string mTlsServerName; // guarded by mMutex
  size_t mConsumed = 0;       // script thread only: bytes of mReceived already matched
};

}  // namespace testbed
