/*
 * Connects an XMPP client to its server and turns parsed stanzas into handler calls.
 * dispatchStanza runs a stanza through the iksemel filter, whose rules pick one of the four hooks
 * by stanza type; the hook pulls out the fields and calls the matching notify method, which goes
 * through its registered handlers. mFilterLock is held over the whole dispatch, and the lock of a
 * handler list is held during its callbacks. The connection state is kept apart under mStateLock,
 * with a condition variable that wakes waiters on a change. Handlers are plain pointers that this
 * code does not delete.
 */
#include "engine/xmpp/ClientBase.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#define VELTO_SUBSYSTEM "XMPP"
#include "base/Log.h"

namespace korvane {

namespace {

// Passed on in place of the namespace when an iq has none, so that a handler can register under
// this text to receive such iqs.
constexpr const char* kNoNamespace = "velto_default_iq_no_xmlns";
constexpr const char* kMucUser = "http://jabber.org/protocol/muc#user";
constexpr const char* kOldDelay = "jabber:x:delay";
constexpr const char* kDelay = "urn:xmpp:delay";
constexpr const char* kConference = "jabber:x:conference";
constexpr const char* kAvatarUpdate = "vcard-temp:x:update";
constexpr const char* kCaps = "http://jabber.org/protocol/caps";

// One lock for every client's cleanUp.
std::mutex& cleanUpMutex() {
  static std::mutex m;
  return m;
}

// A null text is simply unequal, so the result of an attribute lookup can be passed in unchecked.
bool equals(const char* text, const char* expected) { return text && std::strcmp(text, expected) == 0; }

// An empty prefix matches any text that is not null.
bool beginsWith(const char* text, const char* prefix) {
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

const char* xmlnsOf(iks* x) { return iks_find_attrib(x, "xmlns"); }

// A copy in the stanza's pool, so it lives as long as the stanza.
char* dup(ikstack* stack, std::string_view text) {
  auto* out = static_cast<char*>(iks_stack_alloc(stack, text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

// The delayed-delivery stamp: urn:xmpp:delay's delay element first, then the
// older x element. Null when neither carries one.
const char* delayStamp(iks* message) {
  // Two passes, so that the newer element wins wherever it stands in the message. An element
  // without a stamp does not end the search.
  for (iks* c = iks_first_tag(message); c; c = iks_next_tag(c)) {
    if (equals(iks_name(c), "delay") && equals(xmlnsOf(c), kDelay)) {
      if (const char* stamp = iks_find_attrib(c, "stamp")) return stamp;
    }
  }
  for (iks* c = iks_first_tag(message); c; c = iks_next_tag(c)) {
    if (equals(iks_name(c), "x") && equals(xmlnsOf(c), kOldDelay)) {
      if (const char* stamp = iks_find_attrib(c, "stamp")) return stamp;
    }
  }
  return nullptr;
}

// Reports at most one state per message, the first in the order of kStates. The text handed on is
// the constant from that table, not stanza memory.
void chatStateStep(ClientBase* client, ikspak* packet, kvx_subtype subtype) {
  static constexpr const char* kStates[] = {"active", "composing", "paused", "inactive", "gone"};
  for (const char* state : kStates) {
    if (iks_find(packet->x, state)) {
      client->notifyChatStatesHandlers(packet->from, subtype, state);
      return;
    }
  }
}

// One message can cause two callbacks: a body together with "composing" goes to handleMessage
// first and to handleChatState after it. A message with neither body nor state, such as a bare
// room subject, skips both.
void deliverMessage(ClientBase* client, ikspak* packet, kvx_subtype subtype) {
  const char* body = iks_find_cdata(packet->x, "body");
  if (body) client->notifyMessageHandlers(packet->from, subtype, body, delayStamp(packet->x));
  // A room's subject is a group message with a subject and no body; an
  // empty subject clears it. The text goes where a room event's status goes.
  if (!body && subtype == KVX_TYPE_GROUPCHAT && packet->from && iks_find(packet->x, "subject")) {
    const char* subject = iks_find_cdata(packet->x, "subject");
    client->notifyMucHandlers(packet->from, KVX_TYPE_SUBJECT, KVX_SHOW_AVAILABLE, nullptr, packet->from->resource,
                              nullptr, nullptr, subject ? subject : "", delayStamp(packet->x));
  }
  chatStateStep(client, packet, subtype);
}

// A group-chat element (muc#user x) of a presence.
void mucPresence(ClientBase* client, ikspak* packet, iks* muc) {
  if (!packet->from) return;
  const char* nick = packet->from->resource;
  // The nickname stands in for the address when the room does not reveal the occupant's real one.
  const char* jid = nick;
  const char* affiliation = nullptr;
  const char* role = nullptr;
  if (iks* item = iks_find(muc, "item")) {
    if (const char* j = iks_find_attrib(item, "jid")) jid = j;
    affiliation = iks_find_attrib(item, "affiliation");
    role = iks_find_attrib(item, "role");
  }
  // One code goes on; a room made for us says 201 beside 110 (ours), in
  // either order, and that is the one that matters.
  const char* code = iks_find_attrib(iks_find(muc, "status"), "code");
  // Only 201 replaces the code found first: 110 followed by 201 gives 201, while 110 alone stays
  // 110.
  for (iks* c = iks_first_tag(muc); c; c = iks_next_tag(c)) {
    const char* value = iks_find_attrib(c, "code");
    if (equals(iks_name(c), "status") && equals(value, "201")) code = value;
  }
  client->notifyMucHandlers(packet->from, kvx_subtype_of(packet), kvx_show_of(packet), jid, nick, affiliation, role,
                            code, nullptr);
}

}  // namespace

// Sorts messages into three cases: an invitation sent through the room (muc#user), a direct
// invitation (jabber:x:conference), and the rest, which go to deliverMessage. A muc#user message
// without an invite element falls through to that last case, so private messages in a room still
// arrive.
int msgHook(void* user, ikspak* packet) {
  auto* client = static_cast<ClientBase*>(user);
  kvx_subtype subtype = kvx_subtype_of(packet);
  const char* ns = packet->ns;

  if (equals(ns, kMucUser)) {
    // Invitations only: group-chat private messages carry this element too.
    const char* inviter = nullptr;
    const char* reason = nullptr;
    const char* stamp = nullptr;
    bool invited = false;
    for (iks* c = iks_first_tag(packet->x); c; c = iks_next_tag(c)) {
      const char* cns = xmlnsOf(c);
      if (equals(cns, kMucUser)) {
        for (iks* invite = iks_first_tag(c); invite; invite = iks_next_tag(invite)) {
          if (!equals(iks_name(invite), "invite")) continue;
          invited = true;
          inviter = iks_find_attrib(invite, "from");
          // Cleared for each invite, so that a reason always belongs to the inviter reported with
          // it; with several invites the last one counts. A bounced invitation keeps its error
          // subtype and carries no reason.
          reason = nullptr;
          if (subtype != KVX_TYPE_ERROR) {
            subtype = KVX_TYPE_INVITATION;
            reason = iks_find_cdata(invite, "reason");
          }
        }
      } else if (equals(cns, kOldDelay) || equals(cns, kDelay)) {
        if (const char* s = iks_find_attrib(c, "stamp")) stamp = s;
      }
    }
    if (invited) {
      // An invitation that does not say who sent it is dropped without a callback, and is not
      // shown as an ordinary message either.
      if (inviter) {
        client->notifyMucHandlers(packet->from, subtype, KVX_SHOW_AVAILABLE, inviter, nullptr, nullptr, "participant",
                                  reason, stamp);
      }
      return IKS_FILTER_EAT;
    }
  } else if (equals(ns, kConference)) {
    if (!packet->from) return IKS_FILTER_EAT;
    iks* x = iks_find(packet->x, "x");
    const char* room = iks_find_attrib(x, "jid");
    if (room && subtype != KVX_TYPE_ERROR) {
      const char* inviter = packet->from->full;
      // The body of a direct invitation is handed on as its reason, so it does not also appear as
      // a chat message.
      const char* body = iks_find_cdata(packet->x, "body");
      const char* nick = packet->from->resource;
      // The room becomes the sender: user before '@', server up to '/'.
      ikstack* stack = iks_stack(packet->x);
      const std::string_view text(room);
      const size_t at = text.find('@');
      // The sender is built in the stanza's pool and goes away with it, so nothing here frees it.
      // Pool memory may hold old bytes, so the fields are all written below, null ones included.
      auto* sender = static_cast<iksid*>(iks_stack_alloc(stack, sizeof(iksid)));
      if (!sender) return IKS_FILTER_EAT;
      if (at == std::string_view::npos) {
        sender->user = dup(stack, text);
        sender->server = nullptr;
      } else {
        const size_t slash = text.find('/', at + 1);
        sender->user = dup(stack, text.substr(0, at));
        sender->server = dup(stack, text.substr(at + 1, slash == std::string_view::npos ? slash : slash - at - 1));
      }
      sender->resource = packet->from->resource;
      sender->partial = dup(stack, text);
      sender->full = sender->partial;
      client->notifyMucHandlers(sender, KVX_TYPE_INVITATION, KVX_SHOW_AVAILABLE, inviter, nick, nullptr, "participant",
                                body, nullptr);
    }
    return IKS_FILTER_EAT;
  }
  deliverMessage(client, packet, subtype);
  return IKS_FILTER_EAT;
}

int presenceHook(void* user, ikspak* packet) {
  auto* client = static_cast<ClientBase*>(user);
  // When the packet's own namespace is muc#user, the room handlers alone are told. The loop below
  // meets the element as a later child instead, and then the presence handlers are called as well.
  if (equals(packet->ns, kMucUser)) {
    mucPresence(client, packet, packet->query);
    return IKS_FILTER_EAT;
  }
  const char* avatar = nullptr;
  const char* capsNode = nullptr;
  const char* capsVer = nullptr;
  const char* capsExt = nullptr;
  for (iks* c = iks_first_tag(packet->x); c; c = iks_next_tag(c)) {
    const char* name = iks_name(c);
    const char* cns = xmlnsOf(c);
    if (equals(name, "x") && equals(cns, kAvatarUpdate)) {
      avatar = iks_find_cdata(c, "photo");
    } else if (equals(name, "x") && equals(cns, kMucUser)) {
      mucPresence(client, packet, c);
      // The search ends at the room element, so the avatar and capability values handed on below
      // are those that stood before it.
      break;
    } else if (equals(name, "c") && equals(cns, kCaps)) {
      capsNode = iks_find_attrib(c, "node");
      capsVer = iks_find_attrib(c, "ver");
      capsExt = iks_find_attrib(c, "ext");
    }
  }
  client->notifyPresenceHandlers(packet->from, kvx_subtype_of(packet), kvx_show_of(packet),
                                 iks_find_cdata(packet->x, "status"), avatar, capsNode, capsVer, capsExt);
  return IKS_FILTER_EAT;
}

// Subscription requests and answers are presence stanzas too, but iksemel gives them a packet type
// of their own, so they do not reach presenceHook.
int subscriptionHook(void* user, ikspak* packet) {
  auto* client = static_cast<ClientBase*>(user);
  client->notifySubscriptionHandlers(packet->from, kvx_subtype_of(packet), iks_find_cdata(packet->x, "status"));
  return IKS_FILTER_EAT;
}

int iqHook(void* user, ikspak* packet) {
  auto* client = static_cast<ClientBase*>(user);
  client->notifyIqHandlers(packet->ns ? packet->ns : kNoNamespace, packet);
  return IKS_FILTER_EAT;
}

ClientBase::ClientBase(const std::string& ns, const std::string& username, const std::string& password,
                       const std::string& server, int port, const std::string& streamTo)
    : Iksemel::Stream(ns),
      mServer(server),
      mStreamTo(streamTo),
      mUsername(username),
      mPassword(password),
      mPort(port) {
  // The hooks get `this` back as a void pointer and cast it to ClientBase, so exactly that type
  // must be registered here. If no filter can be made, dispatchStanza ignores every stanza.
  mFilter = iks_filter_new();
  if (mFilter) {
    iks_filter_add_rule(mFilter, msgHook, this, IKS_RULE_TYPE, IKS_PAK_MESSAGE, IKS_RULE_DONE);
    iks_filter_add_rule(mFilter, presenceHook, this, IKS_RULE_TYPE, IKS_PAK_PRESENCE, IKS_RULE_DONE);
    iks_filter_add_rule(mFilter, subscriptionHook, this, IKS_RULE_TYPE, IKS_PAK_S10N, IKS_RULE_DONE);
    iks_filter_add_rule(mFilter, iqHook, this, IKS_RULE_TYPE, IKS_PAK_IQ, IKS_RULE_DONE);
  }
}

// Takes no lock, so no thread may still be dispatching stanzas when the client is destroyed.
ClientBase::~ClientBase() {
  if (mFilter) iks_filter_delete(mFilter);
  mFilter = nullptr;
}

StateEnum ClientBase::connect(bool detached, int timeoutMs) {
  if (mServer.empty()) {
    ErrLog(<< "cannot connect. server is empty");
    return state();
  }
  mDetached = detached;
  // Set before the reader starts; set afterwards, it could overwrite a state that the reader had
  // already reached.
  setState(STATE_CONNECTING);
  if (!startReader()) {
    ErrLog(<< "the reader thread did not start");
    setState(STATE_DISCONNECTED);
    return STATE_DISCONNECTED;
  }
  // Without a user name and password there is no login to wait for, so the call returns while the
  // connection is still being made.
  if (username().empty() || password().empty()) return state();
  // CONNECTED still counts as under way: the wait goes on until the state moves past it or falls
  // back to DISCONNECTED, for at most timeoutMs.
  return waitForState([](StateEnum s) { return s != STATE_CONNECTING && s != STATE_CONNECTED; }, timeoutMs);
}

void ClientBase::disconnect() {
  if (state() == STATE_DISCONNECTED) {
    DebugLog(<< "already in disconnected state");
    return;
  }
  DebugLog(<< "disconnecting ... ");
  // The state changes before the stream is closed, so anything that reacts to the closing already
  // reads DISCONNECTED, and a later call returns at the check above.
  setState(STATE_DISCONNECTED);
  Iksemel::Stream::disconnect();
}

// The counter is raised before use, so a count of 4 gives "uid5". Such an id can be given to
// trackID to route the reply.
std::string ClientBase::getID() { return "uid" + std::to_string(++mIdCount); }

// With del set, the node is freed whether or not sending worked, so the caller must not touch it
// again. Otherwise the caller keeps ownership.
bool ClientBase::send(iks* node, bool del) {
  if (!node) return false;
  const bool sent = Iksemel::Stream::send(node) == KVX_OK;
  if (del) iks_delete(node);
  return sent;
}

void ClientBase::cleanUp() {
  // The filter lock first: a handler that calls this on the reader holds it already.
  std::lock_guard<base::RecursiveMutex> filterLock(mFilterLock);
  std::lock_guard<std::mutex> lock(cleanUpMutex());
  // Other threads wait on the filter lock until a dispatch ends, so a true value here means a
  // handler called us from inside one. Deleting the filter now would free it while
  // iks_filter_packet is still using it.
  if (mDispatching) {
    mFilterDoomed = true;  // deleted when the dispatch that called us returns
    return;
  }
  if (mFilter) iks_filter_delete(mFilter);
  mFilter = nullptr;
}

// Runs the handlers on the calling thread before it returns. The node is not freed here. After
// cleanUp the filter is null and stanzas are ignored.
void ClientBase::dispatchStanza(iks* node) {
  std::lock_guard<base::RecursiveMutex> filterLock(mFilterLock);
  if (!mFilter || !node) return;
  // A sender that is no address would reach handlers and the application as an id.
  if (const char* from = iks_find_attrib(node, "from"); from && !kvx_valid_jid(from)) {
    WarningLog(<< "dispatchStanza(): <" << iks_name(node) << "> from invalid address '" << from << "' dropped");
    return;
  }
  ikspak* packet = kvx_packet(node);
  if (!packet) return;
  mDispatching = true;
  iks_filter_packet(mFilter, packet);
  mDispatching = false;
  // A handler asked for cleanUp during the dispatch; the filter is no longer in use, so the
  // postponed deletion happens now, still under the lock.
  if (mFilterDoomed) {
    mFilterDoomed = false;
    iks_filter_delete(mFilter);
    mFilter = nullptr;
  }
}

// Writes without a lock, so it belongs before connect(), which reads the server name and starts
// the reader.
void ClientBase::setServer(const std::string& server, int port) {
  mServer = server;
  mPort = port;
}

// There is one handler per key, and a second registration replaces the first. The key works as a
// prefix: "jabber:iq" also receives "jabber:iq:roster".
void ClientBase::registerIqHandler(IqHandler* handler, const char* xmlns) {
  if (!handler || !xmlns) return;
  std::lock_guard<base::RecursiveMutex> lock(mIqHandlersLock);
  mIqHandlers[xmlns] = handler;
}

void ClientBase::removeIqHandler(const char* xmlns) {
  if (!xmlns) return;
  std::lock_guard<base::RecursiveMutex> lock(mIqHandlersLock);
  mIqHandlers.erase(xmlns);
}

// Registers for one reply: the entry is removed when an iq with this id arrives, and context is
// handed back unchanged. The handler must stay alive until then. Tracking an id again replaces its
// entry.
void ClientBase::trackID(IqHandler* handler, const std::string& id, int context) {
  if (!handler) return;
  std::lock_guard<base::RecursiveMutex> lock(mTrackedIdsLock);
  mTrackedIds[id] = TrackStruct{handler, context};
}

namespace {

// Null is ignored, but duplicates are not: a handler added twice is called twice for each event.
template <typename T>
void add(base::RecursiveMutex& m, std::list<T*>& list, T* item) {
  if (!item) return;
  std::lock_guard<base::RecursiveMutex> lock(m);
  list.push_back(item);
}

// Takes out every copy of the item, so one removal undoes repeated registrations. The notify
// methods hold the same lock, so a removal from another thread waits until running callbacks have
// finished.
template <typename T>
void remove(base::RecursiveMutex& m, std::list<T*>& list, T* item) {
  std::lock_guard<base::RecursiveMutex> lock(m);
  list.remove(item);
}

}  // namespace

// The lists hold bare pointers, so a handler must be removed before it is destroyed. Callbacks
// come in the order of registration.
void ClientBase::registerMessageHandler(MessageHandler* h) { add(mMessageHandlersLock, mMessageHandlers, h); }
void ClientBase::removeMessageHandler(MessageHandler* h) { remove(mMessageHandlersLock, mMessageHandlers, h); }
void ClientBase::registerPresenceHandler(PresenceHandler* h) { add(mPresenceHandlersLock, mPresenceHandlers, h); }
void ClientBase::removePresenceHandler(PresenceHandler* h) { remove(mPresenceHandlersLock, mPresenceHandlers, h); }
void ClientBase::registerMucHandler(MucHandler* h) { add(mMucHandlersLock, mMucHandlers, h); }
void ClientBase::removeMucHandler(MucHandler* h) { remove(mMucHandlersLock, mMucHandlers, h); }
void ClientBase::registerSubscriptionHandler(SubscriptionHandler* h) {
  add(mSubscriptionHandlersLock, mSubscriptionHandlers, h);
}
void ClientBase::removeSubscriptionHandler(SubscriptionHandler* h) {
  remove(mSubscriptionHandlersLock, mSubscriptionHandlers, h);
}
void ClientBase::registerConnectionListener(ConnectionListener* l) {
  add(mConnectionListenersLock, mConnectionListeners, l);
}
void ClientBase::removeConnectionListener(ConnectionListener* l) {
  remove(mConnectionListenersLock, mConnectionListeners, l);
}

// The lock is held while listeners run, so a slow listener delays other threads that register or
// remove one.
void ClientBase::notifyOnConnect() {
  std::lock_guard<base::RecursiveMutex> lock(mConnectionListenersLock);
  for (ConnectionListener* l : mConnectionListeners) l->onConnect();
}

void ClientBase::notifyOnDisconnect() {
  std::lock_guard<base::RecursiveMutex> lock(mConnectionListenersLock);
  for (ConnectionListener* l : mConnectionListeners) l->onDisconnect();
}

// Offers the iq to every handler whose key is a prefix of its namespace, then to the one tracking
// its id; both can receive the same iq. If nobody took it, a get or set is answered with an error
// and the result is false.
bool ClientBase::notifyIqHandlers(const char* xmlns, ikspak* packet) {
  bool handled = false;
  {
    // The inner scope releases this lock before the one for tracked ids is taken, so the two are
    // not held together here.
    std::lock_guard<base::RecursiveMutex> lock(mIqHandlersLock);
    iks* first = iks_first_tag(packet->x);
    // An iq without child elements, such as a plain result, gives handlers a null tag.
    const char* tag = first ? iks_name(first) : nullptr;
    for (const auto& [key, handler] : mIqHandlers) {
      if (!beginsWith(xmlns, key.c_str())) continue;
      handler->handleIq(tag, xmlns, packet);
      handled = true;
    }
  }
  if (packet->id) {
    std::lock_guard<base::RecursiveMutex> lock(mTrackedIdsLock);
    const auto it = mTrackedIds.find(packet->id);
    if (it != mTrackedIds.end()) {
      // Copied and erased before the callback, so the handler may track the same id again without
      // its new entry being lost.
      const TrackStruct tracked = it->second;
      mTrackedIds.erase(it);
      tracked.handler->handleIqID(packet->id, packet, tracked.context);
      handled = true;
    }
  }
  if (!handled) sendServiceUnavailable(packet);
  return handled;
}

// An iq get or set that nobody took is answered, as RFC 6120 asks, so the
// sender does not wait for ever.
bool ClientBase::sendServiceUnavailable(ikspak* packet) {
  const kvx_subtype subtype = kvx_subtype_of(packet);
  // A result or error must not be answered, or two sides could go on sending each other errors.
  if (subtype != KVX_TYPE_GET && subtype != KVX_TYPE_SET) return false;
  iks* reply = iks_new("iq");
  if (!reply) return false;
  iks_insert_attrib(reply, "type", "error");
  if (packet->from && packet->from->full) iks_insert_attrib(reply, "to", packet->from->full);
  if (packet->id) iks_insert_attrib(reply, "id", packet->id);
  iks* error = iks_insert(reply, "error");
  iks_insert_attrib(error, "type", "cancel");
  iks_insert_attrib(iks_insert(error, "service-unavailable"), "xmlns", "urn:ietf:params:xml:ns:xmpp-stanzas");
  // The error elements are part of the reply tree, so send frees them with it. The true result
  // below means that an answer was made, not that it went out.
  send(reply, true);
  return true;
}

// The pointers lead into the stanza, so a handler that wants to keep the text must copy it during
// the call. The stamp is null for a message that was not delayed.
void ClientBase::notifyMessageHandlers(iksid* from, kvx_subtype subtype, const char* body, const char* stamp) {
  std::lock_guard<base::RecursiveMutex> lock(mMessageHandlersLock);
  for (MessageHandler* h : mMessageHandlers) h->handleMessage(from, subtype, body, stamp);
}

// Chat states go to the message handlers, under the same list and lock.
void ClientBase::notifyChatStatesHandlers(iksid* from, kvx_subtype subtype, const char* chatState) {
  std::lock_guard<base::RecursiveMutex> lock(mMessageHandlersLock);
  for (MessageHandler* h : mMessageHandlers) h->handleChatState(from, subtype, chatState);
}

void ClientBase::notifyPresenceHandlers(iksid* from, kvx_subtype subtype, kvx_showtype show, const char* status,
                                        const char* avatar, const char* capsNode, const char* capsVer,
                                        const char* capsExt) {
  std::lock_guard<base::RecursiveMutex> lock(mPresenceHandlersLock);
  for (PresenceHandler* h : mPresenceHandlers) {
    h->handlePresence(from, subtype, show, status, avatar, capsNode, capsVer, capsExt);
  }
}

// The code argument has three uses: a status code for room presence, the reason for
// KVX_TYPE_INVITATION and the subject text for KVX_TYPE_SUBJECT. Likewise jid is the inviter in an
// invitation, and the occupant's address or nickname in a presence.
void ClientBase::notifyMucHandlers(iksid* from, kvx_subtype subtype, kvx_showtype show, const char* jid,
                                   const char* nick, const char* affiliation, const char* role, const char* code,
                                   const char* stamp) {
  std::lock_guard<base::RecursiveMutex> lock(mMucHandlersLock);
  for (MucHandler* h : mMucHandlers) h->handleMuc(from, subtype, show, jid, nick, affiliation, role, code, stamp);
}

void ClientBase::notifySubscriptionHandlers(iksid* from, kvx_subtype subtype, const char* status) {
  std::lock_guard<base::RecursiveMutex> lock(mSubscriptionHandlersLock);
  for (SubscriptionHandler* h : mSubscriptionHandlers) h->handleSubscription(from, subtype, status);
}

// Returns a copy taken under the read lock; the state may have changed by the time the caller
// looks at it.
StateEnum ClientBase::state() const {
  mStateLock.readlock();
  const StateEnum s = mState;
  mStateLock.unlock();
  return s;
}

// The empty lock of mStateWaitMutex closes a gap: a waiter that has checked the old state under
// that mutex but is not yet asleep would otherwise miss the wake-up. mStateLock is released first,
// so a waiter holding the mutex can still read the state.
void ClientBase::setState(StateEnum s) {
  mStateLock.writelock();
  mState = s;
  mStateLock.unlock();
  { std::lock_guard<std::mutex> lock(mStateWaitMutex); }
  mStateChanged.notify_all();
}

void ClientBase::on_log(const char* data, unsigned long size, int incoming) {
  // Leaves before the text is searched, so traffic costs little when debug logging is off.
  if (!base::Log::isLogging(base::kLogDebug)) return;
  const char* secure = is_secure() ? "[Secure] " : "[NotSecure] ";
  const std::string_view text(data, size);
  // Outgoing text that mentions either login namespace is logged by size alone, since it can carry
  // the password. Incoming text is logged in full.
  const bool credentials = !incoming && (text.find("urn:ietf:params:xml:ns:xmpp-sasl") != std::string_view::npos ||
                                         text.find("jabber:iq:auth") != std::string_view::npos);
  if (credentials) {
    DebugLog(<< secure << "SEND (credentials not logged) (" << size << ")");
  } else {
    DebugLog(<< secure << (incoming ? "RECV " : "SEND ") << text << " (" << size << ")");
  }
}

}  // namespace korvane
