// The stack seen from the wire: raw bytes sent over loopback sockets, and the
// answers that come back.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "sip/stack/Helper.h"
#include "tests/sip/LoopbackStack.h"

namespace sip {
namespace {

using looptest::LoopbackStack;
using looptest::RawPeer;
using Clock = std::chrono::steady_clock;

std::string options(const std::string& callId, const std::string& transport = "UDP") {
  return "OPTIONS sip:bob@127.0.0.1 SIP/2.0\r\n"
         "Via: SIP/2.0/" + transport + " 127.0.0.1:9;branch=z9hG4bK" + callId + ";rport\r\n"
         "Max-Forwards: 70\r\nFrom: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:bob@127.0.0.1>\r\n"
         "Call-ID: " + callId + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

// Answers every request the stack passes up with 200 until stopped.
class Answerer {
 public:
  explicit Answerer(SipStack& stack)
      : mThread([this, &stack] {
          while (!mStop) {
            auto msg = stack.receive(20);
            if (msg && msg->isRequest() && msg->method() != MethodTypes::ACK) {
              stack.send(Helper::makeResponse(*msg, 200));
            }
          }
        }) {}
  ~Answerer() {
    mStop = true;
    mThread.join();
  }

 private:
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

TEST(StackWireTest, ABurstOfAThousandOptionsOverUdpIsAllAnswered) {
  LoopbackStack bob;
  int port = bob.add(TransportType::UDP);
  bob.start();
  Answerer answerer(bob.stack);
  RawPeer peer(TransportType::UDP, port);
  int big = 8 * 1024 * 1024;
  if (::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0) {
    ::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  }
  constexpr int kBurst = 1000;
  for (int i = 0; i < kBurst; ++i) peer.send(options("burst" + std::to_string(i)));
  std::set<std::string> answered;
  // Until all are answered, or nothing more has come for a while.
  auto deadline = Clock::now() + std::chrono::seconds(20);
  auto quietUntil = Clock::now() + std::chrono::seconds(3);
  while (answered.size() < kBurst && Clock::now() < deadline && Clock::now() < quietUntil) {
    std::string got = peer.receive(200);
    if (got.rfind("SIP/2.0 200", 0) != 0) continue;
    quietUntil = Clock::now() + std::chrono::seconds(3);
    auto at = got.find("Call-ID: ");
    if (at != std::string::npos) answered.insert(got.substr(at + 9, got.find('\r', at) - at - 9));
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kBurst)) << "requests lost before the stack read them";
}

}  // namespace
}  // namespace sip
