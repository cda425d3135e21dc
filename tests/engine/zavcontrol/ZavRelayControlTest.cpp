// The relay control client against the testbed's relay server, on 127.0.0.1.
#include "engine/net/ZavTransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/api/KorvaneAPI.h"
#include "engine/media/RtpPacket.h"
#include "engine/net/TransportUtils.h"
#include "testbed/zavrelay/ZavRelay.h"
#include "tests/support/LogCapture.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using Fault = testbed::ZavRelay::Fault;

constexpr char kKey[] = "Kq7-relay-link-key-9";  // 20 characters, as the servers hold
constexpr char kPassword[] = "pw-Zeta-4411";

// Sets the key process-wide, not on one transport, so a test that wants a different key calls this
// before transport(): the constructor already runs the initialization that looks for it. The err
// text is not looked at.
void setKey(const char* key) {
  char err[256];
  CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, key, err);
}

// A UDP socket on 127.0.0.1 playing the far end (or the client's media socket).
class UdpPeer {
 public:
  // Binding to port 0 lets the kernel pick a free port, and getsockname() then reads the choice
  // back into mPort. No test therefore depends on a fixed port being free.
  UdpPeer() {
    mFd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = at(0);
    ::bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len);
    mPort = ntohs(a.sin_port);
  }
  ~UdpPeer() { ::close(mFd); }
  // Static because tests that open their own TCP sockets build addresses with it too. Takes the
  // port in host byte order; 0 asks bind() for any free port.
  static sockaddr_in at(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  void sendTo(uint16_t port, const std::string& data) {
    sockaddr_in a = at(port);
    ::sendto(mFd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // One datagram within the deadline; empty when none came. *fromPort gets its source port.
  std::string receive(std::chrono::milliseconds deadline, uint16_t* fromPort = nullptr) {
    pollfd p{mFd, POLLIN, 0};
    // poll() gives 0 on timeout and -1 on error, and both come back as an empty string. A
    // zero-length datagram would look the same, so tests send non-empty text.
    if (::poll(&p, 1, static_cast<int>(deadline.count())) != 1) return {};
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(mFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (fromPort) *fromPort = ntohs(from.sin_port);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  uint16_t port() const { return mPort; }

 private:
  int mFd = -1;
  uint16_t mPort = 0;
};

// Googletest builds a new fixture for each test, so each gets its own relay server with an empty
// request list and no faults. The link key and the list of silent servers belong to the process
// instead and have to be put back by TearDown().
class ZavRelayControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setKey(kKey);
    std::string error;
    ASSERT_TRUE(mRelay.start(error)) << error;
  }
  void TearDown() override {
    setKey("");
    // A stall test leaves its server marked as silent, in state shared by all transports. Left in
    // place, the mark or a shortened hold-off would carry over into the next test in the process.
    ZavTransport::forgetSilentServers();
    ZavTransport::setSilentServerHoldOffMs(ZavTransport::kSilentHoldOffMs);
  }

  // With no argument the transport talks to the fixture's relay; otherwise servers is a list
  // separated by semicolons, tried in order. The object comes back already initialized if the key
  // is set and the host resolves, so tests don't call init() first.
  std::unique_ptr<ZavTransport> transport(const std::string& servers = {}) {
    auto t = std::make_unique<ZavTransport>("alice", "velto.com", kPassword,
                                            servers.empty() ? mRelay.serverList() : servers, nullptr);
    t->setExchangeTimeoutMs(kExchangeMs);
    return t;
  }

  // Allocates; the relay's ports in rtp and rtcp.
  bool allocate(ZavTransport& t, ZavTransport::ZavTransportProtocol protocol, unsigned short& rtp,
                unsigned short& rtcp, char* err) {
    char address[64] = "";
    // True means failure, as in the transport's own calls, so a test expecting success writes
    // ASSERT_FALSE. The address is compared only after a success.
    bool failed = t.requestRelay(protocol, address, ZavTransport::ZavRelayType_RTP, &rtp, &rtcp, -1, -1, err);
    if (!failed) {
      EXPECT_STREQ(address, "127.0.0.1");
    }
    return failed;
  }

  // Short, so that stalled exchanges end quickly. The fault table below spells this number out in
  // its expected texts, so the two have to change together.
  static constexpr int kExchangeMs = 400;
  testbed::ZavRelay mRelay{kKey};
};

TEST_F(ZavRelayControlTest, UdpRelayAllocatePointRedirectTearDown) {
  auto t = transport();
  ASSERT_TRUE(t->initialized());
  char err[256];
  unsigned short rtp = 0, rtcp = 0;
  ASSERT_FALSE(allocate(*t, ZavTransport::ZavTransport_UDP_Relayed, rtp, rtcp, err)) << err;
  // A copy of the server's state at this moment. It does not follow later exchanges, so it is
  // fetched again after each one before the fields are compared.
  auto relays = mRelay.relays();
  ASSERT_EQ(relays.size(), 1u);
  EXPECT_EQ(relays[0].protocol, "UDP");
  EXPECT_EQ(relays[0].type, "RTP");
  EXPECT_EQ(relays[0].user, "alice");
  EXPECT_EQ(relays[0].rtpPort, rtp);
  EXPECT_EQ(relays[0].rtcpPort, rtcp);
  EXPECT_EQ(t->relayRtpPort(), rtp);
  EXPECT_EQ(t->relayIpAddress(), "127.0.0.1");
  EXPECT_EQ(t->relayId(), relays[0].id);

  ASSERT_FALSE(t->setDestination("127.0.0.1", 40000, 40001, "0.0.0.0", err)) << err;
  relays = mRelay.relays();
  EXPECT_EQ(relays[0].destAddress, "127.0.0.1");
  EXPECT_EQ(relays[0].destRtpPort, 40000);
  EXPECT_EQ(relays[0].destRtcpPort, 40001);
  EXPECT_EQ(t->destRtpPort(), 40000);
  EXPECT_GE(t->rtpConnSocket(), 0);  // the set-destination connection stays open

  ASSERT_FALSE(t->redirectDestination("127.0.0.2", 40010, 40011, "0.0.0.0", err)) << err;
  relays = mRelay.relays();
  EXPECT_EQ(relays[0].destAddress, "127.0.0.2");
  EXPECT_EQ(relays[0].destRtpPort, 40010);
  EXPECT_EQ(t->destIpAddress(), "127.0.0.1");  // the transport keeps what it set

  ASSERT_FALSE(t->teardownRelay(err)) << err;
  EXPECT_EQ(mRelay.relayCount(), 0u);
  EXPECT_EQ(t->rtpConnSocket(), -1);
  // One request per operation, in call order: allocate, set destination, redirect, tear down. An
  // extra or repeated exchange would fail here even if the final state were right.
  EXPECT_EQ(mRelay.requests(), (std::vector<std::string>{"AL2", "SD2", "RD2", "TD2"}));
}

TEST_F(ZavRelayControlTest, RelayStoppedAndStartedAgainServesOnItsPort) {
  char err[256];
  unsigned short rtp = 0, rtcp = 0;
  // The transport is a temporary that is gone once the assertion has run, so no client object is
  // left holding the relay when the server stops.
  ASSERT_FALSE(allocate(*transport(), ZavTransport::ZavTransport_UDP_Relayed, rtp, rtcp, err)) << err;
  // Read before stop() so that the second start can ask for the same port, as a client with a
  // fixed server list would need.
  const uint16_t port = mRelay.port();
  mRelay.stop();
  EXPECT_EQ(mRelay.relayCount(), 0u);

  std::string error;
  ASSERT_TRUE(mRelay.start(error, port)) << error;
  EXPECT_FALSE(mRelay.start(error)) << "a running relay started twice";
  auto t = transport();
  ASSERT_FALSE(allocate(*t, ZavTransport::ZavTransport_UDP_Relayed, rtp, rtcp, err)) << err;
  EXPECT_EQ(mRelay.relayCount(), 1u);
  ASSERT_FALSE(t->teardownRelay(err)) << err;
}

TEST_F(ZavRelayControlTest, UdpRelayForwardsBothWaysAndDropsStrangers) {
  auto t = transport();
  char err[256];
  unsigned short rtp = 0, rtcp = 0;
  ASSERT_FALSE(allocate(*t, ZavTransport::ZavTransport_UDP_Relayed, rtp, rtcp, err)) << err;
  // Three sockets on three different ports. The relay tells them apart by source address: the peer
  // is the destination it was given, the client is the one it learns from the first datagram, and
  // the stranger matches neither.
  UdpPeer client, peer, stranger;
  // One socket stands in for both RTP and RTCP, so its port is passed twice.
  ASSERT_FALSE(t->setDestination("127.0.0.1", peer.port(), peer.port(), "0.0.0.0", err)) << err;

  // The client has to send first. Until it does, the relay has no address to which it could
  // forward the peer's datagrams.
  client.sendTo(rtp, "to peer");
  uint16_t from = 0;
  EXPECT_EQ(peer.receive(2s, &from), "to peer");
  EXPECT_EQ(from, rtp);  // sent from the relay's own port
  peer.sendTo(rtp, "to client");
  EXPECT_EQ(client.receive(2s, &from), "to client");
  EXPECT_EQ(from, rtp);
  stranger.sendTo(rtp, "injected");
  // Waiting for the stray count proves the relay has already handled the injected datagram. Only
  // then does the short silence checked next mean it was dropped and not merely late.
  EXPECT_TRUE(mRelay.waitFor([](const auto& r) { return r.size() == 1 && r[0].strays == 1; }, 2s));
  EXPECT_EQ(peer.receive(100ms), "");
  ASSERT_FALSE(t->teardownRelay(err)) << err;
}

// The bandwidth test points two relays at each other: client A's datagrams come
// out at client B and back.
TEST_F(ZavRelayControlTest, TwoRelaysPointedAtEachOther) {
  auto a = transport();
  auto b = transport();
  char err[256];
  unsigned short rtpA = 0, rtcpA = 0, rtpB = 0, rtcpB = 0;
  ASSERT_FALSE(allocate(*a, ZavTransport::ZavTransport_UDP_Relayed, rtpA, rtcpA, err)) << err;
  ASSERT_FALSE(allocate(*b, ZavTransport::ZavTransport_UDP_Relayed, rtpB, rtcpB, err)) << err;
  // Each relay gets the other's ports as its destination. A datagram from client A then goes in at
  // rtpA, out to rtpB, and from there to client B, because relay B sees it coming from its
  // destination.
  ASSERT_FALSE(a->setDestination("127.0.0.1", rtpB, rtcpB, "0.0.0.0", err)) << err;
  ASSERT_FALSE(b->setDestination("127.0.0.1", rtpA, rtcpA, "0.0.0.0", err)) << err;
  UdpPeer clientA, clientB;
  clientB.sendTo(rtpB, "hello");  // B learns its client; goes on to A, which has none yet
  const std::string idB = b->relayId();
  // Without this wait, "ping" could reach relay B before it knows client B and be lost. The count
  // of 1 also shows that "hello" has left for relay A before client A is known there, so it cannot
  // turn up later in place of "pong".
  ASSERT_TRUE(mRelay.waitFor(
      [&](const auto& relays) {
        for (const auto& r : relays)
          if (r.id == idB && r.clientKnown && r.toDestination == 1) return true;
        return false;
      },
      2s));
  clientA.sendTo(rtpA, "ping");
  EXPECT_EQ(clientB.receive(2s), "ping");
  clientB.sendTo(rtpB, "pong");
  EXPECT_EQ(clientA.receive(2s), "pong");
  ASSERT_FALSE(a->teardownRelay(err)) << err;
  ASSERT_FALSE(b->teardownRelay(err)) << err;
  EXPECT_EQ(mRelay.relayCount(), 0u);
}

// The set-destination connection is the media link: frames both ways, and
// resetting the transport closes it, which frees the relay.
TEST_F(ZavRelayControlTest, TcpRelayCarriesFramesOnTheSetDestinationConnection) {
  auto t = transport();
  char err[256];
  unsigned short rtp = 0, rtcp = 0;
  ASSERT_FALSE(allocate(*t, ZavTransport::ZavTransport_TCP, rtp, rtcp, err)) << err;
  UdpPeer peer;
  ASSERT_FALSE(t->setDestination("127.0.0.1", peer.port(), peer.port() + 1, "0.0.0.0", err)) << err;
  const int link = t->rtpConnSocket();
  ASSERT_GE(link, 0);
  // Over TCP there is a single connection for both kinds of traffic, so both accessors give the
  // same descriptor and it must be closed only once.
  EXPECT_EQ(t->rtcpConnSocket(), link);
  // The server updates its state on its own time, so a successful setDestination() does not by
  // itself show that the link is marked open there.
  ASSERT_TRUE(mRelay.waitFor([](const auto& r) { return r.size() == 1 && r[0].linkOpen; }, 2s));

  CKVRtpPacket frame;
  // The length is the 10 characters of the text without its terminator. The peer must receive
  // exactly these bytes, so the framing used on the TCP link has to be gone by the time the relay
  // sends the datagram.
  frame.Create("rtp packet", 10);
  ASSERT_FALSE(TransportUtils::sendFrame(link, frame.mBuffer, frame.mLength, err)) << err;
  uint16_t from = 0;
  EXPECT_EQ(peer.receive(2s, &from), "rtp packet");
  EXPECT_EQ(from, rtp);
  peer.sendTo(rtp, "from peer");
  char payload[2048], raw[2049];
  int length = 0, rawLength = 0;
  ASSERT_FALSE(TransportUtils::readPacket(link, payload, &length, raw, &rawLength, 2048, err)) << err;
  EXPECT_EQ(std::string(payload, static_cast<size_t>(length)), "from peer");

  t->resetShutdownFlag();
  EXPECT_EQ(t->rtpConnSocket(), -1);
  // The server learns of the close from the socket, some time after the client's call returns, so
  // the count is waited for and not read once.
  EXPECT_TRUE(mRelay.waitForRelayCount(0, 2s));
  // Nothing left to tear down: no request goes out.
  EXPECT_TRUE(t->teardownRelay(err));
  EXPECT_STREQ(err, "no relay obtained to teardown");
  // No "TD2" here: the relay was freed by closing the link, and the refused teardown was decided
  // on the client's side.
  EXPECT_EQ(mRelay.requests(), (std::vector<std::string>{"AL2", "SD2"}));
}

// A client that stops reading its link must not stall the relay server: the
// relay gives the link up and stays answerable.
TEST_F(ZavRelayControlTest, ClientThatStopsReadingLosesItsLinkNotTheServer) {
  auto t = transport();
  char err[256];
  unsigned short rtp = 0, rtcp = 0;
  ASSERT_FALSE(allocate(*t, ZavTransport::ZavTransport_TCP, rtp, rtcp, err)) << err;
  UdpPeer peer;
  ASSERT_FALSE(t->setDestination("127.0.0.1", peer.port(), peer.port(), "0.0.0.0", err)) << err;
  // A small receive buffer makes the unread link fill up after little data, so the relay soon
  // meets a connection that takes no more.
  const int small = 4096;
  ::setsockopt(t->rtpConnSocket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string packet(1400, 'm');
  const auto start = std::chrono::steady_clock::now();
  bool freed = false;
  // Each round offers 200 x 1400 = 280,000 bytes for a link nobody reads. The loop ends as soon as
  // the relay is gone, and the 10 s limit keeps a failure from running forever.
  while (!freed && std::chrono::steady_clock::now() - start < 10s) {
    for (int i = 0; i < 200; ++i) peer.sendTo(rtp, packet);
    // The time taken by relayCount() is the measure of a stall: a server stuck writing to the full
    // link would be late with its answer, even if it freed the relay in the end.
    const auto asked = std::chrono::steady_clock::now();
    freed = mRelay.relayCount() == 0;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
  }
  EXPECT_TRUE(freed);
}

// The receive thread ends when the relay drops the link, and says so.
TEST_F(ZavRelayControlTest, LinkClosedMidCallEndsTheReceiveThreadWithAnEvent) {
  auto t = transport();
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  // Starts as a value other than the expected one, so the check below passes only if the handler
  // really reported the closed link.
  MediaReceiveEnd why = MediaReceiveEnd::kStopped;
  // Called from the receive thread, so both results are written under the mutex that the waiting
  // test also holds when it reads them.
  t->setLinkEndedHandler([&](MediaReceiveEnd end, const std::string&) {
    std::lock_guard lock(m);
    ended = true;
    why = end;
    cv.notify_all();
  });
  char err[256];
  unsigned short rtp = 0, rtcp = 0;
  ASSERT_FALSE(allocate(*t, ZavTransport::ZavTransport_TCP, rtp, rtcp, err)) << err;
  ASSERT_FALSE(t->setDestination("127.0.0.1", 40000, 40001, "0.0.0.0", err)) << err;
  t->run();
  mRelay.dropLinks();
  std::unique_lock lock(m);
  // The predicate covers the case where the handler ran before the wait began; the notification
  // alone would then be missed.
  ASSERT_TRUE(cv.wait_for(lock, 3s, [&] { return ended; }));
  EXPECT_EQ(why, MediaReceiveEnd::kLinkClosed);
  // Released before join(), since a receive thread that still wanted this mutex could not finish
  // while the test held it.
  lock.unlock();
  t->join();
  EXPECT_EQ(mRelay.relayCount(), 0u);
}

// Each fault of the relay server gives a clear error on the operation it hits,
// within the exchange's deadline, and never hangs the caller.
TEST_F(ZavRelayControlTest, RelayFaultsFailEachOperationInTime) {
  struct Case {
    const char* command;
    Fault fault;
    const char* error;  // the start of the expected text
  };
  // Fifteen rows: four faults each for AL2, SD2 and RD2, and three for TD2. Each text is only the
  // beginning of what the transport may report.
  const Case cases[] = {
      {"AL2", Fault::Status503, "ZAV returned a status code of 503"},
      {"AL2", Fault::MissingUserpass, "invalid command. missing username and password."},
      {"AL2", Fault::CutShort, "the relay closed the connection before its reply was complete"},
      {"AL2", Fault::Stall, "no reply from the relay within 400 ms"},
      {"SD2", Fault::Status503, "ZAV returned a status code of 503"},
      {"SD2", Fault::MissingUserpass, "invalid command. missing username and password."},
      {"SD2", Fault::CutShort, "the relay closed the connection before its reply was complete"},
      {"SD2", Fault::Stall, "no reply from the relay within 400 ms"},
      {"RD2", Fault::Status503, "ZAV returned a status code of 503"},
      {"RD2", Fault::MissingUserpass, "invalid command. missing username and password."},
      {"RD2", Fault::CutShort, "the relay closed the connection before its reply was complete"},
      {"RD2", Fault::Stall, "no reply from the relay within 400 ms"},
      {"TD2", Fault::Status503, "ZAV returned a status code of 503"},
      {"TD2", Fault::MissingUserpass, "invalid command. missing username and password."},
      {"TD2", Fault::Stall, "no reply from the relay within 400 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.error);
    mRelay.clearFaults();
    // A stall row marks the server as silent. Without this, the next row would be refused at once
    // with the hold-off message and never reach its own fault.
    ZavTransport::forgetSilentServers();
    auto t = transport();
    char err[256];
    unsigned short rtp = 0, rtcp = 0;
    const std::string command = c.command;
    // Brings the transport to the state the faulty command needs: SD2 needs an allocation, RD2 and
    // TD2 a destination as well. These steps use other commands than the one under test, and they
    // run before the clock starts.
    if (command != "AL2") {
      ASSERT_FALSE(allocate(*t, ZavTransport::ZavTransport_TCP, rtp, rtcp, err)) << err;
      if (command != "SD2") {
        ASSERT_FALSE(t->setDestination("127.0.0.1", 4, 5, "0.0.0.0", err)) << err;
      }
    }
    mRelay.setFault(command, c.fault);
    const auto start = std::chrono::steady_clock::now();
    bool failed = true;
    // Preset to a non-zero value so that any write on the failure path shows up, even one that
    // only clears the ports.
    unsigned short rtpOut = 7, rtcpOut = 7;
    if (command == "AL2") {
      char address[64];
      failed = t->requestRelay(ZavTransport::ZavTransport_UDP_Relayed, address, ZavTransport::ZavRelayType_RTP,
                               &rtpOut, &rtcpOut, -1, -1, err);
      EXPECT_EQ(rtpOut, 7);  // ports written only on success
      EXPECT_TRUE(t->relayId().empty());
    } else if (command == "SD2") {
      failed = t->setDestination("127.0.0.1", 4, 5, "0.0.0.0", err);
      // A failed set-destination must leave no half-open state behind: no socket is kept and the
      // destination port still reads 0.
      EXPECT_EQ(t->rtpConnSocket(), -1);
      EXPECT_EQ(t->destRtpPort(), 0);
    } else if (command == "RD2") {
      failed = t->redirectDestination("127.0.0.1", 6, 7, "0.0.0.0", err);
    } else {
      failed = t->teardownRelay(err);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(failed);
    // rfind() with position 0 can only match at the very start, so this is a starts-with test. For
    // "no reply from the relay within 400 ms", any text after the 400 ms is accepted.
    EXPECT_EQ(std::string(err).rfind(c.error, 0), 0u) << err;
    // 400 ms for the exchange plus 600 ms of slack for a loaded machine, so each operation has to
    // return in under a second.
    EXPECT_LT(took, std::chrono::milliseconds(kExchangeMs + 600));
  }
}

TEST_F(ZavRelayControlTest, WrongKeyIsRefusedNotMisread) {
  // The same length as the server's key, 20 characters, so the exchange fails over the key's
  // content and not its size. The relay goes on holding kKey.
  setKey("another-key-of-20-ch");
  auto t = transport();
  char err[256];
  unsigned short rtp = 0, rtcp = 0;
  EXPECT_TRUE(allocate(*t, ZavTransport::ZavTransport_UDP_Relayed, rtp, rtcp, err));
  // Depending on where the mismatch shows, the client fails to decrypt, hears nothing, or sees the
  // connection closed. The first text is compared whole, letter for letter, the other two by their
  // beginning.
  EXPECT_TRUE(std::string(err) == "error while deccrypting data" ||
              std::string(err).rfind("no reply from the relay", 0) == 0 ||
              std::string(err).rfind("the relay closed the connection", 0) == 0)
      << err;
  EXPECT_EQ(mRelay.relayCount(), 0u);
}

// The first server refuses connections: the allocation goes to the second and
// every later exchange to it; the third is never tried.
TEST_F(ZavRelayControlTest, AllocationGoesToTheFirstServerThatAnswers) {
  // Started with the right key, so it could serve the request if asked. That gives meaning to the
  // check that it accepted no connection.
  testbed::ZavRelay third{kKey};
  std::string error;
  ASSERT_TRUE(third.start(error)) << error;
  // A TCP port nothing listens on: bound, then released.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = UdpPeer::at(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // The port has to be read while the socket is still bound. Once it is closed, a connect to that
  // port is refused straight away, so the first server costs no waiting.
  const std::string dead = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  ::close(fd);
  auto t = transport(dead + ";" + mRelay.serverList() + ";" + third.serverList());
  char err[256];
  unsigned short rtp = 0, rtcp = 0;
  ASSERT_FALSE(allocate(*t, ZavTransport::ZavTransport_UDP_Relayed, rtp, rtcp, err)) << err;
  ASSERT_FALSE(t->setDestination("127.0.0.1", 9, 10, "0.0.0.0", err)) << err;
  // The set-destination request must follow the allocation to the same server, since the others
  // know nothing of the relay.
  EXPECT_EQ(mRelay.requests(), (std::vector<std::string>{"AL2", "SD2"}));
  EXPECT_EQ(third.connectionsAccepted(), 0);
}

TEST_F(ZavRelayControlTest, RefusalsBeforeAnyExchange) {
  char err[256];
  unsigned short rtp = 0, rtcp = 0;
  char address[64] = "";
  {
    auto t = transport();
    // Only the RTP port pointer is null here; one null output is enough for the refusal.
    EXPECT_TRUE(t->requestRelay(ZavTransport::ZavTransport_TCP, address, ZavTransport::ZavRelayType_RTP, nullptr,
                                &rtcp, -1, -1, err));
    EXPECT_STREQ(err, "args to ZavTransport::requestRelay() are null!");
    // The unrelayed protocol succeeds without any server: it is recorded as the transport's
    // protocol, and the connection count at the end of the block stays 0.
    EXPECT_FALSE(t->requestRelay(ZavTransport::ZavTransport_UDP_NotRelayed, address,
                                 ZavTransport::ZavRelayType_RTP, &rtp, &rtcp, -1, -1, err));
    EXPECT_EQ(t->transportProtocol(), ZavTransport::ZavTransport_UDP_NotRelayed);
    // No allocation yet: nothing to point or tear down.
    std::strcpy(err, "junk");
    EXPECT_TRUE(t->setDestination("127.0.0.1", 1, 2, "0.0.0.0", err));
    // This call fails with an empty text. The "junk" written before shows that the buffer was
    // cleared and not just left alone, so a caller has to go by the return value.
    EXPECT_STREQ(err, "");
    EXPECT_TRUE(t->teardownRelay(err));
    EXPECT_STREQ(err, "no relay obtained to teardown");
    EXPECT_TRUE(t->mutateIf(ZavTransport::ZavTransport_TCP));
    EXPECT_EQ(mRelay.connectionsAccepted(), 0);
  }
  {
    // The .invalid top-level domain is reserved and never resolves, so the lookup fails on any
    // network. The constructor cannot report why; calling init() again brings out the text.
    auto t = transport("no-such-host.invalid");
    EXPECT_FALSE(t->initialized());
    EXPECT_TRUE(t->init(err));
    EXPECT_STREQ(err, "KorvaneDNS failed!");
    EXPECT_TRUE(allocate(*t, ZavTransport::ZavTransport_TCP, rtp, rtcp, err));
    EXPECT_STREQ(err, "cannot call this func before calling init()");
    EXPECT_TRUE(t->closeLinks(err));
    EXPECT_TRUE(t->setMediaEngineVoiceChannel(1, err));
    EXPECT_STREQ(err, "cannot call this func before calling init()");
  }
  {
    setKey("");  // the key has no built-in value
    auto t = transport();
    EXPECT_FALSE(t->initialized());
    EXPECT_TRUE(t->init(err));
    EXPECT_STREQ(err, "relay link key not set (network::zav::link_key)");
  }
}

// A request that cannot be sent as it is costs no connection: a credential with
// a tag character in it, or one too long for a control line.
TEST_F(ZavRelayControlTest, UnsendableRequestsAreRefusedBeforeConnecting) {
  struct Case {
    std::string password;
    const char* error;
  };
  const Case cases[] = {
      {"pa<ss", "invalid value for userpass: '<' and '>' are not allowed"},
      {"pass>", "invalid value for userpass: '<' and '>' are not allowed"},
      {std::string(1000, 'p'), "request too long"},
  };
  for (const auto& c : cases) {
    // Built directly, because transport() always uses kPassword. The exchange timeout stays at its
    // default, which does not matter as no exchange starts.
    ZavTransport t("alice", "velto.com", c.password, mRelay.serverList(), nullptr);
    char err[256];
    unsigned short rtp = 0, rtcp = 0;
    EXPECT_TRUE(allocate(t, ZavTransport::ZavTransport_UDP_Relayed, rtp, rtcp, err));
    EXPECT_STREQ(err, c.error);
  }
  // Checked after the loop, so it covers all three cases together.
  EXPECT_EQ(mRelay.connectionsAccepted(), 0);
}

// A server whose accept queue is full never completes the connection: the
// connect counts against the exchange's deadline too.
TEST_F(ZavRelayControlTest, ServerThatNeverAcceptsFailsWithinTheDeadline) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = UdpPeer::at(0);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  ::listen(listener, 0);
  std::vector<int> fillers;  // connections that fill the queue, never accepted
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so that the fillers themselves do not hang in connect() once the queue is
    // full. On Linux a backlog of 0 still admits one connection, so four are more than enough to
    // fill it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  const std::string server = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  auto t = transport(server);
  t->setExchangeTimeoutMs(300);
  char err[256];
  unsigned short rtp = 0, rtcp = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(allocate(*t, ZavTransport::ZavTransport_TCP, rtp, rtcp, err));
  // The 300 ms deadline plus 600 ms of slack. A connect left to the system's own retries would
  // take far longer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_EQ(std::string(err).rfind("error at connect!! 110", 0), 0u) << err;  // ETIMEDOUT
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

// A stalled server that accepts the connection but never answers costs the
// caller the deadline once; then every transport passes it over (straight to
// the next server, or failing at once) until its hold-off ends.
TEST_F(ZavRelayControlTest, StalledServerCostsTheDeadlineOnceThenIsPassedOver) {
  // The fault is set for "*" and not for one command, so the server stalls whatever it is asked.
  mRelay.setFault("*", Fault::Stall);
  testbed::ZavRelay spare{kKey};
  std::string error;
  ASSERT_TRUE(spare.start(error)) << error;
  char err[256];
  unsigned short rtp = 0, rtcp = 0;

  auto first = transport();
  first->setExchangeTimeoutMs(250);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(allocate(*first, ZavTransport::ZavTransport_TCP, rtp, rtcp, err));
  EXPECT_STREQ(err, "no reply from the relay within 250 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);

  // Again, on another transport: no wait at all.
  auto again = transport();
  // This transport has the fixture's 400 ms timeout. Returning in under 100 ms therefore shows
  // that it did not wait for the server at all, and that the mark set by the first transport
  // applies to it too.
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(allocate(*again, ZavTransport::ZavTransport_TCP, rtp, rtcp, err));
  // Compared only up to "for"; whatever follows is left open.
  EXPECT_EQ(std::string(err).rfind("relay server 127.0.0.1 did not answer in time; not tried again for", 0), 0u)
      << err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);

  // With a second server listed, the allocation goes there at once.
  auto listed = transport(mRelay.serverList() + ";" + spare.serverList());
  start = std::chrono::steady_clock::now();
  ASSERT_FALSE(allocate(*listed, ZavTransport::ZavTransport_TCP, rtp, rtcp, err)) << err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(spare.relayCount(), 1u);
  // The stalled request counts as received, hence 1 and not 0. The refused second allocation and
  // the one that went to the spare add nothing.
  EXPECT_EQ(mRelay.requests().size(), 1u);  // only the first allocation reached it

  // Once the hold-off is over the server is tried again; an answer clears it.
  ZavTransport::forgetSilentServers();
  mRelay.clearFaults();
  // The transport that was refused before now succeeds, so the refusal came from the shared list
  // and left nothing behind in the object.
  ASSERT_FALSE(allocate(*again, ZavTransport::ZavTransport_TCP, rtp, rtcp, err)) << err;
}

TEST_F(ZavRelayControlTest, SilentServerHoldOffEnds) {
  ZavTransport::setSilentServerHoldOffMs(150);
  mRelay.setFault("AL2", Fault::Stall);
  auto t = transport();
  t->setExchangeTimeoutMs(200);
  char err[256];
  unsigned short rtp = 0, rtcp = 0;
  EXPECT_TRUE(allocate(*t, ZavTransport::ZavTransport_TCP, rtp, rtcp, err));
  EXPECT_STREQ(err, "no reply from the relay within 200 ms");
  // Taken after the failed call has returned, so slightly later than the moment the server was
  // marked. That is why the lower bound at the end is 100 ms and not the full 150 ms of the
  // hold-off.
  const auto marked = std::chrono::steady_clock::now();
  // The server is healthy again before the next attempt, so the failure that follows can only come
  // from the hold-off.
  mRelay.clearFaults();
  EXPECT_TRUE(allocate(*t, ZavTransport::ZavTransport_TCP, rtp, rtcp, err));  // still held off
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() - marked < 3s) {
    answered = !allocate(*t, ZavTransport::ZavTransport_TCP, rtp, rtcp, err);
    // The predicate is never true, so this waits out its 10 ms and serves as a pause between
    // attempts.
    if (!answered) mRelay.waitFor([](const auto&) { return false; }, 10ms);  // retry pace
  }
  EXPECT_TRUE(answered) << err;
  EXPECT_GE(std::chrono::steady_clock::now() - marked, 100ms);
}

// Neither the link key nor the password reaches the log, whatever happens.
TEST_F(ZavRelayControlTest, KeyAndCredentialNeverLogged) {
  // Set up before the key is set again, since the call in SetUp() came too early to be captured.
  testsupport::LogCapture capture;
  setKey(kKey);  // setting it logs too
  {
    // The inner block destroys the transport before the lines are read, so anything it logs on its
    // way out is searched as well.
    auto t = transport();
    char err[256];
    unsigned short rtp = 0, rtcp = 0;
    ASSERT_FALSE(allocate(*t, ZavTransport::ZavTransport_TCP, rtp, rtcp, err)) << err;
    ASSERT_FALSE(t->setDestination("127.0.0.1", 4, 5, "0.0.0.0", err)) << err;
    // Makes the teardown fail, so the error path's log lines are covered along with those of the
    // successful calls.
    mRelay.setFault("TD2", Fault::MissingUserpass);
    EXPECT_TRUE(t->teardownRelay(err));
  }
  const auto lines = capture.lines();
  // Guards against an empty or nearly empty capture, with which the loop below would find no
  // secret and pass without having tested anything.
  ASSERT_GT(lines.size(), 10u);
  bool sawMasked = false;
  for (const auto& line : lines) {
    EXPECT_EQ(line.text.find(kPassword), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(kKey), std::string::npos) << line.text;
    // At least one line must show the masked form. This proves that a request carrying the
    // credential was logged with the value replaced, and not simply left out of the log.
    sawMasked = sawMasked || line.text.find("<userpass>XXXXXXXX</userpass>") != std::string::npos;
  }
  EXPECT_TRUE(sawMasked);
}

}  // namespace
}  // namespace korvane
