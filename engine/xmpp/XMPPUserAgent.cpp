/*
 * Runs one XMPP client for a user agent slot and passes messages, presence, group chat, roster and
 * profile calls to it. startUa checks its input, resolves the servers, publishes a JClient with
 * its event bridge and waits for the login; shutdown takes both down again. Each use of the client
 * is counted by enter and leave, and shutdown refuses new uses, then waits for the count to reach
 * zero before it destroys anything. mClientMutex guards the client, the bridge and the count, but
 * is not held during the login or the teardown. Methods returning bool for an operation give true
 * on failure, with the reason in err.
 */
#include "engine/xmpp/XMPPUserAgent.h"

#define VELTO_SUBSYSTEM "XMPP"
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>

#include "base/Base64.h"
#include "base/Digest.h"
#include "base/Lock.h"
#include "base/Log.h"
#include "base/Random.h"
#include "engine/xmpp/JClient.h"
#include "engine/xmpp/JabberUtils.h"
#include "engine/xmpp/StreamNegotiation.h"
#include "engine/xmpp/XmppEventBridge.h"

namespace korvane {
namespace {

// A non-null err passed to any operation must have room for this many bytes.
constexpr std::size_t kErrSize = 256;
constexpr std::size_t kMaxJidPart = 1023;

// Logs even when err is null, and returns true so that callers can write "return fail(...)".
bool fail(char* err, const std::string& text) {
  ErrLog(<< text);
  if (err) std::snprintf(err, kErrSize, "%s", text.c_str());
  return true;
}

std::string tagOf(const std::string& operation) { return operation + "(): "; }

bool validResource(const std::string& resource) {
  if (resource.empty() || resource.size() > kMaxJidPart) return false;
  // Unsigned, so the bytes of UTF-8 characters (0x80 and up) pass; as signed chars they would be
  // negative and refused as control characters.
  for (unsigned char c : resource) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::list<std::string> groupsOf(const KorvaneXML::Contact::GroupList& groups) {
  std::list<std::string> out;
  for (const auto& g : groups) out.push_back(g);
  return out;
}

}  // namespace

XMPPUserAgent::XMPPUserAgent(int userAgentId, EventListeners* listeners)
    : mUserAgentId(static_cast<unsigned>(userAgentId)), mEventListeners(listeners) {}

// After an explicit shutdown this does nothing more, since the client is already gone.
XMPPUserAgent::~XMPPUserAgent() { shutdown(); }

// Only stored here; startUa copies it to the client, so a later change does not reach a running
// one.
void XMPPUserAgent::setTlsSettings(const StreamTlsSettings& settings) {
  std::lock_guard<std::mutex> lock(mClientMutex);
  mTls = settings;
}

// The bridge gets the pointer in startUa, so set it before that. It is kept as a plain pointer and
// used again when the agent goes down.
void XMPPUserAgent::setVCardRequestMgr(CVCardRequestMgr* requests) {
  std::lock_guard<std::mutex> lock(mClientMutex);
  mRequests = requests;
}

void XMPPUserAgent::setHiddenGateway(const std::string& account, const std::string& domain) {
  std::lock_guard<std::mutex> lock(mClientMutex);
  mHiddenAccount = account;
  mHiddenDomain = domain;
}

// The limit counts bytes, not characters. Testing c <= 0x20 first also keeps a zero byte from
// strchr, which would find it as the end of the string.
bool XMPPUserAgent::isValidUserPart(const std::string& user) {
  if (user.empty() || user.size() > kMaxJidPart) return false;
  for (unsigned char c : user) {
    if (c <= 0x20 || c == 0x7f || std::strchr("\"&'/:<>@", c)) return false;
  }
  return true;
}

// With application name "App", an empty request gives "App" plus 8 random hex digits, so two
// logins of one account differ; "App7" stays as it is and "7" becomes "App7". With an empty
// application name a given request is returned unchanged.
std::string XMPPUserAgent::chooseResource(const std::string& requested, const std::string& applicationName) {
  if (requested.empty()) return applicationName + base::Random::getRandomHex(4);  // 8 hex digits
  if (requested.rfind(applicationName, 0) == 0) return requested;
  return applicationName + requested;
}

bool XMPPUserAgent::startUa(const std::string& userName, const std::string& password, const std::string& servers,
                            const std::string& realm, const std::string& fileTransferProxy, bool useSsl,
                            KORV_PRESENCE_STATE presence, const char* note, const char* avatarHash,
                            const char* applicationName, const char* applicationVersion, const char* coreVersion,
                            char* err, char* resource, unsigned resourceSize) {
  DebugLog(<< "startUa(): [called] user " << userName << " realm " << realm << " servers " << servers);
  {
    std::lock_guard<std::mutex> lock(mClientMutex);
    if (mClosed) return fail(err, "xmpp user agent shutting down: " + tagOf("startUa"));
    if (mStartCalled) return fail(err, "startUa already called");
    // Set before the arguments are checked, so a start that fails on them also uses up the one
    // call this object allows.
    mStartCalled = true;
  }
  // Both go into every stream header and every chat id we make.
  if (!isValidUserPart(userName)) return fail(err, "invalid xmpp user name");
  if (!isDomainName(realm)) return fail(err, "invalid xmpp realm");
  // Done without mClientMutex, so a slow lookup does not block the other methods or shutdown.
  const std::vector<KorvaneDNS::ipv4_addr> addresses = JClient::resolveServers(servers);
  if (addresses.empty()) return fail(err, "KorvaneDNS failed!");

  const std::string appName = applicationName ? applicationName : "";
  const std::string chosen = chooseResource(resource ? resource : "", appName);
  if (!validResource(chosen)) return fail(err, "invalid xmpp resource");
  // resource is both input and output: the caller reads back the name in use, cut to resourceSize
  // if the buffer is short.
  if (resource && resourceSize > 0) std::snprintf(resource, resourceSize, "%s", chosen.c_str());

  auto client = std::make_unique<JClient>(userName, password, addresses, fileTransferProxy, chosen, realm,
                                          mEventListeners, presence, note, avatarHash, applicationName,
                                          applicationVersion, coreVersion, useSsl, mUserAgentId);
  JClient* c = client.get();
  // Made before our lock: it registers with the client's handler lock, which the
  // client's reader holds while it calls listeners that come back to us.
  auto bridge = std::make_unique<XmppEventBridge>(*c, mEventListeners, mUserAgentId);
  {
    std::lock_guard<std::mutex> lock(mClientMutex);
    // Checked again because a shutdown during the lookup found no client and has already returned;
    // a client published now would not be stopped by it. On this return the bridge is destroyed
    // before the client it refers to.
    if (mClosed) return fail(err, "xmpp user agent shutting down: " + tagOf("startUa"));
    c->setTlsSettings(mTls);
    bridge->setVCardRequestMgr(mRequests);
    bridge->setHiddenGateway(mHiddenAccount, mHiddenDomain);
    // The hook locks mClientMutex, so it must not be called by a thread that already holds it. The
    // notify wakes the wait for mConnectionsHeard below.
    bridge->setConnectionHook([this](bool up) {
      std::lock_guard<std::mutex> lock(mClientMutex);
      mLoggedIn = up;
      // Counted, not only kept as a level: a server that ends the stream right
      // after the login must not leave the start waiting for an up it missed.
      if (up) ++mConnectionsHeard;
      mClientIdle.notify_all();
    });
    mResourceId = chosen;
    mUserName = userName;
    mConnectionsHeard = 0;
    // Published before the client's threads start; counted in until the login
    // ended, so a shutdown meanwhile waits for it.
    mJabberClient = std::move(client);
    mBridge = std::move(bridge);
    ++mClientUses;
  }
  // Gives the use back on every return from here on. Without it a failed start would leave the
  // count above zero and shutdown would wait forever. It runs after the inner locks are released,
  // as leave locks mClientMutex.
  struct Leave {
    XMPPUserAgent* agent;
    ~Leave() { agent->leave(); }
  } leaving{this};

  // From here c and mBridge are used without the lock; the counted use keeps shutdown from taking
  // them away. After a failure the client stays in place until shutdown.
  if (c->init() != 0) {
    return fail(err, "could not connect to any xmpp server");
  }
  c->setResource(chosen);
  // After the client's own, so the bridge hears of a connection that is up.
  mBridge->listenToConnection();
  c->set_log_hook();
  // Returns early when shutdown calls cancelLoginWait.
  const bool loggedIn = c->connectAndWait(kLoginWaitMs);
  c->startSupervisor();
  if (loggedIn) {
    // Operations count as connected once the client itself heard of it.
    std::unique_lock<std::mutex> lock(mClientMutex);
    // Waits on the count, not mLoggedIn, which may already be false again. Running into the time
    // limit is no failure; the start goes on.
    mClientIdle.wait_for(lock, std::chrono::milliseconds(kLoginWaitMs), [&] { return mConnectionsHeard > 0 || mClosed; });
  }
  {
    // A shutdown came during the login: this agent is going, whatever the server said.
    std::lock_guard<std::mutex> lock(mClientMutex);
    if (mClosed) return fail(err, "xmpp user agent shutting down: " + tagOf("startUa"));
  }
  // A login that went through counts even when the stream went right after it:
  // the drop is reported as an event, and sends then say why it went.
  if (!loggedIn) {
    char text[kErrSize];
    std::snprintf(text, sizeof text, "xmpp login failed (state %d)", static_cast<int>(c->state()));
    return fail(err, text);
  }
  // The use is still counted here, so if a shutdown begins now, its setStarted(false) comes after
  // this and wins.
  setStarted(true);
  DebugLog(<< "startUa(): [exiting] resource " << chosen);
  return false;
}

// Can be called again: a later call finds no client and returns. A thread that still holds a use
// must not call it, since it would wait for its own leave.
void XMPPUserAgent::shutdown() {
  std::unique_ptr<JClient> client;
  std::unique_ptr<XmppEventBridge> bridge;
  {
    std::unique_lock<std::mutex> lock(mClientMutex);
    mClosed = true;
    // A start still waiting for the login gives up now, not at its deadline.
    if (mJabberClient) {
      mJabberClient->cancelLoginWait();
      // A send waiting for the server's answer gives up too: its message counts as not sent.
      mJabberClient->cancelReceiptWaits();
    }
    mClientIdle.notify_all();
    // Operations under way finish first; new ones are refused without waiting.
    mClientIdle.wait(lock, [&] { return mClientUses == 0; });
    // Moved out so that the teardown runs without mClientMutex. The connection hook takes that
    // mutex, and disconnecting while holding it could wait for a reader that is itself waiting for
    // the lock.
    client = std::move(mJabberClient);
    bridge = std::move(mBridge);
  }
  // Either startUa never got as far as publishing a client or an earlier call took it.
  if (!client) return;
  DebugLog(<< "shutdown(): stopping the xmpp client");
  setStarted(false);
  // The handlers go first, while the client still exists, so that it holds no pointer to the
  // bridge when that is destroyed.
  client->removeMucHandler(bridge.get());
  client->removeMessageHandler(bridge.get());
  client->stopSupervisor();
  client->disconnect();
  // The reader has stopped: nothing calls the bridge any more.
  bridge.reset();
  // Goes after the bridge, which was built on a reference to this client.
  client.reset();
}

void XMPPUserAgent::freeMemory() { shutdown(); }

// Returns the client with one use counted, valid until the matching leave, or null with the reason
// in err and nothing counted, in which case leave must not be called. With connected set, a client
// that was not started is reported as "never connected"; without it the caller is told to call
// startUa.
JClient* XMPPUserAgent::enter(const std::string& tag, char* err, bool connected) {
  std::lock_guard<std::mutex> lock(mClientMutex);
  if (mClosed) {
    fail(err, "xmpp user agent shutting down: " + tag);
    return nullptr;
  }
  if (connected && !(mJabberClient && mJabberClient->isConnected())) {
    fail(err, "must connect to network before calling " + tag + notConnectedReason());
    return nullptr;
  }
  if (!mJabberClient) {
    fail(err, "call startUa before calling " + tag);
    return nullptr;
  }
  ++mClientUses;
  return mJabberClient.get();
}

// The last use out wakes a shutdown that waits for zero.
void XMPPUserAgent::leave() {
  std::lock_guard<std::mutex> lock(mClientMutex);
  if (--mClientUses == 0) mClientIdle.notify_all();
}

// Tells whether startUa went through, not whether the stream is up now; isConnected answers that.
bool XMPPUserAgent::isStarted() {
  base::ReadLock lock(mFlagsLock);
  return mStarted;
}

// Takes mClientMutex, so call it without that lock held. The pointer is copied first so the two
// locks are not nested here. Going down in slot 0 marks the chat domain offline, so new profile
// requests are queued.
void XMPPUserAgent::setStarted(bool started) {
  CVCardRequestMgr* requests;
  {
    std::lock_guard<std::mutex> lock(mClientMutex);
    requests = mRequests;
  }
  base::WriteLock lock(mFlagsLock);
  mStarted = started;
  // Coming up is reported by the connection itself; going down at once.
  if (!started && requests && mUserAgentId == 0) requests->SetPrimaryUaReady(false, mUserAgentId);
}

bool XMPPUserAgent::isShuttingDown() {
  base::ReadLock lock(mFlagsLock);
  return mShuttingDown;
}

// Sets a flag of its own: it neither stops the client nor makes enter refuse calls, which depends
// on mClosed.
void XMPPUserAgent::setShuttingDown(bool shuttingDown) {
  base::WriteLock lock(mFlagsLock);
  mShuttingDown = shuttingDown;
}

// Stricter about state than isJabberClientReady: the client must have reached STATE_AUTHENTICATED,
// not just exist.
bool XMPPUserAgent::isReady() {
  std::lock_guard<std::mutex> lock(mClientMutex);
  return !mClosed && mJabberClient && mJabberClient->state() == STATE_AUTHENTICATED;
}

bool XMPPUserAgent::isConnected() {
  std::lock_guard<std::mutex> lock(mClientMutex);
  return !mClosed && mJabberClient && mJabberClient->isConnected();
}

// The answer holds only for the moment of the check, as the connection may drop right after. The
// reason is collected under the lock, which notConnectedReason needs, and reported after it.
bool XMPPUserAgent::isConnectedEx(const std::string& tag, char* err, bool* failed) {
  std::string why;
  bool passed;
  {
    std::lock_guard<std::mutex> lock(mClientMutex);
    passed = !mClosed && mJabberClient && mJabberClient->isConnected();
    if (!passed) why = notConnectedReason();
  }
  if (failed) *failed = !passed;
  if (!passed) fail(err, "must connect to network before calling " + tag + why);
  return passed;
}

// Call with mClientMutex held. An empty dropReason is taken to mean that no login has gone through
// yet, so the state number is given instead.
std::string XMPPUserAgent::notConnectedReason() const {
  if (mClosed) return "shutting down";
  if (!mJabberClient) return "never connected";
  std::string why = mJabberClient->dropReason();
  if (why.empty()) why = "not logged in yet (state " + std::to_string(static_cast<int>(mJabberClient->state())) + ")";
  return why;
}

// Checks only that a client exists; it may be unconnected.
bool XMPPUserAgent::isJabberClientReady(const std::string& tag, char* err, bool* failed) {
  bool passed;
  {
    std::lock_guard<std::mutex> lock(mClientMutex);
    passed = !mClosed && mJabberClient;
  }
  if (failed) *failed = !passed;
  if (!passed) fail(err, "call startUa before calling " + tag);
  return passed;
}

std::string XMPPUserAgent::getResourceId() {
  std::lock_guard<std::mutex> lock(mClientMutex);
  return mResourceId;
}

// Stays empty when there is no connected client, which phonebookRealm relies on.
std::string XMPPUserAgent::realm() {
  std::string out;
  withClient("realm(): ", nullptr, true, [&](JClient& c) {
    out = c.realm();
    return false;
  });
  return out;
}

std::string XMPPUserAgent::jid() {
  std::string out;
  withClient("jid(): ", nullptr, true, [&](JClient& c) {
    out = c.jid();
    return false;
  });
  return out;
}

// Realm "example.org" gives "phonebook.example.org"; without a connection the result is empty
// rather than a bare prefix.
std::string XMPPUserAgent::phonebookRealm() {
  const std::string r = realm();
  return r.empty() ? std::string() : "phonebook." + r;
}

bool XMPPUserAgent::canSendVideo() {
  bool video = false;
  withClient("canSendVideo(): ", nullptr, false, [&](JClient& c) {
    video = c.canSendVideo();
    return false;
  });
  return video;
}

void XMPPUserAgent::setCanSendVideo(bool video) {
  withClient("setCanSendVideo(): ", nullptr, false, [&](JClient& c) {
    c.setCanSendVideo(video);
    return false;
  });
}

// --- messages, presence, group chat ---

bool XMPPUserAgent::sendMessage(const std::string& to, const std::string& body, char* err, bool groupChat) {
  // May block until the server answers; shutdown cancels that wait so that this use can end.
  return withClient(tagOf("sendMessage"), err, true,
                    [&](JClient& c) { return c.sendMessage(to, body, err, groupChat); });
}

bool XMPPUserAgent::sendChatState(KORV_PRESENCE_CHAT_STATE state, const std::string& to, char* err, bool groupChat) {
  // Passes false, unlike sendMessage: a started client is enough here, and its own call deals with
  // a connection that is down.
  return withClient(tagOf("sendChatState"), err, false,
                    [&](JClient& c) { return c.sendChatState(state, to, err, groupChat); });
}

bool XMPPUserAgent::sendPresence(KORV_PRESENCE_STATE state, char* err, const char* note, int priority,
                                 const char* target, bool video) {
  // The client takes video before priority and target, while this method takes it last.
  return withClient(tagOf("sendPresence"), err, false,
                    [&](JClient& c) { return c.sendPresence(state, err, note, video, priority, target); });
}

bool XMPPUserAgent::acceptDefaultMUC(const std::string& mucId, const std::string& mucRealm, char* err) {
  return withClient(tagOf("acceptDefaultMUC"), err, false,
                    [&](JClient& c) { return c.acceptDefaultMUC(mucId, mucRealm, err); });
}

bool XMPPUserAgent::joinMUC(const std::string& mucId, const std::string& mucRealm, const std::string& nickname,
                            char* err, int maxChars, int maxStanzas, int seconds, int historyWanted) {
  return withClient(tagOf("joinMUC"), err, false, [&](JClient& c) {
    return joinUnlockingNew(c, mucId, mucRealm, nickname, err, maxChars, maxStanzas, seconds, historyWanted);
  });
}

// Creates by joining: in XMPP group chat, entering a room that does not exist creates it. The four
// zeros stand in for the history arguments that joinMUC passes on.
bool XMPPUserAgent::createMUC(const std::string& mucId, const std::string& mucRealm, const std::string& nickname,
                              char* err) {
  return withClient(tagOf("createMUC"), err, false,
                    [&](JClient& c) { return joinUnlockingNew(c, mucId, mucRealm, nickname, err, 0, 0, 0, 0); });
}

// Joins a room and has the bridge accept the default settings if the join creates it, since a new
// room stays locked until its owner does so. The caller must hold a use of the client.
bool XMPPUserAgent::joinUnlockingNew(JClient& c, const std::string& mucId, const std::string& mucRealm,
                                     const std::string& nickname, char* err, int maxChars, int maxStanzas,
                                     int seconds, int historyWanted) {
  if (!c.isConnected()) {  // its own reason
    return c.joinMUC(mucId, mucRealm, nickname, err, maxChars, maxStanzas, seconds, historyWanted);
  }
  std::string room;
  // True means the address could not be formed; err is filled by the call.
  if (c.roomAddress(mucId, mucRealm, &room, err)) return true;
  XmppEventBridge* bridge = nullptr;
  {
    std::lock_guard<std::mutex> lock(mClientMutex);
    // The pointer stays valid after the lock is released, because shutdown takes the bridge only
    // once all uses have ended.
    bridge = mBridge.get();
  }
  // Asked before the join goes out: the answer may come at once.
  if (bridge) bridge->acceptDefaultWhenCreated(room);
  const bool failed = c.joinMUC(mucId, mucRealm, nickname, err, maxChars, maxStanzas, seconds, historyWanted);
  // Takes the request back, or the bridge would keep waiting for a room that this call did not
  // join.
  if (failed && bridge) bridge->forgetRoom(room);
  return failed;
}

bool XMPPUserAgent::leaveMUC(const std::string& mucId, const std::string& mucRealm, const std::string& nickname,
                             char* err) {
  return withClient(tagOf("leaveMUC"), err, false,
                    [&](JClient& c) { return c.leaveMUC(mucId, mucRealm, nickname, err); });
}

bool XMPPUserAgent::inviteToMUC(const std::string& user, const std::string& domain, const std::string& mucId,
                                const std::string& mucRealm, const std::string& reason, char* err) {
  return withClient(tagOf("inviteToMUC"), err, false,
                    [&](JClient& c) { return c.inviteToMUC(user, domain, mucId, mucRealm, reason, err); });
}

// --- roster and vCards ---

bool XMPPUserAgent::refuseJid(const std::string& tag, const std::string& user, const std::string& domain,
                              char* err) {
  // An empty domain is accepted because most callers then put in the client's realm; updateBuddy
  // refuses it beforehand.
  if (isValidUserPart(user) && (domain.empty() || isDomainName(domain))) return false;
  return fail(err, "invalid jid: " + tag);
}

bool XMPPUserAgent::subscribe(const std::string& user, const std::string& domain, const std::string& message,
                              char* err, bool addToRoster) {
  const std::string tag = tagOf("subscribe");
  return withClient(tag, err, true, [&](JClient& c) {
    if (refuseJid(tag, user, domain, err)) return true;
    c.rosterManager().subscribe(user + "@" + (domain.empty() ? c.realm() : domain), "", {}, message, addToRoster);
    return false;
  });
}

// Ends our subscription to the contact's presence, while unsubscribed withdraws the contact's
// subscription to ours.
bool XMPPUserAgent::unsubscribe(const std::string& user, const std::string& domain, const std::string& message,
                                char* err, bool remove) {
  const std::string tag = tagOf("unsubscribe");
  return withClient(tag, err, true, [&](JClient& c) {
    if (refuseJid(tag, user, domain, err)) return true;
    c.rosterManager().unsubscribe(user + "@" + (domain.empty() ? c.realm() : domain), message, remove);
    return false;
  });
}

bool XMPPUserAgent::unsubscribed(const std::string& user, const std::string& domain, char* err, bool remove) {
  const std::string tag = tagOf("unsubscribed");
  return withClient(tag, err, true, [&](JClient& c) {
    if (refuseJid(tag, user, domain, err)) return true;
    c.rosterManager().unsubscribed(user + "@" + (domain.empty() ? c.realm() : domain), remove);
    return false;
  });
}

bool XMPPUserAgent::addBuddy(const std::string& user, const std::string& domain, const std::string& nickname,
                             const GroupList& groups, const std::string& message, char* err,
                             bool inResponseToRequest) {
  const std::string tag = tagOf("addBuddy");
  return withClient(tag, err, true, [&](JClient& c) {
    // Tested before the address check, so adding oneself gets its own message.
    if (c.isSelf(user, domain, err)) return fail(err, "you cannot add yourself to your buddylist!");
    if (refuseJid(tag, user, domain, err)) return true;
    const std::string jid = user + "@" + (domain.empty() ? c.realm() : domain);
    c.rosterManager().subscribe(jid, nickname, groupsOf(groups), message, true);
    // When answering a contact's request, our own subscription alone would leave theirs open; this
    // grants it.
    if (inResponseToRequest) c.rosterManager().subscribed(jid, "subscribed in response");
    return false;
  });
}

bool XMPPUserAgent::updateBuddy(const std::string& user, const std::string& domain, const std::string& nickname,
                                const GroupList& groups, char* err) {
  const std::string tag = tagOf("updateBuddy");
  return withClient(tag, err, true, [&](JClient& c) {
    if (domain.empty()) return fail(err, "a doman value is required to make this call");
    if (refuseJid(tag, user, domain, err)) return true;
    c.rosterManager().update(user + "@" + domain, nickname, groupsOf(groups));
    return false;
  });
}

bool XMPPUserAgent::removeBuddy(const std::string& user, const std::string& domain, char* err) {
  const std::string tag = tagOf("removeBuddy");
  return withClient(tag, err, true, [&](JClient& c) {
    if (refuseJid(tag, user, domain, err)) return true;
    c.rosterManager().remove(user + "@" + (domain.empty() ? c.realm() : domain));
    return false;
  });
}

// False means only that the request was made; the profile itself comes through the receiver.
// Requests held back by the profile queue arrive here too once they are due.
bool XMPPUserAgent::vCardGet(const std::string& user, const std::string& domain, ProfileReceiver* receiver,
                             char* err) {
  const std::string tag = tagOf("vCardGet");
  return withClient(tag, err, true, [&](JClient& c) {
    // An empty user asks for our own card.
    if (!user.empty() && refuseJid(tag, user, domain, err)) return true;
    return c.rosterManager().vCardGet(user, domain, receiver, err);
  });
}

bool XMPPUserAgent::vCardSet(const KorvaneXML::Contact::Profile* profile, ProfileReceiver* receiver, char* err) {
  const std::string tag = tagOf("vCardSet");
  // Comes first so that a connection problem is reported before a problem with the profile.
  // withClient checks again, as the connection may drop in between.
  if (!isConnectedEx(tag, err, nullptr)) return true;
  if (!profile) return fail(err, "missing profile to call vCardSet");
  if (profile->jabber_id.empty()) return fail(err, "a jabber_id is required to make a profile update");
  return withClient(tag, err, true, [&](JClient& c) {
    auto jid = JabberUtils::parseJid(profile->jabber_id);
    if (c.rosterManager().vCardSet(profile, err)) return true;
    // The card is ours when the user matches and the domain is empty or our realm. Only then is an
    // avatar announced, and the card is read back with an empty user.
    const bool own = jid->user == c.username() && (jid->domain.empty() || jid->domain == c.realm());
    if (own && !profile->avatar.data.empty()) {
      std::string text;
      for (char ch : profile->avatar.data) {
        // Base64 text is often broken into lines: "iVBO", a line break and "Rw0K" become
        // "iVBORw0K" before decoding.
        if (ch != '\n' && ch != '\r' && ch != ' ' && ch != '\t') text += ch;
      }
      // The hash covers the decoded image bytes, not the text. If decoding fails, no hash is sent
      // and the call still succeeds.
      if (auto bytes = base::base64Decode(text)) {
        char ignored[kErrSize] = {};
        c.sendAvatarSha1Hash(base::sha1Hex(*bytes).c_str(), ignored);
      }
    }
    // The card as stored comes back through the receiver.
    if (receiver) {
      // Errors from here on are dropped on purpose: vCardSet went through, so a failed read-back
      // must not make the update look failed.
      char ignored[kErrSize] = {};
      c.rosterManager().vCardGet(own ? "" : jid->user, own ? "" : jid->domain, receiver, ignored);
    }
    return false;
  });
}

}  // namespace korvane
