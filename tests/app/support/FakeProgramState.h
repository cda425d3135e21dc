#pragma once

#include "app/core/session/ProgramState.h"

namespace velto {

// The program as the window tests set it by hand.
struct FakeProgramState : ProgramState {
  AgentsReport agentsReport;
  bool reachable = true;
  bool ringing = false;
  bool calling = false;
  QList<rostermenu::OpenGroupChat> rooms;

  AgentsReport agents() const override { return agentsReport; }
  bool internetReachable() const override { return reachable; }
  bool incomingCallRinging() const override { return ringing; }
  bool callInProgress() const override { return calling; }
  QList<rostermenu::OpenGroupChat> openGroupChats() const override { return rooms; }
};

}  // namespace velto
