/*
 * Passes the application's requests on to the UserAgentManager and turns the manager's signals
 * into those of UserAgentControl. Shutdown requests also announce a state change themselves, so
 * listeners look again at once and not just at the next client event. The manager is held by
 * reference and must outlive this object.
 */
#include "app/shell/CoreUserAgents.h"

#include "app/core/lifecycle/UserAgentManager.h"

namespace velto {

CoreUserAgents::CoreUserAgents(UserAgentManager& manager, QObject* parent)
    : UserAgentControl(parent), mManager(manager) {
  connect(&manager, &UserAgentManager::clientEventHandled, this, &UserAgentControl::stateChanged);
  connect(&manager, &UserAgentManager::sipCleanupDone, this, &UserAgentControl::sipCleanupFinished);
}

void CoreUserAgents::startPrimaryUserAgents(bool verbose, bool reInit) {
  mManager.StartPrimaryUserAgents(verbose, reInit);
}

void CoreUserAgents::shutdownAllUserAgents() {
  mManager.ShutDownAllUserAgents();
  emit stateChanged();
}

void CoreUserAgents::shutdownXmppUserAgent(unsigned slot) {
  // There is one chat agent, in slot 0.
  if (slot != 0) return;
  mManager.ShutdownXmppUA0();
  emit stateChanged();
}

bool CoreUserAgents::allUserAgentsShutDown() const { return mManager.AreAllUserAgentsShutDown(); }

bool CoreUserAgents::xmppUserAgentShutDown(unsigned slot) const {
  auto* agent = const_cast<UserAgentManager&>(mManager).GetXmppUAById(int(slot));
  // A slot without an agent counts as shut down, so waiting for the shutdown does not hang on an
  // agent that was never there.
  return !agent || agent->IsUserAgentShutDown();
}

QString CoreUserAgents::sipStateName(unsigned slot) const {
  auto* agent = const_cast<UserAgentManager&>(mManager).GetSipUAById(int(slot));
  // An empty name means that the slot has no agent.
  return agent ? QString::fromLatin1(agent->StateToString()) : QString();
}

QString CoreUserAgents::xmppStateName(unsigned slot) const {
  auto* agent = const_cast<UserAgentManager&>(mManager).GetXmppUAById(int(slot));
  return agent ? QString::fromLatin1(agent->StateToString()) : QString();
}

}  // namespace velto
