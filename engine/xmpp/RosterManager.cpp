/*
 * Keeps the contact table and the online resources of each contact in step with the server. Local
 * changes are only sent out; the table changes when the server's result or push arrives. Presence
 * that comes before the first roster is buffered and replayed once the roster is in. Roster,
 * resources, presence buffer and listener have a lock each, taken here one at a time, and
 * listeners are called with copies after the lock is released.
 */
#include "engine/xmpp/RosterManager.h"

#include <algorithm>

#define VELTO_SUBSYSTEM "XMPP"
#include <cstring>

#include "base/Lock.h"
#include "base/Log.h"
#include "engine/xmpp/ClientBase.h"

namespace korvane {
namespace {

constexpr const char* kRosterNs = "jabber:iq:roster";

std::string text(const char* s) { return s ? s : ""; }

}  // namespace

// A null client is allowed: nothing is registered, and the public calls that send return early.
RosterManager::RosterManager(ClientBase* client) : mClient(client) {
  if (mClient) {
    mClient->registerIqHandler(this, kRosterNs);
    mClient->registerPresenceHandler(this);
    mClient->registerSubscriptionHandler(this);
  }
}

RosterManager::~RosterManager() {
  failPendingRequests("connection closed");
  // Taken off the client here so that it keeps no pointer to a destroyed manager.
  if (mClient) {
    mClient->removeIqHandler(kRosterNs);
    mClient->removePresenceHandler(this);
    mClient->removeSubscriptionHandler(this);
  }
}

void RosterManager::registerRosterListener(RosterListener* listener) {
  base::Lock lock(mListenerLock);
  mListener = listener;
}

// Returns the pointer and drops the lock, so a callback may itself register another listener. The
// lock does not cover the callback: a replaced listener can still be in use for a moment.
RosterListener* RosterManager::listener() const {
  base::Lock lock(mListenerLock);
  return mListener;
}

// Table keys go through this, so lookups ignore ASCII case; a key built without it would miss its
// contact.
std::string RosterManager::lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string RosterManager::bareOf(const std::string& jid) {
  auto parsed = JabberUtils::parseJid(jid);
  return parsed->bare;
}

std::string RosterManager::ownBare() const {
  if (!mClient) return "";
  return lower(mClient->username() + "@" + mClient->streamTo());
}

// A stanza without a sender counts as coming from the own account, as XMPP defines it for stanzas
// from the user's server.
bool RosterManager::fromOwnAccount(const ikspak* packet) const {
  if (!packet->from || !packet->from->partial) return true;
  return lower(packet->from->partial) == ownBare();
}

void RosterManager::fill() {
  if (!mClient) return;
  const std::string id = mClient->getID();
  {
    // The id is stored before the request goes out, because the answer may arrive on the reader
    // thread at once. A second fill() replaces it, and the answer to the first is then refused.
    base::WriteLock lock(mRosterLock);
    mRosterRequestId = id;
  }
  iks* iq = iks_new("iq");
  iks_insert_attrib(iq, "type", "get");
  iks_insert_attrib(iq, "id", id.c_str());
  iks_insert_attrib(iks_insert(iq, "query"), "xmlns", kRosterNs);
  mClient->send(iq, true);
}

std::map<std::string, RosterItem> RosterManager::roster() const {
  base::ReadLock lock(mRosterLock);
  return mRoster;
}

// Uses the buffer's lock, not the roster's, because the flag decides whether a presence is
// buffered and must change together with the buffer.
bool RosterManager::rosterReceived() const {
  base::Lock lock(mBufferLock);
  return mRosterReceived;
}

bool RosterManager::isJidInRoster(const std::string& jid) const {
  const std::string key = lower(bareOf(jid));
  base::ReadLock lock(mRosterLock);
  return mRoster.count(key) > 0;
}

bool RosterManager::item(const std::string& jid, RosterItem* out) const {
  const std::string key = lower(bareOf(jid));
  base::ReadLock lock(mRosterLock);
  auto it = mRoster.find(key);
  if (it == mRoster.end()) return false;
  if (out) *out = it->second;
  return true;
}

std::vector<PresenceItem> RosterManager::knownResources(const std::string& jid) const {
  const std::string key = lower(bareOf(jid));
  base::ReadLock lock(mResourcesLock);
  auto it = mResources.find(key);
  if (it == mResources.end()) {
    DebugLog(<< "knownResources(): No known resources for " << key);
    return {};
  }
  // Copies in list order, the resource that came online last in front.
  return {it->second.begin(), it->second.end()};
}

// Two sources are needed: mAsked knows a request from the moment subscribe() runs, the roster item
// only after the server has reported it as pending.
bool RosterManager::weAsked(const std::string& jid) const {
  const std::string key = lower(bareOf(jid));
  base::ReadLock lock(mRosterLock);
  if (mAsked.count(key)) return true;
  auto it = mRoster.find(key);
  return it != mRoster.end() && it->second.askPending();
}

// --- sending ---

void RosterManager::sendRosterSet(const std::string& jid, const std::string& name,
                                  const std::list<std::string>& groups, const char* subscription) {
  // Callers must have checked mClient. A null subscription leaves the attribute out, and an empty
  // name is not sent.
  iks* iq = iks_new("iq");
  const std::string id = mClient->getID();
  {
    base::WriteLock lock(mRosterLock);
    // Remembered so that handleRosterError() can tell an answer to our own set from a forged one.
    // Handling a result does not take ids out, so the limit keeps the queue bounded; an error for
    // an id already pushed out is refused.
    mRosterSetIds.push_back(id);
    if (mRosterSetIds.size() > kMaxPendingRosterSets) mRosterSetIds.pop_front();
  }
  iks_insert_attrib(iq, "type", "set");
  iks_insert_attrib(iq, "id", id.c_str());
  iks* query = iks_insert(iq, "query");
  iks_insert_attrib(query, "xmlns", kRosterNs);
  iks* item = iks_insert(query, "item");
  iks_insert_attrib(item, "jid", jid.c_str());
  if (subscription) iks_insert_attrib(item, "subscription", subscription);
  if (!name.empty()) iks_insert_attrib(item, "name", name.c_str());
  for (const auto& g : groups) iks_insert_cdata(iks_insert(item, "group"), g.c_str(), g.size());
  mClient->send(iq, true);
}

// A null status sends no status element, an empty one sends an empty element.
void RosterManager::sendPresenceTo(const std::string& jid, const char* type, const std::string* status) {
  iks* pres = iks_new("presence");
  iks_insert_attrib(pres, "type", type);
  iks_insert_attrib(pres, "to", jid.c_str());
  if (status) iks_insert_cdata(iks_insert(pres, "status"), status->c_str(), status->size());
  mClient->send(pres, true);
}

// True means the request was sent, not that the server took it. The table stays as it is until the
// push arrives.
bool RosterManager::add(const std::string& jid, const std::string& name, const std::list<std::string>& groups) {
  if (jid.empty() || !mClient) {
    ErrLog(<< "add(): jid is empty ...");
    return false;
  }
  sendRosterSet(jid, name, groups, nullptr);
  return true;
}

// The subscription attribute is the server's to set (RFC 6121 2.1.2.2): an
// update carries name and groups only.
bool RosterManager::update(const std::string& jid, const std::string& name, const std::list<std::string>& groups) {
  return add(jid, name, groups);
}

bool RosterManager::remove(const std::string& jid) {
  if (jid.empty() || !mClient) {
    ErrLog(<< "remove(): jid is empty ...");
    return false;
  }
  sendRosterSet(jid, "", {}, "remove");
  return true;
}

// Asks for the contact's presence only in states where we do not receive it yet; S10N_TO, for
// example, sends nothing. The result is true even then, and the roster entry is still written when
// addToRoster is set.
bool RosterManager::subscribe(const std::string& jid, const std::string& name, const std::list<std::string>& groups,
                              const std::string& status, bool addToRoster) {
  if (jid.empty() || !mClient) {
    ErrLog(<< "subscribe(): jid is empty!");
    return false;
  }
  const std::string key = lower(bareOf(jid));
  RosterItem::SubscriptionEnum state = RosterItem::S10N_NONE;
  {
    // Recorded before the presence is sent: a quick approval could otherwise reach
    // handleSubscription() before mAsked holds the contact and be ignored as never asked for.
    base::WriteLock lock(mRosterLock);
    auto it = mRoster.find(key);
    if (it != mRoster.end()) state = it->second.subscription();
    if (state == RosterItem::S10N_NONE || state == RosterItem::S10N_NONE_OUT || state == RosterItem::S10N_FROM_OUT ||
        state == RosterItem::S10N_FROM) {
      mAsked.insert(key);
    }
  }
  // FROM is a contact that sees us but that we do not see yet: asking is right.
  if (state == RosterItem::S10N_NONE || state == RosterItem::S10N_NONE_OUT || state == RosterItem::S10N_FROM_OUT ||
      state == RosterItem::S10N_FROM) {
    sendPresenceTo(key, "subscribe", status.empty() ? nullptr : &status);
  } else {
    DebugLog(<< "subscribe(): subscribe request not sent ... sub state: " << state);
  }
  if (addToRoster) add(key, name, groups);
  return true;
}

bool RosterManager::subscribed(const std::string& jid, const std::string& status) {
  if (jid.empty() || !mClient) return false;
  sendPresenceTo(jid, "subscribed", &status);
  return true;
}

bool RosterManager::unsubscribe(const std::string& jid, const std::string& status, bool removeFromRoster) {
  if (jid.empty() || !mClient) return false;
  {
    // Forgets the request, so a late approval no longer counts because of mAsked.
    base::WriteLock lock(mRosterLock);
    mAsked.erase(lower(bareOf(jid)));
  }
  sendPresenceTo(jid, "unsubscribe", &status);
  if (removeFromRoster) remove(jid);
  return true;
}

bool RosterManager::unsubscribed(const std::string& jid, bool removeFromRoster) {
  if (jid.empty() || !mClient) return false;
  sendPresenceTo(jid, "unsubscribed", nullptr);
  if (removeFromRoster) remove(jid);
  return true;
}

void RosterManager::answer(ikspak* packet, bool refuse) {
  // Without an id the sender could not match an answer, so none is sent.
  if (!mClient || !packet->id) return;
  iks* iq = iks_new("iq");
  iks_insert_attrib(iq, "type", refuse ? "error" : "result");
  iks_insert_attrib(iq, "id", packet->id);
  if (packet->from && packet->from->full) iks_insert_attrib(iq, "to", packet->from->full);
  if (refuse) {
    iks* err = iks_insert(iq, "error");
    iks_insert_attrib(err, "type", "cancel");
    iks_insert_attrib(iks_insert(err, "service-unavailable"), "xmlns", "urn:ietf:params:xml:ns:xmpp-stanzas");
  }
  mClient->send(iq, true);
}

// --- received iqs ---

void RosterManager::handleIq(const char*, const char* xmlns, ikspak* packet) {
  if (!xmlns || std::strcmp(xmlns, kRosterNs) != 0) return;
  switch (kvx_subtype_of(packet)) {
    case KVX_TYPE_RESULT: handleRosterResult(packet); break;
    case KVX_TYPE_SET: handleRosterPush(packet); break;
    case KVX_TYPE_ERROR: handleRosterError(packet); break;
    default: break;
  }
}


// Replaces the whole table with the server's list, tells the listener, then releases the presences
// held back until now. The order matters: applyPresence() drops contacts that are not in the
// table.
void RosterManager::handleRosterResult(ikspak* packet) {
  std::map<std::string, RosterItem> copy;
  {
    base::WriteLock lock(mRosterLock);
    // Only the answer to our own request, from our own account or the server.
    if (!packet->id || mRosterRequestId.empty() || mRosterRequestId != packet->id || !fromOwnAccount(packet)) {
      WarningLog(<< "handleRosterResult(): roster result not asked for, id " << text(packet->id) << " from "
                 << (packet->from && packet->from->full ? packet->from->full : "") << " refused");
      return;
    }
    // Uses the request up, so a second result with the same id is refused.
    mRosterRequestId.clear();
    std::map<std::string, RosterItem> table;
    iks* query = iks_find(packet->x, "query");
    for (iks* it = iks_first_tag(query); it; it = iks_next_tag(it)) {
      if (std::strcmp(iks_name(it), "item") != 0) continue;
      const char* jid = iks_find_attrib(it, "jid");
      if (!jid) continue;
      const std::string key = lower(jid);
      RosterItem entry(key, "");
      if (const char* sub = iks_find_attrib(it, "subscription")) entry.setSubscription(sub, iks_find_attrib(it, "ask") != nullptr);
      if (const char* name = iks_find_attrib(it, "name")) entry.setName(name);
      std::list<std::string> groups;
      for (iks* g = iks_first_tag(it); g; g = iks_next_tag(g)) {
        if (std::strcmp(iks_name(g), "group") == 0 && iks_cdata(iks_child(g))) groups.push_back(iks_cdata(iks_child(g)));
      }
      entry.setGroups(groups);
      // The setters above mark the entry as changed; what comes from the server is not a local
      // change.
      entry.setSynchronized();
      // When a list names the same contact twice, the first entry stays, since emplace does not
      // overwrite.
      table.emplace(key, std::move(entry));
    }
    // Presence already recorded for contacts that stay is kept.
    for (auto& [key, entry] : table) {
      auto old = mRoster.find(key);
      if (old != mRoster.end()) {
        entry.setStatus(old->second.status());
        entry.setStatusMsg(old->second.statusMsg());
        entry.setSynchronized();
      }
    }
    // Contacts absent from the new list disappear here along with the old table.
    mRoster.swap(table);
    copy = mRoster;
  }
  DebugLog(<< "handleRosterResult(): " << copy.size() << " items");
  if (RosterListener* l = listener()) l->roster(copy);

  std::deque<Buffered> replay;
  {
    // The flag is set and the buffer emptied under one lock, the one handlePresence() holds for
    // its check. Otherwise a presence could enter the buffer just after it was emptied and stay
    // there.
    base::Lock lock(mBufferLock);
    if (!mRosterReceived) {
      mRosterReceived = true;
      replay.swap(mBuffered);
    }
  }
  if (!replay.empty()) DebugLog(<< "handleRosterResult(): buffered presence events: " << replay.size());
  // Replayed in order of arrival and outside the buffer lock, because applyPresence() takes other
  // locks and calls the listener.
  for (const auto& p : replay) applyPresence(p);
}

void RosterManager::handleRosterPush(ikspak* packet) {
  if (!fromOwnAccount(packet)) {
    // packet->from cannot be null here: fromOwnAccount() accepts a packet without a sender.
    WarningLog(<< "handleRosterSet(): roster push from " << packet->from->full << " refused");
    answer(packet, true);
    return;
  }
  iks* query = iks_find(packet->x, "query");
  for (iks* it = iks_first_tag(query); it; it = iks_next_tag(it)) {
    if (std::strcmp(iks_name(it), "item") != 0) continue;
    const char* jid = iks_find_attrib(it, "jid");
    if (!jid) continue;
    const std::string key = lower(jid);
    const std::string sub = text(iks_find_attrib(it, "subscription"));
    const bool ask = iks_find_attrib(it, "ask") != nullptr;
    if (sub == "remove") {
      bool removed = false;
      {
        base::WriteLock lock(mRosterLock);
        removed = mRoster.erase(key) > 0;
        mAsked.erase(key);
      }
      {
        // The resources go too, or knownResources() would still list a contact that has left the
        // roster.
        base::WriteLock lock(mResourcesLock);
        mResources.erase(key);
      }
      // The listener hears of a removal only when the contact was in the table, so a repeated push
      // stays silent.
      if (removed) {
        DebugLog(<< "handleRosterSet(): roster push: removed " << key);
        if (RosterListener* l = listener()) l->itemRemoved(key);
      }
      continue;
    }
    RosterItem copy(key, "");
    {
      base::WriteLock lock(mRosterLock);
      // The push is the whole item (RFC 6121 2.1.6): a new contact, name,
      // groups and subscription as the server has them now.
      auto pos = mRoster.try_emplace(key, key, "").first;
      RosterItem& entry = pos->second;
      entry.setName(text(iks_find_attrib(it, "name")));
      std::list<std::string> groups;
      for (iks* g = iks_first_tag(it); g; g = iks_next_tag(g)) {
        if (std::strcmp(iks_name(g), "group") == 0 && iks_cdata(iks_child(g))) groups.push_back(iks_cdata(iks_child(g)));
      }
      entry.setGroups(groups);
      // setSubscription() ignores unknown text, the empty one included, so a missing attribute is
      // passed as "none"; the old state would survive otherwise.
      entry.setSubscription(sub.empty() ? "none" : sub, ask);
      // With no request of ours pending in the server's item, weAsked() must not go on answering
      // from mAsked.
      if (!entry.askPending()) mAsked.erase(key);
      entry.setSynchronized();
      copy = entry;
    }
    DebugLog(<< "handleRosterSet(): roster push: roster item " << key << " "
             << RosterItem::subscriptionName(copy.subscription()));
    if (RosterListener* l = listener()) l->itemUpdated(copy);
  }
  // One result answers the whole push, after its items have been applied.
  answer(packet, false);
}

// Accepts an error only from the server or the own account and only for an id we sent, then uses
// that id up. The sender may be missing, the own account, or the bare domain of the stream.
void RosterManager::handleRosterError(ikspak* packet) {
  {
    base::WriteLock lock(mRosterLock);
    // Only our own server answering one of our own roster requests.
    const bool fromServer = !packet->from || !packet->from->partial || fromOwnAccount(packet) ||
                            (mClient && !packet->from->user && packet->from->server &&
                             lower(packet->from->server) == lower(mClient->streamTo()));
    bool ours = false;
    if (packet->id && fromServer) {
      if (mRosterRequestId == packet->id) {
        mRosterRequestId.clear();
        ours = true;
      }
      auto it = std::find(mRosterSetIds.begin(), mRosterSetIds.end(), packet->id);
      if (it != mRosterSetIds.end()) {
        mRosterSetIds.erase(it);
        ours = true;
      }
    }
    if (!ours) {
      WarningLog(<< "handleRosterError(): roster error not asked for, id " << text(packet->id) << " from "
                 << (packet->from && packet->from->full ? packet->from->full : "") << " refused");
      return;
    }
  }
  // These point into the packet's tree and hold only during this call.
  const char* jid = nullptr;
  const char* type = nullptr;
  const char* code = nullptr;
  for (iks* c = iks_first_tag(packet->x); c; c = iks_next_tag(c)) {
    if (std::strcmp(iks_name(c), "query") == 0) {
      for (iks* i = iks_first_tag(c); i; i = iks_next_tag(i)) {
        if (std::strcmp(iks_name(i), "item") == 0 && iks_find_attrib(i, "jid")) jid = iks_find_attrib(i, "jid");
      }
    } else if (std::strcmp(iks_name(c), "error") == 0) {
      type = iks_find_attrib(c, "type");
      code = iks_find_attrib(c, "code");
    }
  }
  // All three texts are needed for a report; an error without an item, for instance, only uses up
  // its id.
  if (jid && type && code) {
    if (RosterListener* l = listener()) l->errorOccurred(jid, type, code);
  }
}

// --- subscriptions ---

void RosterManager::handleSubscription(iksid* from, kvx_subtype subtype, const char* status) {
  if (!from || !from->partial) return;
  const std::string bare = lower(from->partial);
  const std::string full = text(from->full);
  RosterListener* l = listener();
  switch (subtype) {
    case KVX_TYPE_SUBSCRIBE:
      // Approval is sent only when the listener returns true. Without a listener the request stays
      // unanswered.
      if (l && l->subscriptionRequest(full, text(status))) subscribed(bare, "ok");
      break;
    case KVX_TYPE_SUBSCRIBED: {
      bool asked = false;
      {
        base::WriteLock lock(mRosterLock);
        auto it = mRoster.find(bare);
        // The erase stands on the left so that it always runs and the approval uses up the
        // request. A further approval passes only while the roster item itself still shows one
        // pending.
        asked = mAsked.erase(bare) > 0 || (it != mRoster.end() && it->second.askPending());
      }
      if (!asked) {
        WarningLog(<< "handleSubscription(): approval from " << full << " never asked for, ignored");
        break;
      }
      // The subscription state is not touched here; it changes with the server's roster push.
      if (l) l->itemSubscribed(bare);
      break;
    }
    case KVX_TYPE_UNSUBSCRIBED: {
      {
        base::WriteLock lock(mRosterLock);
        mAsked.erase(bare);
      }
      if (l) l->itemUnsubscribed(bare);
      break;
    }
    case KVX_TYPE_UNSUBSCRIBE:
      if (l) l->unsubscriptionRequest(full, text(status));
      break;
    default:
      break;
  }
}

// --- presence ---

void RosterManager::handlePresence(iksid* from, kvx_subtype subtype, kvx_showtype show, const char* status,
                                   const char* avatarSha1, const char* capsNode, const char* capsVer,
                                   const char* capsExt) {
  if (!from || !from->partial) return;
  // Copied into own strings, because a buffered presence outlives the packet. The last value
  // records whether a status was there at all, which text() hides by turning null into "".
  Buffered p{text(from->full), subtype, show, text(status), text(avatarSha1), text(capsNode),
             text(capsVer), text(capsExt), status != nullptr};
  {
    base::Lock lock(mBufferLock);
    if (!mRosterReceived) {
      // Until the roster is known nobody can tell contacts from strangers.
      if (mBuffered.size() >= kMaxBufferedPresences) mBuffered.pop_front();
      mBuffered.push_back(std::move(p));
      DebugLog(<< "handlePresence(): waiting for roster. buffer presence fired");
      return;
    }
  }
  // Reached only when p was not moved into the buffer, and with the buffer lock already released.
  applyPresence(p);
}

// Records the presence in the roster item and the resource list, then reports three things: the
// contact, the presence received, and the one that best speaks for the contact. Someone not in the
// roster leaves no trace in either table.
void RosterManager::applyPresence(const Buffered& p) {
  const std::string key = lower(bareOf(p.full));
  if (key.empty()) return;
  RosterItem itemCopy(key, "");
  {
    base::WriteLock lock(mRosterLock);
    auto it = mRoster.find(key);
    if (it == mRoster.end()) {
      WarningLog(<< "handlePresence(): not found in roster! " << key);
      return;
    }
    it->second.setStatus(p.show);
    // A presence without a status element keeps the previous text, while an empty element clears
    // it.
    if (p.hasStatus) it->second.setStatusMsg(p.status);
    itemCopy = it->second;
  }
  PresenceItem received(p.full.c_str(), p.show, p.subtype, p.status.c_str(), p.avatar.c_str(), p.capsNode.c_str(),
                        p.capsVer.c_str(), p.capsExt.c_str());
  PresenceItem recommended = received;
  {
    base::WriteLock lock(mResourcesLock);
    auto listIt = mResources.find(key);
    // Offline or idle from one resource while another is online: the newest
    // of the others speaks for the contact.
    const KORV_PRESENCE_STATE state = received.presenceState();
    // Chosen before the list changes below, so the count of two normally means the sender's own
    // entry and one other. If the laptop goes offline while the phone is listed, the phone's
    // presence is recommended.
    if ((state == KORVPS_OFFLINE || state == KORVPS_IDLE) && listIt != mResources.end() && listIt->second.size() >= 2) {
      const PresenceItem* best = nullptr;
      for (const auto& r : listIt->second) {
        if (r.jid.resource == received.jid.resource || r.createdAt <= 0) continue;
        // Among resources created at 100 and 160 the one at 160 wins. On equal times the one
        // nearer the front stays.
        if (!best || r.createdAt > best->createdAt) best = &r;
      }
      // Copied, because best points into a list that may change once the lock is released.
      if (best) recommended = *best;
    }
    const std::string& resource = received.jid.resource;
    // Going offline uses the iterator found above and never creates a list, whereas the other
    // branch creates one on first use.
    if (p.show == KVX_SHOW_UNAVAILABLE) {
      if (listIt != mResources.end()) {
        auto& list = listIt->second;
        for (auto r = list.begin(); r != list.end(); ++r) {
          if (r->jid.resource == resource) {
            list.erase(r);
            // The erase has made r invalid, so the loop must stop here.
            break;
          }
        }
      }
    } else {
      auto& list = mResources[key];
      auto r = list.begin();
      for (; r != list.end(); ++r) {
        if (r->jid.resource == resource) break;
      }
      if (r != list.end()) {
        *r = received;  // keeps the time the resource came online
      } else {
        // New resources enter at the front, so the last entry is the one that has been listed
        // longest. This keeps a contact that invents resources from growing the list without
        // limit.
        if (list.size() >= kMaxResourcesPerContact) list.pop_back();
        list.push_front(received);
      }
    }
  }
  if (RosterListener* l = listener()) l->itemChanged(itemCopy, received, recommended);
}

}  // namespace korvane
