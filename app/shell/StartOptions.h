#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/bridge/KorvaneEngineFacade.h"

namespace velto {

class Settings;

// The program's command line:
//   --service-host HOST  --ca-file PATH  --reachability-host HOST
//   --chat-ca-file PATH  (the chat server's CA, when it is not in the system's store)
//   --version
//   a link (velto5:..., sip:...) or --script COMMAND, handed to a running
//   instance when there is one.
struct StartOptions {
  std::optional<QString> serviceHost;
  std::optional<QString> caFile;
  std::optional<QString> reachabilityHost;
  std::optional<QString> chatCaFile;
  bool version = false;
  // The control line for a running instance: "show", "open <link>" or
  // "script <command>".
  QString controlLine = QStringLiteral("show");
  QString error;  // a malformed command line; nothing else then holds

  static StartOptions parse(const QStringList& arguments);  // without the program name
};

// Where the service is: the command line first, then the settings.
struct ServiceEndpointChoice {
  QString serviceHost;
  QString caFile;
  QString reachabilityHost;  // the service host when not given
  QString chatCaFile;        // empty: the system's store
};
ServiceEndpointChoice chooseServiceEndpoint(const StartOptions& options, const Settings& settings);
// The host name of a service address that may carry a port ("h.test:4443",
// "[::1]:4443"): what the service's links are compared with.
QString serviceHostName(const QString& address);

// The name and version the engine and the service see: this build's.
EngineIdentity shellEngineIdentity();

}  // namespace velto
