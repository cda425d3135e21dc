/*
 * Turns an engine's raw error text into a short translated phrase that names the cause and the
 * server concerned. The text is matched against known fragments, and the first match decides, so
 * the order of the tests within a service is part of the result. Text that matches nothing ends as
 * a plain refusal.
 */
#include "app/core/bridge/EngineRefusals.h"

#include <QCoreApplication>

namespace velto::enginerefusal {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("EngineRefusal", text); }

// Matches case-insensitive substrings, so "Request TIMED OUT (5)" counts as "timed out"; empty
// text matches none of the words.
bool holdsAny(const QString& text, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (text.contains(QLatin1String(w), Qt::CaseInsensitive)) return true;
  }
  return false;
}

// The engine's refusals before a request could go out: no stream, no agent.
bool notConnected(const QString& text) {
  return holdsAny(text, {"must connect to network", "not connected", "before calling start", "call startUa",
                         "startXmppUserAgent", "subsystem not connected", "connection lost", "no connection"});
}

bool noAnswer(const QString& text) {
  return holdsAny(text, {"timed out", "timeout", "no answer", "no response", "Error creating XML object"});
}

}  // namespace

QString reasonFor(Service service, const QString& engineText) {
  const QString text = engineText.trimmed();
  switch (service) {
    case Service::ChatServer:
      // The two specific causes come first, because a text that also holds a connection or timeout
      // fragment would otherwise get the vaguer phrase.
      if (text.contains(QLatin1String("cannot add yourself"), Qt::CaseInsensitive)) return tr("you cannot add yourself");
      if (text.contains(QLatin1String("invalid jid"), Qt::CaseInsensitive)) return tr("the address is not valid");
      if (notConnected(text)) return tr("not connected to the chat server");
      if (text.isEmpty() || noAnswer(text)) return tr("the chat server did not answer");
      return tr("the chat server refused it");
    case Service::WebService:
      if (notConnected(text)) return tr("not connected to the service");
      if (text.isEmpty() || noAnswer(text)) return tr("the service did not answer");
      return tr("the service refused it");
    case Service::Sms:
      if (notConnected(text)) return tr("not connected to the service");
      // Empty text is not taken as silence here, unlike for the other two services:
      // KorvaneEngineFacade::sendSms gives no error text with any failure, so "" falls through to
      // the refusal.
      if (noAnswer(text)) return tr("the service did not answer");
      return tr("the service refused it");
  }
  // Reached only with a value outside the enumerators, since each case returns.
  return tr("the request was refused");
}

}  // namespace velto::enginerefusal
