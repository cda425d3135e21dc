/*
 * Orders group chat participants and turns an SMS recipient into the texts of its row. setPrice
 * keeps an amount only when it is usable, priceText words the amount or its absence, and
 * SMSRecipientRowText::of puts that wording beside the name, number and country.
 */
#include "app/core/chat/MucContactObject.h"

#include <QCoreApplication>

#include <cmath>

namespace velto {

bool MucContactObject::sortParticipants(const MucContactObject& a, const MucContactObject& b) {
  if (a.pending != b.pending) return !a.pending;
  return a.userId.compare(b.userId, Qt::CaseInsensitive) < 0;
}

void SMSMucContactObject::setPrice(const std::optional<QString>& value) {
  // Clearing first means a missing or unreadable value also wipes an older price.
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

SMSRecipientRowText SMSRecipientRowText::of(const SMSMucContactObject& recipient, const QString& fullName) {
  SMSRecipientRowText row;
  row.name = fullName.trimmed();
  if (row.name.isEmpty()) {
    // With "ann@host" the name is "ann"; "@host" has nothing before the sign, so the whole id
    // stays.
    const qsizetype at = recipient.userId.indexOf(QLatin1Char('@'));
    row.name = at > 0 ? recipient.userId.left(at) : recipient.userId;
  }
  if (row.name.isEmpty()) row.missing << QStringLiteral("SMS_MucContactCell::drawWithFrame- displayName = NULL");
  row.number = recipient.mobileNumber.trimmed();
  if (row.number.isEmpty()) {
    // Logged before the placeholder goes in, which would otherwise hide that the number was
    // absent.
    row.missing << QStringLiteral("SMS_MucContactCell::drawWithFrame- mobileNum = NULL");
    row.number = QCoreApplication::translate("MucContactObject", "Unknown");
  }
  row.country = recipient.country.trimmed();
  if (row.country.isEmpty()) {
    row.missing << QStringLiteral("SMS_MucContactCell::drawWithFrame- strCountry = NULL");
    row.country = QCoreApplication::translate("MucContactObject", "Unspecified");
  }
  row.price = recipient.priceText();
  return row;
}

}  // namespace velto
