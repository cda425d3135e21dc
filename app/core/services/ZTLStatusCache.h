#pragma once

#include "app/core/services/ExpiringCache.h"

namespace velto {

// Remembers for 15 minutes whether another user is on the free-calling plan,
// by the user's network name. Emptied at logout. Main thread only.
class ZTLStatusCache {
 public:
  static constexpr qint64 kLifetimeSeconds = 900;

  // The process's cache, made on first use.
  static ZTLStatusCache& sharedInstance();

  explicit ZTLStatusCache(ExpiringCache<bool>::Clock now = &QDateTime::currentDateTimeUtc)
      : mCache(kLifetimeSeconds, std::move(now)) {}

  std::optional<bool> ztlStatusForVeltoName(const QString& name) { return mCache.value(name); }
  void setZTLStatus(std::optional<bool> status, const QString& name) { mCache.setValue(name, status); }
  void clear() { mCache.clear(); }

 private:
  ExpiringCache<bool> mCache;
};

}  // namespace velto
