#pragma once

// The windows reach the engine through the request runner and the core's
// requests interfaces, never through the facade (nor block on its locks).
#ifdef VELTO_WINDOW_LIBRARY
#error "a window library does not include EngineFindFriends.h: ask the core's requests"
#endif

#include <QString>

#include <optional>

#include "app/core/bridge/EngineReplies.h"
#include "engine/facade/Value.h"

namespace velto {

// Find friends on other IM networks: the networks, their accounts, the
// searches and the invitations.
// Threads and conventions: as EngineFacade.
class EngineFindFriends {
 public:
  virtual ~EngineFindFriends() = default;

  // {"response_err", "response_msg", "entries": [network dictionaries]}.
  virtual WebReply retrieveFindFriendsNetworks() = 0;
  // {"response_err", "response_msg", "entries": [friends]}; friends and their
  // connections carry "kAvatarBinvalue" (picture bytes) when the service had one.
  virtual WebReply findFriendsOnNetwork(const QString& network) = 0;
  // {"kNetwork", "kNetworkUsername", "kResponseCode", "kMessage"}.
  virtual WebReply registerMetaImAccount(const QString& network, const QString& username,
                                         const std::optional<QString>& password) = 0;
  virtual void unregisterMetaImAccount(const QString& network, const QString& username) = 0;
  virtual bool inviteFriends(const korvane::Value& invitations) = 0;
  // One e-mail invitation to every address of `recipients` (texts), sent by
  // the service: {"response_err", "response_msg"}.
  virtual WebReply tellFriends(const korvane::Value& recipients, const QString& fromEmailAddress,
                               const QString& subject, const QString& body, const QString& veltoName,
                               const QString& fullName) = 0;
};

}  // namespace velto
