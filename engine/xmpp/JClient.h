#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "base/RWMutex.h"
#include "engine/core/KorvaneEventTypes.h"
#include "engine/net/KorvaneDNS.h"
#include "engine/xmpp/ClientBase.h"
#include "engine/xmpp/Disco.h"
#include "engine/xmpp/RosterManager.h"
#include "engine/xmpp/StreamNegotiation.h"

namespace korvane {

class EventListeners;
class FileTransferSignalling;
class RosterContactDirectory;
class JThread;
class NonSaslAuth;

// The XMPP stream client of one user-agent slot: opens the TCP connection
// (through the HTTPS proxy tunnel when one is configured), runs the reader
// thread (negotiation, login and every stanza handler run there) and a
// supervisor thread that tears the connection down once the stream leaves the
// connected states, and announces connection and disconnection to the
// engine's listeners. Made per start and never reused after a disconnection.
//
// The socket has one owner at a time: the client until the reader attaches it
// to the stream, the stream after that; it is shut down (never closed) to wake
// the reader, and closed once, by the stream reset that follows the join of
// the reader. A disconnection is announced once per connection, whoever sees
// it first.
//
// useSsl is the service's "use TLS" setting: with it, a server that does not
// offer STARTTLS is refused before any credential is sent. The realm must be a
// domain name (init refuses to connect otherwise): it goes into stream headers.
//
// Threads: construction, init, connect, start/stopSupervisor and the
// destructor on the owner's thread; stanza operations on any thread; the
// reader thread runs the stream handler, the login and every handler; the
// supervisor thread. Start the supervisor after connect (it ends at once on a
// state outside 9-11). disconnect may come from any thread; called on the
// reader it only marks the stream dropped and wakes the supervisor. Listeners
// of the connection events must not stop the supervisor or destroy the
// client from the thread that calls them.
// Locks: mJoinMutex, then mTeardownMutex, then the base's state lock;
// mConnectedLock, mFieldsMutex, mWakeMutex and mReceiptMutex alone. No lock of this class is
// held while listeners are called.
class JClient : public ClientBase, public ConnectionListener, public DiscoHandler {
 public:
  static constexpr unsigned short kDefaultPort = 5222;

  JClient(const std::string& username, const std::string& password,
          const std::vector<KorvaneDNS::ipv4_addr>& serverIpList, const std::string& fileTransferProxy,
          const std::string& resource, const std::string& realm, EventListeners* listeners,
          KORV_PRESENCE_STATE presenceState, const char* statusNote, const char* avatarSha1, const char* appName,
          const char* appVersion, const char* coreVersion, bool useSsl, unsigned userAgentId,
          const base::Clock& clock = base::SteadyClock::instance());
  ~JClient() override;
  JClient(const JClient&) = delete;
  JClient& operator=(const JClient&) = delete;

  // The chat servers of a login reply ("host[:port]" entries separated by ';'),
  // each without a port on 5222.
  static std::vector<KorvaneDNS::ipv4_addr> resolveServers(const std::string& servers);

  // Checks the realm, connects TCP and registers the client; 0 on success.
  int init();
  bool connectToServer(char* error) override;
  bool getConnectionFd(int* fd, char* error) override;

  // ClientBase::connect (state 9, the reader started), then waits up to
  // timeoutMs for the login to end either way. True when logged in and announced.
  bool connectAndWait(int timeoutMs);
  // Waits up to timeoutMs for the login under way to end; true when announced.
  bool waitForLogin(int timeoutMs);
  // Ends a login wait under way (or the next one) at once, as not logged in:
  // a shutdown meanwhile need not wait for the server to answer.
  void cancelLoginWait();
  // Waits until the server answers a ping sent after everything sent before
  // it: the stream is ordered, so the answer says the server has those
  // stanzas. False when no answer came within timeoutMs, the stream went or
  // cancelReceiptWaits ended the wait. A server silent past the deadline has
  // its stream dropped with what the socket still held unsent, so nothing
  // reported unsent reaches it later.
  bool awaitServerReceipt(int timeoutMs);
  // Ends every receipt wait under way (and later ones) as unanswered: a
  // shutdown need not wait for the server.
  void cancelReceiptWaits();
  // How long a message waits for the server's answer before it counts as not
  // sent (20 s; tests shorten it).
  void setReceiptWaitMs(int ms) { mReceiptWaitMs = ms; }
  // Starts the reader thread; false when one was started before.
  bool startReader() override;
  // The supervisor: tears the connection down once the state leaves 9-11.
  void startSupervisor();
  void stopSupervisor();

  void disconnect() override;
  void cleanUp() override;
  void handleOnStreamError(bool notify) override;
  void onConnect() override;
  void onDisconnect() override;

  // Discovery replies are only logged: the client does not register itself with its responder.
  void handleDiscoInfoResult(const std::string& id, const ikspak* packet) override;
  void handleDiscoItemsResult(const std::string& id, const ikspak* packet) override;
  void handleDiscoError(const std::string& id, const std::string& error) override;
  void handleDiscoSet(const std::string& id, const ikspak* packet) override;
  Disco& disco() { return *mDisco; }
  // The roster of this connection, asked for once logged in.
  RosterManager& rosterManager() { return *mRosterManager; }

  bool isConnected() const;
  std::string jid() override;
  std::string username() override { return mUsername; }
  std::string realm() const { return mRealm; }
  std::string resource() const;
  std::vector<KorvaneDNS::ipv4_addr> serverIpList() const override { return mServerIpList; }
  // The dotted address of the connected server (set before the reader starts).
  const std::string& serverText() const { return mServer; }
  bool isSelf(const std::string& user, const std::string& domain, char* buffer) const;
  int streamFeatures() const { return mStreamFeatures.load(); }
  bool streamError() const { return mStreamError.load(); }
  const base::Clock& clock() const { return mClock; }

  // The stream handler (reader thread).
  void on_stream(int type, iks* node) override;

  // Own presence: states 0-5 as unavailable/available/chat/away/xa/dnd, 6 as
  // available with the note "Idle", 7 "On the Phone", 8 invisible.
  void sendPresence(KORV_PRESENCE_STATE state, const std::string& note);

  // Own presence, messages, chat states and group chat (JClientChat.cpp).
  // Each returns true on failure with the reason in error (256 bytes); all
  // refuse while not connected. A null target is the global presence (stored
  // for later re-sends); a target sends a direct presence and stores nothing.
  bool sendPresence(KORV_PRESENCE_STATE state, char* error, const char* note, bool video, int priority,
                    const char* target);
  // One presence stanza with priority (clamped to -128..127), capabilities and avatar hash.
  void sendPresenceStanza(const std::string& to, int priority, kvx_showtype show, const std::string& status,
                          bool video);
  bool resendPresence(char* error, bool video);
  bool sendAvatarSha1Hash(const char* hash, char* error);
  void setCanSendVideo(bool video);
  bool canSendVideo() const;
  // A target without '@' is a user of our realm.
  bool sendMessage(const std::string& to, const std::string& body, char* error, bool groupchat);
  bool sendChatState(KORV_PRESENCE_CHAT_STATE state, const std::string& to, char* error, bool groupchat);
  // Rooms are on "conference." + realm unless mucRealm or the id names another domain.
  bool acceptDefaultMUC(const std::string& mucId, const std::string& mucRealm, char* error);
  bool joinMUC(const std::string& mucId, const std::string& mucRealm, const std::string& nick, char* error,
               int maxChars, int maxStanzas, int seconds, int historyWanted);
  bool leaveMUC(const std::string& mucId, const std::string& mucRealm, const std::string& nick, char* error);
  bool inviteToMUC(const std::string& user, const std::string& userDomain, const std::string& mucId,
                   const std::string& mucRealm, const std::string& reason, char* error);
  // The room's bare address as joinMUC and acceptDefaultMUC build it; true
  // (reason in error) when the arguments name no room.
  bool roomAddress(const std::string& mucId, const std::string& mucRealm, std::string* room, char* error) const;

  // File transfer (JClientFileTransfer.cpp), forwarded to this client's
  // signalling on the process's transfer manager; the signalling and its iq
  // handlers are made at the first of these calls. True on failure with
  // "code:text" in error (256 bytes).
  bool initFileTransfer(const std::string& hostPort, const std::string& proxyIp, const std::string& proxyPort,
                        char* error);
  bool startFileTransfer(char* error);
  bool stopFileTransfer(char* error);
  bool initiateFileTransfer(char* idOut, int idOutLength, const std::string& userId, const std::string& filePath,
                            const std::string& description, char* error, const std::string& toRealm);
  bool acceptFileTransfer(const std::string& id, const std::string& fileName, char* error);
  bool rejectFileTransfer(const std::string& id, char* error);
  bool cancelFileTransfer(const std::string& id, char* error);

  // Login steps, used by the stream handler and the iq login.
  void bindResource();
  void createSession();
  void nonSaslLogin();
  void loggedIn();                    // state 11 and the connection announced, once
  void loginFailed(StateEnum state, const std::string& reason = "");  // state and the stream-error mark
  void setResource(const std::string& resource);
  std::string streamId() const;
  // Sets the state unless the client was disconnected on purpose (8 is final).
  // A failure state (0-7), or any state given with a reason, records why the
  // connection ended (the state's own text without a reason).
  void moveState(StateEnum next, const std::string& reason = "");
  // Why the client is not connected: the first cause since the reader started
  // (or the failed connect); empty while nothing went wrong.
  std::string dropReason() const;
  void setDropReason(const std::string& reason);  // keeps the first

  // Reader thread.
  void readerStarted();
  // Hands the socket to the stream (which closes it from now on); 0 on success.
  int attachSocket(int fd);
  // State 9 becomes 10 once the header is out.
  void streamOpened();
  // Announces the drop (once) and wakes the supervisor.
  void readerEnded();

 private:
  void supervise();
  void wakeSupervisor();
  void announceDisconnect();
  void handleFeatures(iks* node);
  // Bind, session and iq-login replies while logging in; true when consumed.
  bool handleLoginResult(iks* node);
  void joinReader();
  std::string messageTarget(const std::string& to) const;
  bool onReaderThread() const;

  class Supervisor;
  class Receipts;
  // The server went silent: the stream is dropped, unsent bytes discarded.
  void dropSilentStream();
  FileTransferSignalling& fileTransfer();
  void makeFileTransfer();

  const base::Clock& mClock;
  std::atomic<bool> mStreamError{false};
  std::atomic<bool> mAuthorized{false};
  std::string mRealm;
  mutable std::mutex mFieldsMutex;
  std::string mResource;  // guarded by mFieldsMutex
  std::string mStreamId;  // guarded by mFieldsMutex
  std::string mDropReason;  // guarded by mFieldsMutex
  EventListeners* mListeners;
  unsigned mUserAgentId;
  std::atomic<int> mStreamFeatures{0};
  std::vector<KorvaneDNS::ipv4_addr> mServerIpList;
  std::vector<KorvaneDNS::ipv4_addr>::iterator mServerEntry;
  std::string mFileTransferProxy;
  bool mUseSsl;

  // Teardown: the socket until the stream resets it, the reader thread.
  std::mutex mTeardownMutex;
  int mSocket = -1;               // guarded by mTeardownMutex
  bool mSocketAttached = false;   // the stream owns mSocket; guarded by mTeardownMutex
  // Joins and the reader object; never held by the reader thread.
  std::mutex mJoinMutex;
  std::unique_ptr<JThread> mReader;  // guarded by mJoinMutex
  std::atomic<std::thread::id> mReaderThread{};
  std::atomic<bool> mDropAnnounced{false};
  std::atomic<bool> mConnectAnnounced{false};

  mutable base::RWMutex mConnectedLock;
  bool mConnected = false;  // guarded by mConnectedLock

  // Reader thread while it runs; after the join, under mTeardownMutex.
  std::unique_ptr<NonSaslAuth> mNonSaslAuth;

  // Guards the presence fields below (set by callers, read at every presence sent).
  mutable std::mutex mPresenceMutex;
  KORV_PRESENCE_STATE mPresenceState;
  std::string mStatusNote;
  std::string mAvatarSha1;
  [[maybe_unused]] bool mCanSendVoice = true;
  bool mCanSendVideo = false;
  std::string mAppName;
  std::string mAppVersion;
  std::string mCoreVersion;
  std::unique_ptr<Disco> mDisco;  // registered with this client from construction on
  std::unique_ptr<RosterManager> mRosterManager;  // likewise

  std::mutex mWakeMutex;
  std::condition_variable mWake;
  std::condition_variable mLoginCondition;
  bool mWakeFlag = false;  // guarded by mWakeMutex
  bool mLoginCancelled = false;  // guarded by mWakeMutex
  std::unique_ptr<Supervisor> mSupervisor;
  // The ping answers receipt waits look for; alone.
  std::mutex mReceiptMutex;
  std::condition_variable mReceiptAnswered;
  std::set<std::string> mReceiptIds;  // answered, not yet taken; guarded by mReceiptMutex
  bool mReceiptsCancelled = false;    // guarded by mReceiptMutex
  std::atomic<int> mReceiptWaitMs{20000};
  std::unique_ptr<Receipts> mReceipts;  // tracked ids point at it: lives with the client

  // Made with the client, so a peer's offer finds its handlers before the
  // service is set up (the features we announce name file transfer); they go
  // before the roster and the client.
  std::mutex mFileTransferMutex;
  std::unique_ptr<RosterContactDirectory> mContacts;       // guarded by mFileTransferMutex
  std::unique_ptr<FileTransferSignalling> mFileTransfer;  // guarded by mFileTransferMutex
  bool mFileTransferUsed = false;                         // guarded by mFileTransferMutex
};

}  // namespace korvane
