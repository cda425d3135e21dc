#pragma once

#include "app/core/bridge/EngineFindFriends.h"
#include "tests/app/core/FakeEngineRecorder.h"

namespace velto::test {

// A recording EngineFindFriends (networks, searches, invitations):
// FakeEngineRecorder records each operation and answers what the script says.
// Alone it has a record of its own; in FakeEngineFacade every feature shares
// one.
// Threads: thread-safe.
class FakeEngineFindFriends : public virtual EngineFindFriends, public virtual FakeEngineRecorder {
 public:
  WebReply retrieveFindFriendsNetworks() override;
  WebReply findFriendsOnNetwork(const QString& network) override;
  WebReply registerMetaImAccount(const QString& network, const QString& username,
                                 const std::optional<QString>& password) override;
  void unregisterMetaImAccount(const QString& network, const QString& username) override;
  bool inviteFriends(const korvane::Value& invitations) override;
  WebReply tellFriends(const korvane::Value& recipients, const QString& fromEmailAddress, const QString& subject,
                       const QString& body, const QString& veltoName, const QString& fullName) override;
};

}  // namespace velto::test
