#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace velto {

// What an SMS chat asks of the service: a number's price and the send to
// one recipient. The session's requests run both on the request runner;
// window tests give a fake that holds them. The answers come on the main
// thread while `receiver` lives: the send's always, the price's unless the
// login changed meanwhile. Main thread.
class SmsRequests {
 public:
  using Done = std::function<void(bool success, const QString& error)>;
  using PriceDone = std::function<void(bool success, const QVariantMap& filled)>;

  virtual ~SmsRequests() = default;

  // The dictionary with "sms_number" (the number's digits) comes back filled
  // with "sms_price", or "sms_error" when the service refused it.
  virtual void RetrieveSMSPrice(const QVariantMap& contact, QObject* receiver, PriceDone done) = 0;
  // `toNumber` as its digits; `toJid` empty for a typed number.
  virtual void SendSMS(const QString& fromName, const QString& toNumber, const QString& message, const QString& toJid,
                       QObject* receiver, Done done) = 0;

 protected:
  SmsRequests() = default;
  SmsRequests(const SmsRequests&) = default;
  SmsRequests& operator=(const SmsRequests&) = default;
};

// A picked recipient's price per segment: asks the service's price of the
// entry's "standalone_mobile_number" (a typed number), else its "mobile",
// sent as its digits; `done` gets the price, or none when the service refused
// it or the entry gives no number (then at once), unless `receiver` is gone.
void checkPickedSmsPrice(SmsRequests& requests, const QVariantMap& entry, QObject* receiver,
                         std::function<void(std::optional<double> price)> done);

}  // namespace velto
