#pragma once

#include <QString>

#include <cstdint>

#include "engine/core/KorvaneEventTypes.h"

namespace velto {

class UserAgentManager;

// The application's view of one engine user agent: 0 never started,
// 1 a start on its way, 2 shut-down asked of the engine, 3 registered (SIP)
// or connected (XMPP), 4 the engine finished the shut-down, 5 registration
// lost or failed (SIP), stream down (XMPP).
enum class UserAgentState : int {
  Initial = 0,
  Starting = 1,
  Stopping = 2,
  Running = 3,
  ShutDown = 4,
  Unregistered = 5,
};

// "e_Initial" ... "e_Unregistered"; "e_Undefined" for any other value.
const char* userAgentStateName(int state);

// One user agent's state, its start (a worker through the request runner) and
// its shut-down, and its client events. UserAgentManager owns the three
// controllers and gives them the session, the facade's runner and its
// signals. Main thread only.
class BaseConnectionController {
 public:
  BaseConnectionController(UserAgentManager& manager, const char* type, int slot);
  virtual ~BaseConnectionController() = default;
  BaseConnectionController(const BaseConnectionController&) = delete;
  BaseConnectionController& operator=(const BaseConnectionController&) = delete;

  void Reinit();
  UserAgentState GetUserAgentState() const { return mState; }
  void SetUserAgentState(UserAgentState state);
  bool IsUserAgentStarting() const { return mState == UserAgentState::Starting; }
  bool IsUserAgentStopping() const { return mState == UserAgentState::Stopping; }
  bool IsUserAgentRunning() const { return mState == UserAgentState::Running; }
  bool IsUserAgentShutDown() const {
    return mState == UserAgentState::Initial || mState == UserAgentState::ShutDown;
  }
  bool IsUserAgentUnregistered() const { return mState == UserAgentState::Unregistered; }
  bool CanShutdownUA() const {
    return mState == UserAgentState::Running || mState == UserAgentState::Unregistered;
  }
  bool ShouldStartUserAgent() const { return mShouldStart; }
  bool ShouldStartVerbose() const { return mVerbose; }
  int GetUAId() const { return mSlot; }
  const char* StateToString() const { return userAgentStateName(static_cast<int>(mState)); }
  // "<type> UserAgent,ID:<slot>,state:<state name>"
  QString GetDescriptor() const;
  // This slot's own registration (SIP) or connection (XMPP) as last reported.
  bool isRegistered() const { return mRegistered; }

  virtual void Start(bool verbose) = 0;
  virtual void Shutdown(bool force) = 0;
  virtual void HandleEvent(korvane::KORV_CLIENT_EVENT_TYPE event) = 0;

 protected:
  // The start gate: only from 0, 4 or 5 (then state 1).
  bool PreStart();
  // The engine's shut-down asked on a worker. While it is on its way the
  // state is already 2; a refusal puts back the state it replaced, unless an
  // event of the engine moved the state in the meantime. `settle` (a forced
  // shut-down after a failed start) leaves the state as it is.
  void requestShutdown(bool settle);
  // The failure text shown: an alert when the start was verbose, else a log line.
  void reportStartFailure(const QString& text);
  // A shut-down asked for while the engine's start is on its way cannot be
  // sent yet (the engine has no agent to stop): it is kept and sent once the
  // start answered. True when it was kept.
  bool deferShutdownWhileStarting();
  // Sends the kept shut-down after a successful start.
  void shutdownIfDeferred();

  UserAgentManager& mManager;
  const char* const mType;
  const int mSlot;
  UserAgentState mState = UserAgentState::Initial;
  bool mVerbose = false;
  bool mShouldStart = false;
  bool mRegistered = false;
  bool mShutdownDeferred = false;
  // Moves with every state change, so a late answer knows it is stale.
  std::uint64_t mStateSerial = 0;
  // Moves with every start, so a late start result of an earlier start is dropped.
  std::uint64_t mStartSerial = 0;
};

class SIPConnectionController : public BaseConnectionController {
 public:
  SIPConnectionController(UserAgentManager& manager, int slot);
  void Start(bool verbose) override;
  void Shutdown(bool force) override;
  void HandleEvent(korvane::KORV_CLIENT_EVENT_TYPE event) override;
  // The registration this session had is gone (the registrar's link lost, a
  // refresh refused) and not yet back: calls to the user fail meanwhile.
  bool registrationLost() const { return mRegistrationLost; }

 private:
  void startComplete(std::uint64_t startSerial, bool success, const QString& failure);
  void HandleRegistered();
  void HandleUnregistered();
  // The file-transfer service, once the agent is both started (its start
  // returned: the engine refuses the service before) and connected.
  void startFileTransferService();

  bool mStartReturned = false;  // the current start succeeded
  bool mRegistrationLost = false;
};

class XMPPConnectionController : public BaseConnectionController {
 public:
  explicit XMPPConnectionController(UserAgentManager& manager);
  void Start(bool verbose) override;
  void Shutdown(bool force) override;
  void HandleEvent(korvane::KORV_CLIENT_EVENT_TYPE event) override;

 private:
  void startComplete(std::uint64_t startSerial, bool success, const QString& failure);
  void HandleRegistered();
  void HandleUnregistered();
  // The file-transfer service, once the agent is both started (its start
  // returned: the engine refuses the service before) and connected.
  void startFileTransferService();

  bool mStartReturned = false;  // the current start succeeded
};

}  // namespace velto
