/*
 * Checks what the TransportUtils calls report on failure: the failure flag, the exact error text
 * and the number left in the out parameter. One test sets up ports that are dead or occupied,
 * builds a table of rows, then runs each row's lambda and compares its Outcome with the expected
 * one. Numbers such as 55, 123 or 7 are put in before a call, so finding them again shows the call
 * left the variable alone. The rows run in order and share the static proxy settings, so a row
 * that switches the proxy on switches it off before it returns. A last block runs only when there
 * is no default route.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "engine/net/PrimaryInterface.h"
#include "engine/net/TransportUtils.h"
#include "tests/engine/net/NetTestUtil.h"

using korvane::TransportUtils;
using nettest::Fd;

namespace {

// What an operation gave: its failure flag, its error text and its number
// (count, socket or size, where it has one).
struct Outcome {
  // The bool calls here return true on failure, so their result goes in as it is; rows whose call
  // returns a descriptor or a list work the flag out themselves.
  bool failed;
  // An owning string, because the err buffers live on the lambda's stack and are gone once it
  // returns.
  std::string text;
  long value = 0;
};

// One row of the table: the call to make and what it must give.
struct FailureCase {
  const char* name;
  std::function<Outcome()> run;
  bool failed;
  std::string text;
  // Left empty, the number is not compared at all, which differs from expecting 0, the count that
  // reads give after the peer has closed.
  std::optional<long> value;
};

// Copied into the error buffer before a call; finding it afterwards shows the call wrote no text
// of its own.
constexpr char kStale[] = "stale text";

// A connected pair whose far end has gone.
Fd closedPeer() {
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  ::close(sv[1]);
  // With sv[1] closed, a read on this end returns 0 at once and a write fails with "Broken pipe".
  return Fd(sv[0]);
}

// A connected pair whose far end stays silent (kept open by the returned holder).
struct SilentPair {
  SilentPair() {
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    a.reset(sv[0]);
    b.reset(sv[1]);
  }
  // Keep b alive as long as a is read: if it closed early, the read would see end of stream (0)
  // instead of running into its timeout (-1).
  Fd a, b;
};

TEST(FailureCasesTest, ErrorTextsAndResults) {
  const unsigned short deadTcp = nettest::deadPort(SOCK_STREAM);
  unsigned short busyPort = 0;
  // Not mentioned again, but it has to stay in scope: it keeps busyPort occupied while the rows
  // run.
  Fd busyListener = nettest::listenLoopback(busyPort);
  Fd busyUdp(::socket(AF_INET, SOCK_DGRAM, 0));  // held without address reuse
  sockaddr_in any = nettest::loopback(0);
  // Port 0 lets the kernel pick a free port, and the wildcard address makes a later bind to that
  // port clash whichever local address it uses.
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(busyUdp.get(), reinterpret_cast<sockaddr*>(&any), sizeof any);
  const unsigned short busyUdpPort = nettest::localPort(busyUdp.get());
  const bool noDefaultRoute =
      korvane::netinfo::defaultRouteInterface(korvane::netinfo::readRouteTable()).empty();

  // Building the table only stores the lambdas; the calls happen in the loop below. Rows with [&]
  // use the ports declared above, which outlive the loop.
  const FailureCase cases[] = {
      {"closeSocket clears the text and succeeds",
       [] {
         // Starts non-empty, so an empty text afterwards proves the call cleared it.
         char err[256] = "x";
         bool f = TransportUtils::closeSocket(::socket(AF_INET, SOCK_STREAM, 0), err);
         return Outcome{f, err};
       },
       false, "", std::nullopt},
      {"sendToBuffer without a count",
       [] {
         char err[256];
         sockaddr_in to = nettest::loopback(9);
         return Outcome{TransportUtils::sendToBuffer(0, &to, sizeof to, "x", 1, nullptr, err), err};
       },
       true, "TransportUtils::sendToBuffer(): bytesSent cannot be null!", std::nullopt},
      {"sendBuffer without a count",
       [] {
         char err[256];
         return Outcome{TransportUtils::sendBuffer(0, "x", 1, nullptr, err), err};
       },
       true, "TransportUtils::sendBuffer(): bytesSent cannot be null!", std::nullopt},
      {"sendBuffer on a closed descriptor: the wait fails",
       [] {
         char err[256];
         long sent = 7;
         // Opening and then closing a socket gives a descriptor number that was just valid and is
         // no longer open, which select reports as error 9.
         int fd = ::socket(AF_INET, SOCK_STREAM, 0);
         ::close(fd);
         return Outcome{TransportUtils::sendBuffer(fd, "x", 1, &sent, err), err, sent};
       },
       true, "select error: 9 - Bad file descriptor", 7},
      {"sendFrame to a peer that has gone",
       [] {
         Fd fd = closedPeer();
         char err[256];
         // The frame is 10 bytes without its terminator: eight digits, a space and "x". The row
         // can pass only if the write raises no SIGPIPE, whose default action ends the process.
         return Outcome{TransportUtils::sendFrame(fd.get(), "00000001 x", 10, err), err};
       },
       true, "frame not sent whole: 0 of 10 bytes, Broken pipe", std::nullopt},
      {"readChars times out",
       [] {
         SilentPair p;
         char buf[4], err[256];
         bool failed = false;
         // 100000 microseconds, so the timeout rows cost a tenth of a second each.
         timeval tv{0, 100000};
         int n = TransportUtils::readChars(p.a.get(), buf, 4, &failed, err, &tv);
         return Outcome{failed, err, n};
       },
       true, "recv failed. socket timed out!", -1},
      {"readChars after the peer closed",
       [] {
         Fd fd = closedPeer();
         char buf[4], err[256];
         bool failed = false;
         // Only an upper limit: the closed peer makes the read end at once. The count 0 tells this
         // case from a timeout, which gives -1.
         timeval tv{1, 0};
         int n = TransportUtils::readChars(fd.get(), buf, 4, &failed, err, &tv);
         return Outcome{failed, err, n};
       },
       true, "failed on recv() ", 0},
      {"readChar times out",
       [] {
         SilentPair p;
         char c, err[256];
         bool failed = false;
         timeval tv{0, 100000};
         int n = TransportUtils::readChar(p.a.get(), &c, &failed, err, &tv);
         return Outcome{failed, err, n};
       },
       true, "TransportUtils::readChar(): failed. socket timed out!", -1},
      {"readChar after the peer closed",
       [] {
         Fd fd = closedPeer();
         char c, err[256];
         bool failed = false;
         timeval tv{1, 0};
         int n = TransportUtils::readChar(fd.get(), &c, &failed, err, &tv);
         return Outcome{failed, err, n};
       },
       true, "TransportUtils::readChar(): failed on recv() ", 0},
      {"readLine after the peer closed",
       [] {
         Fd fd = closedPeer();
         char buf[8], err[256];
         // Starts at -1 so that the expected 0 must have been written by readLine.
         int count = -1;
         bool f = TransportUtils::readLine(fd.get(), buf, 7, &count, err);
         return Outcome{f, err, count};
       },
       true, "failed on recv() ", 0},
      {"readPacket after the peer closed",
       [] {
         Fd fd = closedPeer();
         char pay[64], raw[65], err[256];
         int pl = -1, rl = -1;
         bool f = TransportUtils::readPacket(fd.get(), pay, &pl, raw, &rl, 64, err);
         // Only the raw length is compared; it goes from -1 to 0 although nothing was read.
         return Outcome{f, err, rl};
       },
       true, "Error while readChar in TransportUtils::readPacket()", 0},
      {"openUdpConn without a socket pointer",
       [] {
         char err[256];
         return Outcome{TransportUtils::openUdpConn(0, false, -1, -1, nullptr, err, true), err};
       },
       true, "openUdpConn(): socket fd cannot be null!", std::nullopt},
      {"openUdpConn on a port in use: no socket is left open",
       [&] {
         char err[256];
         // Expected to become -1 here, whereas the failing createListeningSocket and openTcpConn
         // rows leave their 123 in place.
         int fd = 123;
         bool f = TransportUtils::openUdpConn(busyUdpPort, false, -1, -1, &fd, err, true);
         return Outcome{f, err, fd};
       },
       true, "openUdpConn(): Error at connect( ... )", -1},
      {"createListeningSocket without a socket pointer",
       [] {
         char err[256];
         return Outcome{TransportUtils::createListeningSocket("0.0.0.0", 0, false, -1, -1, false, nullptr, err), err};
       },
       true, "TransportUtils::createListeningSocket(): socket fd cannot be null!", std::nullopt},
      {"createListeningSocket on a port being listened on",
       [&] {
         char err[256];
         int fd = 123;
         // The listener holds the port on loopback only, yet binding the wildcard address to the
         // same port still clashes with it.
         bool f = TransportUtils::createListeningSocket("0.0.0.0", busyPort, false, -1, -1, false, &fd, err);
         return Outcome{f, err, fd};
       },
       true, "createListeningSocket(): Error at bind( ... )", 123},
      {"acceptTcpConn on no socket",
       [] {
         char err[256];
         int fd = TransportUtils::acceptTcpConn(-1, err);
         // This call returns the descriptor itself, so failure is read from a negative result.
         return Outcome{fd < 0, err, fd};
       },
       true, "TransportUtils::acceptTcpConn(): socket is invalid!", -1},
      {"openTcpConn without a socket pointer",
       [] {
         char err[256];
         return Outcome{TransportUtils::openTcpConn(nettest::loopback(1), false, -1, -1, false, nullptr, err), err};
       },
       true, "TransportUtils::openTcpConn(): socket fd cannot be null!", std::nullopt},
      {"openTcpConn to a port nobody listens on",
       [&] {
         char err[256];
         int fd = 123;
         bool f = TransportUtils::openTcpConn(nettest::loopback(deadTcp), false, -1, -1, false, &fd, err);
         return Outcome{f, err, fd};
       },
       true, "error at connect!! 111\n", 123},
      {"openTcpConn to a host that does not resolve leaves the text",
       [] {
         char err[256];
         strcpy(err, kStale);
         int fd = 123;
         // The .invalid domain is reserved and never resolves, so the row does not depend on the
         // network. The error buffer keeps its old text, so callers cannot rely on it after a
         // failed lookup.
         bool f = TransportUtils::openTcpConn("nowhere.invalid", 80, false, -1, -1, false, &fd, err);
         return Outcome{f, err, fd};
       },
       true, kStale, 123},
      {"openTcpConn over an empty list",
       [] {
         char err[256];
         int fd = 123;
         std::vector<korvane::KorvaneDNS::ipv4_addr> none;
         // In an empty vector begin() equals end(), so there is no element to try and the iterator
         // must not be dereferenced.
         auto it = none.begin();
         bool f = TransportUtils::openTcpConn(none, it, false, -1, -1, false, &fd, err);
         return Outcome{f, err, fd};
       },
       true, "TransportUtils::openTcpConn(): no address to connect to", 123},
      {"tunnel without an HTTPS proxy in use leaves the socket",
       [] {
         // Set here rather than assumed, since the setting is shared by the whole process.
         TransportUtils::setHttpsProxyServerInUse(false);
         char err[256];
         int fd = 55;
         bool f = TransportUtils::httpsProxyConnOpen("127.0.0.1", 80, &fd, err, false);
         return Outcome{f, err, fd};
       },
       true, "connections over non secure proxies not supported!", 55},
      {"tunnel to a proxy that does not resolve",
       [] {
         TransportUtils::setHttpsProxyServer("nowhere.invalid:3128");
         TransportUtils::setHttpsProxyServerInUse(true);
         char err[256];
         int fd = 55;
         bool f = TransportUtils::httpsProxyConnOpen("127.0.0.1", 80, &fd, err, false);
         TransportUtils::setHttpsProxyServerInUse(false);
         return Outcome{f, err, fd};
       },
       true, "invalid ip address", 55},
      {"tunnel to a proxy port nobody listens on closes the socket",
       [&] {
         TransportUtils::setHttpsProxyServer("127.0.0.1:" + std::to_string(deadTcp));
         TransportUtils::setHttpsProxyServerInUse(true);
         char err[256];
         // A real socket is needed because the call closes it when the connect fails; with an
         // invented number it could close a descriptor that something else in the process owns.
         int fd = ::socket(AF_INET, SOCK_STREAM, 0);
         bool f = TransportUtils::httpsProxyConnOpen("127.0.0.1", 80, &fd, err, false);
         // Switched off before returning, or later rows and tests would run with the proxy in use.
         TransportUtils::setHttpsProxyServerInUse(false);
         return Outcome{f, err, fd};
       },
       true, "error at connect!! 111\n", -1},
      {"tunnel to a destination that is not a dotted address",
       [] {
         TransportUtils::setHttpsProxyServer("127.0.0.1:1");
         TransportUtils::setHttpsProxyServerInUse(true);
         char err[256];
         int fd = 55;
         // The text begins like an address but is not one as a whole. The expected message and the
         // untouched 55 show it is refused for its form, not for a failed connection.
         bool f = TransportUtils::httpsProxyConnOpen("10.0.0.1\r\nX-Evil: 1", 80, &fd, err, false);
         TransportUtils::setHttpsProxyServerInUse(false);
         return Outcome{f, err, fd};
       },
       true, "invalid destination address", 55},
      {"tunnel with credentials that would break the request",
       [] {
         TransportUtils::setHttpsProxyServer("127.0.0.1:1");
         // CR LF ends a header line in HTTP, so credentials containing it cannot travel as one
         // header value and the call refuses them.
         TransportUtils::setHttpsProxyServerAuth("user:pw\r\nX-Evil: 1");
         TransportUtils::setHttpsProxyServerInUse(true);
         char err[256];
         int fd = 55;
         bool f = TransportUtils::httpsProxyConnOpen("10.0.0.1", 80, &fd, err, false);
         TransportUtils::setHttpsProxyServerInUse(false);
         TransportUtils::setHttpsProxyServerAuth("");
         return Outcome{f, err, fd};
       },
       true, "invalid proxy credentials", 55},
      {"host lookup of an invalid dotted text gives nothing",
       [] {
         auto r = korvane::KorvaneDNS::HostToIP("1.2.3.456", 80);
         // The lookup has no error text; an empty list is its only sign of failure. Here 456 is
         // above 255, so the text is no address.
         return Outcome{r.empty(), "", static_cast<long>(r.size())};
       },
       true, "", 0},
  };
  for (const auto& c : cases) {
    // Names the row in any failure message. The EXPECT checks do not stop the test, so one bad row
    // does not hide the others.
    SCOPED_TRACE(c.name);
    Outcome o = c.run();
    EXPECT_EQ(o.failed, c.failed);
    EXPECT_EQ(o.text, c.text);
    if (c.value) {
      EXPECT_EQ(o.value, *c.value);
    }
  }

  // Only meaningful where the machine has no default route (the loopback-only
  // test namespace): the address buffer stays as it was and failure is reported.
  if (noDefaultRoute) {
    SCOPED_TRACE("getPlatformPrimaryInterface without a primary interface");
    char addr[32] = "unchanged";
    char err[256] = "";
    // With a null server and port 0 only the default route can name an interface, so the call
    // returns true for failure.
    EXPECT_TRUE(TransportUtils::getPlatformPrimaryInterface(addr, sizeof addr, err, sizeof err, nullptr, 0));
    EXPECT_STREQ(addr, "unchanged");
    EXPECT_STREQ(err, "no primary network interface found");
    // Toward a server on loopback the loopback address is the one to bind.
    EXPECT_FALSE(TransportUtils::getPlatformPrimaryInterface(addr, sizeof addr, err, sizeof err, "127.0.0.1", 5060));
    EXPECT_STREQ(addr, "127.0.0.1");
    // The text from the failed call above must be gone after a success.
    EXPECT_STREQ(err, "");
    // A name or an unroutable address falls back to the default route: none here.
    strcpy(addr, "unchanged");
    EXPECT_TRUE(TransportUtils::getPlatformPrimaryInterface(addr, sizeof addr, err, sizeof err, "localhost", 5060));
    EXPECT_TRUE(TransportUtils::getPlatformPrimaryInterface(addr, sizeof addr, err, sizeof err, "10.255.255.1", 5060));
    // Covers both calls above: neither failure may write to the address buffer.
    EXPECT_STREQ(addr, "unchanged");
  }
}

}  // namespace
