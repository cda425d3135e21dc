#pragma once

#include <QObject>
#include <QString>

namespace velto {

// What the application's timer, quit and sleep need of the user-agent
// manager. The manager implements it (or an adapter over it does);
// stateChanged() is emitted whenever a controller's state changed, and
// sipCleanupFinished() when the primary SIP user agent finished its
// shut-down.
class UserAgentControl : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~UserAgentControl() override = default;

  // Starts the primary agents from the states that allow it.
  virtual void startPrimaryUserAgents(bool verbose, bool reInit) = 0;
  virtual void shutdownAllUserAgents() = 0;
  virtual void shutdownXmppUserAgent(unsigned slot) = 0;
  virtual bool allUserAgentsShutDown() const = 0;
  virtual bool xmppUserAgentShutDown(unsigned slot) const = 0;
  // The controllers' state names; "" when there is no such controller.
  virtual QString sipStateName(unsigned slot) const = 0;
  virtual QString xmppStateName(unsigned slot) const = 0;

 signals:
  void stateChanged();
  void sipCleanupFinished();
};

// No user agents at all: what the program has before a manager is given.
class IdleUserAgents : public UserAgentControl {
  Q_OBJECT

 public:
  using UserAgentControl::UserAgentControl;
  void startPrimaryUserAgents(bool, bool) override {}
  void shutdownAllUserAgents() override {}
  void shutdownXmppUserAgent(unsigned) override {}
  bool allUserAgentsShutDown() const override { return true; }
  bool xmppUserAgentShutDown(unsigned) const override { return true; }
  QString sipStateName(unsigned) const override { return {}; }
  QString xmppStateName(unsigned) const override { return {}; }
};

}  // namespace velto
