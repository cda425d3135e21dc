#pragma once

#include <ctime>
#include <string>

#include "engine/core/KorvaneEventTypes.h"
#include "engine/xmpp/JabberUtils.h"
#include "engine/xmpp/StanzaTypes.h"

namespace korvane {

// One received presence of one resource of a contact. The roster manager keeps
// one per online resource and refreshes it in place by assignment, so a listed
// resource keeps the time it was first seen. Plain value; guarded by its
// owner's lock.
class PresenceItem {
 public:
  // Null texts leave their field empty; fullJid is parsed with parseJid.
  PresenceItem(const char* fullJid, kvx_showtype show, kvx_subtype sub, const char* message, const char* avatarSha1,
               const char* nodeCaps, const char* nodeVersion, const char* nodeFeatureExtensions);
  PresenceItem(const PresenceItem&) = default;
  // Takes everything of other except its creation time.
  PresenceItem& operator=(const PresenceItem& other);
  virtual ~PresenceItem() = default;

  // Empties the item; the creation time stays.
  void init();
  KORV_PRESENCE_STATE presenceState() const;

  JabberUtils::JidParsed jid;
  std::string message;
  std::string avatarSha1;
  std::string nodeCaps;
  std::string nodeVersion;
  std::string nodeFeatureExtensions;
  kvx_showtype show = KVX_SHOW_UNAVAILABLE;
  kvx_subtype sub = KVX_TYPE_NONE;
  int32_t createdAt = 0;  // wall-clock seconds at construction
};

}  // namespace korvane
