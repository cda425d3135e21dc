#include "app/desktop/Reachability.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostInfo>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace velto {

namespace {

Q_LOGGING_CATEGORY(lcReach, "velto.desktop.reachability")

}  // namespace

Reachability::Reachability(QString host, quint16 port, QObject* parent)
    : QObject(parent), mHost(std::move(host)), mPort(port) {
  QHostAddress literal;
  if (literal.setAddress(mHost)) mAddresses.append(literal);
}

Reachability::~Reachability() {
  stop();
  if (mLookupId >= 0) QHostInfo::abortHostLookup(mLookupId);
}

bool Reachability::start() {
  if (mNetlink >= 0) return true;
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) {
    qCWarning(lcReach) << "no rtnetlink socket:" << std::strerror(errno);
    return false;
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    qCWarning(lcReach) << "cannot listen to rtnetlink:" << std::strerror(errno);
    ::close(fd);
    return false;
  }
  mNetlink = fd;
  mNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(mNotifier.get(), &QSocketNotifier::activated, this, &Reachability::onNetlink);
  scheduleCheck();
  return true;
}

void Reachability::stop() {
  mNotifier.reset();
  if (mNetlink >= 0) ::close(mNetlink);
  mNetlink = -1;
  // A watch started again reports the state anew (after a wake, the
  // application only learns the network is back from that report).
  mReachable.reset();
}

void Reachability::onNetlink() {
  // Only that something changed matters; the messages themselves are drained.
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(mNetlink, buffer, sizeof buffer, 0);
    if (n > 0) continue;
    // ENOBUFS: messages were lost, which is a change as well.
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  scheduleCheck();
}

void Reachability::scheduleCheck() {
  // A link going down brings a burst of messages: one check after them.
  if (mCheckPending) return;
  mCheckPending = true;
  QTimer::singleShot(0, this, [this] {
    mCheckPending = false;
    check();
  });
}

void Reachability::lookUp() {
  if (mLookingUp) return;
  mLookingUp = true;
  mLookupId = QHostInfo::lookupHost(mHost, this, [this](const QHostInfo& info) {
    mLookingUp = false;
    mLookupId = -1;
    mAddresses = info.addresses();
    if (!mAddresses.isEmpty()) scheduleCheck();
  });
}

bool Reachability::routeExists(const QHostAddress& address, quint16 port) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (address.protocol() == QAbstractSocket::IPv4Protocol) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(address.toIPv4Address());
    size = sizeof *in;
  } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(&in6->sin6_addr, bytes.c, 16);
    size = sizeof *in6;
  } else {
    return false;
  }
  // Connecting a datagram socket only picks the route; nothing is sent.
  const int fd = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), size) == 0;
  ::close(fd);
  return ok;
}

void Reachability::check() {
  // A check scheduled before stop() reports nothing.
  if (mNetlink < 0) return;
  if (mAddresses.isEmpty()) {
    lookUp();
    if (mAddresses.isEmpty()) {
      if (mReachable != false) {
        mReachable = false;
        emit reachabilityChanged(false);
      }
      return;
    }
  }
  bool now = false;
  for (const QHostAddress& address : std::as_const(mAddresses)) {
    if (routeExists(address, mPort)) {
      now = true;
      break;
    }
  }
  if (mReachable == now) return;
  mReachable = now;
  qCInfo(lcReach) << mHost << (now ? "reachable" : "unreachable");
  emit reachabilityChanged(now);
}

}  // namespace velto
