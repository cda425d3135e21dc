/*
 * Plays a fixed list of steps against one TCP client on loopback and records everything the client
 * sends. start() opens the listener and a thread in run(), which accepts a single connection and
 * hands it to play(). That walks the steps, using readSome() and writeAll(), which switch to TLS
 * once a StartTls step has set mSsl. Received bytes pile up in mReceived, and mConsumed marks how
 * far the steps have matched. mMutex guards the results other threads ask for, while stop() wakes
 * the thread through a pipe and joins it before freeing anything.
 */
#include "testbed/xmppscript/ScriptedXmppServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace testbed {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as no limit at all.
int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

SSL_CTX* makeContext(const KeyAndCertificate& id) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  BIO* cbio = BIO_new_mem_buf(id.certificatePem.data(), static_cast<int>(id.certificatePem.size()));
  X509* cert = PEM_read_bio_X509(cbio, nullptr, nullptr, nullptr);
  BIO_free(cbio);
  BIO* kbio = BIO_new_mem_buf(id.privateKeyPem.data(), static_cast<int>(id.privateKeyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kbio, nullptr, nullptr, nullptr);
  BIO_free(kbio);
  // The context takes its own references to both objects, so they are freed below whether or not
  // this succeeds; the free functions accept null.
  const bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

ScriptedXmppServer::Step ScriptedXmppServer::expect(std::string text, int ms) {
  return {Step::Kind::Expect, std::move(text), ms, {}};
}
ScriptedXmppServer::Step ScriptedXmppServer::send(std::string text) { return {Step::Kind::Send, std::move(text), 0, {}}; }
ScriptedXmppServer::Step ScriptedXmppServer::reply(std::string text, std::function<std::string(const std::string&)> f,
                                                   int ms) {
  return {Step::Kind::Reply, std::move(text), ms, std::move(f)};
}
// Builds on reply(), whose function gets the text up to and including the match. The last "<iq" in
// it is therefore the stanza that holds the ping, even when others came before.
ScriptedXmppServer::Step ScriptedXmppServer::answerPing(std::string type, int ms) {
  return reply(
      "urn:xmpp:ping",
      [type](const std::string& received) {
        // The id of the iq that holds the ping: the last id before it.
        const std::size_t iq = received.rfind("<iq");
        std::string id;
        const std::size_t at = iq == std::string::npos ? iq : received.find("id=", iq);
        if (at != std::string::npos && at + 4 < received.size()) {
          // The character that opens the value is also the one searched for as its end, so id='p1'
          // and id="p1" both give p1. Without an id the answer carries an empty one.
          const char quote = received[at + 3];
          const std::size_t end = received.find(quote, at + 4);
          if (end != std::string::npos) id = received.substr(at + 4, end - at - 4);
        }
        std::string answer = "<iq type='" + type + "' id='" + id + "' from='example.net'";
        if (type == "error") {
          answer += "><error type='cancel'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                    "</error></iq>";
        } else {
          answer += "/>";
        }
        return answer;
      },
      ms);
}
ScriptedXmppServer::Step ScriptedXmppServer::startTls() { return {Step::Kind::StartTls, {}, 0, {}}; }
ScriptedXmppServer::Step ScriptedXmppServer::stall(int ms) { return {Step::Kind::Stall, {}, ms, {}}; }
ScriptedXmppServer::Step ScriptedXmppServer::close() { return {Step::Kind::Close, {}, 0, {}}; }
ScriptedXmppServer::Step ScriptedXmppServer::shutdown() { return {Step::Kind::Shutdown, {}, 0, {}}; }

ScriptedXmppServer::ScriptedXmppServer(std::vector<Step> script, std::optional<KeyAndCertificate> identity)
    : mScript(std::move(script)), mIdentity(std::move(identity)) {}

ScriptedXmppServer::~ScriptedXmppServer() { stop(); }

bool ScriptedXmppServer::start(std::string& error) {
  if (::pipe2(mWakePipe, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return false;
  }
  mListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so bind picks a free one and getsockname writes it back into
  // addr. On failure the descriptors stay open until stop() closes them.
  if (mListenFd < 0 || ::bind(mListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(mListenFd, 4) != 0 || ::getsockname(mListenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    error = std::string("listen failed: ") + std::strerror(errno);
    return false;
  }
  mPort = ntohs(addr.sin_port);
  // The context must exist before the thread starts, because a StartTls step reads mCtx without a
  // lock.
  if (mIdentity) {
    mCtx = makeContext(*mIdentity);
    if (!mCtx) {
      error = "server certificate or key unusable";
      return false;
    }
  }
  mThread = std::thread([this] { run(); });
  return true;
}

// Can succeed before run() has accepted, since the system completes connections waiting on a
// listening socket. The caller owns the returned descriptor and must close it; -1 means failure.
int ScriptedXmppServer::connectClient() const {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(mPort);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

void ScriptedXmppServer::fail(const std::string& why) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Keeps the first reason, as later failures are often just its consequences.
  if (mFailure.empty()) mFailure = why;
}

void ScriptedXmppServer::run() {
  pollfd p[2] = {{mListenFd, POLLIN, 0}, {mWakePipe[0], POLLIN, 0}};
  int fd = -1;
  // Waits up to 20 seconds for a client, but a byte in the wake pipe ends the wait at once.
  if (::poll(p, 2, 20000) > 0 && (p[0].revents & POLLIN)) fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    fail("no client connected");
  } else {
    play(fd);
    if (mSsl) {
      SSL_free(static_cast<SSL*>(mSsl));
      mSsl = nullptr;
    }
    ::close(fd);
  }
  // Set under the lock so that waitDone() cannot miss the change between its check and its sleep.
  // This point is reached whether the script succeeded or not.
  std::lock_guard<std::mutex> lock(mMutex);
  mDone = true;
  mDoneCv.notify_all();
}

bool ScriptedXmppServer::readSome(int fd, int ms) {
  SSL* ssl = static_cast<SSL*>(mSsl);
  // Bytes that OpenSSL has already decrypted are invisible to poll(), so waiting on the socket
  // first could stall with data at hand.
  if (!ssl || SSL_pending(ssl) == 0) {
    pollfd p[2] = {{fd, POLLIN, 0}, {mWakePipe[0], POLLIN, 0}};
    if (::poll(p, 2, ms) <= 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) return false;
  }
  char buf[4096];
  const int n = ssl ? SSL_read(ssl, buf, sizeof buf) : static_cast<int>(::recv(fd, buf, sizeof buf, 0));
  if (n <= 0) {
    // No application data is ready yet, but the connection is still up, so this counts as progress
    // with nothing appended.
    if (ssl && SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ) return true;
    return false;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  mReceived.append(buf, static_cast<size_t>(n));
  return true;
}

bool ScriptedXmppServer::writeAll(int fd, const std::string& text) {
  SSL* ssl = static_cast<SSL*>(mSsl);
  size_t done = 0;
  while (done < text.size()) {
    const int n = ssl ? SSL_write(ssl, text.data() + done, static_cast<int>(text.size() - done))
                      : static_cast<int>(::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL));
    // A short write just advances done and loops. MSG_NOSIGNAL makes a send to a closed peer fail
    // here instead of raising SIGPIPE.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ScriptedXmppServer::play(int fd) {
  // Blocking socket with bounded waits, so no step can hang the thread.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  for (size_t i = 0; i < mScript.size() && !mStopping; ++i) {
    const Step& step = mScript[i];
    const std::string where = "step " + std::to_string(i) + ": ";
    switch (step.kind) {
      case Step::Kind::Expect:
      case Step::Kind::Reply: {
        const auto deadline = Clock::now() + std::chrono::milliseconds(step.ms);
        std::string upTo;
        for (;;) {
          {
            std::lock_guard<std::mutex> lock(mMutex);
            // The search starts after the previous match, so the same bytes never satisfy two
            // steps. With mConsumed at 10 and a 5-byte text found at 30, upTo holds the 25 bytes
            // from 10 to 34 and mConsumed becomes 35.
            const size_t at = mReceived.find(step.text, mConsumed);
            if (at != std::string::npos) {
              const size_t end = at + step.text.size();
              upTo = mReceived.substr(mConsumed, end - mConsumed);
              mConsumed = end;
              break;
            }
          }
          // Checked after the search, so text that has already arrived matches even when the step
          // allows 0 ms.
          if (mStopping || msLeft(deadline) == 0) {
            fail(where + "client never sent \"" + step.text + "\"");
            return false;
          }
          // Short slices let the loop recheck mStopping. A false result may mean a timeout or a
          // close, and the one-byte peek below tells them apart on a plain connection without
          // consuming data.
          if (!readSome(fd, std::min(msLeft(deadline), 100)) && msLeft(deadline) > 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && !static_cast<SSL*>(mSsl)) {
              char c;
              if (::recv(fd, &c, 1, MSG_PEEK) == 0) {
                fail(where + "client closed before \"" + step.text + "\"");
                return false;
              }
            }
          }
        }
        // The lock is released by now, so the step's function may call received() without
        // deadlocking.
        if (step.kind == Step::Kind::Reply && !writeAll(fd, step.reply(upTo))) {
          fail(where + "write failed");
          return false;
        }
        break;
      }
      case Step::Kind::Send:
        if (!writeAll(fd, step.text)) {
          fail(where + "write failed");
          return false;
        }
        break;
      case Step::Kind::StartTls: {
        if (!mCtx) {
          fail(where + "no identity for TLS");
          return false;
        }
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(mCtx));
        SSL_set_fd(ssl, fd);
        // Stored before the handshake so that run() frees it even when SSL_accept fails.
        mSsl = ssl;
        if (SSL_accept(ssl) != 1) {
          fail(where + "TLS handshake failed");
          return false;
        }
        if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
          std::lock_guard<std::mutex> lock(mMutex);
          mTlsServerName = name;
        }
        break;
      }
      case Step::Kind::Stall: {
        // Waits on the wake pipe instead of sleeping, so stop() can cut a long stall short.
        pollfd p{mWakePipe[0], POLLIN, 0};
        ::poll(&p, 1, step.ms);
        break;
      }
      case Step::Kind::Close:
        // Skips the final reading below; run() closes the socket right after.
        return true;
      case Step::Kind::Shutdown:
        ::shutdown(fd, SHUT_WR);
        break;
    }
  }
  // Keep reading what the client sends until it closes, so received() is complete.
  const auto deadline = Clock::now() + std::chrono::milliseconds(3000);
  while (!mStopping && msLeft(deadline) > 0) {
    if (!readSome(fd, std::min(msLeft(deadline), 100))) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) break;  // readable but nothing read: closed
    }
  }
  return true;
}

bool ScriptedXmppServer::waitDone(int ms) {
  std::unique_lock<std::mutex> lock(mMutex);
  // True means the script has ended, not that it passed; failure() tells which.
  return mDoneCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return mDone; });
}

std::string ScriptedXmppServer::failure() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mFailure;
}

std::string ScriptedXmppServer::received() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mReceived;
}

std::string ScriptedXmppServer::tlsServerName() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mTlsServerName;
}

void ScriptedXmppServer::stop() {
  mStopping = true;
  // Nothing reads this byte, so the pipe stays readable and each later poll on it returns at once
  // too.
  if (mWakePipe[1] >= 0) (void)!::write(mWakePipe[1], "x", 1);
  if (mThread.joinable()) mThread.join();
  if (mListenFd >= 0) ::close(mListenFd);
  mListenFd = -1;
  for (int& fd : mWakePipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Only after the join, since the thread creates its TLS session from this context.
  if (mCtx) SSL_CTX_free(static_cast<SSL_CTX*>(mCtx));
  mCtx = nullptr;
}

}  // namespace testbed
