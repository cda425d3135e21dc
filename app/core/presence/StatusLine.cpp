/*
 * Maps a client status to the status line's text and activity indicator, consulting the agents'
 * report only when logged in.
 */
#include "app/core/presence/StatusLine.h"

#include <QCoreApplication>

namespace velto {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("MainWindow", text); }

}  // namespace

QString callsUnreachableText() { return tr("Incoming calls cannot reach you: reconnecting\u2026"); }

StatusLine statusLineForClientStatus(ClientStatus clientStatus, const AgentsReport& agents) {
  switch (clientStatus) {
    case ClientStatus::Offline:
      return {tr("Offline"), false};
    case ClientStatus::LoggedIn:
      // The order ranks the agents' states: with callsUnreachable and starting both set, the lost
      // calls are shown, not the connecting text.
      if (agents.allShutDown) return {tr("Disconnected\u2026"), false};
      if (agents.callsUnreachable) return {callsUnreachableText(), true, true};
      // The service's own text, three dots and the ellipsis.
      if (agents.starting) return {tr("Connecting...\u2026"), true};
      return {QString(), false};
    case ClientStatus::Authenticating:
      return {tr("Authenticating\u2026"), true};
    case ClientStatus::Starting:
      return {tr("Starting\u2026"), true};
    case ClientStatus::Stopping:
      return {tr("Stopping\u2026"), true};
    case ClientStatus::Quitting:
      return {tr("Quitting\u2026"), true};
    default:
      // No value for busy, unlike the false above, so the indicator goes on as it was.
      return {QString(), std::nullopt};
  }
}

}  // namespace velto
