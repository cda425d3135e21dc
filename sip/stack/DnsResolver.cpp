/*
 * Turns a SIP URI into an ordered list of addresses with c-ares. lookup answers numeric hosts at
 * once; for a name it stores a Lookup in mLookups and starts an SRV or A query. The callbacks
 * carry the lookup's number to onSrv and onHost, which add results and count pending down; at
 * zero, maybeFinish and finish hand the targets to the handler. The select loop drives this:
 * buildFdSet before the wait, timeoutMs to bound it, and process afterwards with the same FdSet.
 */
#include "sip/stack/DnsResolver.h"

#define VELTO_SUBSYSTEM "DNS"
#include <ares.h>
#include <arpa/nameser.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/Log.h"
#include "sip/stack/DnsUtil.h"
#include "sip/stack/FdSet.h"
#include "sip/stack/Uri.h"

namespace sip {

struct DnsResolver::Lookup {
  std::string id;
  std::string host;
  TransportType type = TransportType::UDP;
  int defaultPort = 5060;
  // Queries still to be answered. Raised before each query starts, because c-ares may call back
  // from inside the call that starts it.
  int pending = 0;
  // SRV targets in order, each with the addresses found for it.
  struct Srv {
    std::string target;
    int port;
    std::vector<Tuple> addresses;
  };
  // Queries refer to entries by index, so the list is complete before the first A query starts and
  // is not reordered afterwards.
  std::vector<Srv> srv;
  std::vector<Tuple> direct;  // A lookup without SRV
};

// What a c-ares callback needs to find its lookup again (the lookup may be gone).
struct DnsResolver::Query {
  // Valid in every callback, since the destructor runs the outstanding ones before the resolver is
  // gone.
  DnsResolver* resolver;
  uint64_t lookupId;
  int srvIndex;  // -1: a direct A lookup
  int port;
};

namespace {
std::once_flag gAresInit;
std::atomic<DnsFallback*> gDefaultFallback{nullptr};
}  // namespace

void DnsResolver::setDefaultFallback(DnsFallback* fallback) { gDefaultFallback.store(fallback); }

DnsResolver::DnsResolver(ResultHandler handler) : mHandler(std::move(handler)) {
  std::call_once(gAresInit, [] { ares_library_init(ARES_LIB_INIT_ALL); });
  ares_options options{};
  // ARES_OPT_TIMEOUTMS makes this milliseconds: 2 s for the first try.
  options.timeout = 2000;
  options.tries = 2;
  int rc = ares_init_options(&mChannel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
  if (rc != ARES_SUCCESS) {
    ErrLog(<< "cannot start the resolver: " << ares_strerror(rc));
    // Null means names cannot be looked up; lookup, buildFdSet, process and timeoutMs test for it
    // before they call c-ares.
    mChannel = nullptr;
  }
}

DnsResolver::~DnsResolver() {
  // Set before ares_destroy, so the callbacks it runs free their Query and return without touching
  // a lookup or calling the handler.
  mDestroying = true;
  if (mChannel) ares_destroy(mChannel);  // runs the outstanding callbacks with ARES_EDESTRUCTION
}

bool DnsResolver::setServers(const std::string& csv) {
  return mChannel && ares_set_servers_ports_csv(mChannel, csv.c_str()) == ARES_SUCCESS;
}

void DnsResolver::lookup(const std::string& id, const Uri& uri) {
  std::string host = uri.exists("maddr") ? std::string(uri.param("maddr")) : std::string(uri.host());
  bool secure = caseInsensitiveEqual(uri.scheme(), "sips");
  TransportType type = mDefaultTransport;
  if (uri.exists(p_transport)) {
    type = toTransportType(uri.param(p_transport));
    if (type == TransportType::Unknown) {
      InfoLog(<< "unsupported transport " << uri.param(p_transport) << " in " << uri);
      mHandler(id, {});
      return;
    }
  }
  // sips wins over a supported transport parameter: with transport=tcp it still becomes TLS, and
  // the default port 5061.
  if (secure) type = TransportType::TLS;
  int defaultPort = type == TransportType::TLS ? 5061 : 5060;

  if (DnsUtil::isIpAddress(host)) {
    // No query is needed, so this works without a channel too. "[::1]" has 5 characters, and
    // substr(1, 3) leaves "::1".
    Tuple t(host.front() == '[' ? host.substr(1, host.size() - 2) : host, uri.port() ? uri.port() : defaultPort, type);
    mHandler(id, {t});
    return;
  }
  if (host.empty() || !mChannel) {
    mHandler(id, {});
    return;
  }
  auto lookup = std::make_unique<Lookup>();
  lookup->id = id;
  lookup->host = host;
  lookup->type = type;
  lookup->defaultPort = defaultPort;
  uint64_t lookupId = mNextId++;
  // Stored before the query starts, since the callback may run at once and finds the lookup by its
  // number.
  mLookups.emplace(lookupId, std::move(lookup));
  if (uri.port() != 0) {
    startA(lookupId, host, uri.port(), -1);
  } else {
    std::string prefix = type == TransportType::TLS ? "_sips._tcp." : type == TransportType::TCP ? "_sip._tcp." : "_sip._udp.";
    startSrv(lookupId, prefix + host);
  }
}

void DnsResolver::startA(uint64_t lookupId, const std::string& host, int port, int srvIndex) {
  // lookupId must be in mLookups: operator[] would otherwise insert a null pointer.
  mLookups[lookupId]->pending++;
  auto* q = new Query{this, lookupId, srvIndex, port};
  ares_gethostbyname(mChannel, host.c_str(), AF_INET, &DnsResolver::hostCallback, q);
}

void DnsResolver::startSrv(uint64_t lookupId, const std::string& name) {
  mLookups[lookupId]->pending++;
  // The index -2 is a filler; aresCallback does not read it.
  auto* q = new Query{this, lookupId, -2, 0};
  ares_query(mChannel, name.c_str(), ns_c_in, ns_t_srv, &DnsResolver::aresCallback, q);
}

void DnsResolver::aresCallback(void* arg, int status, int, unsigned char* abuf, int alen) {
  // Takes the Query back from c-ares, so it is freed on each way out, the early return included.
  std::unique_ptr<Query> q(static_cast<Query*>(arg));
  if (status == ARES_EDESTRUCTION || q->resolver->mDestroying) return;
  q->resolver->onSrv(q->lookupId, status, abuf, alen);
}

void DnsResolver::hostCallback(void* arg, int status, int, ::hostent* host) {
  std::unique_ptr<Query> q(static_cast<Query*>(arg));
  if (status == ARES_EDESTRUCTION || q->resolver->mDestroying) return;
  q->resolver->onHost(q->lookupId, q->srvIndex, q->port, status, host);
}

void DnsResolver::onSrv(uint64_t lookupId, int status, const unsigned char* abuf, int alen) {
  auto it = mLookups.find(lookupId);
  if (it == mLookups.end()) return;
  Lookup& l = *it->second;
  // The SRV query stays counted until the end: an A lookup may answer from
  // inside startA (hosts file) and must not finish the lookup under us.
  ares_srv_reply* replies = nullptr;
  if (status == ARES_SUCCESS && ares_parse_srv_reply(abuf, alen, &replies) == ARES_SUCCESS) {
    struct Rec {
      unsigned short priority, weight, port;
      std::string target;
    };
    std::vector<Rec> recs;
    for (auto* r = replies; r; r = r->next) {
      recs.push_back({r->priority, r->weight, r->port, r->host});
    }
    ares_free_data(replies);
    // Lower priority first; within one priority heavier weights first (a stable
    // stand-in for RFC 2782's weighted draw, good enough for a user agent).
    std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) {
      // For example (priority 10, weight 5), (20, 90), (10, 60) become (10, 60), (10, 5), (20,
      // 90).
      return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
    });
    for (auto& r : recs) {
      // A target of "." names no host, so there is no address to ask for.
      if (r.target == "." || r.target.empty()) continue;
      l.srv.push_back({r.target, r.port, {}});
    }
    for (std::size_t i = 0; i < l.srv.size(); ++i) {
      startA(lookupId, l.srv[i].target, l.srv[i].port, static_cast<int>(i));
    }
  }
  if (l.srv.empty()) {
    DebugLog(<< "no SRV for " << l.host << "; trying A");
    startA(lookupId, l.host, l.defaultPort, -1);
  }
  l.pending--;
  maybeFinish(lookupId);
}

void DnsResolver::onHost(uint64_t lookupId, int srvIndex, int port, int status, const void* hostentPtr) {
  auto it = mLookups.find(lookupId);
  if (it == mLookups.end()) return;
  Lookup& l = *it->second;
  l.pending--;
  const auto* host = static_cast<const hostent*>(hostentPtr);
  std::vector<Tuple> found;
  if (status == ARES_SUCCESS && host && host->h_addrtype == AF_INET) {
    for (char** a = host->h_addr_list; *a; ++a) {
      sockaddr_in sin{};
      sin.sin_family = AF_INET;
      std::memcpy(&sin.sin_addr, *a, sizeof(in_addr));
      Tuple t(reinterpret_cast<const sockaddr&>(sin), l.type);
      t.setPort(port);
      // The name looked up, even when the address belongs to an SRV target.
      t.setTargetDomain(l.host);
      found.push_back(t);
    }
  }
  if (srvIndex >= 0 && static_cast<std::size_t>(srvIndex) < l.srv.size()) {
    l.srv[srvIndex].addresses = std::move(found);
  } else {
    l.direct = std::move(found);
  }
  // Comes last, as it may erase the lookup and leave l dangling.
  maybeFinish(lookupId);
}

void DnsResolver::maybeFinish(uint64_t lookupId) {
  auto it = mLookups.find(lookupId);
  if (it == mLookups.end() || it->second->pending > 0) return;
  Lookup& l = *it->second;
  std::vector<Tuple> targets;
  // SRV order is kept whatever order the answers came in; direct is filled only when srv is empty.
  for (auto& s : l.srv) targets.insert(targets.end(), s.addresses.begin(), s.addresses.end());
  targets.insert(targets.end(), l.direct.begin(), l.direct.end());
  finish(lookupId, std::move(targets));
}

void DnsResolver::finish(uint64_t lookupId, std::vector<Tuple> targets) {
  auto it = mLookups.find(lookupId);
  // Taken out of the map before the handler runs, so the handler may start new lookups while l->id
  // stays alive for the call.
  std::unique_ptr<Lookup> l = std::move(it->second);
  mLookups.erase(it);
  DnsFallback* fallback = mFallback ? mFallback : gDefaultFallback.load();
  if (targets.empty() && fallback) {
    // The fallback's tuple is used as it is, with its own port and transport instead of those
    // chosen from the URI.
    if (auto cached = fallback->lookup(l->host)) {
      InfoLog(<< "no DNS result for " << l->host << "; using " << *cached);
      targets.push_back(*cached);
    }
  }
  if (targets.empty()) {
    InfoLog(<< "no DNS result for " << l->host);
  }
  mHandler(l->id, std::move(targets));
}

void DnsResolver::buildFdSet(FdSet& fdset) {
  if (!mChannel) return;
  ares_socket_t socks[ARES_GETSOCK_MAXNUM];
  int bits = ares_getsock(mChannel, socks, ARES_GETSOCK_MAXNUM);
  for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
    if (ARES_GETSOCK_READABLE(bits, i)) fdset.setRead(socks[i]);
    if (ARES_GETSOCK_WRITABLE(bits, i)) fdset.setWrite(socks[i]);
  }
}

void DnsResolver::process(FdSet& fdset) {
  if (!mChannel) return;
  ares_socket_t socks[ARES_GETSOCK_MAXNUM];
  int bits = ares_getsock(mChannel, socks, ARES_GETSOCK_MAXNUM);
  bool any = false;
  for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
    // socks[i] is meaningful only where its bit is set, so the bit is tested first.
    bool r = ARES_GETSOCK_READABLE(bits, i) && fdset.readyToRead(socks[i]);
    bool w = ARES_GETSOCK_WRITABLE(bits, i) && fdset.readyToWrite(socks[i]);
    if (r || w) {
      ares_process_fd(mChannel, r ? socks[i] : ARES_SOCKET_BAD, w ? socks[i] : ARES_SOCKET_BAD);
      any = true;
    }
  }
  // With no socket ready, c-ares still needs a call to retry or give up on queries that have
  // waited too long.
  if (!any && !mLookups.empty()) {
    ares_process_fd(mChannel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // timeouts
  }
}

int DnsResolver::timeoutMs() const {
  if (!mChannel || mLookups.empty()) return -1;
  timeval tv{};
  timeval* t = ares_timeout(mChannel, nullptr, &tv);
  if (!t) return -1;
  // 1 s and 500000 us give 1500; a fraction of a millisecond is dropped.
  return static_cast<int>(t->tv_sec * 1000 + t->tv_usec / 1000);
}

}  // namespace sip
