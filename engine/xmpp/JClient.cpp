#include "engine/xmpp/JClient.h"

#include "engine/xmpp/FileTransferSignalling.h"

#define VELTO_SUBSYSTEM "XMPP"
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/Lock.h"
#include "base/Log.h"
#include "engine/core/EventListeners.h"
#include "engine/net/TransportUtils.h"
#include "engine/xmpp/JThread.h"
#include "engine/xmpp/JabberUtils.h"
#include "engine/xmpp/NonSaslAuth.h"

namespace korvane {

namespace {

constexpr const char* kSaslNs = "urn:ietf:params:xml:ns:xmpp-sasl";
constexpr const char* kBindNs = "urn:ietf:params:xml:ns:xmpp-bind";
constexpr const char* kSessionNs = "urn:ietf:params:xml:ns:xmpp-session";
constexpr const char* kPingNs = "urn:xmpp:ping";
// A receipt wait looks at the stream this often besides the answers' wake-ups.
constexpr int kReceiptPollMs = 200;

bool hasName(iks* node, const char* name) {
  const char* n = iks_name(node);
  return n && std::strcmp(n, name) == 0;
}

bool hasAttrib(iks* node, const char* attr, const char* value) {
  const char* v = iks_find_attrib(node, attr);
  return v && std::strcmp(v, value) == 0;
}

std::string orEmpty(const char* text) { return text ? text : ""; }

const char* stateText(StateEnum s) {
  switch (s) {
    case STATE_STREAM_ERROR: return "stream error";
    case STATE_CONNECTION_LOST: return "connection lost";
    case STATE_OUT_OF_MEMORY: return "out of memory";
    case STATE_TLS_FAILED: return "tls failed";
    case STATE_PARSE_ERROR: return "parse error";
    case STATE_NO_SUPPORTED_AUTH: return "no supported authentication";
    case STATE_AUTH_FAILED: return "authentication failed";
    default: return "disconnected";
  }
}

// Both kept unchanged: the server text and the resource go through here.
std::string nameprep(const std::string& text) { return text; }
std::string resourceprep(const std::string& text) { return text; }

}  // namespace

class JClient::Supervisor : public base::ThreadIf {
 public:
  explicit Supervisor(JClient& client) : mClient(client) {}
  ~Supervisor() override {
    shutdown();
    join();
  }
  void thread() override { mClient.supervise(); }
  void shutdown() override {
    base::ThreadIf::shutdown();
    mClient.wakeSupervisor();
  }

 private:
  JClient& mClient;
};

// Takes the ping answers of receipt waits, results and errors alike: either
// is the server answering in order (reader thread).
class JClient::Receipts : public IqHandler {
 public:
  explicit Receipts(JClient& client) : mClient(client) {}
  void handleIq(const char*, const char*, ikspak*) override {}
  void handleIqID(const char* id, ikspak*, int) override {
    {
      std::lock_guard<std::mutex> lock(mClient.mReceiptMutex);
      mClient.mReceiptIds.insert(orEmpty(id));
    }
    mClient.mReceiptAnswered.notify_all();
  }

 private:
  JClient& mClient;
};

JClient::JClient(const std::string& username, const std::string& password,
                 const std::vector<KorvaneDNS::ipv4_addr>& serverIpList, const std::string& fileTransferProxy,
                 const std::string& resource, const std::string& realm, EventListeners* listeners,
                 KORV_PRESENCE_STATE presenceState, const char* statusNote, const char* avatarSha1,
                 const char* appName, const char* appVersion, const char* coreVersion, bool useSsl,
                 unsigned userAgentId, const base::Clock& clock)
    : ClientBase("jabber:client", username, password, "", -1, realm),
      mClock(clock),
      mRealm(realm),
      mResource(resource),
      mListeners(listeners),
      mUserAgentId(userAgentId),
      mServerIpList(serverIpList),
      mServerEntry(mServerIpList.end()),
      mFileTransferProxy(fileTransferProxy),
      mUseSsl(useSsl),
      mPresenceState(presenceState),
      mStatusNote(orEmpty(statusNote)),
      mAvatarSha1(orEmpty(avatarSha1)),
      mAppName(appName ? appName : "VeltoProject"),
      mAppVersion(appVersion ? appVersion : "?.?"),
      mCoreVersion(coreVersion ? coreVersion : "?.?"),
      mDisco(std::make_unique<Disco>(this)),
      mRosterManager(std::make_unique<RosterManager>(this)),
      mReceipts(std::make_unique<Receipts>(*this)) {
  mRosterManager->setDeadlineWake([this] { wakeSupervisor(); });
  makeFileTransfer();
}

JClient::~JClient() {
  stopSupervisor();
  disconnect();
  cleanUp();
  FileTransferManager::clearEventListeners(mListeners, mUserAgentId);
}

std::vector<KorvaneDNS::ipv4_addr> JClient::resolveServers(const std::string& servers) {
  return KorvaneDNS::HostToIP(servers, kDefaultPort);
}

int JClient::init() {
  if (!isDomainName(mRealm)) {
    ErrLog(<< "init(): the realm is not a domain name; not connecting");
    return 1;
  }
  char error[256] = {};
  if (connectToServer(error)) {
    ErrLog(<< "error connecting to jabber server!");
    setDropReason(std::string("no server reachable") + (*error ? ": " : "") + error);
    return 1;
  }
  registerConnectionListener(this);
  mDisco->setVersion("Velto", "1.0");
  mDisco->setIdentity("VeltoIM", "Jabber");
  return 0;
}

void JClient::handleDiscoInfoResult(const std::string& id, const ikspak*) { DebugLog(<< "disco info result " << id); }
void JClient::handleDiscoItemsResult(const std::string& id, const ikspak*) { DebugLog(<< "disco items result " << id); }
void JClient::handleDiscoError(const std::string& id, const std::string&) { DebugLog(<< "disco error " << id); }
void JClient::handleDiscoSet(const std::string& id, const ikspak*) { DebugLog(<< "disco set " << id); }

bool JClient::connectToServer(char* error) {
  int fd = -1;
  auto chosen = mServerIpList.begin();
  // Non-blocking while connecting, so a silent server cannot hold us past the
  // transport's connect deadline; the stream keeps the socket non-blocking.
  // Without Nagle: a stanza written while the one before is unacknowledged
  // (a message, then the ping that confirms it) would wait for the server's
  // delayed acknowledgement, about 40 ms. Each stanza is one write already.
  if (TransportUtils::openTcpConn(mServerIpList, chosen, true, 0, 0, true, &fd, error)) return true;
  std::lock_guard<std::mutex> lock(mTeardownMutex);
  mSocket = fd;
  mSocketAttached = false;
  mServerEntry = chosen;
  InfoLog(<< "connected: " << fd);
  std::string address = KorvaneDNS::addr2str(*chosen);
  int port = ntohs(chosen->sin_port);
  InfoLog(<< "setting server: " << address << " port: " << port);
  setServer(address, port);
  return false;
}

bool JClient::getConnectionFd(int* fd, char* error) {
  std::lock_guard<std::mutex> lock(mTeardownMutex);
  if (mSocket < 0) {
    if (error) std::snprintf(error, 256, "%s", "invalid connection socket!");
    ErrLog(<< "invalid connection socket!");
    return true;
  }
  *fd = mSocket;
  return false;
}

int JClient::attachSocket(int fd) {
  std::lock_guard<std::mutex> lock(mTeardownMutex);
  if (fd != mSocket || state() == STATE_DISCONNECTED) return 1;
  int rc = Iksemel::Stream::connect(fd);
  if (rc == 0) mSocketAttached = true;
  return rc;
}

void JClient::streamOpened() {
  std::lock_guard<std::mutex> lock(mTeardownMutex);
  if (state() == STATE_CONNECTING) setState(STATE_CONNECTED);
}

void JClient::moveState(StateEnum next, const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(mTeardownMutex);
    // A deliberate disconnection is final: nothing the reader finds later revives it.
    if (state() != STATE_DISCONNECTED) setState(next);
  }
  if (!reason.empty()) {
    setDropReason(reason);
  } else if (next < STATE_DISCONNECTED) {
    setDropReason(stateText(next));
  }
}

std::string JClient::dropReason() const {
  std::lock_guard<std::mutex> lock(mFieldsMutex);
  return mDropReason;
}

void JClient::setDropReason(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mFieldsMutex);
  if (mDropReason.empty()) mDropReason = reason;
}

bool JClient::startReader() {
  std::lock_guard<std::mutex> join(mJoinMutex);
  if (mReader) return false;
  mDropAnnounced = false;
  mConnectAnnounced = false;
  {
    std::lock_guard<std::mutex> lock(mFieldsMutex);
    mDropReason.clear();
  }
  {
    std::lock_guard<std::mutex> lock(mTeardownMutex);
    setState(STATE_CONNECTING);
  }
  mReader = std::make_unique<JThread>(this, mClock);
  mReader->run();
  return true;
}

bool JClient::connectAndWait(int timeoutMs) {
  ClientBase::connect(false, 0);
  return waitForLogin(timeoutMs);
}

bool JClient::waitForLogin(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mWakeMutex);
  mLoginCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
    StateEnum s = state();
    return mLoginCancelled || mConnectAnnounced.load() || s < STATE_CONNECTING;
  });
  // Announced only once authenticated; the stream may have gone since, which
  // the drop's own event reports.
  return !mLoginCancelled && mConnectAnnounced.load();
}

void JClient::cancelLoginWait() {
  {
    std::lock_guard<std::mutex> lock(mWakeMutex);
    mLoginCancelled = true;
  }
  mLoginCondition.notify_all();
}

bool JClient::awaitServerReceipt(int timeoutMs) {
  if (!isConnected()) return false;
  const std::string id = getID();
  iks* ping = iks_new("iq");
  iks_insert_attrib(ping, "type", "get");
  iks_insert_attrib(ping, "to", mRealm.c_str());
  iks_insert_attrib(ping, "id", id.c_str());
  iks_insert_attrib(iks_insert(ping, "ping"), "xmlns", kPingNs);
  trackID(mReceipts.get(), id, 0);
  if (!send(ping, true)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(mReceiptMutex);
  for (;;) {
    if (mReceiptIds.erase(id) > 0) return true;
    if (mReceiptsCancelled || !isConnected()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    mReceiptAnswered.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(kReceiptPollMs)));
  }
  lock.unlock();
  WarningLog(<< "no answer from the server in " << timeoutMs << " ms: dropping the stream");
  dropSilentStream();
  return false;
}

void JClient::cancelReceiptWaits() {
  {
    std::lock_guard<std::mutex> lock(mReceiptMutex);
    mReceiptsCancelled = true;
  }
  mReceiptAnswered.notify_all();
}

void JClient::dropSilentStream() {
  // Before the reader wakes and names the closed socket as the cause.
  setDropReason("no answer from the server");
  {
    std::lock_guard<std::mutex> lock(mTeardownMutex);
    if (state() == STATE_DISCONNECTED) return;
    setState(STATE_CONNECTION_LOST);
    if (mSocket >= 0) {
      // The close that follows resets the connection and discards what is
      // still queued: a message reported unsent must not go out once the
      // link is back. Only the read side is shut here (that wakes the reader);
      // shutting the write side would queue those bytes for sending.
      const linger reset{1, 0};
      ::setsockopt(mSocket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::shutdown(mSocket, SHUT_RD);
    }
  }
  wakeSupervisor();
}

void JClient::startSupervisor() {
  if (mSupervisor) return;
  mSupervisor = std::make_unique<Supervisor>(*this);
  mSupervisor->run();
}

void JClient::stopSupervisor() {
  if (!mSupervisor) return;
  mSupervisor->shutdown();
  mSupervisor->join();
  mSupervisor.reset();
}

void JClient::wakeSupervisor() {
  {
    std::lock_guard<std::mutex> lock(mWakeMutex);
    mWakeFlag = true;
  }
  mWake.notify_all();
  mLoginCondition.notify_all();
}

void JClient::supervise() {
  for (;;) {
    if (mSupervisor->isShutdown()) {
      InfoLog(<< "calling disconnect");
      disconnect();
      InfoLog(<< "[exiting]");
      return;
    }
    StateEnum s = state();
    if (s == STATE_CONNECTING || s == STATE_CONNECTED || s == STATE_AUTHENTICATED) {
      // Asked before the wait: a request due earlier that comes meanwhile raises the flag.
      const auto next = mRosterManager->nextRequestDeadline();
      std::unique_lock<std::mutex> lock(mWakeMutex);
      if (next) {
        mWake.wait_until(lock, *next, [this] { return mWakeFlag; });
      } else {
        mWake.wait(lock, [this] { return mWakeFlag; });
      }
      mWakeFlag = false;
      lock.unlock();
      mRosterManager->expireRequests();
      continue;
    }
    ErrLog(<< "state " << static_cast<int>(s) << " exiting thread ...");
    disconnect();
    InfoLog(<< "[exiting]");
    return;
  }
}

bool JClient::onReaderThread() const { return mReaderThread.load() == std::this_thread::get_id(); }

void JClient::readerStarted() { mReaderThread = std::this_thread::get_id(); }

void JClient::readerEnded() {
  announceDisconnect();
  wakeSupervisor();
  // A later thread may get this id again: it must not pass for the reader.
  mReaderThread = std::thread::id();
}

void JClient::joinReader() {
  std::lock_guard<std::mutex> join(mJoinMutex);
  if (!mReader) return;
  mReader->shutdown();
  mReader->join();
}

void JClient::disconnect() {
  setDropReason("disconnected");  // unless a cause came first
  {
    std::lock_guard<std::mutex> lock(mTeardownMutex);
    if (state() == STATE_DISCONNECTED) {
      DebugLog(<< "already in disconnected state");
    } else {
      InfoLog(<< "disconnecting ... ");
      setState(STATE_DISCONNECTED);
    }
    // Wakes a reader waiting on the socket; the close comes after the join.
    if (mSocket >= 0) ::shutdown(mSocket, SHUT_RDWR);
  }
  if (onReaderThread()) {
    // The reader cannot join itself: it leaves its loop and whoever joins it
    // finishes the teardown.
    wakeSupervisor();
    return;
  }
  joinReader();
  {
    std::lock_guard<std::mutex> lock(mTeardownMutex);
    if (mSocketAttached) {
      Iksemel::Stream::disconnect();  // closes the socket it owns, once
    } else if (mSocket >= 0) {
      ::close(mSocket);
    }
    mSocket = -1;
    mSocketAttached = false;
    mNonSaslAuth.reset();  // the reader that used it has ended
  }
  announceDisconnect();
  wakeSupervisor();
}

void JClient::cleanUp() {
  std::lock_guard<std::mutex> join(mJoinMutex);
  if (mReader && !onReaderThread()) {
    mReader->shutdown();
    mReader->join();
    mReader.reset();
  }
  ClientBase::cleanUp();
}

void JClient::handleOnStreamError(bool notify) {
  disconnect();
  if (notify) announceDisconnect();
}

void JClient::announceDisconnect() {
  if (mDropAnnounced.exchange(true)) return;
  notifyOnDisconnect();
}

void JClient::onConnect() {
  {
    base::WriteLock lock(mConnectedLock);
    mConnected = true;
  }
  // The roster before our presence, so contacts' presences find it (RFC 6121 2.2).
  mRosterManager->fill();
  char presenceError[256] = {};
  resendPresence(presenceError, canSendVideo());
  if (mListeners) {
    mListeners->fireEventReceived(KORVCET_XMPP_CLIENT_REGISTERED, mUserAgentId);
    mListeners->fireEventReceived(is_secure() ? KORVSS_XMPP_SECURE : KORVSS_XMPP_NOT_SECURE, "*", "*", mUserAgentId,
                                  true);
  }
}

void JClient::onDisconnect() {
  {
    base::WriteLock lock(mConnectedLock);
    mConnected = false;
  }
  mRosterManager->failPendingRequests("disconnected");
  if (mListeners) mListeners->fireEventReceived(KORVCET_XMPP_CLIENT_UNREGISTERED, mUserAgentId);
}

bool JClient::isConnected() const {
  base::ReadLock lock(mConnectedLock);
  return mConnected;
}

std::string JClient::resource() const {
  std::lock_guard<std::mutex> lock(mFieldsMutex);
  return mResource;
}

void JClient::setResource(const std::string& resource) {
  std::lock_guard<std::mutex> lock(mFieldsMutex);
  mResource = resource;
}

std::string JClient::streamId() const {
  std::lock_guard<std::mutex> lock(mFieldsMutex);
  return mStreamId;
}

std::string JClient::jid() {
  if (mRealm.empty()) return {};
  std::string out = mUsername.empty() ? mRealm : mUsername + "@" + mRealm;
  std::string res = resource();
  if (!res.empty()) out += "/" + res;
  return out;
}

bool JClient::isSelf(const std::string& user, const std::string& domain, char* buffer) const {
  if (buffer) std::memset(buffer, 0, 256);
  return user == mUsername && (domain.empty() || domain == mRealm);
}

void JClient::sendPresence(KORV_PRESENCE_STATE state, const std::string& note) {
  char error[256] = {};
  sendPresence(state, error, note.c_str(), canSendVideo(), 1, nullptr);
}

// ---- stream negotiation and login (reader thread) ----

// Runs only on this client's reader, so it needs no lock of its own. No
// process-wide lock either: handlers and listeners run inside, and one that
// disconnects another client would wait for a reader stuck on that lock.
void JClient::on_stream(int type, iks* node) {
  if (!node) {
    if (type == KVX_NODE_STOP) {
      // The server closed its stream; it may leave the TCP connection open.
      InfoLog(<< "the server ended the stream");
      moveState(STATE_CONNECTION_LOST, "the server ended the stream");
      return;
    }
    WarningLog(<< "stream node is null!");
    return;
  }
  switch (type) {
    case KVX_NODE_START: {
      std::string id = orEmpty(iks_find_attrib(node, "id"));
      {
        std::lock_guard<std::mutex> lock(mFieldsMutex);
        mStreamId = id;
      }
      DebugLog(<< "sid: " << id);
      break;
    }
    case KVX_NODE_NORMAL:
      if (hasName(node, "stream:features")) {
        handleFeatures(node);
      } else if (hasName(node, "failure") && hasAttrib(node, "xmlns", kSaslNs)) {
        ErrLog(<< "sasl authentication failed...");
        loginFailed(STATE_AUTH_FAILED);
      } else if (hasName(node, "success") && hasAttrib(node, "xmlns", kSaslNs)) {
        InfoLog(<< "sasl initialization successful...");
        // Authenticated, not yet usable: state 11 waits for bind and session,
        // so nobody takes the client as ready and sends before the resource is bound.
        mAuthorized = true;
        header(nameprep(serverText()), mRealm);
      } else if (!handleLoginResult(node)) {
        dispatchStanza(node);
      }
      break;
    case KVX_NODE_ERROR:
      InfoLog(<< "IKS_NODE_ERROR");
      ErrLog(<< "stream error. quitting");
      {
        // The condition is the error's first child (conflict, system-shutdown, ...).
        iks* condition = iks_first_tag(node);
        loginFailed(STATE_STREAM_ERROR,
                    condition ? std::string("stream error: ") + iks_name(condition) : std::string("stream error"));
      }
      break;
    default:
      break;
  }
  iks_delete(node);
}

void JClient::handleFeatures(iks* node) {
  int features = getStreamFeatures(node);
  mStreamFeatures = features;
  LoginSituation s;
  s.features = features;
  s.secure = is_secure();
  s.useTls = true;
  s.requireTls = mUseSsl;
  s.authorized = mAuthorized;
  s.authenticate = true;
  s.haveCredentials = !mUsername.empty() && !mPassword.empty();
  LoginStep step = nextLoginStep(s);
  switch (step) {
    case LoginStep::kStartTls:
      InfoLog(<< "starting TLS ...");
      if (start_tls() != 0) moveState(STATE_TLS_FAILED);
      return;
    case LoginStep::kTlsRequired:
      ErrLog(<< "the server does not offer TLS, which is required; not going on in plain text");
      moveState(STATE_TLS_FAILED);
      return;
    case LoginStep::kBind:
      InfoLog(<< "Authorized binding resource ...");
      bindResource();
      return;
    case LoginStep::kNothing:
      if (mAuthorized) InfoLog(<< "Authorized ...");
      return;
    case LoginStep::kSaslDigestMd5:
      InfoLog(<< "starting authentication ...");
      InfoLog(<< "STREAM_FEATURE_SASL_DIGESTMD5 user: " << mUsername);
      start_sasl(KVX_SASL_DIGEST_MD5, mUsername, mPassword, mRealm);
      return;
    case LoginStep::kSaslPlain:
      InfoLog(<< "starting authentication ...");
      InfoLog(<< "STREAM_FEATURE_SASL_PLAIN ...");
      start_sasl(KVX_SASL_PLAIN, mUsername, mPassword, mRealm);
      return;
    case LoginStep::kIqAuth:
      InfoLog(<< "starting authentication ...");
      InfoLog(<< "STREAM_FEATURE_IQAUTH ...");
      nonSaslLogin();
      return;
    case LoginStep::kNoSupportedAuth:
      ErrLog(<< "STATE_NO_SUPPORTED_AUTH ...");
      loginFailed(STATE_NO_SUPPORTED_AUTH);
      return;
  }
}

void JClient::loginFailed(StateEnum failure, const std::string& reason) {
  moveState(failure, reason);
  mStreamError = true;
  wakeSupervisor();
}

void JClient::loggedIn() {
  moveState(STATE_AUTHENTICATED);
  if (state() != STATE_AUTHENTICATED) return;
  if (mConnectAnnounced.exchange(true)) return;
  notifyOnConnect();
  wakeSupervisor();
}

void JClient::bindResource() {
  iks* iq = iks_new("iq");
  iks_insert_attrib(iq, "type", "set");
  iks_insert_attrib(iq, "id", "bind");
  iks* bind = iks_insert(iq, "bind");
  iks_insert_attrib(bind, "xmlns", kBindNs);
  std::string res = resourceprep(resource());
  if (!res.empty()) iks_insert_cdata(iks_insert(bind, "resource"), res.c_str(), res.size());
  send(iq, true);
}

void JClient::createSession() {
  if (!(mStreamFeatures & STREAM_FEATURE_SESSION)) {
    // RFC 6121 made the session optional: a server that does not offer it
    // has a usable stream once the resource is bound.
    loggedIn();
    return;
  }
  iks* iq = iks_new("iq");
  iks_insert_attrib(iq, "type", "set");
  iks_insert_attrib(iq, "id", "session");
  iks_insert_attrib(iks_insert(iq, "session"), "xmlns", kSessionNs);
  send(iq, true);
}

bool JClient::handleLoginResult(iks* node) {
  // The fixed ids belong to the login only; afterwards they are ordinary stanzas.
  if (mConnectAnnounced || !hasName(node, "iq")) return false;
  if (mNonSaslAuth && mNonSaslAuth->handle(node)) return true;
  bool isBind = hasAttrib(node, "id", "bind");
  bool isSession = hasAttrib(node, "id", "session");
  if (!isBind && !isSession) return false;
  if (hasAttrib(node, "type", "error")) {
    ErrLog(<< (isBind ? "resource binding" : "session creation") << " refused");
    loginFailed(STATE_AUTH_FAILED);
    return true;
  }
  if (!hasAttrib(node, "type", "result")) return false;
  if (isBind) {
    iks* bind = iks_first_tag(node);
    iks* jidNode = bind ? iks_first_tag(bind) : nullptr;
    if (jidNode && hasName(jidNode, "jid")) {
      auto parsed = JabberUtils::parseJid(orEmpty(iks_cdata(iks_child(jidNode))));
      if (!parsed->resource.empty()) setResource(parsed->resource);
    }
    createSession();
  } else {
    loggedIn();
  }
  return true;
}

void JClient::nonSaslLogin() {
  DebugLog(<< "[ called ] ");
  mNonSaslAuth = std::make_unique<NonSaslAuth>(this, streamId());
  mNonSaslAuth->doAuth();
}

}  // namespace korvane
