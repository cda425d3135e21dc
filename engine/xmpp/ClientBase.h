#pragma once

#include <iksemel.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "base/RWMutex.h"
#include "engine/net/KorvaneDNS.h"
#include "engine/xmpp/StanzaHandlers.h"
#include "engine/xmpp/StreamWrapper.h"

namespace korvane {

// The connection state of a stream client.
enum StateEnum : int {
  STATE_STREAM_ERROR = 0,       // the server sent a stream error
  STATE_CONNECTION_LOST = 1,    // read or write failed, or the server closed the stream
  STATE_OUT_OF_MEMORY = 2,
  STATE_TLS_FAILED = 3,         // STARTTLS refused or the handshake failed
  STATE_PARSE_ERROR = 4,        // malformed XML
  STATE_NO_SUPPORTED_AUTH = 5,  // no way to log in that the client accepts
  STATE_AUTH_FAILED = 6,
  STATE_UNUSED_7 = 7,           // never entered; a reader ending in it treats it like 5
  STATE_DISCONNECTED = 8,
  STATE_CONNECTING = 9,         // reader started, stream not yet open
  STATE_CONNECTED = 10,         // stream header sent; TLS and login under way
  STATE_AUTHENTICATED = 11,     // logged in: the client is ready
};

// The protocol-neutral half of the XMPP client: it is the XML stream, holds
// the connection state, hands out stanza ids, and routes every complete
// stanza through iksemel's packet filter to the registered handlers. The
// derived client supplies the socket, the reader thread and the login.
//
// Threads: dispatch (dispatchStanza and the hooks) runs on the reader thread;
// registrations, send, getID, trackID and the state accessors come from any
// thread. Each registry has its own recursive lock, held while its handlers
// run; the namespace lock is released before the tracked-id lock is taken,
// and no registry lock is held while another registry dispatches. The state
// lock is taken alone. Handlers must not add to or remove from the registry
// that is calling them.
class ClientBase : public Iksemel::Stream {
 public:
  // The client passes "jabber:client", an empty server and port -1 (it opens
  // the socket later) and its domain as streamTo.
  ClientBase(const std::string& ns, const std::string& username, const std::string& password,
             const std::string& server, int port, const std::string& streamTo);
  ~ClientBase() override;

  // Sets state 9 and starts the reader (startReader). With a user name and a
  // password it then waits, at most timeoutMs, while the state is 9 or 10:
  // until the login ends either way. Without a server text it only logs
  // "cannot connect. server is empty". Returns the state it ended with.
  StateEnum connect(bool detached, int timeoutMs = 30000);
  // State 8 and the stream reset (TLS ends, the socket is closed once). A
  // client with a reader thread stops and joins it before calling this (never
  // from inside a handler). A second call logs "already in disconnected state".
  virtual void disconnect();

  // "uid1", "uid2", ... unique across threads.
  std::string getID();
  // Sends the element; deletes it when `del`. False when the stream did not
  // take it (the connection is gone; the reader's result shows it too).
  bool send(iks* node, bool del);
  iksparser* parser() const { return handle(); }
  // Deletes the packet filter (no more dispatch) under one process-wide lock;
  // from another thread it waits for a dispatch under way, from a handler it
  // takes effect when that dispatch returns.
  virtual void cleanUp();

  void registerIqHandler(IqHandler* handler, const char* xmlns);
  void removeIqHandler(const char* xmlns);
  // The reply whose id equals `id` goes to handler->handleIqID once.
  void trackID(IqHandler* handler, const std::string& id, int context);
  void registerMessageHandler(MessageHandler* handler);
  void removeMessageHandler(MessageHandler* handler);
  void registerPresenceHandler(PresenceHandler* handler);
  void removePresenceHandler(PresenceHandler* handler);
  void registerMucHandler(MucHandler* handler);
  void removeMucHandler(MucHandler* handler);
  void registerSubscriptionHandler(SubscriptionHandler* handler);
  void removeSubscriptionHandler(SubscriptionHandler* handler);
  void registerConnectionListener(ConnectionListener* listener);
  void removeConnectionListener(ConnectionListener* listener);

  void notifyOnConnect();
  void notifyOnDisconnect();

  // Dispatch steps of the filter hooks (reader thread).
  // True when a namespace handler or a tracked id took the iq.
  bool notifyIqHandlers(const char* xmlns, ikspak* packet);
  void notifyMessageHandlers(iksid* from, kvx_subtype subtype, const char* body, const char* stamp);
  void notifyChatStatesHandlers(iksid* from, kvx_subtype subtype, const char* state);
  void notifyPresenceHandlers(iksid* from, kvx_subtype subtype, kvx_showtype show, const char* status,
                              const char* avatar, const char* capsNode, const char* capsVer, const char* capsExt);
  void notifyMucHandlers(iksid* from, kvx_subtype subtype, kvx_showtype show, const char* jid, const char* nick,
                         const char* affiliation, const char* role, const char* code, const char* stamp);
  void notifySubscriptionHandlers(iksid* from, kvx_subtype subtype, const char* status);

  // Classifies a complete top-level stanza and runs it through the filter;
  // the node stays the caller's. Reader thread.
  void dispatchStanza(iks* node);
  // The filter, for the derived client's own rules (higher-scoring rules
  // than the base's four kind rules). Null after cleanUp.
  iksfilter* filter() const { return mFilter; }

  StateEnum state() const;
  void setState(StateEnum state);
  // Waits until `done(state)` holds or timeoutMs pass; the state it saw last.
  template <typename Pred>
  StateEnum waitForState(Pred done, int timeoutMs);

  virtual std::string username() = 0;
  virtual std::string jid() { return "(override function)"; }
  virtual std::string streamTo() const { return mStreamTo; }
  virtual const std::string& password() const { return mPassword; }
  virtual std::vector<KorvaneDNS::ipv4_addr> serverIpList() const = 0;
  virtual bool connectToServer(char* errorText) = 0;
  virtual bool getConnectionFd(int* fd, char* errorText) = 0;
  virtual void handleOnStreamError(bool notify) { (void)notify; }

  // Traffic log at debug level; SASL and iq:auth texts we send are logged
  // only by their length.
  void on_log(const char* data, unsigned long size, int incoming) override;

 protected:
  // Starts the reader thread; false when it could not. The base has none.
  virtual bool startReader() { return false; }
  void setServer(const std::string& server, int port);

  std::string mServer;
  std::string mStreamTo;
  std::string mUsername;
  std::string mPassword;
  bool mSasl = true;
  bool mTls = true;
  int mPort;
  std::atomic<bool> mDetached{false};

 private:
  struct TrackStruct {
    IqHandler* handler;
    int context;
  };
  bool sendServiceUnavailable(ikspak* packet);

  // Held while the filter runs, so cleanUp from another thread waits for the
  // dispatch; taken before cleanUp's process-wide lock.
  base::RecursiveMutex mFilterLock;
  iksfilter* mFilter = nullptr;   // guarded by mFilterLock (filter() reads it unlocked)
  bool mDispatching = false;     // guarded by mFilterLock
  bool mFilterDoomed = false;    // cleanUp ran inside a dispatch; guarded by mFilterLock

  base::RecursiveMutex mConnectionListenersLock;
  std::list<ConnectionListener*> mConnectionListeners;  // guarded by mConnectionListenersLock
  base::RecursiveMutex mIqHandlersLock;
  std::map<std::string, IqHandler*> mIqHandlers;  // guarded by mIqHandlersLock
  base::RecursiveMutex mTrackedIdsLock;
  std::map<std::string, TrackStruct> mTrackedIds;  // guarded by mTrackedIdsLock
  base::RecursiveMutex mMucHandlersLock;
  std::list<MucHandler*> mMucHandlers;  // guarded by mMucHandlersLock
  base::RecursiveMutex mMessageHandlersLock;
  std::list<MessageHandler*> mMessageHandlers;  // guarded by mMessageHandlersLock
  base::RecursiveMutex mPresenceHandlersLock;
  std::list<PresenceHandler*> mPresenceHandlers;  // guarded by mPresenceHandlersLock
  base::RecursiveMutex mSubscriptionHandlersLock;
  std::list<SubscriptionHandler*> mSubscriptionHandlers;  // guarded by mSubscriptionHandlersLock

  std::atomic<int> mIdCount{0};
  mutable base::RWMutex mStateLock;
  StateEnum mState = STATE_DISCONNECTED;  // guarded by mStateLock
  // Wakes waitForState; taken alone, after the state lock is released.
  mutable std::mutex mStateWaitMutex;
  std::condition_variable mStateChanged;
};

template <typename Pred>
StateEnum ClientBase::waitForState(Pred done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(mStateWaitMutex);
  for (;;) {
    const StateEnum s = state();
    if (done(s)) return s;
    if (mStateChanged.wait_until(lock, deadline) == std::cv_status::timeout) return state();
  }
}

// The filter hooks, one per stanza kind; each returns IKS_FILTER_EAT.
int msgHook(void* client, ikspak* packet);
int presenceHook(void* client, ikspak* packet);
int subscriptionHook(void* client, ikspak* packet);
int iqHook(void* client, ikspak* packet);

}  // namespace korvane
