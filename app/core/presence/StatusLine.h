#pragma once

#include "app/core/session/ClientStatus.h"

#include <QString>

#include <optional>

namespace velto {

// What the main window's status line shows for a client status: the text and
// whether the activity indicator runs (nothing: leave it as it is).
struct StatusLine {
  QString text;
  std::optional<bool> busy;
  // The text says that incoming calls cannot reach the user (the status
  // menus say it too).
  bool callsUnreachable = false;

  bool operator==(const StatusLine&) const = default;
};

// "Incoming calls cannot reach you: reconnecting…"
QString callsUnreachableText();

// The user agents as the application controller reports them.
struct AgentsReport {
  bool allShutDown = false;
  bool starting = false;
  // The primary SIP agent lost the registration it had (SIPConnectionController::registrationLost).
  bool callsUnreachable = false;
};

// Client status 0 offline, 1 logged in (the agents' state then: a lost
// registration says that calls cannot reach the user), 4
// authenticating, 5 starting, 6 stopping, 7 quitting; any other value shows
// no text and leaves the indicator alone.
StatusLine statusLineForClientStatus(ClientStatus clientStatus, const AgentsReport& agents);

}  // namespace velto
