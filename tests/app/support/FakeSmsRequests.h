#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <utility>
#include <vector>

#include "app/core/session/SmsRequests.h"

namespace velto {

// The service as the SMS chat tests hold it: every price and send request
// is recorded and waits until the test answers it (while its receiver lives).
struct FakeSmsRequests : SmsRequests {
  struct Price {
    QVariantMap contact;
    QPointer<QObject> receiver;
    PriceDone done;
  };
  struct Send {
    QString fromName;
    QString toNumber;
    QString message;
    QString toJid;
    QPointer<QObject> receiver;
    Done done;
  };
  std::vector<Price> prices;
  std::vector<Send> sends;

  void RetrieveSMSPrice(const QVariantMap& contact, QObject* receiver, PriceDone done) override {
    prices.push_back({contact, receiver, std::move(done)});
  }
  void SendSMS(const QString& fromName, const QString& toNumber, const QString& message, const QString& toJid,
               QObject* receiver, Done done) override {
    sends.push_back({fromName, toNumber, message, toJid, receiver, std::move(done)});
  }

  // The i-th price request answered with the dictionary filled as the service does.
  void answerPrice(size_t i, bool success, const QVariantMap& filled) {
    Price& p = prices.at(i);
    QVariantMap answer = p.contact;
    answer.insert(filled);
    if (p.done && p.receiver) std::exchange(p.done, {})(success, answer);
  }
  void answerPrice(size_t i, double price) { answerPrice(i, true, QVariantMap{{"sms_price", price}}); }
  void answerSend(size_t i, bool success, const QString& error = {}) {
    Send& s = sends.at(i);
    if (s.done && s.receiver) std::exchange(s.done, {})(success, error);
  }
};

}  // namespace velto
