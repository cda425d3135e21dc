/*
 * Drives the SIP stack over real loopback sockets and checks what comes out on the wire and what
 * is passed up to the application. Most tests build one or two LoopbackStack objects, add
 * transports, start them, send through one and wait for a message on the other, so transports must
 * be added before start(). The bad-input tests replace one side with a plain socket to send bytes
 * that a stack would not produce. The target lookup test adds a small DNS server on its own thread
 * and a recording fallback, both of which must outlive the stack that uses them.
 */
#include "sip/stack/SipStack.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "sip/stack/DnsUtil.h"
#include "sip/stack/Helper.h"
#include "sip/stack/SipMessage.h"
#include "sip/stack/StackThread.h"
#include "sip/stack/TcpTransport.h"
#include "tests/sip/LoopbackStack.h"
#include "testbed/certs/TestCertificates.h"

namespace sip {
namespace {

using Clock = std::chrono::steady_clock;

using looptest::LoopbackStack;

// The target arrives with its angle brackets, so a suffix such as ;transport=tcp placed inside
// them is a parameter of the URI and not of the To header.
std::unique_ptr<SipMessage> makeRequest(const std::string& target, MethodTypes method) {
  return Helper::makeRequest(NameAddr(target), NameAddr("<sip:alice@127.0.0.1>"), method);
}

// Holds certificates and keys for one test. Declare it before the stacks that are given its paths:
// locals are destroyed in reverse order, so the files then outlast the stacks.
struct TempDir {
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template must be a writable buffer
    // and not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "velto-sipstack-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string path;
};

// ---------------------------------------------------------------------------

TEST(TupleTest, PresentsParsesAndComparesAddresses) {
  const struct {
    const char* name;
    const char* address;
    int port;
    TransportType type;
    bool valid;
    const char* presentation;
  } cases[] = {
      {"IPv4", "192.0.2.1", 5060, TransportType::UDP, true, "192.0.2.1:5060 UDP"},
      {"IPv6", "::1", 5061, TransportType::TLS, true, "[::1]:5061 TLS"},
      {"IPv6 in brackets", "[2001:db8::1]", 5060, TransportType::TCP, true, "[2001:db8::1]:5060 TCP"},
      {"host name is no address", "proxy.example.com", 5060, TransportType::UDP, false, nullptr},
      {"trailing junk", "192.0.2.1x", 5060, TransportType::UDP, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tuple t(c.address, c.port, c.type);
    EXPECT_EQ(t.isValid(), c.valid);
    if (c.valid) {
      EXPECT_EQ(t.presentationFormat(), c.presentation);
    }
  }
  // The explicit length of 11 covers nine address characters, the NUL and the x. Without it the
  // string would end at the NUL and hold a valid address.
  std::string withNul("127.0.0.1\0x", 11);
  EXPECT_FALSE(Tuple(withNul, 1, TransportType::UDP).isValid()) << "a NUL must not cut the text short";
  in_addr a4;
  EXPECT_TRUE(DnsUtil::inet_pton("10.1.2.3", a4));
  // One hundred digits are far longer than the 15 characters a dotted IPv4 address can have, so
  // the text must be rejected whole and not cut to fit.
  EXPECT_FALSE(DnsUtil::inet_pton(std::string(100, '1'), a4));

  Tuple a("127.0.0.1", 5060, TransportType::UDP);
  Tuple b("127.0.0.1", 5060, TransportType::TCP);
  Tuple c("127.0.0.1", 5061, TransportType::UDP);
  // These two differ only in transport type: equality counts it, sameAddressAndPort ignores it.
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a.sameAddressAndPort(b));
  // Both directions are checked because an ordering must be strict: with ports 5060 and 5061
  // exactly one of the two comparisons may hold.
  EXPECT_TRUE(a < c);
  EXPECT_FALSE(c < a);
  b.setConnectionId(7);
  // Once the types match, the connection id of 7 is the only difference left between the two
  // tuples.
  b.setType(TransportType::UDP);
  EXPECT_EQ(a, b) << "the connection id is no part of the address";
}

TEST(SipStackTest, AddTransportThrowsWhenThePortIsTaken) {
  for (TransportType type : {TransportType::UDP, TransportType::TCP}) {
    SCOPED_TRACE(toString(type));
    SipStack first;
    // Port 0 lets the kernel choose a free port, and port() has to report the number it chose. The
    // first stack stays in scope, so the port is still held when the second stack asks for it.
    int port = first.addTransport(type, 0, IpVersion::V4, "127.0.0.1")->port();
    ASSERT_GT(port, 0);
    SipStack second;
    try {
      second.addTransport(type, port, IpVersion::V4, "127.0.0.1");
      ADD_FAILURE() << "bound a taken port";
    } catch (const Transport::Exception& e) {
      EXPECT_EQ(e.getError(), EADDRINUSE);
    }
    // A transport that failed to bind must leave no entry behind in the stack.
    EXPECT_TRUE(second.transportAddresses().empty());
  }
  SipStack stack;
  // This relies on no ZUR factory being registered at this point, whichever test ran before, which
  // is why the next test removes its own.
  EXPECT_THROW(stack.addTransport(TransportType::ZUR, 0), Transport::Exception) << "no factory registered";
  EXPECT_THROW(stack.addTransport(TransportType::UDP, 0, IpVersion::V4, "not-an-address"), Transport::Exception);
}

TEST(SipStackTest, RegisteredFactoryMakesTransportsOfOtherKinds) {
  // The smallest transport that can be instantiated. It reports UDP although it is made under the
  // ZUR key, so the lookup goes by the requested type and not by what the product says of itself.
  struct FakeRelay : public Transport {
    using Transport::Transport;
    TransportType transport() const override { return TransportType::UDP; }
    bool isReliable() const override { return false; }
    void buildFdSet(FdSet&) override {}
    void process(FdSet&) override {}
  };
  std::atomic<int> made{0};
  // Registration is a static call and applies to stacks built afterwards, with no instance
  // involved. The lambda captures a local counter by reference, so it must not stay registered
  // after this test returns.
  SipStack::registerTransportFactory(TransportType::ZUR, [&](Fifo<TransactionMessage>& fifo, int port,
                                                             IpVersion v, const std::string& iface) {
    ++made;
    return std::make_unique<FakeRelay>(fifo, port, v, iface);
  });
  SipStack stack;
  stack.addTransport(TransportType::ZUR, 5999, IpVersion::V4, "127.0.0.1");
  EXPECT_EQ(made, 1);
  // A null factory undoes the registration, which drops the reference to the local counter and
  // restores the state the ZUR check in the previous test expects.
  SipStack::registerTransportFactory(TransportType::ZUR, nullptr);
}

// One run of the paired test. The suffix goes inside the brackets of bob's URI; for UDP it is
// empty, so that run also covers a URI that names no transport. The name becomes part of the test
// name, so it may hold only letters, digits and underscores.
struct PeerCase {
  const char* name;
  TransportType type;
  const char* uriSuffix;
};

class StackPairTest : public ::testing::TestWithParam<PeerCase> {};

// Two stacks over loopback: a request, its provisional and final responses and
// the ACK of the 2xx pass through transports, transactions and fifos.
TEST_P(StackPairTest, InviteAndOptionsCrossBetweenTwoStacks) {
  const PeerCase& c = GetParam();
  TempDir dir;
  SecurityOptions serverSecurity;
  SecurityOptions clientSecurity;
  if (c.type == TransportType::TLS) {
    testbed::TestCertificateAuthority ca;
    auto cert = ca.issueServerCertificate({"127.0.0.1"});
    serverSecurity.certFile = dir.path + "/server.pem";
    serverSecurity.keyFile = dir.path + "/server.key";
    clientSecurity.caFile = dir.path + "/ca.pem";
    ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(serverSecurity.certFile, cert.certificatePem));
    ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(serverSecurity.keyFile, cert.privateKeyPem));
    ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(clientSecurity.caFile, ca.certificatePem()));
  }
  LoopbackStack alice(clientSecurity);
  LoopbackStack bob(serverSecurity);
  alice.add(c.type);
  // Bob's port is known only once his transport is bound, so the URI is put together after this
  // call.
  int bobPort = bob.add(c.type);
  alice.start();
  bob.start();
  std::string bobUri = "<sip:bob@127.0.0.1:" + std::to_string(bobPort) + c.uriSuffix + ">";

  alice.stack.send(makeRequest(bobUri, MethodTypes::OPTIONS));
  auto options = bob.waitForRequest(MethodTypes::OPTIONS);
  ASSERT_TRUE(options);
  ASSERT_TRUE(options->getSource());
  // The source tuple records how the request came in, which proves that the wanted transport was
  // used and not merely that some path worked.
  EXPECT_EQ(options->getSource()->getType(), c.type);
  bob.stack.send(Helper::makeResponse(*options, 200));
  auto ok = alice.waitForFinal(MethodTypes::OPTIONS);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->statusCode(), 200);

  auto invite = makeRequest(bobUri, MethodTypes::INVITE);
  // Sent by reference, not moved, because the ACK below still copies headers from this INVITE.
  alice.stack.send(*invite);
  auto incoming = bob.waitForRequest(MethodTypes::INVITE);
  ASSERT_TRUE(incoming);
  bob.stack.send(Helper::makeResponse(*incoming, 180));
  // Waiting for the 180 before sending the 200 shows that the provisional response is passed up by
  // itself and does not end the transaction.
  auto ringing = alice.waitFor([](const SipMessage& m) { return m.statusCode() == 180; });
  ASSERT_TRUE(ringing);
  auto answer = Helper::makeResponse(*incoming, 200);
  bob.stack.send(*answer);
  auto connected = alice.waitForFinal(MethodTypes::INVITE);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->statusCode(), 200);

  // The dialog layer's ACK: a new branch, straight to the peer.
  auto ack = makeRequest(bobUri, MethodTypes::ACK);
  // The ACK must match the dialog: Call-ID and From come from the INVITE, but To comes from the
  // 200 because only that one carries the tag bob added. Just the CSeq number is copied, since the
  // method in that header has to stay ACK.
  ack->header(h_CallId) = invite->header(h_CallId);
  ack->header(h_From) = invite->header(h_From);
  ack->header(h_To) = connected->header(h_To);
  ack->header(h_CSeq).sequence() = invite->header(h_CSeq).sequence();
  alice.stack.send(std::move(ack));
  auto gotAck = bob.waitForRequest(MethodTypes::ACK);
  ASSERT_TRUE(gotAck);
  EXPECT_EQ(gotAck->header(h_CallId).value(), invite->header(h_CallId).value());
}

INSTANTIATE_TEST_SUITE_P(Transports, StackPairTest,
                         ::testing::Values(PeerCase{"udp", TransportType::UDP, ""},
                                           PeerCase{"tcp", TransportType::TCP, ";transport=tcp"},
                                           PeerCase{"tls", TransportType::TLS, ";transport=tls"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Neither stack has a UDP transport, so a sender that simply assumed UDP for a URI without a
// transport parameter would have nothing to send on.
TEST(SipStackTest, UrisWithoutTransportUseWhatTheStackHas) {
  LoopbackStack alice;
  LoopbackStack bob;
  alice.add(TransportType::TCP);
  int port = bob.add(TransportType::TCP);
  alice.start();
  bob.start();
  alice.stack.send(makeRequest("<sip:bob@127.0.0.1:" + std::to_string(port) + ">", MethodTypes::OPTIONS));
  auto got = bob.waitForRequest(MethodTypes::OPTIONS);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->getSource()->getType(), TransportType::TCP);
  // The source tuple shows how bob received the request, while the Via shows what alice wrote into
  // it; the two must agree.
  EXPECT_EQ(got->header(h_Vias).front().transport(), "TCP");
}

TEST(SipStackTest, AfterShutdownRequestsFailAndNothingLeaves) {
  LoopbackStack alice;
  LoopbackStack bob;
  alice.add(TransportType::TCP);
  int port = bob.add(TransportType::TCP);
  alice.start();
  bob.start();
  // Only the stack is shut down here. Its thread is left running, so the failure can still come
  // back as an ordinary final response.
  alice.stack.shutdown();
  alice.stack.send(makeRequest("<sip:bob@127.0.0.1:" + std::to_string(port) + ";transport=tcp>", MethodTypes::OPTIONS));
  auto result = alice.waitForFinal(MethodTypes::OPTIONS);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->statusCode(), 503);
  // The 503 has to be alice's own, so bob is watched for another 300 ms to show that the request
  // did not slip out as well.
  EXPECT_FALSE(bob.waitForRequest(MethodTypes::OPTIONS, 300));
}

TEST(SipStackTest, KeepAlivesAreDoubleCrlfAndPassNothingUp) {
  LoopbackStack alice;
  LoopbackStack bob;
  alice.add(TransportType::UDP);
  alice.add(TransportType::TCP);
  int bobTcp = bob.add(TransportType::TCP);
  alice.start();
  bob.start();
  // A plain socket stands in for the peer so that the raw bytes can be inspected. It is bound to
  // port 0, and getsockname then tells which port the keep-alive must go to.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  socklen_t len = sizeof sin;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  alice.stack.sendKeepAlive(Tuple("127.0.0.1", ntohs(sin.sin_port), TransportType::UDP));
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 3000), 1);
  char buf[16];
  // The buffer holds 16 bytes where 4 are expected, so anything extra in the datagram would show
  // up in the comparison.
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(::recv(fd, buf, sizeof buf, 0))), "\r\n\r\n");
  ::close(fd);

  // Over a stream the far stack skips the pings; the request after them still frames.
  Tuple bobAddress("127.0.0.1", bobTcp, TransportType::TCP);
  for (int i = 0; i < 3; ++i) alice.stack.sendKeepAlive(bobAddress);
  alice.stack.send(makeRequest("<sip:bob@127.0.0.1:" + std::to_string(bobTcp) + ";transport=tcp>", MethodTypes::OPTIONS));
  // The predicate accepts any message, so a ping that was wrongly passed up would be returned here
  // ahead of the request.
  auto got = bob.waitFor([](const SipMessage&) { return true; });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->method(), MethodTypes::OPTIONS) << "the first thing passed up is the request";
}

TEST(SipStackTest, TlsRefusesAServerWhoseCertificateNamesAnotherHost) {
  TempDir dir;
  testbed::TestCertificateAuthority ca;
  auto cert = ca.issueServerCertificate({"other.example.com"});
  SecurityOptions server{"", dir.path + "/s.pem", dir.path + "/s.key"};
  SecurityOptions client{dir.path + "/ca.pem", "", ""};
  ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(server.certFile, cert.certificatePem));
  ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(server.keyFile, cert.privateKeyPem));
  ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(client.caFile, ca.certificatePem()));
  LoopbackStack alice(client);
  LoopbackStack bob(server);
  alice.add(TransportType::TLS);
  int port = bob.add(TransportType::TLS);
  alice.start();
  bob.start();
  alice.stack.send(makeRequest("<sip:bob@127.0.0.1:" + std::to_string(port) + ";transport=tls>", MethodTypes::OPTIONS));
  auto result = alice.waitForFinal(MethodTypes::OPTIONS);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->statusCode(), 503);
  EXPECT_FALSE(bob.waitForRequest(MethodTypes::OPTIONS, 200)) << "nothing may reach an unverified peer";
}

// ---- bad input ----

int connectTcp(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the descriptor is closed and -1 returned; otherwise the caller owns the descriptor
  // and must close it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the peer closes the connection before the deadline.
bool closedByPeer(int fd, int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  char buf[512];
  while (Clock::now() < deadline) {
    // Short polls of 50 ms let the loop look at the deadline again; data that arrives meanwhile is
    // read and thrown away.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero is an orderly close and a negative result is usually a reset. Both count, because
      // closing a TCP socket that still has unread input commonly sends a reset.
      if (n <= 0) return true;
    }
  }
  return false;
}

TEST(SipStackTest, StreamPeersThatSendWhatCannotBeFramedAreDisconnected) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"HTTP request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"binary", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\n", 12)},
      {"body above the limit", "SIP/2.0 200 OK\r\nContent-Length: 10000000\r\n\r\n"},
      {"endless headers", "OPTIONS sip:a@b SIP/2.0\r\nX: " + std::string(70000, 'a')},
      {"no Content-Length", "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/TCP h;branch=z9hG4bK1\r\n\r\n"},
  };
  LoopbackStack bob;
  int port = bob.add(TransportType::TCP);
  bob.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh connection to the same stack, so damage done by one case would show
    // in the next. The send uses MSG_NOSIGNAL because the peer may close while the 70000 header
    // bytes are still going out, and SIGPIPE would end the whole test program.
    int fd = connectTcp(port);
    ASSERT_GE(fd, 0);
    ::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(closedByPeer(fd, 3000));
    ::close(fd);
  }
  // A well-behaved peer is still served afterwards.
  int fd = connectTcp(port);
  // Content-Length: 0 is what lets a stream receiver know where this request ends; the last bad
  // case above leaves that header out.
  std::string options =
      "OPTIONS sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:1;branch=z9hG4bKgood\r\n"
      "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: good\r\nCSeq: 1 OPTIONS\r\n"
      "Content-Length: 0\r\n\r\n";
  ::send(fd, options.data(), options.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(bob.waitForRequest(MethodTypes::OPTIONS));
  ::close(fd);
}

TEST(SipStackTest, SilentStreamPeersAreClosedWhenIdle) {
  LoopbackStack bob;
  // The transport is added directly on the stack here because the test needs the object itself to
  // change its timeout, and the cast gives null if it is of another class.
  auto* tcp = dynamic_cast<TcpTransport*>(bob.stack.addTransport(TransportType::TCP, 0, IpVersion::V4, "127.0.0.1"));
  ASSERT_TRUE(tcp);
  // Set before start(), while no stack thread can be reading the value. The 5000 ms wait below
  // leaves ample room over 300 ms.
  tcp->setIdleTimeoutMs(300);
  bob.start();
  int fd = connectTcp(tcp->port());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(closedByPeer(fd, 5000));
  ::close(fd);
}

TEST(SipStackTest, JunkDatagramsAreDroppedAndTheLoopKeepsServing) {
  LoopbackStack bob;
  int port = bob.add(TransportType::UDP);
  bob.start();
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string junk[] = {
      "\r\n\r\n",
      std::string(60000, 'x'),
      std::string("OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h\0\r\n\r\n", 45),
      "SIP/2.0 200 OK\r\nContent-Length: 5\r\n\r\n",
      "OPTIONS sip:a@b SIP/2.0\r\nCall-ID: x\r\n\r\n",
  };
  // Junk and the good request leave from the same socket, so an answer to either comes back here
  // and can be counted.
  for (const auto& j : junk) {
    ::sendto(fd, j.data(), j.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  std::string options =
      "OPTIONS sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKudp;rport\r\n"
      "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: good\r\nCSeq: 1 OPTIONS\r\n"
      "Content-Length: 0\r\n\r\n";
  ::sendto(fd, options.data(), options.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  auto got = bob.waitForRequest(MethodTypes::OPTIONS);
  ASSERT_TRUE(got);
  // The last junk request carries Call-ID x, so this also shows that it was not passed up ahead of
  // the good one.
  EXPECT_EQ(got->header(h_CallId).value(), "good");
  // RFC 3581: the answer goes to where the request came from, not to port 9.
  const Via& via = got->header(h_Vias).front();
  EXPECT_EQ(via.param(p_received), "127.0.0.1");
  bob.stack.send(Helper::makeResponse(*got, 200));
  // The junk request with a Via is refused with 400; nothing else is answered.
  std::vector<std::string> answers;
  // Reads until an answer is something other than a 400. Fourteen bytes suffice to tell them
  // apart, as "SIP/2.0 200 OK" is exactly that long, and the poll timeout fails the test instead
  // of letting the loop hang.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    char buf[2048];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 14);
    answers.emplace_back(buf, 14);
    if (answers.back() != "SIP/2.0 400 Ba") break;
  }
  EXPECT_EQ(answers.back(), "SIP/2.0 200 OK");
  // At most one 400 and the 200. The 400 is not demanded, so a lost junk datagram does not fail
  // the test.
  EXPECT_LE(answers.size(), 2u);
  ::close(fd);
}

// ---- DNS ----

// A tiny authoritative server on loopback: SRV and A records from a table,
// NXDOMAIN for anything else. Runs on its own thread until destroyed.
class FakeDnsServer {
 public:
  // The thread starts last, once the socket is bound and the port stored, so serve() finds a
  // usable descriptor and callers can read the port without the lock.
  FakeDnsServer() {
    mFd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(mFd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    socklen_t len = sizeof sin;
    ::getsockname(mFd, reinterpret_cast<sockaddr*>(&sin), &len);
    port = ntohs(sin.sin_port);
    mThread = std::thread([this] { serve(); });
  }
  ~FakeDnsServer() {
    // The thread notices the flag after at most one 50 ms poll. It must be joined before the
    // socket is closed, or it could go on polling a descriptor that is no longer its own.
    mStop = true;
    mThread.join();
    ::close(mFd);
  }
  // Records may be added while the server runs, as serve() takes the same lock. Names match byte
  // for byte, without a trailing dot; a repeated A name replaces the address, while addSrv
  // appends.
  void addA(const std::string& name, const std::string& ip) {
    std::lock_guard<std::mutex> lock(mMutex);
    mA[name] = ip;
  }
  void addSrv(const std::string& name, uint16_t prio, uint16_t weight, uint16_t port, const std::string& target) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSrv[name].push_back({prio, weight, port, target});
  }
  int port = 0;
  std::atomic<int> queries{0};

 private:
  struct Srv {
    uint16_t prio, weight, port;
    std::string target;
  };
  // DNS numbers are sent high byte first whatever the host order: 0xc00c goes out as c0, then 0c.
  static void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
  }
  // Writes a name as length-prefixed labels closed by a zero byte: "sip1.proxy.test" becomes 4
  // sip1 5 proxy 4 test 0, 17 bytes in all.
  static void putName(std::string& out, const std::string& name) {
    std::size_t start = 0;
    while (start < name.size()) {
      auto dot = name.find('.', start);
      if (dot == std::string::npos) dot = name.size();
      out += static_cast<char>(dot - start);
      out += name.substr(start, dot - start);
      start = dot + 1;
    }
    out += '\0';
  }
  void serve() {
    while (!mStop) {
      pollfd p{mFd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      unsigned char buf[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(mFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // The smallest message with a question has 17 bytes: a 12-byte header, one byte for the root
      // name, and two each for type and class.
      if (n < 17) continue;
      ++queries;
      std::lock_guard<std::mutex> lock(mMutex);
      std::string name;
      // The question starts right after the 12-byte header. The loop joins its labels with dots to
      // give the form used as key in the two maps.
      std::size_t pos = 12;
      while (pos < static_cast<std::size_t>(n) && buf[pos] != 0) {
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<char*>(buf + pos + 1), buf[pos]);
        pos += buf[pos] + 1;
      }
      pos++;
      uint16_t qtype = static_cast<uint16_t>(buf[pos] << 8 | buf[pos + 1]);
      // Type and class take two bytes each after the name; anything the client put behind the
      // question is left out of the reply.
      std::size_t questionEnd = pos + 4;
      std::string answers;
      int count = 0;
      // Appends one answer record. 0xc00c is a compression pointer to offset 12, the name in the
      // question; then follow type, class IN, a 32-bit lifetime of 60 seconds written as two
      // halves, and the length of the data.
      auto header = [&](uint16_t type, const std::string& rdata) {
        put16(answers, 0xc00c);
        put16(answers, type);
        put16(answers, 1);
        put16(answers, 0);
        put16(answers, 60);
        put16(answers, static_cast<uint16_t>(rdata.size()));
        answers += rdata;
        ++count;
      };
      if (qtype == 1 && mA.count(name)) {
        in_addr a;
        ::inet_pton(AF_INET, mA[name].c_str(), &a);
        // inet_pton already leaves the address in network order, so its four bytes are copied
        // unchanged.
        header(1, std::string(reinterpret_cast<char*>(&a), 4));
      } else if (qtype == 33 && mSrv.count(name)) {
        for (auto& s : mSrv[name]) {
          std::string rdata;
          put16(rdata, s.prio);
          put16(rdata, s.weight);
          put16(rdata, s.port);
          putName(rdata, s.target);
          header(33, rdata);
        }
      }
      // A name that exists with another record type gets a successful reply with no answers; only
      // a name found in neither map gets NXDOMAIN, code 3 in the low bits of 0x83.
      bool known = mA.count(name) || mSrv.count(name);
      // Starting from the query's own bytes keeps the transaction id and the question, which a
      // resolver compares with what it sent.
      std::string out(reinterpret_cast<char*>(buf), questionEnd);
      out[2] = static_cast<char>(0x81);
      out[3] = static_cast<char>(known ? 0x80 : 0x83);
      out[6] = 0;
      out[7] = static_cast<char>(count);
      // The authority and additional counts are cleared because those sections are not copied into
      // the reply.
      out[8] = out[9] = out[10] = out[11] = 0;
      out += answers;
      ::sendto(mFd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int mFd;
  std::atomic<bool> mStop{false};
  std::thread mThread;
  std::mutex mMutex;
  std::map<std::string, std::string> mA;              // guarded by mMutex
  std::map<std::string, std::vector<Srv>> mSrv;       // guarded by mMutex
};

// Notes each host it is asked for, misses included, so a test can check when the hook was used. It
// has no lock, so fill the entries before the stack starts.
class MapFallback : public DnsFallback {
 public:
  std::optional<Tuple> lookup(const std::string& host) override {
    asked.push_back(host);
    auto it = entries.find(host);
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, Tuple> entries;
  std::vector<std::string> asked;
};

TEST(SipStackTest, TargetsComeFromSrvThenAThenTheFallbackHook) {
  FakeDnsServer dns;
  LoopbackStack bob;
  int bobPort = bob.add(TransportType::UDP);
  bob.start();
  // For SRV the lower number is preferred, so sip1 at priority 10 must win. The priority 20 record
  // points to port 9, where bob would not see the request.
  dns.addSrv("_sip._udp.proxy.test", 10, 0, static_cast<uint16_t>(bobPort), "sip1.proxy.test");
  dns.addSrv("_sip._udp.proxy.test", 20, 0, 9, "sip2.proxy.test");
  dns.addA("sip1.proxy.test", "127.0.0.1");
  dns.addA("sip2.proxy.test", "127.0.0.1");
  dns.addA("a-only.test", "127.0.0.1");

  MapFallback fallback;
  // The URI for this host gives no port, so bob's port has to come from the tuple the hook
  // returns.
  fallback.entries["cached.test"] = Tuple("127.0.0.1", bobPort, TransportType::UDP);
  LoopbackStack alice;
  ASSERT_TRUE(alice.stack.setDnsServers("127.0.0.1:" + std::to_string(dns.port)));
  alice.stack.setDnsFallback(&fallback);
  alice.add(TransportType::UDP);
  alice.start();

  const struct {
    const char* name;
    std::string uri;
    int expectedStatus;  // 200: reached bob; else what alice gets
  } cases[] = {
      {"SRV: the lower priority target", "<sip:bob@proxy.test>", 200},
      {"A with explicit port", "<sip:bob@a-only.test:" + std::to_string(bobPort) + ">", 200},
      {"nothing found, fallback has it", "<sip:bob@cached.test>", 200},
      {"nothing found anywhere", "<sip:bob@unknown.test>", 503},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    alice.stack.send(makeRequest(c.uri, MethodTypes::OPTIONS));
    if (c.expectedStatus == 200) {
      auto got = bob.waitForRequest(MethodTypes::OPTIONS);
      ASSERT_TRUE(got);
      bob.stack.send(Helper::makeResponse(*got, 200));
    }
    auto final = alice.waitForFinal(MethodTypes::OPTIONS);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->statusCode(), c.expectedStatus);
  }
  // Comparing the whole list, in order, also proves that proxy.test and a-only.test never reached
  // the hook.
  EXPECT_EQ(fallback.asked, (std::vector<std::string>{"cached.test", "unknown.test"}))
      << "the hook is asked only when a lookup found nothing";
  // The loop is stopped and joined before the hook is removed, so the pointer does not change
  // while the stack's thread may be using it.
  alice.thread.shutdown();
  alice.thread.join();
  alice.stack.setDnsFallback(nullptr);
}

}  // namespace
}  // namespace sip
