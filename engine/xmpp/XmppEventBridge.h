#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "engine/xmpp/RosterManager.h"
#include "engine/xmpp/StanzaHandlers.h"

namespace korvane {

class CVCardRequestMgr;
class EventListeners;
class JClient;

// Turns what a slot's stream client reports (roster, subscriptions,
// presence, messages, chat states, group chat) into the engine's listener events. A
// subscription request is approved on its own only from a contact whose
// presence we asked for (pending or granted); every other request reaches the
// user as "ignored" (11) and waits for the user's answer.
// A roster push that shows the contact sees us but we do not see it asks for
// its presence; one that shows our subscription with a request pending
// approves it (we asked for that contact ourselves). Our own card's avatar
// hash goes into our presence. With a profile request queue, the connection
// coming up and going down is reported to it (slot 0), and so is a server's
// presence.
// Registers itself with the client at construction (the connection listener
// only through listenToConnection, after the client's own, so the client is
// connected when it hears of it); destroy it after the client's reader has
// stopped. Set-up calls before the reader starts; the rest on the reader thread.
class XmppEventBridge : public RosterListener, public MessageHandler, public MucHandler, public ConnectionListener {
 public:
  XmppEventBridge(JClient& client, EventListeners* listeners, unsigned userAgentId);
  ~XmppEventBridge() override;
  XmppEventBridge(const XmppEventBridge&) = delete;
  XmppEventBridge& operator=(const XmppEventBridge&) = delete;

  void setVCardRequestMgr(CVCardRequestMgr* requests) { mRequests = requests; }
  // Chat ids never shown in the roster (exact comparison).
  void setHiddenGateway(const std::string& account, const std::string& domain) {
    mHiddenAccount = account;
    mHiddenDomain = domain;
  }
  void listenToConnection();
  // Told after the client itself has taken a connection up (true) or down.
  void setConnectionHook(std::function<void(bool up)> hook) { mConnectionHook = std::move(hook); }
  bool shouldDisplayInRoster(const RosterItem& item) const;
  // The room (bare address) gets the owner's default configuration when its
  // first presence tells us it was made for us (status 201): a new room stays
  // locked, and closed to everyone else, until its owner configures it. That
  // first presence ends the wait either way. Any thread.
  void acceptDefaultWhenCreated(const std::string& room);
  void forgetRoom(const std::string& room);

  void onConnect() override;
  void onDisconnect() override;
  void selfAvatarSha1Received(const std::string& sha1) override;

  void roster(const std::map<std::string, RosterItem>& items) override;
  void itemUpdated(const RosterItem& item) override;
  void itemRemoved(const std::string& jid) override;
  void errorOccurred(const char* jid, const char* type, const char* code) override;
  bool subscriptionRequest(const std::string& fullJid, const std::string& status) override;
  void unsubscriptionRequest(const std::string& fullJid, const std::string& status) override;
  void itemSubscribed(const std::string& bareJid) override;
  void itemUnsubscribed(const std::string& bareJid) override;
  void itemChanged(const RosterItem& item, const PresenceItem& received, const PresenceItem& recommended) override;
  void handleMessage(iksid* from, kvx_subtype subtype, const char* body, const char* stamp) override;
  void handleChatState(iksid* from, kvx_subtype subtype, const char* state) override;
  void handleMuc(iksid* from, kvx_subtype subtype, kvx_showtype show, const char* jid, const char* nick,
                 const char* affiliation, const char* role, const char* code, const char* stamp) override;

 private:
  void buddyEvent(const std::string& jid, KORV_PRESENCE_STATE state, const std::string& note);
  // True once for a room waiting for its first presence.
  bool takeRoomToUnlock(const std::string& room);

  JClient& mClient;
  EventListeners* mListeners;
  unsigned mUserAgentId;
  CVCardRequestMgr* mRequests = nullptr;
  std::function<void(bool)> mConnectionHook;
  std::string mHiddenAccount;
  std::string mHiddenDomain;
  std::mutex mRoomsLock;
  std::set<std::string> mRoomsToUnlock;  // lower-cased; guarded by mRoomsLock
};

}  // namespace korvane
