/*
 * Answers DNS queries from a fixed table on a UDP socket of its own, so a test can resolve names
 * without a real name server. The constructor binds the socket, learns its port and starts a
 * thread in serve(); the test gives port() to the resolver and reads the atomic counter while that
 * thread runs. The destructor writes to a pipe that serve() polls beside the socket, then joins.
 */
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/net/NetTestUtil.h"

namespace nettest {

// A DNS server on 127.0.0.1 that answers each A query at once: the addresses
// given for the name, in the order given, or "no such name". Counts the queries
// it received. Stops when it goes.
class LoopbackDns {
 public:
  using Answers = std::map<std::string, std::vector<std::string>>;  // name: addresses in answer order

  explicit LoopbackDns(Answers answers) : mAnswers(std::move(answers)) {
    mSocket.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa = loopback(0);
    ::bind(mSocket.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    mPort = localPort(mSocket.get());
    int wake[2] = {-1, -1};
    if (::pipe2(wake, O_CLOEXEC) == 0) {
      mWakeRead.reset(wake[0]);
      mWakeWrite.reset(wake[1]);
    }
    mThread = std::thread([this] { serve(); });
  }
  ~LoopbackDns() {
    [[maybe_unused]] const ssize_t n = ::write(mWakeWrite.get(), "x", 1);
    mThread.join();
  }
  LoopbackDns(const LoopbackDns&) = delete;
  LoopbackDns& operator=(const LoopbackDns&) = delete;

  unsigned short port() const { return mPort; }
  int queries() const { return mQueries.load(); }

 private:
  void serve() {
    for (;;) {
      pollfd p[2] = {{mSocket.get(), POLLIN, 0}, {mWakeRead.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 || p[1].revents) return;
      char buf[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(mSocket.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // 12 header bytes, the zero label of an empty name, 2 of type and 2 of class make 17. A
      // failed receive gives -1 and is dropped here too, uncounted.
      if (n < 17) continue;
      ++mQueries;
      const std::string query(buf, static_cast<size_t>(n));
      std::string name;
      size_t i = 12;
      // For service.example.test i goes 12, 20, 28, 33, where the zero label stands, and end
      // becomes 38. A label claiming more bytes than arrived takes i past the end, and the check
      // on end drops the query.
      while (i < query.size() && query[i] != 0) {
        const size_t label = static_cast<unsigned char>(query[i]);
        if (!name.empty()) name += '.';
        name += query.substr(i + 1, label);
        i += label + 1;
      }
      const size_t end = i + 1 + 4;  // the zero label, type and class
      if (end > query.size()) continue;
      std::string reply = query.substr(0, end);
      reply[2] = static_cast<char>(0x81);  // response, recursion desired
      reply[8] = reply[9] = reply[10] = reply[11] = 0;
      const auto found = mAnswers.find(name);
      const bool aQuery = query[end - 4] == 0 && query[end - 3] == 1;
      if (found == mAnswers.end()) {
        reply[3] = static_cast<char>(0x83);  // no such name
        reply[6] = reply[7] = 0;
      } else {
        const std::vector<std::string> none;
        // A known name asked for another type, such as AAAA, gets no error and no answers, which
        // differs from no such name.
        const auto& addrs = aQuery ? found->second : none;
        reply[3] = static_cast<char>(0x80);
        reply[6] = 0;
        reply[7] = static_cast<char>(addrs.size());
        for (const auto& text : addrs) {
          in_addr a{};
          ::inet_pton(AF_INET, text.c_str(), &a);
          // C0 0C points back to the name at offset 12; then come type A, class IN, a TTL of 60
          // seconds and the address length 4.
          const char answer[] = {'\xC0', 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
          reply.append(answer, sizeof answer);
          reply.append(reinterpret_cast<const char*>(&a), 4);
        }
      }
      ::sendto(mSocket.get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
  }

  Answers mAnswers;
  Fd mSocket, mWakeRead, mWakeWrite;
  unsigned short mPort = 0;
  std::atomic<int> mQueries{0};
  std::thread mThread;
};

}  // namespace nettest
