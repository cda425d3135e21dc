/*
 * Picks the status line's text and flag from the client status; only status 1 also looks at the
 * agents' report.
 */
#include "app/core/StatusLine.h"

#include <QCoreApplication>

namespace velto {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("MainWindow", text); }

}  // namespace

StatusLine statusLineForClientStatus(int clientStatus, const AgentsReport& agents) {
  switch (clientStatus) {
    case 0:
      return {tr("Offline"), false};
    case 1:
      // Tested before `starting`, so a full shutdown wins when both are set.
      if (agents.allShutDown) return {tr("Disconnected\u2026"), false};
      // The service's own text, three dots and the ellipsis.
      if (agents.starting) return {tr("Connecting...\u2026"), true};
      return {QString(), false};
    case 4:
      return {tr("Authenticating\u2026"), true};
    case 5:
      return {tr("Starting\u2026"), true};
    case 6:
      return {tr("Stopping\u2026"), true};
    case 7:
      return {tr("Quitting\u2026"), true};
    default:
      // No flag at all, which keeps an unlisted status apart from those that set it to false.
      return {QString(), std::nullopt};
  }
}

}  // namespace velto
