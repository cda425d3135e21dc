#pragma once

#include <QString>

#include "app/core/calls/CurrentCall.h"

namespace velto {

// What CallStateMachine drives besides the engine. The shell gives it the
// real windows, the MPRIS player and logind; tests give it recorders. Main
// thread only.

// The incoming-call window and the call window.
class CallWindows {
 public:
  virtual ~CallWindows() = default;
  // The engine is ready to ring (the caller's number is known).
  virtual void showIncomingCall(const CurrentCall& call) = 0;
  // The ringing call's subject or caller's chat id arrived.
  virtual void incomingCallChanged(const CurrentCall& call) = 0;
  virtual void disposeIncomingCall() = 0;
  // A call is being placed: the call window comes up for it.
  virtual void showCallWindow(const CurrentCall& call) = 0;
  virtual void callConnected(const CurrentCall& call) = 0;
  // Subject, marks or controls of the running call changed.
  virtual void callChanged(const CurrentCall& call) = 0;
  virtual void disposeCallWindow() = 0;
};

// The desktop's music player: paused for a call, resumed after it.
class CallMusic {
 public:
  virtual ~CallMusic() = default;
  virtual void pauseForCall() = 0;
  // Resumes only what pauseForCall paused.
  virtual void resumeAfterCall() = 0;
};

// Keeps the desktop from going idle (screen saver, idle sleep) while held.
class IdleInhibitor {
 public:
  virtual ~IdleInhibitor() = default;
  virtual void hold(const QString& why) = 0;
  virtual void release() = 0;
};

}  // namespace velto
