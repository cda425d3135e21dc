// The relay link: paced reconnect with its back-off on a fake clock, the
// reconnect callback, framing of the byte stream, whole messages after
// partial writes, the bounded send queue while down; and the DNS fallback table.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sip/stack/DnsCache.h"
#include "sip/stack/FdSet.h"
#include "sip/stack/Helper.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/StackThread.h"
#include "sip/stack/SipMessage.h"
#include "sip/stack/StreamFramer.h"
#include "sip/stack/ZurTransport.h"

namespace sip {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A TCP listener on 127.0.0.1 standing in for a relay server.
struct FakeRelay {
  // Binds to port 0 and reads the kernel's choice back into addr, so addr can go straight into
  // zur_addresses and several relays can exist side by side.
  FakeRelay() {
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(listenFd, 4);
  }
  ~FakeRelay() {
    dropLink();
    ::close(listenFd);
  }
  // Waits at most ms: 1500 would become 1 s and 500000 us. The new link overwrites conn, so an
  // earlier one has to be closed with dropLink first.
  bool accept(int ms = 3000) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(listenFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    conn = ::accept(listenFd, nullptr, nullptr);
    return conn >= 0;
  }
  void dropLink() {
    if (conn >= 0) ::close(conn);
    // With conn back at -1 a second call does nothing, which lets the destructor run after a test
    // has dropped the link itself.
    conn = -1;
  }
  // A short send counts as a failure too. The ASSERT leaves only this method; the calling test
  // runs on.
  void write(const std::string& bytes) { ASSERT_EQ(::send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
  int listenFd = -1;
  int conn = -1;
  sockaddr_in addr{};
};

// handOver runs the work on the spot, in the caller's thread, so in tests that drive the transport
// themselves the counters are up to date as soon as a pass returns.
struct FakeAccount : ZurAccount {
  bool registered = true;
  int reRegisters = 0;
  int linksLost = 0;
  void handOver(std::function<void()> work) override { work(); }
  bool isRegistered() override { return registered; }
  void reRegister() override { ++reRegisters; }
  void linkLost() override { ++linksLost; }
};

class ZurTest : public ::testing::Test {
 protected:
  // These statics are shared by the whole process and have to be in place before a transport is
  // made. A test that needs a relay fills in zur_addresses itself.
  void SetUp() override {
    ZurTransport::zur_addresses.clear();
    ZurTransport::zur_reconnect_callback = &ZurTransport::force_re_register;
    ZurTransport::zur_link_lost_callback = &ZurTransport::link_lost;
    ZurTransport::reconnect_data = &account;
  }
  void TearDown() override {
    ZurTransport::zur_addresses.clear();
    ZurTransport::zur_reconnect_callback = nullptr;
    ZurTransport::zur_link_lost_callback = nullptr;
    // The account dies with the fixture, so the static must not go on pointing at it.
    ZurTransport::reconnect_data = nullptr;
  }
  // The fixed draw makes the back-off repeatable. Tests that want a link fill zur_addresses before
  // calling this, because they accept the connection straight afterwards without a pass in
  // between.
  std::unique_ptr<ZurTransport> make(int draw) {
    auto t = std::make_unique<ZurTransport>(fifo, 0, IpVersion::V4, "");
    t->setClock(clock);
    t->setRandom([draw] { return draw; });
    return t;
  }
  // One pass of the stack loop over the transport.
  void pass(ZurTransport& t, int waitMs = 20) {
    FdSet fds;
    // The order matters: the transport names its descriptors, the select marks those that are
    // ready, and process acts on the marks. A waitMs of 0 only polls, for steps that depend on the
    // fake clock alone.
    t.buildFdSet(fds);
    fds.selectMilliSeconds(waitMs);
    t.process(fds);
  }
  // Returns at once, without a pass, if pred already holds. The deadline runs on real time while
  // now stands still, so waiting here brings no back-off nearer to its end.
  bool passUntil(ZurTransport& t, const std::function<bool()>& pred, int ms = 3000) {
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      if (SteadyClock::now() > deadline) return false;
      pass(t);
    }
    return true;
  }
  // Empties the fifo and hands over the received messages in their order; items of other kinds are
  // taken off and discarded.
  std::vector<std::unique_ptr<SipMessage>> delivered() {
    std::vector<std::unique_ptr<SipMessage>> out;
    while (auto item = fifo.getNext()) {
      if (auto* r = dynamic_cast<ReceivedMessage*>(item.get())) out.push_back(std::move(r->message));
    }
    return out;
  }

  Fifo<TransactionMessage> fifo;
  FakeAccount account;
  std::time_t now = 1000;  // seconds, moved by hand
  // now as a clock.
  struct SecondsClock : base::Clock {
    // Keeps a reference, so a change to now shows at the next reading. For that reason now is
    // declared before clock.
    explicit SecondsClock(const std::time_t& s) : secs(s) {}
    uint64_t nowUs() const override { return static_cast<uint64_t>(secs) * 1000000; }
    const std::time_t& secs;
  } clock{now};
};

TEST_F(ZurTest, BackOffDoublesFromItsDrawAndStopsAtSixtySeconds) {
  const struct {
    const char* name;
    int draw;
    // Expected waits in seconds, one per failed attempt. With draw 0 the step from 5 to 11 is more
    // than double, so the whole seconds shown are not what gets doubled; after 44 the limit of 60
    // holds.
    std::vector<int> delays;
  } cases[] = {
      {"largest factor (draw 0)", 0, {5, 11, 22, 44, 60, 60, 60}},
      {"smallest factor (draw 9)", 9, {3, 6, 12, 24, 48, 60, 60}},
      {"middle (draw 5)", 5, {4, 8, 16, 33, 60, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    now = 1000;
    auto t = make(c.draw);  // no servers: the first cycle fails at once
    EXPECT_FALSE(t->isConnected());
    std::vector<int> seen;
    for (size_t i = 0; i < c.delays.size(); ++i) {
      // For draw 0, the first pass at 1000 sets the retry for 1005 and 5 is noted. The clock then
      // jumps to 1005, where the next pass retries, fails again and sets 1016, which gives 11.
      pass(*t, 0);  // schedules (first time) or retries when due
      seen.push_back(static_cast<int>(t->nextReconnectTime() - now));
      pass(*t, 0);  // not yet due: nothing changes
      EXPECT_EQ(t->nextReconnectTime() - now, seen.back());
      now = t->nextReconnectTime();
    }
    EXPECT_EQ(seen, c.delays);
    EXPECT_EQ(account.linksLost, 0);  // never up, never lost
  }
}

// Each loss of a link that was up is told at once (the account says whether
// that costs a registration); a connect that fails is no loss.
TEST_F(ZurTest, ALostLinkIsToldAtOnceAndTheReconnectReRegistersOnlyWhenRegistered) {
  FakeRelay relay;
  ZurTransport::zur_addresses = {relay.addr};
  auto t = make(9);
  // The connection is already waiting at the listener here, though the transport counts as
  // connected only after the passes below.
  ASSERT_TRUE(relay.accept());
  ASSERT_TRUE(passUntil(*t, [&] { return t->isConnected(); }));
  EXPECT_EQ(account.reRegisters, 0);  // the first connection is no re-connection

  // The last round repeats the registered case, to show that an unregistered one leaves nothing
  // behind. The counters keep growing over the rounds, hence the comparison with their earlier
  // values.
  for (bool registered : {true, false, true}) {
    SCOPED_TRACE(registered ? "registered" : "not registered");
    account.registered = registered;
    const int before = account.reRegisters;
    const int lostBefore = account.linksLost;
    relay.dropLink();
    ASSERT_TRUE(passUntil(*t, [&] { return !t->isConnected(); }));
    EXPECT_EQ(account.linksLost, lostBefore + 1);
    pass(*t, 0);
    // Without a reset on connecting, the second round would already wait 6 s, as in the draw 9 row
    // of the back-off test.
    EXPECT_EQ(t->nextReconnectTime() - now, 3);  // back to the first step each time
    now += 3;
    pass(*t, 0);
    ASSERT_TRUE(relay.accept());
    ASSERT_TRUE(passUntil(*t, [&] { return t->isConnected(); }));
    EXPECT_EQ(t->reconnectAttempts(), 0);
    EXPECT_EQ(account.reRegisters, before + (registered ? 1 : 0));
    EXPECT_EQ(account.linksLost, lostBefore + 1);
  }
}

// Two accounts, each over its own link: the callback data in place when a
// link is made is that link's, whatever the statics say later, so a
// re-connection renews only its own account's registration.
TEST_F(ZurTest, EachLinkReRegistersTheAccountItWasMadeFor) {
  FakeRelay firstRelay, secondRelay;
  FakeAccount second;
  ZurTransport::zur_addresses = {firstRelay.addr};
  auto first = make(9);
  ASSERT_TRUE(firstRelay.accept());
  // Both statics change before the second link is made, and reconnect_data stays at the second
  // account from here on. The first link can therefore reach its own account only through what it
  // kept from its making.
  ZurTransport::zur_addresses = {secondRelay.addr};
  ZurTransport::reconnect_data = &second;
  auto other = make(9);
  ASSERT_TRUE(secondRelay.accept());
  ASSERT_TRUE(passUntil(*first, [&] { return first->isConnected(); }));
  ASSERT_TRUE(passUntil(*other, [&] { return other->isConnected(); }));

  // The expected counts are running totals: the second case still shows the 1 that the first one
  // left.
  const struct {
    const char* name;
    ZurTransport* link;
    FakeRelay* relay;
    int firstReRegisters;
    int secondReRegisters;
  } cases[] = {
      {"the first link comes back", first.get(), &firstRelay, 1, 0},
      {"the second link comes back", other.get(), &secondRelay, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A retry uses the addresses in place at that moment, so they must name this link's relay
    // again; otherwise the first link would go to the second relay and the accept below would time
    // out.
    ZurTransport::zur_addresses = {c.relay->addr};
    c.relay->dropLink();
    ASSERT_TRUE(passUntil(*c.link, [&] { return !c.link->isConnected(); }));
    pass(*c.link, 0);
    now = c.link->nextReconnectTime();
    pass(*c.link, 0);
    ASSERT_TRUE(c.relay->accept());
    ASSERT_TRUE(passUntil(*c.link, [&] { return c.link->isConnected(); }));
    EXPECT_EQ(account.reRegisters, c.firstReRegisters);
    EXPECT_EQ(second.reRegisters, c.secondReRegisters);
  }
}

// A stack behind the link alone: a target of another kind (a proxy's
// Record-Route says tcp) still goes out, over the link.
TEST_F(ZurTest, TheStackSendsOverTheLinkWhatNoTransportOfTheTargetsKindCarries) {
  FakeRelay relay;
  ZurTransport::registerWithStack();
  ZurTransport::zur_addresses = {relay.addr};
  SipStack stack;
  // The stack makes this transport itself, not through make, so neither the fake clock nor the
  // fixed draw applies to it.
  stack.addTransport(TransportType::ZUR, 0, IpVersion::V4, "127.0.0.1");
  StackThread thread(stack);
  thread.run();
  ASSERT_TRUE(relay.accept());
  std::vector<std::string> targets;
  for (const char* transport : {"tcp", "tls", "udp"}) {
    // The test opens nothing on port 5999; the relay listens on a port of its own. The requests
    // can show up there only by way of the link.
    targets.push_back(std::string("sip:bob@127.0.0.1:5999;transport=") + transport);
    stack.send(Helper::makeRequest(NameAddr("<" + targets.back() + ">"), NameAddr("<sip:alice@velto.test>"),
                                   MethodTypes::OPTIONS));
  }
  // Looks for each full request line, transport parameter included, so the target must arrive
  // unchanged. Order and repeats do not matter.
  auto allSeen = [&](const std::string& received) {
    for (const auto& t : targets) {
      if (received.find("OPTIONS " + t + " SIP/2.0\r\n") == std::string::npos) return false;
    }
    return true;
  };
  std::string received;
  char buf[4096];
  timeval tv{0, 100000};
  ::setsockopt(relay.conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  const auto deadline = SteadyClock::now() + std::chrono::seconds(3);
  while (!allSeen(received) && SteadyClock::now() < deadline) {
    const ssize_t n = ::recv(relay.conn, buf, sizeof buf, 0);
    if (n > 0) received.append(buf, static_cast<size_t>(n));
  }
  EXPECT_TRUE(allSeen(received)) << received;
  EXPECT_EQ(received.find("Via: SIP/2.0/TCP"), std::string::npos) << "the link shows itself as UDP";
  thread.shutdown();
  thread.join();
}

TEST_F(ZurTest, FramesTheStreamWhateverTheReads) {
  const std::string m1 =
      "OPTIONS sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\nFrom: <sip:b@x>;tag=1\r\n"
      "To: <sip:a@x>\r\nCall-ID: c1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 5\r\n\r\nhello";
  const std::string m2 =
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK2\r\nFrom: <sip:b@x>;tag=1\r\n"
      "To: <sip:a@x>;tag=2\r\nCall-ID: c2\r\nCSeq: 2 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  // The cuts at bytes 40 and 140 fall inside the Via and CSeq lines, and the body split leaves
  // "he" in the first read and "llo" in the second. In a case with several reads no message may be
  // complete before the last one, because the loop below checks for that.
  const struct {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> callIds;
  } cases[] = {
      {"two messages in one read", {m1 + m2}, {"c1", "c2"}},
      {"one message in three reads", {m1.substr(0, 40), m1.substr(40, 100), m1.substr(140)}, {"c1"}},
      {"body split from its headers", {m1.substr(0, m1.size() - 3), m1.substr(m1.size() - 3)}, {"c1"}},
      {"keep-alives only", {"\r\n\r\n", "\r\n"}, {}},
      {"keep-alive between messages", {m2 + "\r\n\r\n" + m1}, {"c2", "c1"}},
  };
  // One link serves all the cases, so bytes wrongly left over from one would upset the next.
  FakeRelay relay;
  ZurTransport::zur_addresses = {relay.addr};
  auto t = make(0);
  ASSERT_TRUE(relay.accept());
  ASSERT_TRUE(passUntil(*t, [&] { return t->isConnected(); }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<SipMessage>> got;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      relay.write(c.reads[i]);
      // Let each piece be read on its own.
      auto until = SteadyClock::now() + std::chrono::milliseconds(60);
      while (SteadyClock::now() < until) pass(*t, 5);
      // This now holds the messages of one read and hides the fixture's clock value inside the
      // loop.
      auto now = delivered();
      if (i + 1 < c.reads.size()) {
        EXPECT_TRUE(now.empty()) << "delivered before its last byte";
      }
      for (auto& m : now) got.push_back(std::move(m));
    }
    ASSERT_EQ(got.size(), c.callIds.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]->header(h_CallId).value(), Data(c.callIds[i]));
    if (!got.empty() && got[0]->header(h_CallId).value() == Data("c1")) {
      EXPECT_EQ(got[0]->getRawBody(), Data("hello"));
    }
  }
}

TEST_F(ZurTest, PartialWritesNeverLeaveHalfAMessageOnTheLink) {
  FakeRelay relay;
  ZurTransport::zur_addresses = {relay.addr};
  auto t = make(0);
  ASSERT_TRUE(relay.accept());
  ASSERT_TRUE(passUntil(*t, [&] { return t->isConnected(); }));
  const int kMessages = 200;  // 12 MB: more than the kernel buffers hold
  const std::string body(60000, 'x');
  size_t total = 0;
  for (int i = 0; i < kMessages; ++i) {
    std::string msg = "MESSAGE sip:a@x SIP/2.0\r\nCall-ID: m" + std::to_string(i) + "\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    // Counts headers as well as bodies, because the reader compares it with the raw bytes it
    // receives.
    total += msg.size();
    t->transmit(Tuple("127.0.0.1", 5060, TransportType::UDP), msg, "tid" + std::to_string(i));
  }
  // Nobody reads yet: the kernel buffers fill and writes come up short.
  for (int i = 0; i < 2 * kMessages; ++i) pass(*t, 1);
  // Confirms that output really is held back; without that the test would not exercise short
  // writes at all.
  EXPECT_TRUE(t->hasPendingOutput());
  // Carries the reader's progress to this thread. The string itself belongs to the reader until
  // the join, after which it may be read here.
  std::atomic<size_t> got{0};
  std::string received;
  std::thread reader([&] {
    char buf[65536];
    // Ends the reader even if bytes go missing, so that the join cannot hang.
    auto deadline = SteadyClock::now() + std::chrono::seconds(20);
    while (received.size() < total && SteadyClock::now() < deadline) {
      timeval tv{0, 100000};
      ::setsockopt(relay.conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      ssize_t n = ::recv(relay.conn, buf, sizeof(buf), 0);
      if (n > 0) received.append(buf, static_cast<size_t>(n));
      got = received.size();
    }
  });
  // The passes must go on while the reader drains the link, since each one writes only what the
  // kernel has room for. An empty queue is not enough: the last bytes may still be on their way.
  EXPECT_TRUE(passUntil(*t, [&] { return !t->hasPendingOutput() && got == total; }, 20000))
      << "connected " << t->isConnected() << " pending " << t->hasPendingOutput() << " got " << got << " of " << total;
  reader.join();
  // Cuts the received bytes into messages again. Half a message on the link would shift every
  // later boundary and show as a wrong number, a framing error, a low count or bytes left in the
  // buffer.
  StreamFramer framer;
  framer.append(received);
  std::string one;
  std::error_code ec;
  int n = 0;
  while (framer.next(one, ec) == StreamFramer::Result::Message) {
    // The line end belongs to the search text, so that m1 does not match m10.
    EXPECT_NE(one.find("Call-ID: m" + std::to_string(n) + "\r\n"), std::string::npos);
    ++n;
  }
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(n, kMessages);
  EXPECT_EQ(framer.buffered(), 0u);
  EXPECT_TRUE(delivered().empty());  // and no transaction was failed
}

// While the link is down the queue keeps the newest messages within its
// bounds and forgets what is stale; a re-connection sends what is left, in order.
TEST_F(ZurTest, SendQueueIsBoundedAndDropsStaleMessagesWhileTheLinkIsDown) {
  struct Batch {
    std::time_t at;
    int count;
    std::size_t bodyBytes;
  };
  // The byte case keeps 17 bodies of 60000 bytes (1020000) and not 18 (1080000). In the last two,
  // messages 40 s old are dropped while those 31 s old still go out, so the age limit lies between
  // the two.
  const struct {
    const char* name;
    std::vector<Batch> batches;  // queued at these clock times, numbered on
    std::time_t reconnectAt;
    int firstSent;  // number of the first message that reaches the relay
    int lastSent;
  } cases[] = {
      {"count bound: the oldest go", {{1000, 300, 10}}, 1003, 300 - int(ZurTransport::kMaxQueuedMessages), 299},
      {"byte bound: the oldest go", {{1000, 40, 60000}}, 1003, 40 - 17, 39},
      {"stale ones are not sent", {{1000, 5, 10}, {1020, 5, 10}}, 1040, 5, 9},
      {"young ones are", {{1000, 5, 10}, {1020, 5, 10}}, 1031, 0, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRelay relay;
    // The previous case left its relay's address here, and with it the new transport would not
    // start out down.
    ZurTransport::zur_addresses.clear();  // down from the start
    now = 1000;
    auto t = make(9);                     // first retry 3 s after the loss is seen
    pass(*t, 0);
    ASSERT_EQ(t->nextReconnectTime(), 1003);
    int number = 0;
    for (const auto& b : c.batches) {
      // The clock may pass the retry time of 1003 here, but no pass runs while messages are
      // queued, so the link stays down until the reconnect below.
      now = b.at;
      for (int i = 0; i < b.count; ++i, ++number) {
        const std::string body(b.bodyBytes, 'x');
        t->transmit(Tuple("127.0.0.1", 5060, TransportType::UDP),
                    "MESSAGE sip:a@x SIP/2.0\r\nCall-ID: q" + std::to_string(number) +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                    "tid" + std::to_string(number));
      }
      EXPECT_LE(t->queuedMessages(), ZurTransport::kMaxQueuedMessages);
    }
    ZurTransport::zur_addresses = {relay.addr};
    now = c.reconnectAt;
    pass(*t, 0);
    ASSERT_TRUE(relay.accept());
    ASSERT_TRUE(passUntil(*t, [&] { return t->isConnected() && !t->hasPendingOutput(); }));

    std::string received;
    StreamFramer framer;
    std::vector<int> numbers;
    // For the stale case this is 9 - 5 + 1 = 5 messages, numbers 5 to 9.
    const int expected = c.lastSent - c.firstSent + 1;
    auto deadline = SteadyClock::now() + std::chrono::seconds(5);
    timeval tv{0, 50000};
    ::setsockopt(relay.conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    while (int(numbers.size()) < expected && SteadyClock::now() < deadline) {
      pass(*t, 0);
      char buf[65536];
      ssize_t n = ::recv(relay.conn, buf, sizeof(buf), 0);
      if (n <= 0) continue;
      framer.append(std::string_view(buf, static_cast<size_t>(n)));
      std::string one;
      std::error_code ec;
      while (framer.next(one, ec) == StreamFramer::Result::Message) {
        // The 10 is the length of "Call-ID: q", so a line with q39 yields 39.
        const auto at = one.find("Call-ID: q") + 10;
        numbers.push_back(std::stoi(one.substr(at, one.find("\r\n", at) - at)));
      }
    }
    ASSERT_EQ(int(numbers.size()), expected);
    // Consecutive numbers from firstSent show at once that the oldest were dropped, that none is
    // missing after them and that the order held.
    for (int i = 0; i < expected; ++i) EXPECT_EQ(numbers[i], c.firstSent + i);
  }
}

TEST(DnsCache, EntriesReplaceAndMatchExactly) {
  // The table is static and outlives the test, hence the names of its own. The invalid domain is
  // reserved and has no real DNS entries, so an answer can come only from what is stored here.
  DnsCache::cacheEntry("proxy.cache-test.invalid", "127.0.0.1", 5070, TransportType::UDP);
  DnsCache::cacheEntry("proxy.cache-test.invalid", "127.0.0.2", 5080, TransportType::UDP);
  ASSERT_TRUE(DnsCache::result("proxy.cache-test.invalid"));
  Tuple t = DnsCache::getResolvedTarget("proxy.cache-test.invalid");
  EXPECT_EQ(t.presentationAddress(), "127.0.0.2");
  EXPECT_EQ(t.getPort(), 5080);
  // The lookup minds upper and lower case, although DNS itself does not.
  EXPECT_FALSE(DnsCache::result("PROXY.cache-test.invalid"));
  EXPECT_FALSE(DnsCache::getResolvedTarget("other.cache-test.invalid").isValid());
  // The fallback hook must see the same table, including the replacement: port 5080, not 5070. For
  // an unknown name it returns an empty result, where getResolvedTarget gives a Tuple that is not
  // valid.
  auto viaHook = DnsCache::fallback().lookup("proxy.cache-test.invalid");
  ASSERT_TRUE(viaHook);
  EXPECT_EQ(viaHook->getPort(), 5080);
  EXPECT_FALSE(DnsCache::fallback().lookup("nothing.cache-test.invalid"));
}

}  // namespace
}  // namespace sip
