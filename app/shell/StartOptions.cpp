/*
 * Turns the command line into start options and settles which hosts and certificate files the run
 * uses. Parsing stops at the first bad argument and reports it in the error field; otherwise the
 * options feed the endpoint choice, where a value given on the command line wins over the stored
 * setting. Nothing here writes to the settings.
 */
#include "app/shell/StartOptions.h"

#include <QUrl>

#include "app/core/services/Settings.h"

namespace velto {

StartOptions StartOptions::parse(const QStringList& arguments) {
  StartOptions options;
  // Starts from fresh options, so a failed parse carries only its error and none of the values
  // read before it.
  const auto fail = [](const QString& why) {
    StartOptions failed;
    failed.error = why;
    return failed;
  };
  bool haveCommand = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    // Advances the loop's own index, so the value is not read again as an argument. A missing or
    // empty value gives nullopt and leaves the index alone.
    const auto next = [&]() -> std::optional<QString> {
      if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) return std::nullopt;
      return arguments[++i];
    };
    if (argument == QStringLiteral("--version")) {
      options.version = true;
    } else if (argument == QStringLiteral("--service-host") || argument == QStringLiteral("--ca-file") ||
               argument == QStringLiteral("--reachability-host") || argument == QStringLiteral("--chat-ca-file") ||
               argument == QStringLiteral("--script")) {
      const std::optional<QString> value = next();
      if (!value) return fail(QStringLiteral("%1 needs a value").arg(argument));
      if (argument == QStringLiteral("--service-host")) options.serviceHost = value;
      else if (argument == QStringLiteral("--ca-file")) options.caFile = value;
      else if (argument == QStringLiteral("--reachability-host")) options.reachabilityHost = value;
      else if (argument == QStringLiteral("--chat-ca-file")) options.chatCaFile = value;
      else {
        // Links and scripts share one control line, hence one flag: "--script a" gives "script a",
        // and a link after it is refused.
        if (haveCommand) return fail(QStringLiteral("only one link or script command at a time"));
        haveCommand = true;
        options.controlLine = QStringLiteral("script ") + *value;
      }
    } else if (argument.startsWith(QStringLiteral("-"))) {
      // Qt's own options (-platform, -style) are consumed by the application
      // object before this runs; anything left is ours and unknown.
      return fail(QStringLiteral("unknown option %1").arg(argument));
    } else {
      if (haveCommand) return fail(QStringLiteral("only one link or script command at a time"));
      haveCommand = true;
      options.controlLine = QStringLiteral("open ") + argument;
    }
  }
  return options;
}

ServiceEndpointChoice chooseServiceEndpoint(const StartOptions& options, const Settings& settings) {
  ServiceEndpointChoice choice;
  choice.serviceHost = options.serviceHost.value_or(settings.stringValue(velto::keys::kServiceHost));
  choice.caFile = options.caFile.value_or(settings.stringValue(velto::keys::kServiceCAFile));
  choice.reachabilityHost = options.reachabilityHost.value_or(settings.stringValue(velto::keys::kReachabilityHost));
  // Must follow the service host's choice, since it falls back on the final value, from either
  // source.
  if (choice.reachabilityHost.isEmpty()) choice.reachabilityHost = choice.serviceHost;
  choice.chatCaFile = options.chatCaFile.value_or(settings.stringValue(velto::keys::kChatCAFile));
  return choice;
}

QString serviceHostName(const QString& address) {
  // The leading slashes make QUrl read the text as an authority: "example.org:8443" gives
  // "example.org", where otherwise "example.org" would be taken for a scheme. Text without a
  // usable host comes back unchanged.
  const QUrl url(QStringLiteral("//") + address);
  return url.isValid() && !url.host().isEmpty() ? url.host() : address;
}

EngineIdentity shellEngineIdentity() {
  EngineIdentity identity;
  identity.applicationName = QStringLiteral("Velto5");
  identity.version = QStringLiteral(VELTO_VERSION);
  return identity;
}

}  // namespace velto
