/*
 * Orders group chat participants and turns an SMS price from service text into a number and then
 * into a label.
 */
#include "app/core/MucContactObject.h"

#include <QCoreApplication>

#include <cmath>

namespace velto {

bool MucContactObject::sortParticipants(const MucContactObject& a, const MucContactObject& b) {
  // Participants who aren't pending come first; names are compared, ignoring case, only within the
  // same group.
  if (a.pending != b.pending) return !a.pending;
  return a.userId.compare(b.userId, Qt::CaseInsensitive) < 0;
}

// The old price goes first, so missing, unreadable, negative or non-finite text leaves none: "
// 0.05 " gives 0.05, "-1" gives no price.
void SMSMucContactObject::setPrice(const std::optional<QString>& value) {
  price.reset();
  if (!value) return;
  bool ok = false;
  const double amount = value->trimmed().toDouble(&ok);
  if (ok && std::isfinite(amount) && amount >= 0) price = amount;
}

QString SMSMucContactObject::priceText() const {
  const QString label = QCoreApplication::translate("MucContactObject", "SMS Price");
  if (!price) return QStringLiteral("%1: %2").arg(label, QCoreApplication::translate("MucContactObject", "price unknown"));
  return QStringLiteral("%1: $%2 %3")
      .arg(label, QString::number(*price, 'f', 2), QCoreApplication::translate("MucContactObject", "each"));
}

bool SMSMucContactObject::sortSMSParticipants(const SMSMucContactObject& a, const SMSMucContactObject& b) {
  return a.userId.compare(b.userId, Qt::CaseInsensitive) < 0;
}

}  // namespace velto
