// CRLF keep-alives on the stream link of a registration, paced by the layer's clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sip/dum/ClientRegistration.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/stack/Helper.h"
#include "sip/stack/StackThread.h"

namespace sip {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Time stands still until a test adds milliseconds to now; nowUs scales them, so the start of
// 1000000 reads as 1000000000 microseconds. The value is atomic because the test moves it while
// other threads run.
struct ManualClock : Clock {
  uint64_t nowUs() const override { return now.load() * 1000; }
  std::atomic<uint64_t> now{1000000};
};

struct RegHandler : ClientRegistrationHandler {
  void onSuccess(ClientRegistrationHandle, const SipMessage&) override { ++ok; }
  int ok = 0;
};

// Reads from fd until `stop` says the bytes are complete or the deadline passes.
std::string readUntil(int fd, const std::function<bool(const std::string&)>& stop, int ms) {
  std::string got;
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  // Each recv gives up after 20 ms, so the loop gets back to its deadline even when the peer stays
  // silent. A timeout and a closed peer look alike here, so the caller must check what it got.
  timeval tv{0, 20000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  while (!stop(got) && SteadyClock::now() < deadline) {
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(KeepAlive, CrlfOnTheRegistrationLinkEveryInterval) {
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // The bind left the port at 0, so the kernel picked one; getsockname fetches it for the proxy
  // address below.
  socklen_t len = sizeof(addr);
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(lfd, 1);
  const int registrarPort = ntohs(addr.sin_port);

  ManualClock clock;
  SipStack stack;
  DialogUsageManager dum(stack, &clock);
  dum.addTransport(TransportType::TCP, 0, IpVersion::V4, "127.0.0.1");
  StackThread thread(stack);
  RegHandler handler;
  dum.setClientRegistrationHandler(&handler);
  dum.getMasterProfile()->setOutboundProxy(Uri("sip:127.0.0.1:" + std::to_string(registrarPort) + ";transport=tcp"));
  dum.getMasterProfile()->setKeepAliveTime(25);
  dum.setKeepAliveManager(std::make_unique<KeepAliveManager>(dum));
  thread.run();
  dum.send(dum.makeRegistration(NameAddr("<sip:alice@velto.test>")));

  timeval tv{5, 0};
  ::setsockopt(lfd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  int conn = ::accept(lfd, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  // Stops at the first blank line, which ends the REGISTER as long as it carries no body.
  std::string bytes = readUntil(conn, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }, 5000);
  std::error_code ec;
  auto reg = SipMessage::parse(bytes, ec);
  ASSERT_TRUE(reg) << ec.message();
  auto ok = Helper::makeResponse(*reg, 200);
  ok->header(h_Contacts) = reg->header(h_Contacts);
  // The clock moves 50 s in all below, far less than this lifetime, so expiry plays no part.
  ok->header(h_Expires).value() = 3600;
  const std::string okBytes = ok->toString();
  ASSERT_EQ(::send(conn, okBytes.data(), okBytes.size(), MSG_NOSIGNAL), ssize_t(okBytes.size()));
  auto deadline = SteadyClock::now() + std::chrono::seconds(5);
  while (handler.ok == 0 && SteadyClock::now() < deadline) dum.process(10);
  ASSERT_EQ(handler.ok, 1);

  // Spends real time in process while the manual clock stands still, so that what the last step
  // made due gets its chance to run.
  auto pump = [&](int ms) {
    auto until = SteadyClock::now() + std::chrono::milliseconds(ms);
    while (SteadyClock::now() < until) dum.process(5);
  };
  // With the 25 s interval, the clock passes 24 s (nothing), 25 s (due), 35 s (10 s after the last
  // one, nothing) and 50 s (due again).
  for (const auto& step : {std::pair<uint64_t, bool>{24000, false}, {1000, true}, {10000, false}, {15000, true}}) {
    SCOPED_TRACE(step.first);
    clock.now += step.first;
    pump(100);
    std::string got = readUntil(conn, [](const std::string& s) { return !s.empty(); }, step.second ? 2000 : 200);
    EXPECT_EQ(got, step.second ? "\r\n\r\n" : "");
  }
  ::close(conn);
  ::close(lfd);
}

// The dialog thread sleeps until the first timer: one added earlier from
// another thread (under the layer's lock, as the API threads do) wakes it.
TEST(DumTimers, ATimerAddedFromAnotherThreadWakesTheSleeper) {
  SipStack stack;
  DialogUsageManager dum(stack);
  std::atomic<bool> fired{false};
  std::atomic<bool> stop{false};
  // Set just before process, so the worker may not be asleep yet when the timer is added; the
  // timer must fire either way.
  std::atomic<bool> waiting{false};
  std::thread worker([&] {
    while (!stop) {
      waiting = true;
      dum.process(600000);  // ten minutes: only a wake ends it in time
    }
  });
  while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    DialogUsageManager::Guard g(dum);
    dum.addTimer(dum.clock().nowMs() + 20, [&](Posts&) { fired = true; });
  }
  const auto deadline = SteadyClock::now() + std::chrono::seconds(20);
  while (!fired && SteadyClock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(fired) << "the timer did not run while the thread slept";
  stop = true;
  // stop is set before this empty post: a worker woken first could read stop as false and sleep
  // again for ten minutes, holding up the join.
  dum.post([](Posts&) {});
  worker.join();
}

}  // namespace
}  // namespace sip
