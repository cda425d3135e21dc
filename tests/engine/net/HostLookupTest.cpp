/*
 * Tests how KorvaneDNS turns a list of hosts into IPv4 socket addresses, above all the order, the
 * ports and which entries are dropped. The fixture points c-ares at a private hosts file, so names
 * resolve the same on any machine. Tests that need a DNS server start one on loopback, aim the
 * static resolver settings at it and put the old settings back afterwards. Results are mostly
 * compared as "address:port" texts, in order. The last group works without the fixture, on the
 * machine's own hosts file, on literals and on a real connection.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <thread>

#include "engine/net/KorvaneDNS.h"
#include "tests/engine/net/LoopbackDns.h"
#include "tests/engine/net/NetTestUtil.h"
#include "tests/platform/TempFolder.h"

using korvane::KorvaneDNS;

namespace {

std::vector<std::string> texts(const std::vector<KorvaneDNS::ipv4_addr>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) {
    std::ostringstream s;
    s << a;
    out.push_back(s.str());
  }
  return out;
}

// A hosts file of our own (c-ares reads CARES_HOSTS instead of /etc/hosts).
class HostLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mPath = mFolder / "hosts";
    std::ofstream f(mPath);
    // Repeating multi.test gives one name three addresses, and alias.test shares an address with
    // other.test. In mixed.test a non-loopback address stands before a loopback one, so any
    // re-sorting would show.
    f << "127.0.0.5 multi.test\n"
         "127.0.0.6 multi.test\n"
         "127.0.0.7 multi.test\n"
         "127.0.0.8 single.test\n"
         "127.0.0.9 other.test alias.test\n"
         "10.7.0.1 mixed.test\n"
         "127.0.0.3 mixed.test\n";
    // Flushes the lines to disk before the variable sends the resolver to the file.
    f.close();
    ::setenv("CARES_HOSTS", mPath.c_str(), 1);
  }
  // The environment belongs to the whole process; left set, the variable would send later tests to
  // this test's file.
  void TearDown() override { ::unsetenv("CARES_HOSTS"); }
  TempFolder mFolder;
  std::string mPath;
};

struct LookupCase {
  const char* name;
  std::string hosts;
  // The default, used for entries that carry no port of their own.
  unsigned short port;
  std::vector<std::string> expected;
};

TEST_F(HostLookupTest, ResolvesListsOfLiteralsAndNames) {
  const LookupCase cases[] = {
      {"two literals keep order and the default port", "10.0.0.2;10.0.0.1", 5222, {"10.0.0.2:5222", "10.0.0.1:5222"}},
      {"own port overrides the default", "10.0.0.1:8080;10.0.0.2", 5222, {"10.0.0.1:8080", "10.0.0.2:5222"}},
      {"a literal comes before a looked-up name", "other.test;10.0.0.1", 1, {"10.0.0.1:1", "127.0.0.9:1"}},
      {"a name with three addresses gives all, with its own port",
       "multi.test:8080",
       5222,
       {"127.0.0.5:8080", "127.0.0.6:8080", "127.0.0.7:8080"}},
      {"several names at once keep host order",
       "other.test;multi.test;single.test;alias.test",
       7,
       {"127.0.0.9:7", "127.0.0.5:7", "127.0.0.6:7", "127.0.0.7:7", "127.0.0.8:7", "127.0.0.9:7"}},
      {"empty text", "", 5222, {}},
      {"empty entries and a trailing separator", ";10.0.0.1;;", 5, {"10.0.0.1:5"}},
      {"an invalid dotted text is dropped, not all-ones", "10.0.0.300;10.0.0.1", 5, {"10.0.0.1:5"}},
      {"digits alone are not an address", "12345", 5, {}},
      {"the all-ones literal itself is kept", "255.255.255.255", 7, {"255.255.255.255:7"}},
      {"a name that does not resolve leaves the others", "nowhere.invalid;single.test", 9, {"127.0.0.8:9"}},
      {"an out-of-range or non-numeric port drops the entry",
       "single.test:99999;single.test:x1;10.0.0.1:70000;10.0.0.1",
       3,
       {"10.0.0.1:3"}},
      {"a colon with nothing after it is port 0", "10.0.0.1:", 3, {"10.0.0.1:0"}},
      {"a name's addresses keep the file's order, not an address-selection order", "mixed.test", 4,
       {"10.7.0.1:4", "127.0.0.3:4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts(KorvaneDNS::HostToIP(c.hosts, c.port)), c.expected);
  }
}

TEST_F(HostLookupTest, VectorFormMatchesTextForm) {
  // The literal is second in the vector but first in the result, as in the text form; its own port
  // 9 wins over the default 1.
  EXPECT_EQ(texts(KorvaneDNS::HostToIP(std::vector<std::string>{"single.test", "10.0.0.1:9"}, 1)),
            (std::vector<std::string>{"10.0.0.1:9", "127.0.0.8:1"}));
}

TEST_F(HostLookupTest, UnresolvableNameEndsQuickly) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(KorvaneDNS::HostToIP("nowhere.invalid;also-nowhere.invalid", 80).empty());
  // One limit for both names together, measured on a clock that does not jump when the system time
  // is changed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// Each call has its own channel: calls on several threads do not disturb each other.
TEST_F(HostLookupTest, CallsOnSeveralThreadsAreIndependent) {
  // Sized before the threads start: each thread writes only its own element and the vector never
  // grows, so no lock is needed.
  std::vector<std::vector<std::string>> results(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      results[i] = texts(KorvaneDNS::HostToIP("multi.test;nowhere.invalid;10.9.9." + std::to_string(i),
                                              static_cast<unsigned short>(100 + i)));
    });
  }
  // All threads must have finished before the results are read.
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE("thread " + std::to_string(i));
    const std::string port = std::to_string(100 + i);
    EXPECT_EQ(results[i], (std::vector<std::string>{"10.9.9." + std::to_string(i) + ":" + port, "127.0.0.5:" + port,
                                                     "127.0.0.6:" + port, "127.0.0.7:" + port}));
  }
}

// A DNS server on 127.0.0.1 that answers nothing until every expected name has
// been asked for, then answers them all: only lookups made at the same time
// can succeed. It stops after its deadline.
class GatheringDnsServer {
 public:
  explicit GatheringDnsServer(std::map<std::string, std::string> answers) : mAnswers(std::move(answers)) {
    mSocket.reset(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in sa = nettest::loopback(0);
    ::bind(mSocket.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    mPort = nettest::localPort(mSocket.get());
    // Started last, when the socket is bound and the port is known, since serve() uses the members
    // straight away.
    mThread = std::thread([this] { serve(); });
  }
  // Waits for serve() before the socket and the answers are destroyed. If some names are never
  // asked for, this can take until the server's five-second deadline.
  ~GatheringDnsServer() { mThread.join(); }
  unsigned short port() const { return mPort; }

 private:
  struct Query {
    std::string packet;  // header and question
    sockaddr_in from;
    std::string name;
  };

  // Reads the length-prefixed labels that follow the 12-byte DNS header and joins them with dots.
  // For one.dns.test the labels start at 12, 16 and 20, the zero byte is at 25 and end becomes 30.
  // In a truncated packet end can lie beyond the data, so the caller has to check it.
  static std::string qname(const std::string& pkt, size_t& end) {
    std::string name;
    size_t i = 12;
    while (i < pkt.size() && pkt[i] != 0) {
      size_t len = static_cast<unsigned char>(pkt[i]);
      if (!name.empty()) name += '.';
      name += pkt.substr(i + 1, len);
      i += len + 1;
    }
    end = i + 1 + 4;  // the zero label, type and class
    return name;
  }

  void serve() {
    // Keyed by name, so a repeated query replaces the earlier one instead of counting as another
    // name.
    std::map<std::string, Query> pending;
    auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pending.size() < mAnswers.size()) {
      // Worked out anew each round, so the five seconds cover the whole wait and not each packet.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stop - std::chrono::steady_clock::now());
      pollfd p{mSocket.get(), POLLIN, 0};
      // The check for no time left comes first because a negative timeout would make poll() wait
      // forever.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return;
      char buf[512];
      Query q{};
      socklen_t len = sizeof q.from;
      ssize_t n = ::recvfrom(mSocket.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&q.from), &len);
      // The smallest question is 12 header bytes, one zero label and 4 bytes of type and class.
      // This also skips a failed receive (-1) before n is cast to an unsigned size.
      if (n < 17) continue;
      std::string pkt(buf, static_cast<size_t>(n));
      size_t end = 0;
      q.name = qname(pkt, end);
      if (end > pkt.size()) continue;
      // Drops whatever follows the question, such as an EDNS record; the record counts zeroed
      // below agree with that.
      q.packet = pkt.substr(0, end);
      pending[q.name] = q;
    }
    for (auto& [name, q] : pending) {
      in_addr a{};
      // Gives the address in network byte order, so its four bytes can be appended to the reply as
      // they are.
      inet_pton(AF_INET, mAnswers[name].c_str(), &a);
      // Starting from the query keeps its ID and question, by which the resolver matches a reply
      // to its request.
      std::string r = q.packet;
      r[2] = static_cast<char>(0x81);  // response, recursion desired
      r[3] = static_cast<char>(0x80);  // recursion available, no error
      r[6] = 0;
      r[7] = 1;  // one answer
      r[8] = r[9] = r[10] = r[11] = 0;
      // The first two bytes point back to offset 12, where the question's name begins, so the name
      // is not repeated. The final length 4 covers the address appended next.
      const char answer[] = {'\xC0', 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
      r.append(answer, sizeof answer);
      r.append(reinterpret_cast<const char*>(&a), 4);
      ::sendto(mSocket.get(), r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&q.from), sizeof q.from);
    }
  }

  std::map<std::string, std::string> mAnswers;
  nettest::Fd mSocket;
  unsigned short mPort = 0;
  std::thread mThread;
};

// Asked one after another, the first name would wait for an answer that comes only after all three
// queries, and the lookup would fail. single.test is in the hosts file, so the server does not
// expect it. The result follows the order of the call, not the order of the replies.
TEST_F(HostLookupTest, NamesOfOneCallAreAskedAtTheSameTime) {
  GatheringDnsServer dns({{"one.dns.test", "10.7.0.1"}, {"two.dns.test", "10.7.0.2"}, {"three.dns.test", "10.7.0.3"}});
  const KorvaneDNS::ResolverSettings saved = KorvaneDNS::resolverSettings();
  KorvaneDNS::ResolverSettings s = saved;
  s.servers = "127.0.0.1:" + std::to_string(dns.port());
  // Shorter than the server's five seconds, so a lookup that asks in sequence gives up while the
  // server is still collecting.
  s.timeoutMs = 3000;
  s.tries = 1;
  KorvaneDNS::setResolverSettings(s);
  auto got = texts(KorvaneDNS::HostToIP("three.dns.test;one.dns.test;single.test;two.dns.test", 53));
  KorvaneDNS::setResolverSettings(saved);
  EXPECT_EQ(got, (std::vector<std::string>{"10.7.0.3:53", "10.7.0.1:53", "127.0.0.8:53", "10.7.0.2:53"}));
}

// Points the resolver at a loopback server for one test.
class UseResolver {
 public:
  explicit UseResolver(unsigned short port) : mSaved(KorvaneDNS::resolverSettings()) {
    KorvaneDNS::ResolverSettings s = mSaved;
    s.servers = "127.0.0.1:" + std::to_string(port);
    s.timeoutMs = 3000;
    s.tries = 1;
    KorvaneDNS::setResolverSettings(s);
  }
  // Restoring in the destructor also covers a test that returns early.
  ~UseResolver() { KorvaneDNS::setResolverSettings(mSaved); }

 private:
  KorvaneDNS::ResolverSettings mSaved;
};

// The first address of the answer is the one a connection goes to: the order the
// server gave is kept (an RFC 6724 sort would put the loopback address first).
TEST_F(HostLookupTest, AddressesKeepTheOrderOfTheAnswer) {
  nettest::LoopbackDns dns({{"order.dns.test", {"10.7.0.1", "127.0.0.3", "10.7.0.2"}},
                            {"reverse.dns.test", {"127.0.0.4", "10.7.0.4"}}});
  // Declared after the server, so it is destroyed first and the old settings are back before the
  // server goes away.
  UseResolver resolver(dns.port());
  EXPECT_EQ(texts(KorvaneDNS::HostToIP("order.dns.test;reverse.dns.test", 80)),
            (std::vector<std::string>{"10.7.0.1:80", "127.0.0.3:80", "10.7.0.2:80", "127.0.0.4:80", "10.7.0.4:80"}));
  // One query for each of the two names: a second query for another record type would raise the
  // count.
  EXPECT_EQ(dns.queries(), 2);
}

TEST_F(HostLookupTest, HostsFileLookupSendsNothing) {
  nettest::LoopbackDns dns(nettest::LoopbackDns::Answers{{"dns-only.test", {"10.7.0.9"}}});
  UseResolver resolver(dns.port());
  EXPECT_EQ(texts(KorvaneDNS::HostToIPFromHostsFile("single.test:5", 80)), (std::vector<std::string>{"127.0.0.8:5"}));
  EXPECT_EQ(texts(KorvaneDNS::HostToIPFromHostsFile("10.1.1.1", 80)), (std::vector<std::string>{"10.1.1.1:80"}));
  // Only the server knows this name, so the result has to be empty and the query count below has
  // to stay 0.
  EXPECT_TRUE(KorvaneDNS::HostToIPFromHostsFile("dns-only.test", 80).empty());
  EXPECT_EQ(dns.queries(), 0);
  // The counter-check: the same name resolves here, so the empty result above came from the
  // hosts-only lookup and not from an unreachable server.
  EXPECT_EQ(texts(KorvaneDNS::HostToIP("dns-only.test", 80)), (std::vector<std::string>{"10.7.0.9:80"}))
      << "the full lookup asks the server";
  EXPECT_EQ(dns.queries(), 1);
}

TEST(HostLookupSystemTest, NameFromEtcHosts) {
  ::unsetenv("CARES_HOSTS");
  auto got = texts(KorvaneDNS::HostToIP("localhost", 80));
  // Searched for rather than compared with the whole list, as a machine may give localhost further
  // addresses.
  EXPECT_NE(std::find(got.begin(), got.end(), "127.0.0.1:80"), got.end());
}

TEST(HostLookupSystemTest, AddressIsASockaddrIn) {
  unsigned short port = 0;
  nettest::Fd listener = nettest::listenLoopback(port);
  auto list = KorvaneDNS::HostToIP("127.0.0.1:" + std::to_string(port), 0);
  // ASSERT, because the lines below read list[0], which an empty list does not have.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].sin_family, AF_INET);
  // No accept() is needed for the connect to succeed: the kernel completes the handshake for a
  // listening socket.
  nettest::Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  // The record goes to connect() as it is.
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&list[0]), sizeof list[0]), 0);
  EXPECT_EQ(KorvaneDNS::addr2str(list[0]), "127.0.0.1");
}

TEST(HostLookupSystemTest, StreamsListOneAddressPerLine) {
  std::ostringstream s;
  auto list = KorvaneDNS::HostToIP("10.1.2.3;10.3.2.1:99", 5060);
  s << list;
  // The last address ends with a newline too, unlike the output for a single address.
  EXPECT_EQ(s.str(), "10.1.2.3:5060\n10.3.2.1:99\n");
}

// A true result does not mean a valid address: "999.1" passes because it holds only digits and a
// dot. Whether it can be used is decided later, as when HostToIP drops 10.0.0.300.
TEST(HostLookupSystemTest, IsIpAddressLooksOnlyAtCharacters) {
  EXPECT_TRUE(KorvaneDNS::isIpAddress("10.0.0.1"));
  EXPECT_TRUE(KorvaneDNS::isIpAddress("999.1"));
  EXPECT_FALSE(KorvaneDNS::isIpAddress(""));
  EXPECT_FALSE(KorvaneDNS::isIpAddress("host.test"));
}

}  // namespace
