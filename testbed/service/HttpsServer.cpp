/*
 * Serves HTTPS on a loopback address with OpenSSL over plain sockets. start() builds the TLS
 * context, binds and launches acceptLoop(), which hands each connection to serve() on a thread of
 * its own; serve() does the handshake, reads the request, calls the handler and writes the reply.
 * mMutex guards the connection list and the closing of its sockets, and mStopping tells the
 * threads to end. stop() works in a fixed order: wake the blocked threads, join them, then close
 * the descriptors and free the context they were using.
 */
#include "testbed/service/HttpsServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cctype>
#include <cstring>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace testbed {
namespace {

// Returns a context the caller must free, or null with `error` set. The private key is checked
// against the certificate here, so a mismatched pair fails in start() and not at the first
// handshake.
SSL_CTX* makeContext(const KeyAndCertificate& id, std::string& error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    error = "SSL_CTX_new failed";
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  BIO* cbio = BIO_new_mem_buf(id.certificatePem.data(), static_cast<int>(id.certificatePem.size()));
  X509* cert = PEM_read_bio_X509(cbio, nullptr, nullptr, nullptr);
  BIO_free(cbio);
  BIO* kbio = BIO_new_mem_buf(id.privateKeyPem.data(), static_cast<int>(id.privateKeyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kbio, nullptr, nullptr, nullptr);
  BIO_free(kbio);
  bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1 &&
            SSL_CTX_check_private_key(ctx) == 1;
  // The context holds its own references by now, so both are freed on success and on failure
  // alike; the free functions accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    error = "server certificate or key unusable";
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    default: return "Status";
  }
}

// Loops until all of `data` is sent. The cap of 1 << 20 bytes per call keeps the length within
// int: 2.5 MiB goes out in three writes.
bool writeAll(SSL* ssl, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    int n = SSL_write(ssl, data.data() + done, static_cast<int>(std::min<size_t>(data.size() - done, 1 << 20)));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one request; false on a closed, broken or oversized one (with `status` for a reply).
bool readRequest(SSL* ssl, HttpRequest& req, int& status) {
  std::string buf;
  char chunk[4096];
  size_t headerEnd = std::string::npos;
  // Stays 0 when SSL_read fails, and serve() then closes without a reply; any other value is sent
  // back as the reply's status.
  status = 0;
  while ((headerEnd = buf.find("\r\n\r\n")) == std::string::npos) {
    // Tested before each read, so the buffer can pass the limit by up to one 4096-byte chunk
    // before the request is refused.
    if (buf.size() > HttpsServer::kMaxHeaderBytes) {
      status = 413;
      return false;
    }
    int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
  std::string head = buf.substr(0, headerEnd);
  // The last read may have taken in the start of the body; those bytes count towards
  // Content-Length below.
  std::string rest = buf.substr(headerEnd + 4);
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, which gives target "/a?b=1", path "/a"
  // and query "b=1". What follows the second space is not looked at.
  size_t sp1 = requestLine.find(' ');
  size_t sp2 = requestLine.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) {
    status = 400;
    return false;
  }
  req.method = requestLine.substr(0, sp1);
  req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    // Names are lower-cased so that look-ups such as "content-length" match any spelling. A line
    // without a colon is skipped, and a repeated header keeps its last value.
    if (colon != std::string::npos) req.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    pos = e + 2;
  }
  // Without a Content-Length header the body is taken as empty.
  size_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(it->second.c_str(), &end, 10);
    // "12abc" stops the parse at "a" and gives 400; a number too large for the type comes back as
    // its maximum and so gives 413.
    if (it->second.empty() || *end != '\0' || v > HttpsServer::kMaxBodyBytes) {
      status = v > HttpsServer::kMaxBodyBytes ? 413 : 400;
      return false;
    }
    length = static_cast<size_t>(v);
  }
  while (rest.size() < length) {
    int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return false;
    rest.append(chunk, static_cast<size_t>(n));
  }
  // Bytes beyond the stated length are dropped, since the connection carries a single request.
  req.body = rest.substr(0, length);
  return true;
}

}  // namespace

HttpsServer::HttpsServer(KeyAndCertificate identity, Handler handler)
    : mIdentity(std::move(identity)), mHandler(std::move(handler)) {}

HttpsServer::~HttpsServer() { stop(); }

bool HttpsServer::start(uint16_t port, std::string& error, const char* loopbackAddress) {
  if (mListenFd >= 0) {
    error = "already started";
    return false;
  }
  SSL_CTX* ctx = makeContext(mIdentity, error);
  if (!ctx) return false;
  // A client that hangs up mid-reply (a refused certificate) must not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (loopbackAddress && (::inet_pton(AF_INET, loopbackAddress, &addr.sin_addr) != 1 ||
                          (ntohl(addr.sin_addr.s_addr) >> 24) != 127)) {
    error = "not a loopback address";
    if (fd >= 0) ::close(fd);
    SSL_CTX_free(ctx);
    return false;
  }
  // getsockname reads the bound address back into addr, which is how port 0 turns into the real
  // port for mPort.
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(mWakePipe, O_CLOEXEC) != 0) {
    error = std::string("cannot listen: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    SSL_CTX_free(ctx);
    return false;
  }
  mSslCtx = ctx;
  mListenFd = fd;
  mPort = ntohs(addr.sin_port);
  mStopping = false;
  mAcceptThread = std::thread([this] { acceptLoop(); });
  return true;
}

void HttpsServer::stop() {
  if (mListenFd < 0) return;
  {
    // Set under the mutex so that a stalled serve() can't test the flag, miss the notify and then
    // sleep on. The shutdown makes a blocked SSL_read or SSL_write return.
    std::lock_guard<std::mutex> lock(mMutex);
    mStopping = true;
    for (auto& c : mConnections) ::shutdown(c->fd, SHUT_RDWR);
  }
  mStopCv.notify_all();
  // A byte in the pipe wakes the accept thread, whose poll has no time-out.
  char b = 1;
  [[maybe_unused]] ssize_t n = ::write(mWakePipe[1], &b, 1);
  if (mAcceptThread.joinable()) mAcceptThread.join();
  // The accept thread has ended, so the list can't grow. It is swapped out because serve() needs
  // mMutex to finish: joining with the lock held would deadlock.
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    connections.swap(mConnections);
  }
  for (auto& c : connections) {
    if (c->thread.joinable()) c->thread.join();
  }
  ::close(mListenFd);
  ::close(mWakePipe[0]);
  ::close(mWakePipe[1]);
  mListenFd = -1;
  mWakePipe[0] = mWakePipe[1] = -1;
  SSL_CTX_free(static_cast<SSL_CTX*>(mSslCtx));
  mSslCtx = nullptr;
}

// Joins under mMutex without deadlock because serve() sets `done` after its last use of the lock,
// so the thread has nothing left to wait for.
void HttpsServer::reapFinished() {
  for (auto it = mConnections.begin(); it != mConnections.end();) {
    if ((*it)->done) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = mConnections.erase(it);
    } else {
      ++it;
    }
  }
}

void HttpsServer::acceptLoop() {
  while (!mStopping) {
    pollfd fds[2] = {{mListenFd, POLLIN, 0}, {mWakePipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A peer that goes quiet must not hold a thread for ever.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Holding the lock from the mStopping test to the push means a new connection is either seen
    // and shut down by stop(), or closed here.
    std::lock_guard<std::mutex> lock(mMutex);
    reapFinished();
    if (mStopping) {
      ::close(fd);
      return;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    // The list holds unique_ptrs, so this pointer stays valid while other entries come and go.
    Connection* raw = c.get();
    mConnections.push_back(std::move(c));
    raw->thread = std::thread([this, raw] { serve(raw); });
  }
}

void HttpsServer::serve(Connection* c) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(mSslCtx));
  SSL_set_fd(ssl, c->fd);
  if (SSL_accept(ssl) == 1) {
    // Read once after the handshake: a connection that is stalled here stays so until stop(), even
    // if setStalled(false) follows.
    if (mStalled) {
      std::unique_lock<std::mutex> lock(mMutex);
      mStopCv.wait(lock, [this] { return mStopping.load(); });
    } else {
      HttpRequest req;
      int status = 0;
      HttpReply reply;
      bool ok = readRequest(ssl, req, status);
      if (ok) {
        reply = mHandler(req);
      } else if (status != 0) {
        reply.status = status;
        reply.body = reasonOf(status);
      }
      if (ok || status != 0) {
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) +
                          "\r\nContent-Type: " + reply.contentType + "\r\nContent-Length: " +
                          std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
        if (writeAll(ssl, out)) SSL_shutdown(ssl);
      }
    }
  }
  SSL_free(ssl);
  // Clears what a failed handshake or read left in this thread's OpenSSL error queue.
  ERR_clear_error();
  {
    // Closed under the mutex so that stop() can't call shutdown on a descriptor number the system
    // has since given to another socket.
    std::lock_guard<std::mutex> lock(mMutex);
    ::close(c->fd);
    c->fd = -1;
  }
  // Must stay the last use of `c`: once it is set, reapFinished() may join this thread and delete
  // the connection.
  c->done = true;
}

}  // namespace testbed
