/*
 * Looks up the price for one picked recipient and turns each way of failing into an empty price.
 */
#include "app/core/session/SmsRequests.h"

#include <utility>

#include "app/core/chat/SmsSegments.h"

namespace velto {

void checkPickedSmsPrice(SmsRequests& requests, const QVariantMap& entry, QObject* receiver,
                         std::function<void(std::optional<double> price)> done) {
  const QString typed = entry.value(QStringLiteral("standalone_mobile_number")).toString();
  const QString number = typed.isEmpty() ? entry.value(QStringLiteral("mobile")).toString() : typed;
  const QString digits = smssegments::serviceNumber(number);
  if (digits.isEmpty()) {
    if (done) done(std::nullopt);
    return;
  }
  requests.RetrieveSMSPrice(QVariantMap{{QStringLiteral("sms_number"), digits}}, receiver,
                            [done = std::move(done)](bool success, const QVariantMap& filled) {
                              bool number = false;
                              const double price = filled.value(QStringLiteral("sms_price")).toDouble(&number);
                              if (done) done(success && number && price >= 0 ? std::optional<double>(price) : std::nullopt);
                            });
}

}  // namespace velto
