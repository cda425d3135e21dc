// The relay link's reconnect callback against the dialog layer: the callback
// runs on the stack thread under the stack's transport lock while another
// thread sends through the layer, which asks the stack for its transports
// under the layer's lock. A relay that answers each REGISTER and then drops
// the link makes the callback re-register again and again meanwhile. Both
// paths must never wait for each other (ThreadSanitizer checks the lock order).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "sip/dum/ClientRegistration.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/ZurReRegistration.h"
#include "sip/stack/Helper.h"
#include "sip/stack/StackThread.h"
#include "sip/stack/StreamFramer.h"
#include "sip/stack/ZurTransport.h"

namespace sip {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A relay server on 127.0.0.1 that answers every REGISTER with 200 and then
// closes the link; other requests are read and ignored.
class DroppingRegistrar {
 public:
  DroppingRegistrar() {
    mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(mListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(mListen, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(mListen, 8);
    mThread = std::thread([this] { run(); });
  }
  ~DroppingRegistrar() {
    mStop = true;
    mThread.join();
    ::close(mListen);
  }
  sockaddr_in addr{};
  std::atomic<int> answered{0};

 private:
  void run() {
    while (!mStop) {
      pollfd p{mListen, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int conn = ::accept(mListen, nullptr, nullptr);
      if (conn < 0) continue;
      serve(conn);
      ::close(conn);
    }
  }
  // Until the first REGISTER is answered (or the peer goes).
  void serve(int conn) {
    StreamFramer framer;
    while (!mStop) {
      pollfd p{conn, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[8192];
      ssize_t n = ::recv(conn, buf, sizeof(buf), 0);
      if (n <= 0) return;
      framer.append(std::string_view(buf, static_cast<size_t>(n)));
      std::string one;
      std::error_code ec;
      while (framer.next(one, ec) == StreamFramer::Result::Message) {
        auto msg = SipMessage::make(Data(one));
        if (!msg || !msg->isRequest() || msg->method() != MethodTypes::REGISTER) continue;
        auto ok = Helper::makeResponse(*msg, 200);
        ok->header(h_Contacts) = msg->header(h_Contacts);
        ok->header(h_Expires).value() = 3600;
        const std::string bytes = ok->toString();
        ::send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ++answered;
        return;
      }
    }
  }

  int mListen = -1;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

struct LatestRegistration : ClientRegistrationHandler {
  void onSuccess(ClientRegistrationHandle h, const SipMessage&) override {
    std::lock_guard<std::mutex> g(lock);
    current = h;
  }
  ClientRegistrationHandle get() {
    std::lock_guard<std::mutex> g(lock);
    return current;
  }
  std::mutex lock;
  ClientRegistrationHandle current;
};

TEST(ZurLockOrder, ReconnectCallbackAndSendsThroughTheLayerNeverWaitForEachOther) {
  DroppingRegistrar relay;
  ZurTransport::registerWithStack();
  ZurTransport::zur_addresses = {relay.addr};
  const NameAddr aor("<sip:alice@127.0.0.1:" + std::to_string(ntohs(relay.addr.sin_port)) + ">");

  SipStack stack;
  DialogUsageManager dum(stack);
  LatestRegistration registrations;
  dum.setClientRegistrationHandler(&registrations);
  ZurReRegistration account(dum, aor, [&] { return registrations.get(); });
  ZurTransport::zur_reconnect_callback = &ZurTransport::force_re_register;
  ZurTransport::reconnect_data = &account;
  // Added behind the layer's back, so that the layer asks the stack for it.
  auto* link = dynamic_cast<ZurTransport*>(stack.addTransport(TransportType::ZUR, 0, IpVersion::V4, "127.0.0.1"));
  ASSERT_TRUE(link);
  std::atomic<std::time_t> now{1000};
  struct SecondsClock : base::Clock {
    explicit SecondsClock(const std::atomic<std::time_t>& s) : secs(s) {}
    uint64_t nowUs() const override { return static_cast<uint64_t>(secs.load()) * 1000000; }
    const std::atomic<std::time_t>& secs;
  } clock{now};
  link->setClock(clock);
  link->setRandom([] { return 9; });  // 3 s back-off: one step of our clock

  StackThread stackThread(stack);
  stackThread.run();
  std::atomic<bool> stop{false};
  std::thread dialogThread([&] {
    while (!stop) dum.process(10);
  });
  dum.send(dum.makeRegistration(aor));

  std::atomic<int> sent{0};
  std::thread sender([&] {
    const NameAddr target("<sip:bob@127.0.0.1:" + std::to_string(ntohs(relay.addr.sin_port)) + ">");
    while (!stop && sent < 3000) {
      dum.send(dum.makeOutOfDialogRequest(target, MethodTypes::OPTIONS));
      ++sent;
    }
  });

  // Each dropped link: move the link's clock past its back-off once it waits.
  constexpr int kReRegistrations = 15;
  const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
  auto lastStep = SteadyClock::now();
  int lastAnswered = 0;
  auto lastProgress = SteadyClock::now();
  while (relay.answered < kReRegistrations + 1 && SteadyClock::now() < deadline) {
    if (!link->isConnected() && SteadyClock::now() - lastStep > std::chrono::milliseconds(100)) {
      now += 5;
      lastStep = SteadyClock::now();
    }
    if (relay.answered != lastAnswered) {
      lastAnswered = relay.answered;
      lastProgress = SteadyClock::now();
    }
    if (SteadyClock::now() - lastProgress > std::chrono::seconds(10)) {
      // Threads stuck on each other's locks cannot be joined: stop here.
      ADD_FAILURE() << "no re-registration for 10 s: the stack and the dialog layer wait for each other";
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling other threads, not timing
  }
  stop = true;
  sender.join();
  dialogThread.join();
  stackThread.shutdown();
  stackThread.join();
  ZurTransport::zur_reconnect_callback = nullptr;
  ZurTransport::reconnect_data = nullptr;
  ZurTransport::zur_addresses.clear();

  EXPECT_GE(relay.answered.load(), kReRegistrations + 1) << "the relay answered too few REGISTERs";
  EXPECT_GT(sent.load(), 0);
}

}  // namespace
}  // namespace sip
