/*
 * Builds two texts from a call's optional fields: a user@domain id and a quoted subject line.
 */
#include "app/core/CurrentCall.h"

#include <QCoreApplication>

namespace velto {

std::optional<QString> CurrentCall::callJabberId() const {
  // Both halves must be present and non-empty, so "@host" is never returned.
  if (!callXmppUser || !callXmppDomain || callXmppUser->isEmpty() || callXmppDomain->isEmpty()) return std::nullopt;
  return *callXmppUser + QLatin1Char('@') + *callXmppDomain;
}

QString CurrentCall::subjectLine() const {
  if (!callSubject || callSubject->isEmpty()) return QCoreApplication::translate("CallPanel", "no subject");
  return QCoreApplication::translate("CallPanel", "\u201C") + *callSubject +
         QCoreApplication::translate("CallPanel", "\u201D");
}

}  // namespace velto
