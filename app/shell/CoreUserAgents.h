#pragma once

#include "app/shell/UserAgentControl.h"

namespace velto {

class UserAgentManager;

// UserAgentControl over the core's UserAgentManager: what the application's
// timer, quit and sleep ask of the user agents. Every routed client event
// counts as a state change. Main thread.
class CoreUserAgents : public UserAgentControl {
  Q_OBJECT

 public:
  explicit CoreUserAgents(UserAgentManager& manager, QObject* parent = nullptr);

  void startPrimaryUserAgents(bool verbose, bool reInit) override;
  void shutdownAllUserAgents() override;
  void shutdownXmppUserAgent(unsigned slot) override;
  bool allUserAgentsShutDown() const override;
  bool xmppUserAgentShutDown(unsigned slot) const override;
  QString sipStateName(unsigned slot) const override;
  QString xmppStateName(unsigned slot) const override;

 private:
  UserAgentManager& mManager;
};

}  // namespace velto
