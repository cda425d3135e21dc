#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/RWMutex.h"
#include "sip/stack/Data.h"
#include "sip/stack/DnsResolver.h"
#include "sip/stack/Tuple.h"

namespace sip {

// Process-wide table of already resolved addresses (host name -> address,
// port, transport kind), filled from the login reply, consulted by the
// resolver only when its own lookup of a target ends with no result. Names
// match exactly as stored. Entries are added or replaced, never removed.
// Thread-safe: writers take the lock for writing, readers for reading.
class DnsCache {
 public:
  static void cacheEntry(std::string host, const char* address, int port, TransportType type);
  static bool result(Data host);
  // Only after result(host) answered true; an empty tuple otherwise.
  static Tuple getResolvedTarget(Data host);

  // The resolver hook over this table; install with
  // DnsResolver::setDefaultFallback(&DnsCache::fallback()) or SipStack::setDnsFallback.
  static DnsFallback& fallback();

 private:
  static std::map<std::string, Tuple> dnsCache;  // guarded by dnsCacheMutex
  static base::RWMutex dnsCacheMutex;
};

}  // namespace sip
