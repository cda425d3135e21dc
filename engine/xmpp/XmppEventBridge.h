#pragma once

#include "engine/xmpp/RosterManager.h"
#include "engine/xmpp/StanzaHandlers.h"

namespace korvane {

class EventListeners;
class JClient;

// Turns what a slot's stream client reports (roster, subscriptions,
// presence, messages, chat states, group chat) into the engine's listener events. A
// subscription request is approved on its own only from a contact whose
// presence we asked for (pending or granted); every other request reaches the
// user as "ignored" (11) and waits for the user's answer.
// Registers itself with the client at construction; destroy it after the
// client's reader has stopped. Reader thread.
class XmppEventBridge : public RosterListener, public MessageHandler, public MucHandler {
 public:
  XmppEventBridge(JClient& client, EventListeners* listeners, unsigned userAgentId);
  ~XmppEventBridge() override;
  XmppEventBridge(const XmppEventBridge&) = delete;
  XmppEventBridge& operator=(const XmppEventBridge&) = delete;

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

  JClient& mClient;
  EventListeners* mListeners;
  unsigned mUserAgentId;
};

}  // namespace korvane
