/*
 * Defines the shared instance of both caches, each a function static built on first use, so
 * clearing an unused one builds it first.
 */
#include "app/core/services/SessionCaches.h"

#include "app/core/services/CallRatesCache.h"
#include "app/core/services/ZTLStatusCache.h"

namespace velto {

ZTLStatusCache& ZTLStatusCache::sharedInstance() {
  static ZTLStatusCache cache;
  return cache;
}

CallRatesCache& CallRatesCache::sharedInstance() {
  static CallRatesCache cache;
  return cache;
}

void clearSessionCaches() {
  ZTLStatusCache::sharedInstance().clear();
  CallRatesCache::sharedInstance().clear();
}

}  // namespace velto
