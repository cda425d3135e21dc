/*
 * Holds the two process-wide caches, each built on its first use, and empties both in one call for
 * the session.
 */
#include "app/core/SessionCaches.h"

#include "app/core/CallRatesCache.h"
#include "app/core/ZTLStatusCache.h"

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
