#include "app/core/calls/CurrentCall.h"

#include <QCoreApplication>

#include "app/core/services/PeerText.h"

namespace velto {

std::optional<QString> CurrentCall::callJabberId() const {
  if (!callXmppUser || !callXmppDomain || callXmppUser->isEmpty() || callXmppDomain->isEmpty()) return std::nullopt;
  return *callXmppUser + QLatin1Char('@') + *callXmppDomain;
}

QString CurrentCall::subjectLine() const {
  // The caller's subject on one line, in an isolate of its own inside our quotes.
  const QString subject = PeerText::isolated(callSubject.value_or(QString()));
  if (subject.isEmpty()) return QCoreApplication::translate("CallPanel", "no subject");
  return QCoreApplication::translate("CallPanel", "\u201C") + subject +
         QCoreApplication::translate("CallPanel", "\u201D");
}

}  // namespace velto
