// Mapping one socket: only the server's own answer to our own request counts.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include "engine/net/stun/VocalStun.h"
#include "engine/net/stun/VocalUdp.h"
#include "tests/engine/stun/StunTestSupport.h"

namespace korvane::stuntest {
namespace {

using Script = testbed::StunServer::Script;

// Checks that a socket is mapped by a genuine server answer alone, both for a socket the caller
// passes in and for one that stunOpenSocket opens itself. The tests script the server, call
// stunOpenSocket, and compare the mapped port with the one portOf reads from the socket. The two
// agree because no NAT is simulated here. portOf is needed since the sockets are bound to port 0
// and the system picks the number.
uint16_t portOf(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

class StunMapping : public StunServerTest {};

TEST_F(StunMapping, AnswersThatAreNotOursAreIgnored) {
  struct Case {
    const char* name;
    Script script;
    bool mapped;
  };
  Script real;
  Script forgedThenReal;
  forgedThenReal.spoofWrongId = true;
  forgedThenReal.spoofWrongSource = true;
  // Copied after both forgeries are switched on, so the missing real answer is the one difference
  // between the two scripts.
  Script forgedOnly = forgedThenReal;
  forgedOnly.suppressRealAnswer = true;
  Script noMapped;
  noMapped.mappedAddress = false;
  Script silent;
  silent.answer = false;
  const Case cases[] = {{"real answer", real, true},
                        {"forged answers before the real one", forgedThenReal, true},
                        {"forged answers only", forgedOnly, false},
                        {"answer without a mapped address", noMapped, false},
                        {"no answer", silent, false}};
  for (const Case& c : cases) {
    server.setScript(c.script);
    // A new socket for each case starts with an empty queue, so no late answer from the case
    // before can be read.
    int sock = VocalUdp::openPort(0, kPrimary, false);
    ASSERT_GE(sock, 0);
    StunAddress4 to = serverAddress();
    // Zeroed for each case, so the port check on failure shows that nothing was written.
    StunAddress4 mapped{};
    int got = Stun::stunOpenSocket(to, &mapped, 0, nullptr, false, &sock, 300);
    if (c.mapped) {
      EXPECT_EQ(got, sock) << c.name;
      EXPECT_EQ(mapped.addr, kPrimary) << c.name;
      EXPECT_EQ(mapped.port, portOf(sock)) << c.name;
    } else {
      EXPECT_EQ(got, -1) << c.name;
      EXPECT_EQ(mapped.port, 0) << c.name << ": nothing taken from a forged or empty answer";
    }
    // The caller's socket stays open either way.
    EXPECT_EQ(::fcntl(sock, F_GETFD) >= 0, true) << c.name;
    ::close(sock);
  }
}

// With a null socket pointer the function opens one and returns it, and the caller then has to
// close it. On failure it returns -1 and there is no descriptor to close.
TEST_F(StunMapping, OpensItsOwnSocketAndClosesItOnFailure) {
  StunAddress4 to = serverAddress();
  StunAddress4 mapped{};
  StunAddress4 iface{0, kPrimary};
  int sock = Stun::stunOpenSocket(to, &mapped, 0, &iface, false, nullptr, 500);
  ASSERT_GE(sock, 0);
  EXPECT_EQ(mapped.port, portOf(sock));
  ::close(sock);
  Script silent;
  silent.answer = false;
  server.setScript(silent);
  EXPECT_EQ(Stun::stunOpenSocket(to, &mapped, 0, &iface, false, nullptr, 200), -1);
}

}  // namespace
}  // namespace korvane::stuntest
