/*
 * Accepts TCP clients on a loopback port and pairs each with a new connection to the upstream
 * port, then copies bytes between the two sockets of a pair. The constructor sets up the listening
 * socket and starts one thread, which runs the poll loop until the destructor stops and joins it.
 * Callers steer that thread through atomic flags, which the loop reads once per pass, so the
 * socket pairs need no lock.
 */
#include "testbed/zurrelay/ZurRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testbed {

ZurRelay::ZurRelay(int upstreamPort) : mUpstreamPort(upstreamPort) {
  mListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(mListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(mListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  // The port was left at 0, so bind() took a free one; getsockname() reads it back for port().
  socklen_t len = sizeof(addr);
  ::getsockname(mListenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  mPort = ntohs(addr.sin_port);
  ::listen(mListenFd, 8);
  // Started last, because run() uses the listening socket at once.
  mThread = std::thread([this] { run(); });
}

ZurRelay::~ZurRelay() {
  mStop = true;
  // The join must come before the closing below, since until then the thread may still use these
  // sockets.
  mThread.join();
  for (auto& [a, b] : mLinks) {
    ::close(a);
    ::close(b);
  }
  ::close(mListenFd);
}

void ZurRelay::run() {
  char buf[16384];
  while (!mStop) {
    if (mDrop.exchange(false)) {
      for (auto& [a, b] : mLinks) {
        ::close(a);
        ::close(b);
      }
      mLinks.clear();
    }
    if (mDropNewest.exchange(false) && !mLinks.empty()) {
      ::close(mLinks.back().first);
      ::close(mLinks.back().second);
      mLinks.pop_back();
    }
    std::vector<pollfd> fds;
    fds.push_back({mListenFd, POLLIN, 0});
    for (auto& [a, b] : mLinks) {
      fds.push_back({a, POLLIN, 0});
      fds.push_back({b, POLLIN, 0});
    }
    // The 50 ms limit bounds how long a stop or drop request waits on idle links.
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    if ((fds[0].revents & POLLIN) && mAccepting) {
      int client = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(mUpstreamPort));
        if (::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
          mLinks.emplace_back(client, up);
          ++mAccepted;
        } else {
          ::close(up);
          ::close(client);
        }
      }
    }
    std::vector<size_t> dead;
    const size_t polled = (fds.size() - 1) / 2;  // links added just now were not polled
    for (size_t i = 0; i < polled; ++i) {
      for (int side = 0; side < 2; ++side) {
        // Slot 0 is the listener, so link 1 has its client at 3 and its upstream at 4.
        const pollfd& p = fds[1 + 2 * i + side];
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        int from = side == 0 ? mLinks[i].first : mLinks[i].second;
        int to = side == 0 ? mLinks[i].second : mLinks[i].first;
        ssize_t n = ::recv(from, buf, sizeof(buf), 0);
        // A recv() of 0 means the peer closed. The break keeps an index from entering the dead
        // list twice.
        if (n <= 0 || ::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
          dead.push_back(i);
          break;
        }
      }
    }
    // Erasing from the back keeps the remaining indices valid: with 0 and 2 dead, 2 goes first and
    // 0 still names the same link.
    for (auto it = dead.rbegin(); it != dead.rend(); ++it) {
      ::close(mLinks[*it].first);
      ::close(mLinks[*it].second);
      mLinks.erase(mLinks.begin() + static_cast<long>(*it));
    }
  }
}

}  // namespace testbed
