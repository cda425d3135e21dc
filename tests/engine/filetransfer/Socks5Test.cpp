/*
 * Checks the client and host halves of the SOCKS5 exchange over a local socket pair, with no
 * network. Where the two sides must answer each other the host runs on a thread; elsewhere the
 * bytes are written first and wait in the socket until they are read. Verdicts are return values:
 * 0 for success, 1 for a failed handshake, reply or read.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/Digest.h"
#include "engine/xmpp/Socks5.h"

using korvane::Socks5Utils;

namespace {

struct Pair {
  int a = -1, b = -1;
  // If socketpair() fails both ends stay -1 and the destructor closes nothing.
  Pair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) a = fds[0], b = fds[1];
  }
  ~Pair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

std::string readAll(int fd, size_t n) {
  std::string s(n, '\0');
  // An empty result stands for a failed or timed-out read, which no expected text here equals.
  if (Socks5Utils::readExact(fd, s.data(), n, 2000)) return {};
  return s;
}

}  // namespace

TEST(Socks5, RequestCarriesTheDigestOfStreamInitiatorAndTarget) {
  const std::string d = Socks5Utils::digest("S1", "a@x/r", "b@x/q");
  EXPECT_EQ(d, base::sha1Hex("S1a@x/rb@x/q"));
  const std::string req = Socks5Utils::connectRequest(d);
  // 5 bytes of header, 40 hex digits of SHA-1 and 2 port bytes; the header's last byte, 0x28, is
  // the 40.
  ASSERT_EQ(req.size(), 47u);
  EXPECT_EQ(req.substr(0, 5), std::string("\x05\x01\x00\x03\x28", 5));
  EXPECT_EQ(req.substr(5, 40), d);
  EXPECT_EQ(req.substr(45), std::string(2, '\0'));
}

TEST(Socks5, ClientAndHostAgreeOnTheAddress) {
  Pair p;
  std::string seen;
  std::thread host([&] {
    // A failed ASSERT here leaves just this lambda. The main thread reads seen after join(), so it
    // needs no lock.
    ASSERT_EQ(Socks5Utils::s5bServerHandshake(p.b, &seen), 0);
    Socks5Utils::s5bSendCmdReply(p.b, seen, 0);
  });
  EXPECT_EQ(Socks5Utils::s5bClientHandshake(p.a), 0);
  EXPECT_EQ(Socks5Utils::s5bClientHandshakeResponse("S", "I", "T", p.a), 0);
  host.join();
  EXPECT_EQ(seen, Socks5Utils::digest("S", "I", "T"));
}

// Host answers the client with scripted bytes; the client's verdict.
struct ClientCase {
  const char* name;
  std::string choice;
  std::string reply;
  int handshake;
  // -1 when the exchange ends at the method answer and no reply is read.
  int response;
};

TEST(Socks5, ClientJudgesTheHostsAnswers) {
  // The length is given because the text holds zero bytes: 4 of header, 4 of address, 2 of port.
  const std::string ipv4Ok("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10);
  const ClientCase cases[] = {
      {"method refused", std::string("\x05\xff", 2), "", 1, -1},
      {"short method answer", std::string("\x05", 1), "", 1, -1},
      {"status failure", std::string("\x05\x00", 2), Socks5Utils::commandReply(std::string(40, 'a'), 1), 0, 1},
      {"ipv4 reply read whole", std::string("\x05\x00", 2), ipv4Ok + "X", 0, 0},
      {"bad version", std::string("\x05\x00", 2), std::string("\x04\x00\x00\x03\x01x\x00\x00", 8), 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    std::thread host([&] {
      readAll(p.b, 3);
      Socks5Utils::writeAll(p.b, c.choice.data(), c.choice.size(), 1000);
      // Without a reply to script, closing the sending side gives the client an end of stream, so
      // the one-byte method answer counts as cut short.
      if (c.response >= 0) {
        readAll(p.b, 47);
        Socks5Utils::writeAll(p.b, c.reply.data(), c.reply.size(), 1000);
      } else {
        ::shutdown(p.b, SHUT_WR);
      }
    });
    EXPECT_EQ(Socks5Utils::s5bClientHandshake(p.a, 500), c.handshake);
    if (c.response >= 0) {
      EXPECT_EQ(Socks5Utils::s5bClientHandshakeResponse("S", "I", "T", p.a, 500), c.response);
      if (c.response == 0) {
        EXPECT_EQ(readAll(p.a, 1), "X");  // nothing of the reply left behind
      }
    }
    host.join();
  }
}

TEST(Socks5, HostRefusesABadGreetingAndReadsAnyAddressType) {
  {
    Pair p;  // a greeting cut short gets 0x05 0xFF
    // Announces two methods and brings one.
    Socks5Utils::writeAll(p.a, "\x05\x02\x00", 3, 100);
    ::shutdown(p.a, SHUT_WR);
    std::string addr;
    EXPECT_EQ(Socks5Utils::s5bServerHandshake(p.b, &addr, 300), 1);
    EXPECT_EQ(readAll(p.a, 2), std::string("\x05\xff", 2));
  }
  {
    Pair p;  // a first byte other than 5 is answered, and the request then fails
    Socks5Utils::writeAll(p.a, "\x04\x01\x00", 3, 100);
    ::shutdown(p.a, SHUT_WR);
    std::string addr;
    EXPECT_EQ(Socks5Utils::s5bServerHandshake(p.b, &addr, 300), 1);
    EXPECT_EQ(readAll(p.a, 2), std::string("\x05\x00", 2));
  }
  {
    Pair p;  // nor does a well-formed request behind a first byte other than 5 get through
    const std::string m = "\x04" + Socks5Utils::connectRequest(Socks5Utils::digest("S", "I", "T"));
    Socks5Utils::writeAll(p.a, m.data(), m.size(), 100);
    ::shutdown(p.a, SHUT_WR);
    std::string addr;
    EXPECT_EQ(Socks5Utils::s5bServerHandshake(p.b, &addr, 300), 1);
    EXPECT_EQ(addr, "");
  }
  {
    Pair p;  // an IPv4 request is read whole and gives no domain address
    // A greeting of 3 bytes and a request of 10, sent together; the handshake must split them by
    // the lengths they carry.
    std::string m("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x00", 13);
    Socks5Utils::writeAll(p.a, m.data(), m.size(), 100);
    // Starts filled to show that the handshake clears it.
    std::string addr = "x";
    EXPECT_EQ(Socks5Utils::s5bServerHandshake(p.b, &addr, 300), 0);
    EXPECT_EQ(addr, "");
  }
}

// A deadline already spent still reads what has arrived; only a missing byte times out.
TEST(Socks5, SpentDeadlineStillReadsWhatIsThere) {
  Pair p;
  ASSERT_EQ(Socks5Utils::writeAll(p.b, "abc", 3, 0), 0);
  char got[3];
  EXPECT_EQ(Socks5Utils::readExact(p.a, got, 3, 0), 0);
  EXPECT_EQ(std::string(got, 3), "abc");
  EXPECT_EQ(Socks5Utils::readExact(p.a, got, 1, 0), 1);
}
