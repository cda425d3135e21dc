#pragma once

#include <QList>

#include "app/core/rules/RosterContactMenu.h"
#include "app/core/session/SessionState.h"
#include "app/core/presence/StatusLine.h"

namespace velto {

// What the main window reads of the program beyond the login: the user
// agents, the network, a call ringing in or under way and the open group chats. The
// shell answers from what it composes; window tests give a fake. Main
// thread.
class ProgramState {
 public:
  virtual ~ProgramState() = default;

  virtual AgentsReport agents() const = 0;
  virtual bool internetReachable() const = 0;
  // An incoming call's window is up: the call button answers it.
  virtual bool incomingCallRinging() const = 0;
  // A call runs, is being placed or rings in (its window up or not yet).
  virtual bool callInProgress() const = 0;
  // For the contact menu's invitations.
  virtual QList<rostermenu::OpenGroupChat> openGroupChats() const = 0;

 protected:
  ProgramState() = default;
  ProgramState(const ProgramState&) = default;
  ProgramState& operator=(const ProgramState&) = default;
};

// Calls can be placed: the phone line is registered and the internet
// reachable (without a program to ask: taken as reachable).
inline bool canMakeCalls(const SessionState& session, const ProgramState* program) {
  return (!program || program->internetReachable()) && session.sipClientRegistered();
}

}  // namespace velto
