// The STUN message layer: requests as sent, parsing rules, host names.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/net/stun/VocalStun.h"
#include "engine/net/stun/VocalUdp.h"

namespace korvane {
namespace {

// Exercises the STUN message code on raw bytes, the server-name parser, and the UDP helpers on two
// loopback sockets. Parsing tests build a message with header(), which fills in type and length
// and leaves the 16 id bytes zero, then append to it with attribute(), which keeps the length
// right. Cases that need a broken message damage the bytes after that, so the order of these steps
// matters.
std::vector<char> header(uint16_t type, uint16_t length) {
  std::vector<char> m(20, 0);
  m[0] = static_cast<char>(type >> 8);
  m[1] = static_cast<char>(type);
  m[2] = static_cast<char>(length >> 8);
  m[3] = static_cast<char>(length);
  return m;
}

// Appends type, length and value, high byte first, then rewrites the header length as everything
// after the first 20 bytes. An 8-byte value adds 12 bytes, so the message is 32 long and its
// length field says 12. No padding is added, and m must already hold a header.
void attribute(std::vector<char>& m, uint16_t type, std::vector<uint8_t> value) {
  m.push_back(static_cast<char>(type >> 8));
  m.push_back(static_cast<char>(type));
  m.push_back(static_cast<char>(value.size() >> 8));
  m.push_back(static_cast<char>(value.size()));
  m.insert(m.end(), value.begin(), value.end());
  uint16_t len = static_cast<uint16_t>(m.size() - 20);
  m[2] = static_cast<char>(len >> 8);
  m[3] = static_cast<char>(len);
}

TEST(StunMessage, RequestPerTestCarriesItsChangeFlagsAndNumberInARandomId) {
  struct Case {
    int test;
    uint32_t change;
  } cases[] = {{1, 0}, {2, 4}, {3, 2}, {4, 4}, {10, 0}, {11, 0}};
  StunAtrString none;
  for (const Case& c : cases) {
    bool changeIp = false;
    bool changePort = false;
    Stun::stunTestFlags(c.test, changeIp, changePort);
    StunMessage req;
    // The builder takes the port flag before the address flag, the reverse of stunTestFlags.
    // Swapping them would exchange the values 2 and 4 in the table.
    Stun::stunBuildReqSimple(&req, none, changePort, changeIp, static_cast<unsigned>(c.test));
    char buf[2048];
    unsigned int n = Stun::stunEncodeMessage(req, buf, sizeof buf, none, false);
    // 20 header bytes, 4 for the attribute's type and length, and 4 for the change flags.
    ASSERT_EQ(n, 28u) << c.test;
    // The first id byte holds the test number, which lets an answer be matched to its test.
    EXPECT_EQ(static_cast<uint8_t>(buf[4]), c.test);
    StunMessage back;
    ASSERT_TRUE(Stun::stunParseMessage(buf, n, back, false));
    EXPECT_EQ(back.changeRequest.value, c.change) << c.test;
    EXPECT_EQ(back.msgHdr.id, req.msgHdr.id);
  }
  // Ids come from a strong source: two requests built at once differ beyond the test byte.
  StunMessage a, b;
  Stun::stunBuildReqSimple(&a, none, false, false, 1);
  Stun::stunBuildReqSimple(&b, none, false, false, 1);
  EXPECT_NE(a.msgHdr.id, b.msgHdr.id);
}

TEST(StunMessage, ParsingRules) {
  struct Case {
    const char* name;
    std::vector<char> bytes;
    bool ok;
  };
  std::vector<Case> cases;
  {
    auto m = header(0x0101, 0);
    m.pop_back();
    cases.push_back({"19 bytes", m, false});
  }
  {
    auto m = header(0x0101, 0);
    // The buffer still has 20 bytes, so the header now promises one that is not there.
    m[3] = 1;
    cases.push_back({"length one more than size", m, false});
  }
  {
    auto m = header(0x0101, 0);
    // Types from 0x8000 up may be skipped by a parser that does not know them; 0x0055 in the next
    // case lies below that and must be refused.
    attribute(m, 0x8055, {1, 2, 3, 4});
    attribute(m, 0x0001, {0, 1, 0x12, 0x34, 127, 0, 0, 1});
    cases.push_back({"optional unknown skipped", m, true});
  }
  {
    auto m = header(0x0101, 0);
    attribute(m, 0x0055, {1, 2, 3, 4});
    cases.push_back({"mandatory unknown refused", m, false});
  }
  {
    auto m = header(0x0101, 0);
    attribute(m, 0x0001, {0, 2, 0x12, 0x34, 127, 0, 0, 1});
    cases.push_back({"ipv6 family refused", m, false});
  }
  {
    auto m = header(0x0101, 0);
    attribute(m, 0x0001, {0, 1, 0x12, 0x34, 127, 0, 0});
    cases.push_back({"short address refused", m, false});
  }
  {
    auto m = header(0x0101, 0);
    attribute(m, 0x0001, {0, 1, 0x12, 0x34, 127, 0, 0, 1});
    m[3] = static_cast<char>(m[3] + 4);  // claims more than is there
    // The header length, 12 + 4 = 16, again matches the 36 bytes, so the refusal has to come from
    // the last four: an attribute of type 1 that claims 9 value bytes and has none.
    m.insert(m.end(), {0, 1, 0, 9});
    cases.push_back({"attribute past the end refused", m, false});
  }
  {
    auto m = header(0x0101, 0);
    attribute(m, 0x0003, {0, 0, 0});
    cases.push_back({"change request of 3 bytes refused", m, false});
  }
  for (const Case& c : cases) {
    StunMessage msg;
    EXPECT_EQ(Stun::stunParseMessage(c.bytes.data(), static_cast<unsigned>(c.bytes.size()), msg, false), c.ok)
        << c.name;
  }
  // The value is a zero byte, family 1, the port and the address. Both numbers come out in host
  // order.
  auto m = header(0x0101, 0);
  attribute(m, 0x0001, {0, 1, 0x12, 0x34, 127, 0, 0, 1});
  StunMessage msg;
  ASSERT_TRUE(Stun::stunParseMessage(m.data(), static_cast<unsigned>(m.size()), msg, false));
  EXPECT_TRUE(msg.hasMappedAddress);
  EXPECT_EQ(msg.mappedAddress.ipv4.port, 0x1234);
  EXPECT_EQ(msg.mappedAddress.ipv4.addr, 0x7F000001u);
}

TEST(StunMessage, ServerNames) {
  struct Case {
    const char* text;
    bool ok;
    // A missing or malformed port falls back to 3478, while a well-formed one outside the accepted
    // range refuses the whole name. The 0 in refused rows is not compared.
    unsigned short port;
  } cases[] = {{"127.0.0.1", true, 3478},   {"127.0.0.1:5000", true, 5000}, {"127.0.0.1:50x", true, 3478},
               {"127.0.0.1:80", false, 0}, {"127.0.0.1:65535", false, 0}};
  for (const Case& c : cases) {
    StunAddress4 a{};
    bool ok = Stun::stunParseServerName(c.text, a);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a.port, c.port) << c.text;
      EXPECT_EQ(a.addr, 0x7F000001u);
    }
  }
}

TEST(StunUdp, SilentSocketAndOversizedDatagram) {
  int a = VocalUdp::openPort(0, 0x7F000001, false);
  int b = VocalUdp::openPort(0, 0x0100007F, false);  // the marker means any interface
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  char buf[2048];
  // Carries the buffer's capacity in and the received length out, so it has to be set again before
  // the second read.
  int size = sizeof buf;
  EXPECT_FALSE(VocalUdp::getMessage(a, buf, &size, nullptr, nullptr, false, 100));
  EXPECT_EQ(size, 0);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(a, reinterpret_cast<sockaddr*>(&sa), &len);
  // One byte less than the buffer, and still refused as too large.
  std::string big(2047, 'x');
  ASSERT_TRUE(VocalUdp::sendMessage(b, big.data(), 2047, 0x7F000001, ntohs(sa.sin_port), false));
  size = sizeof buf;
  EXPECT_FALSE(VocalUdp::getMessage(a, buf, &size, nullptr, nullptr, false, 1000));
  ::close(a);
  ::close(b);
}

}  // namespace
}  // namespace korvane
