#pragma once

#include <iksemel.h>

#include "engine/xmpp/StanzaTypes.h"

namespace korvane {

// The interfaces through which received stanzas reach the rest of the XMPP
// client. All calls come on the client's reader thread, under the lock of the
// registry that dispatches them: a handler may send and may register with
// other registries, never with the one calling it. Pointers into the stanza
// (the sender, the texts) are valid only during the call; absent texts are null.

class IqHandler {
 public:
  virtual ~IqHandler() = default;
  // An iq whose namespace begins with the text this handler registered for.
  // `tag` is the name of the iq's first child element.
  virtual void handleIq(const char* tag, const char* xmlns, ikspak* packet) = 0;
  // The reply to an id this handler tracked; the tracking ends with this call.
  virtual void handleIqID(const char* id, ikspak* packet, int context) = 0;
};

class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  // A message with a body; `stamp` is the delayed-delivery stamp, if any.
  virtual void handleMessage(iksid* from, kvx_subtype subtype, const char* body, const char* stamp) {
    (void)from, (void)subtype, (void)body, (void)stamp;
  }
  // A chat-state element: "active", "composing", "paused", "inactive" or "gone".
  virtual void handleChatState(iksid* from, kvx_subtype subtype, const char* state) {
    (void)from, (void)subtype, (void)state;
  }
};

class PresenceHandler {
 public:
  virtual ~PresenceHandler() = default;
  virtual void handlePresence(iksid* from, kvx_subtype subtype, kvx_showtype show, const char* status,
                              const char* avatarSha1, const char* capsNode, const char* capsVer,
                              const char* capsExt) {
    (void)from, (void)subtype, (void)show, (void)status, (void)avatarSha1, (void)capsNode, (void)capsVer,
        (void)capsExt;
  }
};

class MucHandler {
 public:
  virtual ~MucHandler() = default;
  // Group-chat presence, or an invitation (subtype KVX_TYPE_INVITATION, role
  // "participant", the reason or invitation text in `code`).
  virtual void handleMuc(iksid* from, kvx_subtype subtype, kvx_showtype show, const char* jid, const char* nick,
                         const char* affiliation, const char* role, const char* code, const char* stamp) {
    (void)from, (void)subtype, (void)show, (void)jid, (void)nick, (void)affiliation, (void)role, (void)code,
        (void)stamp;
  }
};

class SubscriptionHandler {
 public:
  virtual ~SubscriptionHandler() = default;
  virtual void handleSubscription(iksid* from, kvx_subtype subtype, const char* status) {
    (void)from, (void)subtype, (void)status;
  }
};

class ConnectionListener {
 public:
  virtual ~ConnectionListener() = default;
  virtual void onConnect() {}
  virtual void onDisconnect() {}
};

}  // namespace korvane
