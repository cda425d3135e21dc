#pragma once

#include "app/core/services/ExpiringCache.h"

namespace velto {

// Remembers for 15 minutes the call-out rate of a number, as dialled (a leading
// "+" makes another key) and as the web service gave it. Emptied at logout.
// Main thread only.
class CallRatesCache {
 public:
  static constexpr qint64 kLifetimeSeconds = 900;

  // The process's cache, made on first use.
  static CallRatesCache& sharedInstance();

  explicit CallRatesCache(ExpiringCache<QString>::Clock now = &QDateTime::currentDateTimeUtc)
      : mCache(kLifetimeSeconds, std::move(now)) {}

  std::optional<QString> callOutRateForNumber(const QString& number) { return mCache.value(number); }
  void setCallOutRate(std::optional<QString> rate, const QString& number) { mCache.setValue(number, std::move(rate)); }
  void clear() { mCache.clear(); }

 private:
  ExpiringCache<QString> mCache;
};

}  // namespace velto
