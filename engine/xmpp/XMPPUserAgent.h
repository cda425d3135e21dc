#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/RWMutex.h"
#include "engine/core/KorvaneEventTypes.h"
#include "engine/net/KorvaneDNS.h"
#include "engine/service/KorvaneXMLContact.h"
#include "engine/xmpp/StreamTls.h"
#include "engine/xmpp/VCardRequestMgr.h"

namespace korvane {

class CVCardRequestMgr;
class EventListeners;
class JClient;
class XmppEventBridge;

// The XMPP side of one user-agent slot: owns the stream client of a start and
// the bridge that turns what the client reports into engine events, checks
// and completes the arguments of every chat, presence, roster and profile
// operation and forwards it to the client or its roster.
//
// Every operation with an error buffer (256 bytes) returns true on failure
// with the reason in it. Checks: "must connect to network before calling
// <op>(): <why>" when the stream is not logged in (why: the stream error, the
// lost connection, "never connected", ...), "call startUa before calling
// <op>(): " when there is no client; once shutdown() has begun every
// operation is refused ("xmpp user agent shutting down: <op>(): ").
//
// Threads: operations on any thread; startUa, shutdown and freeMemory on the
// owner's (never from a listener of this agent's events). The client pointer
// is guarded: an operation counts itself in while it uses the client;
// shutdown first closes the door (later operations, also those the client's
// own reader makes through a listener, are refused at once and never wait),
// then waits for the operations inside to leave (a start waiting for its
// login gives up at once), and only then stops and frees the client. Locks:
// mClientMutex and mFlagsLock, each alone (under mClientMutex only the
// client's wake lock, which is held for nothing else).
class XMPPUserAgent : public VCardSource {
 public:
  // How long startUa waits for the login to end either way.
  static constexpr int kLoginWaitMs = 20000;

  XMPPUserAgent(int userAgentId, EventListeners* listeners);
  ~XMPPUserAgent() override;
  XMPPUserAgent(const XMPPUserAgent&) = delete;
  XMPPUserAgent& operator=(const XMPPUserAgent&) = delete;

  // Before startUa: the trusted roots for the stream's TLS, the profile
  // request queue told when the connection comes up and goes down (slot 0),
  // and the gateway account and domain that are never shown in the roster.
  void setTlsSettings(const StreamTlsSettings& settings);
  void setVCardRequestMgr(CVCardRequestMgr* requests);
  void setHiddenGateway(const std::string& account, const std::string& domain);

  // Resolves the servers ("host[:port];...", 5222 without a port), chooses the
  // resource (written back into `resource`, cut to resourceSize - 1), makes
  // the client, connects and waits for the login (kLoginWaitMs). True on
  // failure with the reason in err: an invalid user name or realm, no server
  // address, no server reachable, the login refused or not done in time, a
  // second start, a start after or during shutdown.
  bool startUa(const std::string& userName, const std::string& password, const std::string& servers,
               const std::string& realm, const std::string& fileTransferProxy, bool useSsl,
               KORV_PRESENCE_STATE presence, const char* note, const char* avatarHash, const char* applicationName,
               const char* applicationVersion, const char* coreVersion, char* err, char* resource,
               unsigned resourceSize);
  // Refuses operations from now on, stops the client's threads, frees it.
  void shutdown();
  void freeMemory();

  bool isStarted();
  void setStarted(bool started);
  bool isShuttingDown();
  void setShuttingDown(bool shuttingDown);
  bool isReady() override;
  bool isConnected();
  // The two checks; true when the check passes. A failed check writes its
  // text (prefix and tag) into err and sets *failed.
  bool isConnectedEx(const std::string& tag, char* err, bool* failed);
  bool isJabberClientReady(const std::string& tag, char* err, bool* failed);

  std::string getResourceId();
  std::string realm();
  std::string jid() override;
  std::string phonebookRealm();
  bool canSendVideo();
  void setCanSendVideo(bool video);

  // Messages, presence and group chat.
  bool sendMessage(const std::string& to, const std::string& body, char* err, bool groupChat);
  bool sendChatState(KORV_PRESENCE_CHAT_STATE state, const std::string& to, char* err, bool groupChat);
  bool sendPresence(KORV_PRESENCE_STATE state, char* err, const char* note, int priority, const char* target,
                    bool canSendVideo);
  bool acceptDefaultMUC(const std::string& mucId, const std::string& mucRealm, char* err);
  // A room the server makes for our join (it says so: status 201) gets the
  // default configuration at once: a new room stays locked, closed to
  // everyone else, until its owner configures it. A room that was there is
  // joined as it is.
  bool joinMUC(const std::string& mucId, const std::string& mucRealm, const std::string& nickname, char* err,
               int maxChars, int maxStanzas, int seconds, int historyWanted);
  // joinMUC without history.
  bool createMUC(const std::string& mucId, const std::string& mucRealm, const std::string& nickname, char* err);
  bool leaveMUC(const std::string& mucId, const std::string& mucRealm, const std::string& nickname, char* err);
  bool inviteToMUC(const std::string& user, const std::string& domain, const std::string& mucId,
                   const std::string& mucRealm, const std::string& reason, char* err);

  // Roster and vCards. An empty domain is the realm (not for updateBuddy).
  using GroupList = KorvaneXML::Contact::GroupList;
  using ProfileReceiver = KorvaneXML::Contact::KorvaneProfilePairReceiver;
  bool subscribe(const std::string& user, const std::string& domain, const std::string& message, char* err,
                 bool addToRoster);
  bool unsubscribe(const std::string& user, const std::string& domain, const std::string& message, char* err,
                   bool remove);
  bool unsubscribed(const std::string& user, const std::string& domain, char* err, bool remove);
  bool addBuddy(const std::string& user, const std::string& domain, const std::string& nickname,
                const GroupList& groups, const std::string& message, char* err, bool inResponseToRequest);
  bool updateBuddy(const std::string& user, const std::string& domain, const std::string& nickname,
                   const GroupList& groups, char* err);
  bool removeBuddy(const std::string& user, const std::string& domain, char* err);
  bool vCardGet(const std::string& user, const std::string& domain, ProfileReceiver* receiver, char* err) override;
  // Publishes the profile; the stored card comes back through the receiver
  // (when given). Our own profile with an avatar re-sends presence with its hash.
  bool vCardSet(const KorvaneXML::Contact::Profile* profile, ProfileReceiver* receiver, char* err);

  // File transfer (XMPPUserAgentFileTransfer.cpp): the client's operations
  // after the client check ("call startUa before calling <op>(): "); true on
  // failure, the client's "code:text" in err.
  bool initFileTransfer(const std::string& hostPort, const std::string& proxyIp, const std::string& proxyPort,
                        char* err);
  bool startFileTransfer(char* err);
  bool stopFileTransfer(char* err);
  bool initiateFileTransfer(char* idOut, int idOutLength, const std::string& user, const std::string& filePath,
                            const std::string& description, char* err, const std::string& domain);
  bool acceptFileTransfer(const std::string& id, const std::string& savePath, char* err);
  bool rejectFileTransfer(const std::string& id, char* err);
  bool cancelFileTransfer(const std::string& id, char* err);

  // Runs op(client) under the client guard after the checks (the connection
  // check first when `connected`); true on failure. For operations built on
  // the client elsewhere (file transfer). op returns true on failure.
  template <class Op>
  bool withClient(const std::string& tag, char* err, bool connected, Op&& op);

  // The resource choice of startUa: applicationName + 8 hex digits when
  // `requested` is empty, `requested` when it starts with applicationName,
  // else applicationName + `requested`.
  static std::string chooseResource(const std::string& requested, const std::string& applicationName);
  // A local part of a chat id (RFC 7622: no '"&'/:<>@', no blank or control
  // character, 1 to 1023 bytes).
  static bool isValidUserPart(const std::string& user);

 private:
  // The client counted in for one operation, or null (err filled) after the checks.
  JClient* enter(const std::string& tag, char* err, bool connected);
  // Why operations that need the connection are refused; mClientMutex held.
  std::string notConnectedReason() const;
  void leave();
  // The join of joinMUC and createMUC; the client counted in.
  bool joinUnlockingNew(JClient& c, const std::string& mucId, const std::string& mucRealm,
                        const std::string& nickname, char* err, int maxChars, int maxStanzas, int seconds,
                        int historyWanted);
  bool refuseJid(const std::string& tag, const std::string& user, const std::string& domain, char* err);

  const unsigned mUserAgentId;
  EventListeners* mEventListeners;
  StreamTlsSettings mTls;
  CVCardRequestMgr* mRequests = nullptr;
  std::string mHiddenAccount;
  std::string mHiddenDomain;

  // The client and its users. The client and bridge are set by startUa
  // before the client's threads start and taken by shutdown once no
  // operation is inside.
  std::mutex mClientMutex;
  std::condition_variable mClientIdle;
  std::unique_ptr<JClient> mJabberClient;   // guarded by mClientMutex
  std::unique_ptr<XmppEventBridge> mBridge;  // guarded by mClientMutex
  int mClientUses = 0;                      // guarded by mClientMutex
  bool mClosed = false;                     // shutdown began; guarded by mClientMutex
  bool mStartCalled = false;                // guarded by mClientMutex
  bool mLoggedIn = false;  // the client announced its connection; guarded by mClientMutex
  int mConnectionsHeard = 0;  // ups announced since the start began; guarded by mClientMutex
  std::string mResourceId;                  // guarded by mClientMutex
  std::string mUserName;                    // guarded by mClientMutex

  base::RWMutex mFlagsLock;
  bool mStarted = false;       // guarded by mFlagsLock
  bool mShuttingDown = false;  // guarded by mFlagsLock
};

template <class Op>
bool XMPPUserAgent::withClient(const std::string& tag, char* err, bool connected, Op&& op) {
  JClient* client = enter(tag, err, connected);
  if (!client) return true;
  struct Leave {
    XMPPUserAgent* agent;
    ~Leave() { agent->leave(); }
  } leaving{this};
  return op(*client);
}

}  // namespace korvane
