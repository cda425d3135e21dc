/*
 * Holds what one presence stanza said and derives the state reported for it from the show value
 * and the status text. Construction, clearing and assignment all leave a set creation time alone,
 * because that time is used to rank the resources of a contact.
 */
#include "engine/xmpp/PresenceItem.h"

namespace korvane {

PresenceItem::PresenceItem(const char* fullJid, kvx_showtype show, kvx_subtype sub, const char* message,
                           const char* avatarSha1, const char* nodeCaps, const char* nodeVersion,
                           const char* nodeFeatureExtensions)
    : createdAt(static_cast<int32_t>(std::time(nullptr))) {
  // Leaves createdAt, already set in the initialiser list, untouched. A null fullJid is parsed as
  // empty text and gives an item whose jid is marked invalid.
  init();
  jid = *JabberUtils::parseJid(fullJid ? fullJid : "");
  this->show = show;
  this->sub = sub;
  if (message) this->message = message;
  if (avatarSha1) this->avatarSha1 = avatarSha1;
  if (nodeCaps) this->nodeCaps = nodeCaps;
  if (nodeVersion) this->nodeVersion = nodeVersion;
  if (nodeFeatureExtensions) this->nodeFeatureExtensions = nodeFeatureExtensions;
}

// Written by hand because the default would copy createdAt as well; a field added to the class
// must be added here and in init().
PresenceItem& PresenceItem::operator=(const PresenceItem& other) {
  if (this == &other) return *this;
  jid = other.jid;
  message = other.message;
  avatarSha1 = other.avatarSha1;
  nodeCaps = other.nodeCaps;
  nodeVersion = other.nodeVersion;
  nodeFeatureExtensions = other.nodeFeatureExtensions;
  show = other.show;
  sub = other.sub;
  return *this;
}

void PresenceItem::init() {
  jid = JabberUtils::JidParsed{};
  message.clear();
  avatarSha1.clear();
  nodeCaps.clear();
  nodeVersion.clear();
  nodeFeatureExtensions.clear();
  show = KVX_SHOW_UNAVAILABLE;
  sub = KVX_TYPE_NONE;
}

KORV_PRESENCE_STATE PresenceItem::presenceState() const {
  switch (show) {
    case KVX_SHOW_UNAVAILABLE:
      return KORVPS_OFFLINE;
    case KVX_SHOW_AVAILABLE:
      // Accepts "Idle" alone or followed by a space, as in "Idle 5 min", but not "Idleness". The
      // comparison is case-sensitive and applies only to the available show value.
      if (message == "Idle" || message.rfind("Idle ", 0) == 0) return KORVPS_IDLE;
      if (message == "On the Phone") return KORVPS_ON_THE_PHONE;
      return KORVPS_ONLINE;
    case KVX_SHOW_CHAT:
      return KORVPS_CHAT;
    case KVX_SHOW_AWAY:
      return KORVPS_AWAY;
    case KVX_SHOW_XA:
      return KORVPS_EXTENDED_AWAY;
    case KVX_SHOW_DND:
      return KORVPS_DO_NOT_DISTURB;
    case KVX_SHOW_INVISIBLE:
      return KORVPS_INVISIBLE;
  }
  // Reached only by a show value outside the listed ones.
  return KORVPS_ONLINE;
}

}  // namespace korvane
