/*
 * Keeps the shared host table and offers it to the resolver through one CacheFallback object. When
 * a lookup found no address, the resolver calls that object, which asks result and then
 * getResolvedTarget; each takes the read lock for itself. Tuples are returned as copies, so a
 * caller holds nothing inside the table.
 */
#include "sip/stack/DnsCache.h"

#define VELTO_SUBSYSTEM "SIP"
#include "base/Lock.h"
#include "base/Log.h"

namespace sip {

std::map<std::string, Tuple> DnsCache::dnsCache;
base::RWMutex DnsCache::dnsCacheMutex;

void DnsCache::cacheEntry(std::string host, const char* address, int port, TransportType type) {
  base::WriteLock lock(dnsCacheMutex);
  Tuple tuple(address ? address : "", port, type);
  InfoLog(<< "creating cached dns entry for " << host << " --> " << tuple.presentationFormat());
  dnsCache[host] = tuple;
}

bool DnsCache::result(Data host) {
  base::ReadLock lock(dnsCacheMutex);
  if (dnsCache.count(host)) {
    InfoLog(<< "cached dns entry found for " << host);
    return true;
  }
  InfoLog(<< "cached dns entry not found for " << host);
  return false;
}

Tuple DnsCache::getResolvedTarget(Data host) {
  base::ReadLock lock(dnsCacheMutex);
  auto it = dnsCache.find(host);
  if (it == dnsCache.end()) return Tuple();
  InfoLog(<< "returning cached dns entry for " << host << " --> " << it->second.presentationFormat());
  return it->second;
}

namespace {
class CacheFallback : public DnsFallback {
 public:
  std::optional<Tuple> lookup(const std::string& host) override {
    if (!DnsCache::result(host)) return std::nullopt;
    // The entry may be replaced between the two calls but is not removed, so this call finds one.
    Tuple t = DnsCache::getResolvedTarget(host);
    if (!t.isValid()) return std::nullopt;
    return t;
  }
};
}  // namespace

DnsFallback& DnsCache::fallback() {
  // Built on first use and kept for the rest of the process, as a process-wide fallback must be.
  static CacheFallback instance;
  return instance;
}

}  // namespace sip
