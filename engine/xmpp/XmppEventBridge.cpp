/*
 * Carries the XMPP client's callbacks to the application's listener. Contact lists leave through
 * fireRosterEvent, presence and subscription changes share fireEventReceived, and messages, chat
 * states and room events have calls of their own. What must go back to the server, such as a
 * presence request after a roster push or a new room's configuration, is sent before the listener
 * is checked, so it happens even with none set. Rooms awaiting their first presence are added by
 * acceptDefaultWhenCreated and removed by handleMuc or forgetRoom, under mRoomsLock.
 */
#include "engine/xmpp/XmppEventBridge.h"

#define VELTO_SUBSYSTEM "XMPP"
#include <cstring>

#include "base/Log.h"
#include "engine/core/EventListeners.h"
#include "engine/xmpp/KorvaneRosterEventsListener.h"
#include "engine/xmpp/JClient.h"
#include "engine/xmpp/JabberUtils.h"
#include "engine/xmpp/VCardRequestMgr.h"

namespace korvane {
namespace {

// Relies on both enums listing the subscription states in the same order, two apart: within the
// range, 8 becomes 10. Values outside it become 0.
KV_SubscriptionState contactState(RosterItem::SubscriptionEnum s) {
  return KV_SubscriptionState(s >= RosterItem::S10N_NONE && s <= RosterItem::S10N_BOTH ? s + 2 : 0);
}

// Groups as the application lists them; false when the item is not shown.
bool contactGroups(const RosterItem& item, bool fullRoster, KorvaneXML::Contact::GroupList* out) {
  for (const auto& g : item.groups()) {
    const std::string l = RosterManager::lower(g);
    // The empty group and the stock names fold into "Contacts"; other groups keep their spelling
    // because g is pushed, not l. Groups "" and "Friends" give "Contacts" and "Friends".
    out->push_back(l.empty() || l == "velto buddy" || l == "velto buddies" || l == "contacts" ? "Contacts" : g);
  }
  if (out->count() > 0) return true;
  const int state = contactState(item.subscription());
  // Only items without groups get here. State 6 counts for the full roster alone, so such a
  // contact is listed by roster() while itemUpdated() fires no event for it.
  if (state == 10 || state == 8 || (fullRoster && state == 6)) {
    out->push_back(std::string("Contacts"));
    return true;
  }
  return false;
}

KorvaneXML::Contact contactOf(const std::string& jid) {
  const std::string bare = JabberUtils::parseJid(jid)->bare;
  return KorvaneXML::Contact(nullptr, bare, JabberUtils::jabberIdToSipUri(bare), bare);
}

}  // namespace

XmppEventBridge::XmppEventBridge(JClient& client, EventListeners* listeners, unsigned userAgentId)
    : mClient(client), mListeners(listeners), mUserAgentId(userAgentId) {
  mClient.rosterManager().registerRosterListener(this);
  mClient.registerMessageHandler(this);
  mClient.registerMucHandler(this);
}

// Unregistering goes through mClient, so the client must outlive the bridge.
XmppEventBridge::~XmppEventBridge() {
  mClient.removeConnectionListener(this);
  mClient.rosterManager().registerRosterListener(nullptr);
  mClient.removeMessageHandler(this);
  mClient.removeMucHandler(this);
}

void XmppEventBridge::listenToConnection() { mClient.registerConnectionListener(this); }

void XmppEventBridge::onConnect() {
  // The hook runs first, so its work is done before the request queue hears that the connection is
  // up.
  if (mConnectionHook) mConnectionHook(true);
  if (mRequests && mUserAgentId == 0) mRequests->SetPrimaryUaReady(true, mUserAgentId);
}

void XmppEventBridge::onDisconnect() {
  if (mConnectionHook) mConnectionHook(false);
  if (mRequests && mUserAgentId == 0) mRequests->SetPrimaryUaReady(false, mUserAgentId);
}

bool XmppEventBridge::shouldDisplayInRoster(const RosterItem& item) const {
  const std::string jid = item.jid();
  return !((!mHiddenAccount.empty() && jid == mHiddenAccount) || (!mHiddenDomain.empty() && jid == mHiddenDomain));
}

void XmppEventBridge::selfAvatarSha1Received(const std::string& sha1) {
  if (sha1.empty()) return;
  char error[256] = {};
  if (mClient.sendAvatarSha1Hash(sha1.c_str(), error)) DebugLog(<< "selfAvatarSha1Received(): " << error);
}

void XmppEventBridge::roster(const std::map<std::string, RosterItem>& items) {
  KorvaneXML::ContactList list;
  for (const auto& [key, item] : items) {
    // An unanswered request from before we logged in: the user decides.
    if (item.subscription() == RosterItem::S10N_TO_IN) {
      // Fires ahead of the list event, and also for items that contactGroups then leaves out.
      buddyEvent(key, KORV_ROSTER_ITEM_SUBSCRIPTION_REQUEST_IGNORED, "");
    }
    KorvaneXML::Contact::GroupList groups;
    if (!contactGroups(item, true, &groups)) continue;
    const std::string bare = JabberUtils::parseJid(key)->bare;
    KorvaneXML::Contact contact(nullptr, bare, JabberUtils::jabberIdToSipUri(bare), bare,
                                contactState(item.subscription()), item.name(), groups);
    // A hidden contact stays in the list and is only flagged.
    contact.displayInRoster = shouldDisplayInRoster(item);
    list.push_back(contact);
  }
  if (mListeners) fireRosterEvent(*mListeners, KORV_ROSTER_RECEIVED, list, nullptr, nullptr, mUserAgentId);
}

void XmppEventBridge::itemUpdated(const RosterItem& item) {
  // They see us and we do not see them yet: ask. Our subscription stands and
  // theirs waits: we asked for that contact ourselves, so approve.
  if (item.subscription() == RosterItem::S10N_FROM) {
    mClient.rosterManager().subscribe(item.jid(), "", {}, "subscribe request", false);
  } else if (item.subscription() == RosterItem::S10N_TO_IN) {
    mClient.rosterManager().subscribed(item.jid(), "subscribed");
  }
  KorvaneXML::Contact::GroupList groups;
  // The subscription answer above has gone out by now, even if the contact turns out not to be
  // shown.
  if (!contactGroups(item, false, &groups)) return;
  const std::string bare = JabberUtils::parseJid(item.jid())->bare;
  KorvaneXML::ContactList list;
  list.push_back(KorvaneXML::Contact(nullptr, bare, JabberUtils::jabberIdToSipUri(bare), bare,
                                     contactState(item.subscription()), item.name(), groups));
  if (mListeners) fireRosterEvent(*mListeners, KORV_ROSTER_ITEM_UPDATED, list, nullptr, nullptr, mUserAgentId);
}

void XmppEventBridge::itemRemoved(const std::string& jid) {
  KorvaneXML::ContactList list;
  list.push_back(contactOf(jid));
  if (mListeners) fireRosterEvent(*mListeners, KORV_ROSTER_ITEM_REMOVED, list, nullptr, nullptr, mUserAgentId);
}

void XmppEventBridge::errorOccurred(const char* jid, const char* type, const char* code) {
  KorvaneXML::ContactList list;
  list.push_back(KorvaneXML::Contact(nullptr, jid, JabberUtils::jabberIdToSipUri(jid), jid));
  if (mListeners) fireRosterEvent(*mListeners, KORV_ROSTER_ERROR, list, type, code, mUserAgentId);
}

bool XmppEventBridge::subscriptionRequest(const std::string& fullJid, const std::string& status) {
  RosterManager& roster = mClient.rosterManager();
  RosterItem item("", "");
  // Either source is enough: weAsked can be true with no roster item, and an item showing our
  // subscription can be there without weAsked. When both fail, as for a stranger, the user gets
  // the IGNORED event and the result is false.
  bool weWantTheirs = roster.weAsked(fullJid);
  if (roster.item(fullJid, &item)) {
    const auto s = item.subscription();
    weWantTheirs = weWantTheirs || s == RosterItem::S10N_TO || s == RosterItem::S10N_TO_IN || s == RosterItem::S10N_BOTH;
  }
  buddyEvent(fullJid, weWantTheirs ? KORV_ROSTER_ITEM_SUBSCRIPTION_REQUEST : KORV_ROSTER_ITEM_SUBSCRIPTION_REQUEST_IGNORED,
             status);
  return weWantTheirs;
}

void XmppEventBridge::unsubscriptionRequest(const std::string& fullJid, const std::string& status) {
  buddyEvent(fullJid, KORVPS_UNSUBSCRIBE_REQUEST, status);
}

void XmppEventBridge::itemSubscribed(const std::string& bareJid) {
  buddyEvent(bareJid, KORVPS_SUBSCRIBED, "");
}

void XmppEventBridge::itemUnsubscribed(const std::string& bareJid) { buddyEvent(bareJid, KORVPS_UNSUBSCRIBED, ""); }

void XmppEventBridge::itemChanged(const RosterItem&, const PresenceItem&, const PresenceItem& recommended) {
  const auto& j = recommended.jid;
  // A server or gateway: the profile requests waiting for it may go.
  if (j.user.empty() && mRequests) mRequests->UpdateServerStatus(j.domain, recommended.presenceState());
  if (!mListeners) return;
  mListeners->fireEventReceived(j.user.c_str(), j.domain.c_str(), j.resource.c_str(), static_cast<int>(mUserAgentId),
                                recommended.presenceState(), recommended.message.c_str(),
                                recommended.avatarSha1.c_str(), recommended.nodeCaps.c_str(),
                                recommended.nodeVersion.c_str(), recommended.nodeFeatureExtensions.c_str(), false);
}

// Subscription news travels as a presence event, with the state telling the kinds apart. The
// avatar and capability fields are null because a subscription stanza gives none here.
void XmppEventBridge::buddyEvent(const std::string& jid, KORV_PRESENCE_STATE state, const std::string& note) {
  if (!mListeners) return;
  auto j = JabberUtils::parseJid(jid);
  mListeners->fireEventReceived(j->user.c_str(), j->domain.c_str(), j->resource.c_str(), static_cast<int>(mUserAgentId),
                                state, note.c_str(), nullptr, nullptr, nullptr, nullptr, false);
}

void XmppEventBridge::handleMessage(iksid* from, kvx_subtype subtype, const char* body, const char* stamp) {
  if (!mListeners || !from) return;
  KORV_IM_TYPE type = KORVIM_NORMAL;
  switch (subtype) {
    case KVX_TYPE_ERROR: type = KORVIM_ERROR; break;
    case KVX_TYPE_CHAT: type = KORVIM_CHAT; break;
    case KVX_TYPE_HEADLINE: type = KORVIM_OTHER_SUBTYPE; break;
    case KVX_TYPE_GROUPCHAT: type = KORVIM_GROUPCHAT; break;
    default: break;
  }
  // In a room the sender is the occupant's nickname (the resource), never
  // its room address; the room itself goes alongside.
  const bool group = subtype == KVX_TYPE_GROUPCHAT;
  const char* sender = group ? from->resource : from->full;
  const char* room = group ? (from->partial ? from->partial : "") : nullptr;
  mListeners->fireInstantMessage(type, sender ? sender : "", body, room, stamp);
}

void XmppEventBridge::handleChatState(iksid* from, kvx_subtype, const char* state) {
  if (!mListeners || !from) return;
  // A missing or unknown state is reported as active.
  KORV_PRESENCE_CHAT_STATE s = KORVCS_ACTIVE;
  if (state && std::strcmp(state, "composing") == 0) s = KORVCS_COMPOSING;
  else if (state && std::strcmp(state, "paused") == 0) s = KORVCS_PAUSED;
  else if (state && std::strcmp(state, "inactive") == 0) s = KORVCS_INACTIVE;
  else if (state && std::strcmp(state, "gone") == 0) s = KORVCS_GONE;
  mListeners->fireChatState(from->full, s);
}

namespace {

std::string lowerCase(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

void XmppEventBridge::acceptDefaultWhenCreated(const std::string& room) {
  std::lock_guard<std::mutex> lock(mRoomsLock);
  mRoomsToUnlock.insert(lowerCase(room));
}

void XmppEventBridge::forgetRoom(const std::string& room) {
  std::lock_guard<std::mutex> lock(mRoomsLock);
  mRoomsToUnlock.erase(lowerCase(room));
}

bool XmppEventBridge::takeRoomToUnlock(const std::string& room) {
  std::lock_guard<std::mutex> lock(mRoomsLock);
  // Looking up and erasing are one step under the lock, so a room is handed out once even if
  // forgetRoom runs at the same time.
  return mRoomsToUnlock.erase(lowerCase(room)) > 0;
}

void XmppEventBridge::handleMuc(iksid* from, kvx_subtype subtype, kvx_showtype, const char* jid, const char* nick,
                                const char* affiliation, const char* role, const char* code, const char* stamp) {
  if (!from) return;
  // The first presence of a room we asked to enter decides: a room that was
  // there sends its occupants before us and never 201, so it is left as it is.
  const bool created = code && std::strcmp(code, "201") == 0 && subtype != KVX_TYPE_ERROR &&
                       subtype != KVX_TYPE_UNAVAILABLE;
  // The order matters: takeRoomToUnlock must run before created is tested, so that a first
  // presence without 201 also ends the wait. With created first, the room would stay in the set
  // and a later 201 could reconfigure it. An error ends the wait too, while invitations and
  // subjects leave it alone.
  if (subtype != KVX_TYPE_INVITATION && subtype != KVX_TYPE_SUBJECT && from->partial &&
      takeRoomToUnlock(from->partial) && created) {
    char error[256] = {};
    // The rooms lock is already released here, so it is not held during the send. A failure is
    // logged and the event still fires.
    if (mClient.acceptDefaultMUC(from->partial, "", error)) {
      WarningLog(<< "default configuration of " << from->partial << " not sent: " << error);
    }
  }
  if (!mListeners) return;
  KORV_TEXT_MUC_EVENTS event = KORVTM_PRESENT;
  if (subtype == KVX_TYPE_UNAVAILABLE) event = KORVTM_LEFT;
  else if (subtype == KVX_TYPE_INVITATION) event = KORVTM_HEADLINE;
  else if (subtype == KVX_TYPE_ERROR) event = KORVTM_ERROR;
  else if (subtype == KVX_TYPE_SUBJECT) event = KORVTM_SUBJECT;
  // Only "owner" is told apart; "admin", "member" or no affiliation all count as not owner.
  const KORV_TEXT_MUC_EVENTS aff =
      affiliation && std::strcmp(affiliation, "owner") == 0 ? KORVTM_OWNER : KORVTM_NOT_OWNER;
  KORV_TEXT_MUC_EVENTS r = KORVTM_OTHER_ROLE;
  if (role && std::strcmp(role, "moderator") == 0) r = KORVTM_MODERATOR;
  else if (role && std::strcmp(role, "participant") == 0) r = KORVTM_PARTICIPANT;
  // Invitations name the inviter in jid; occupants their nickname as the resource.
  const char* who = jid ? jid : from->full;
  const char* nickname = nick ? nick : from->resource;
  mListeners->fireMucEvent(event, from->partial, aff, r, who, nickname, code, mUserAgentId, stamp);
}

}  // namespace korvane
