#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/KorvaneEngineFacade.h"

namespace velto {

class Settings;

// The program's command line:
//   --service-host HOST  --ca-file PATH  --reachability-host HOST
//   --version
//   a link (velto5:..., sip:...) or --script COMMAND, handed to a running
//   instance when there is one.
struct StartOptions {
  std::optional<QString> serviceHost;
  std::optional<QString> caFile;
  std::optional<QString> reachabilityHost;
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
};
ServiceEndpointChoice chooseServiceEndpoint(const StartOptions& options, const Settings& settings);

// The name and version the engine and the service see: this build's.
EngineIdentity shellEngineIdentity();

}  // namespace velto
