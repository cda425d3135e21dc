/*
 * Turns host texts into IPv4 socket addresses. Both HostToIP() overloads and
 * HostToIPFromHostsFile() end in lookUp(), which converts literals on the spot and starts a c-ares
 * query for each name. runChannel() then polls the channel's sockets on the calling thread, and
 * dns_call_back() fills one PendingLookup per name. The records are joined only after the channel
 * is gone, so no callback can write to them any more. The resolver settings are the one piece of
 * state calls share, and HostToIP() works on a copy of them.
 */
#include "engine/net/KorvaneDNS.h"

#define VELTO_SUBSYSTEM "NET"
#include "base/Lock.h"
#include "base/Log.h"

#include <arpa/inet.h>
#include <ares.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <utility>

namespace korvane {

namespace {

// The port (network order) the addresses of one name get, and what was found.
using PendingLookup = std::pair<unsigned short, std::vector<KorvaneDNS::ipv4_addr>>;

constexpr int kMaxWaitMs = 5000;

// Function-local statics are built on first use, so the lock and the settings also work when
// another static initialiser gets here first.
base::Mutex& settingsLock() {
  static base::Mutex m;
  return m;
}

KorvaneDNS::ResolverSettings& settingsStore() {
  static KorvaneDNS::ResolverSettings s;
  return s;
}

// The port must already be in network order: callers apply htons() or pass on a port taken from a
// sockaddr.
KorvaneDNS::ipv4_addr makeAddr(in_addr addr, unsigned short portNetOrder) {
  KorvaneDNS::ipv4_addr a;
  a.sin_family = AF_INET;
  a.sin_port = portNetOrder;
  a.sin_addr = addr;
  return a;
}

// Splits "name" or "name:port"; false when the port is not a number 0..65535.
bool splitHostPort(const std::string& text, unsigned short defaultPort, std::string& name, unsigned short& port) {
  // The first colon splits the text, so "a:1:2" leaves "1:2" as the port and is refused.
  auto colon = text.find(':');
  if (colon == std::string::npos) {
    name = text;
    port = defaultPort;
    return true;
  }
  name = text.substr(0, colon);
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  if (first == last) {  // "host:" means port 0, as the decimal reading of nothing
    port = 0;
    return true;
  }
  // from_chars takes no sign or blanks and reports overflow, and ptr must reach the end.
  // "host:5060" gives 5060, while "host:50x" stops at 'x' and "host:70000" exceeds 65535, so both
  // return false.
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last || value > 65535) return false;
  port = static_cast<unsigned short>(value);
  return true;
}

struct ChannelDeleter {
  void operator()(ares_channel ch) const { ares_destroy(ch); }
};
using Channel = std::unique_ptr<std::remove_pointer_t<ares_channel>, ChannelDeleter>;

// Returns null when c-ares refuses the options or the server list. An option goes in only together
// with its mask bit; without the bit c-ares ignores the field and keeps its default.
Channel makeChannel(const KorvaneDNS::ResolverSettings& s) {
  static std::once_flag once;
  // ares_library_init() must not run in two threads at once, and lookups may start in parallel,
  // hence the once flag.
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });

  ares_options opts{};
  int mask = 0;
  // ares_options wants a mutable char*, so the text is copied; the copy has to live until
  // ares_init_options() has returned.
  std::string lookups = s.lookups;
  if (!lookups.empty()) {
    opts.lookups = lookups.data();
    mask |= ARES_OPT_LOOKUPS;
  }
  if (s.timeoutMs > 0) {
    opts.timeout = s.timeoutMs;
    mask |= ARES_OPT_TIMEOUTMS;
  }
  if (s.tries > 0) {
    opts.tries = s.tries;
    mask |= ARES_OPT_TRIES;
  }
  ares_channel raw = nullptr;
  int rc = ares_init_options(&raw, &opts, mask);
  if (rc != ARES_SUCCESS) {
    ErrLog(<< "HostToIP(): ares_init failed: " << ares_strerror(rc));
    return nullptr;
  }
  // Owned from here on, so the early return for a bad server list destroys the channel too.
  Channel ch(raw);
  if (!s.servers.empty()) {
    rc = ares_set_servers_ports_csv(raw, s.servers.c_str());
    if (rc != ARES_SUCCESS) {
      // Never fall back to the system servers when others were asked for.
      ErrLog(<< "HostToIP(): bad resolver server list '" << s.servers << "': " << ares_strerror(rc));
      return nullptr;
    }
  }
  return ch;
}

// Drives the channel until every lookup has ended; each wait at most 5 s.
void runChannel(ares_channel ch) {
  for (;;) {
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    // The sockets are asked for afresh on every turn, because c-ares opens and closes them as
    // queries advance, retry or move to another server.
    int bits = ares_getsock(ch, socks, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t n = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short ev = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) ev |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) ev |= POLLOUT;
      if (!ev) continue;
      fds[n].fd = socks[i];
      fds[n].events = ev;
      fds[n].revents = 0;
      ++n;
    }
    if (n == 0) return;  // nothing pending

    timeval maxTv{kMaxWaitMs / 1000, 0};
    timeval tv{};
    // Gives the earlier of the next query time-out and the 5 s cap.
    timeval* t = ares_timeout(ch, &maxTv, &tv);
    // Microseconds round up: 1 s and 200001 us become 1201 ms. Rounding down would wake poll()
    // just before the deadline and spin with waits of 0 ms until it passed.
    int waitMs = static_cast<int>(t->tv_sec * 1000 + (t->tv_usec + 999) / 1000);
    int rc = poll(fds, n, waitMs);
    if (rc < 0) {
      if (errno == EINTR) continue;
      ErrLog(<< "HostToIP(): poll error: " << errno << " - " << strerror(errno));
      // Lookups still open are ended by lookUp() when it destroys the channel.
      return;
    }
    if (rc == 0) {
      ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // let time-outs fire
      continue;
    }
    for (nfds_t i = 0; i < n; ++i) {
      // Errors and hang-ups are passed on as readable, so that c-ares reads the socket, sees the
      // failure and can retry or end the query.
      ares_socket_t r = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
      ares_socket_t w = (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD;
      if (r != ARES_SOCKET_BAD || w != ARES_SOCKET_BAD) ares_process_fd(ch, r, w);
    }
  }
}

}  // namespace

// Runs on the thread that called lookUp(), from inside ares_getaddrinfo(), ares_process_fd() or
// ares_destroy(). A failed lookup leaves its record empty, which later adds nothing to the result.
// The callback owns result and has to free it.
void dns_call_back(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
  auto* pending = static_cast<PendingLookup*>(arg);
  if (status != ARES_SUCCESS || !result) {
    DebugLog(<< "dns_call_back(): lookup failed: " << ares_strerror(status));
    if (result) ares_freeaddrinfo(result);
    return;
  }
  for (ares_addrinfo_node* n = result->nodes; n; n = n->ai_next) {
    if (n->ai_family != AF_INET || !n->ai_addr) continue;
    pending->second.push_back(makeAddr(reinterpret_cast<const sockaddr_in*>(n->ai_addr)->sin_addr, pending->first));
  }
  ares_freeaddrinfo(result);
}

std::vector<KorvaneDNS::ipv4_addr> KorvaneDNS::HostToIP(std::string hosts, unsigned short defaultPort) {
  std::vector<std::string> list;
  std::string::size_type pos = 0;
  // Empty pieces are kept here and skipped in lookUp(): "a;;b;" gives "a", "", "b" and "".
  for (;;) {
    auto end = hosts.find(';', pos);
    list.push_back(hosts.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return HostToIP(list, defaultPort);
}

std::vector<KorvaneDNS::ipv4_addr> KorvaneDNS::HostToIP(const std::vector<std::string>& hosts,
                                                        unsigned short defaultPort) {
  DebugLog(<< "HostToIP(): [called]");
  // resolverSettings() returns a copy, so a change made meanwhile affects later calls only.
  return lookUp(hosts, defaultPort, resolverSettings());
}

std::vector<KorvaneDNS::ipv4_addr> KorvaneDNS::HostToIPFromHostsFile(const std::string& host,
                                                                     unsigned short defaultPort) {
  // Starts from default settings instead of the shared ones, so configured servers play no part.
  ResolverSettings local;
  local.lookups = "f";
  return lookUp({host}, defaultPort, local);
}

std::vector<KorvaneDNS::ipv4_addr> KorvaneDNS::lookUp(const std::vector<std::string>& hosts, unsigned short defaultPort,
                                                      const ResolverSettings& settings) {
  std::vector<ipv4_addr> result;
  Channel ch;  // made for the first name: a list of literals needs no resolver
  bool channelFailed = false;

  // c-ares keeps a raw pointer to each record. Holding them by unique_ptr keeps their addresses
  // fixed while the vector grows.
  std::vector<std::unique_ptr<PendingLookup>> pending;
  for (const auto& text : hosts) {
    if (text.empty()) continue;
    std::string name;
    unsigned short port = 0;
    if (!splitHostPort(text, defaultPort, name, port)) {
      ErrLog(<< "HostToIP(): invalid port in '" << text << "'");
      continue;
    }
    if (name.empty()) {
      ErrLog(<< "HostToIP(): no host in '" << text << "'");
      continue;
    }
    // Digits and dots alone are treated as an address: "1.2.3" fails inet_pton() and is skipped,
    // not looked up as a name.
    if (isIpAddress(name)) {
      in_addr a;
      if (inet_pton(AF_INET, name.c_str(), &a) != 1) {
        ErrLog(<< "HostToIP(): invalid IPv4 address '" << name << "'");
        continue;
      }
      result.push_back(makeAddr(a, htons(port)));
      continue;
    }
    if (!ch && !channelFailed) {
      ch = makeChannel(settings);
      // One failure counts for the whole call: later names are skipped without another attempt,
      // while literals still get through.
      channelFailed = !ch;
    }
    if (channelFailed) continue;
    pending.push_back(std::make_unique<PendingLookup>(htons(port), std::vector<ipv4_addr>{}));
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_INET;
    // CARES_HOSTS may name another hosts file. Keep the answer's order: the
    // first address is the one callers connect to, and an RFC 6724 re-sort would
    // also probe routes with a socket per address.
    hints.ai_flags = ARES_AI_ENVHOSTS | ARES_AI_NOSORT;
    // The callback may run before this returns, for instance on a hosts file answer, so the record
    // must already exist.
    ares_getaddrinfo(ch.get(), name.c_str(), nullptr, &hints, &dns_call_back, pending.back().get());
  }

  if (ch) {
    runChannel(ch.get());
    // Must come before pending goes out of scope: destroying the channel calls back for each
    // unfinished lookup with a pointer into it.
    ch.reset();  // lookups still running end here and add nothing
  }

  // Walks the records in request order, so the result does not depend on which answer arrived
  // first.
  for (const auto& p : pending) result.insert(result.end(), p->second.begin(), p->second.end());
  DebugLog(<< "HostToIP(): result vector size: " << result.size());
  return result;
}

bool KorvaneDNS::isIpAddress(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::string KorvaneDNS::addr2str(const ipv4_addr& addr) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr.sin_addr, buf, sizeof buf);
  return buf;
}

sockaddr_in KorvaneDNS::toSockaddr(const ipv4_addr& addr) {
  // Port and address are in network order on both sides, so they are copied unconverted; the
  // braces zero the padding.
  sockaddr_in sa{};
  sa.sin_family = addr.sin_family;
  sa.sin_port = addr.sin_port;
  sa.sin_addr = addr.sin_addr;
  return sa;
}

KorvaneDNS::ipv4_addr KorvaneDNS::fromSockaddr(const sockaddr_in& sa) {
  return makeAddr(sa.sin_addr, sa.sin_port);
}

void KorvaneDNS::setResolverSettings(const ResolverSettings& settings) {
  base::Lock lock(settingsLock());
  settingsStore() = settings;
}

KorvaneDNS::ResolverSettings KorvaneDNS::resolverSettings() {
  base::Lock lock(settingsLock());
  return settingsStore();
}

std::ostream& operator<<(std::ostream& os, const KorvaneDNS::ipv4_addr& addr) {
  return os << KorvaneDNS::addr2str(addr) << ':' << ntohs(addr.sin_port);
}

std::ostream& operator<<(std::ostream& os, const KorvaneDNS::ipv4_addr* addr) {
  return addr ? os << *addr : os << "(null)";
}

std::ostream& operator<<(std::ostream& os, const std::vector<KorvaneDNS::ipv4_addr>& list) {
  for (const auto& a : list) os << a << std::endl;
  return os;
}

std::ostream& operator<<(std::ostream& os, const std::vector<KorvaneDNS::ipv4_addr>* list) {
  return list ? os << *list : os << "(null)";
}

}  // namespace korvane
