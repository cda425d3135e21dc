#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sip/stack/Tuple.h"

typedef struct ares_channeldata* ares_channel;
struct hostent;

namespace sip {

class FdSet;
class Uri;

// Consulted when a lookup ends with no address at all; may supply one.
// Called on the stack thread; must not call back into the resolver.
class DnsFallback {
 public:
  virtual ~DnsFallback() = default;
  virtual std::optional<Tuple> lookup(const std::string& host) = 0;
};

// RFC 3263 target selection over c-ares, driven by the stack's select loop:
// numeric hosts need no lookup; a name with a port gets an A lookup; a name
// without one gets an SRV lookup for the chosen transport (falling back to A
// with the default port). NAPTR is not used: the transport comes from the
// URI's transport parameter, its scheme (sips: TLS) or the default given.
// Stack thread only.
class DnsResolver {
 public:
  // Receives each finished lookup: its id and the targets in the order to try
  // (empty when nothing was found).
  using ResultHandler = std::function<void(const std::string& id, std::vector<Tuple> targets)>;

  explicit DnsResolver(ResultHandler handler);
  ~DnsResolver();
  DnsResolver(const DnsResolver&) = delete;
  DnsResolver& operator=(const DnsResolver&) = delete;

  // "127.0.0.1:5353,..." replaces the system's servers (tests point at a local one).
  bool setServers(const std::string& csv);
  // Not owned; must outlive the resolver or be reset to null first.
  void setFallback(DnsFallback* fallback) { mFallback = fallback; }
  // Process-wide: the fallback of every resolver that has none of its own
  // (a table filled once per process). Must live as long as the process or be
  // reset to null while no stack runs.
  static void setDefaultFallback(DnsFallback* fallback);
  // Transport for URIs that name none (UDP unless the stack has no UDP).
  void setDefaultTransport(TransportType type) { mDefaultTransport = type; }

  // Starts a lookup; the handler may run from inside this call.
  void lookup(const std::string& id, const Uri& uri);

  void buildFdSet(FdSet& fdset);
  void process(FdSet& fdset);
  // Milliseconds until c-ares wants process() called for timeouts (-1: none).
  int timeoutMs() const;
  std::size_t pendingLookups() const { return mLookups.size(); }

 private:
  struct Lookup;
  struct Query;
  void startA(uint64_t lookupId, const std::string& host, int port, int srvIndex);
  void startSrv(uint64_t lookupId, const std::string& name);
  void onSrv(uint64_t lookupId, int status, const unsigned char* abuf, int alen);
  void onHost(uint64_t lookupId, int srvIndex, int port, int status, const void* hostent);
  void maybeFinish(uint64_t lookupId);
  void finish(uint64_t lookupId, std::vector<Tuple> targets);
  static void aresCallback(void* arg, int status, int timeouts, unsigned char* abuf, int alen);
  static void hostCallback(void* arg, int status, int timeouts, ::hostent* host);

  ResultHandler mHandler;
  ares_channel mChannel = nullptr;
  DnsFallback* mFallback = nullptr;
  TransportType mDefaultTransport = TransportType::UDP;
  uint64_t mNextId = 1;
  std::map<uint64_t, std::unique_ptr<Lookup>> mLookups;
  bool mDestroying = false;
};

}  // namespace sip
