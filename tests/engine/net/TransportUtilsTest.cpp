/*
 * Tests the transport layer at its edges: packet frames and lines read from a stream, whole or
 * failed sends, text and number conversion, sockets, the choice of the primary interface, the
 * reachability check and log tags. Stream tests write to one end of a SocketPair and run
 * TransportUtils on the other, so the peer's bytes, stalls and close are under the test's control.
 * Calls that take an err buffer and return a bool give true for failure, so EXPECT_FALSE means
 * success. Resolver settings and the reachability host are static and are put back by the test
 * that changes them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>

#include <climits>
#include <future>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "engine/media/ObjectBase.h"
#include "engine/media/RtpPacket.h"
#include "engine/net/PrimaryInterface.h"
#include "engine/net/TransportUtils.h"
#include "tests/engine/net/LoopbackDns.h"
#include "tests/engine/net/NetTestUtil.h"
#include "tests/support/LogCapture.h"

using korvane::KorvaneDNS;
using korvane::TransportUtils;
using nettest::Fd;

namespace {

// A connected stream within the process: closing b ends the stream that a reads, and leaving it
// open while writing nothing makes a stall.
struct SocketPair {
  SocketPair() {
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    a.reset(sv[0]);
    b.reset(sv[1]);
  }
  Fd a, b;
};

// Builds the wire form through the class that frames packets, so the stream tests follow its
// format: abc becomes 00000003 abc, 9 bytes of header and 3 of payload.
std::string frame(const std::string& payload) {
  korvane::CKVRtpPacket p;
  p.Create(payload.data(), static_cast<int>(payload.size()));
  return std::string(p.mBuffer, static_cast<size_t>(p.mLength));
}

// Asks the live routing table, so what the reachability test expects follows the machine it runs
// on.
bool hasDefaultRoute() { return !korvane::netinfo::defaultRouteInterface(korvane::netinfo::readRouteTable()).empty(); }

TEST(PacketFramingTest, FramesPayloadBehindEightDigitsAndASpace) {
  struct Case {
    const char* name;
    int length;
    std::string header;
  };
  const Case cases[] = {
      {"172 bytes", 172, "00000172 "},
      {"empty payload", 0, "00000000 "},
      {"one byte", 1, "00000001 "},
      {"seven digits", 1234567, "01234567 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string payload(static_cast<size_t>(c.length), 'x');
    // A different last byte tells the end of the payload from its middle, so a shifted copy shows.
    if (c.length > 0) payload.back() = 'z';
    korvane::CKVRtpPacket p;
    ASSERT_TRUE(p.Create(payload.data(), c.length));
    ASSERT_EQ(p.mLength, c.length + 9);
    EXPECT_EQ(std::string(p.mBuffer, 9), c.header);
    EXPECT_EQ(std::string(p.mBuffer + 9, static_cast<size_t>(c.length)), payload);
  }
}

TEST(PacketFramingTest, SecondCreateReplacesTheFrameAndBadLengthsLeaveNone) {
  korvane::CKVRtpPacket p;
  ASSERT_TRUE(p.Create("abcdef", 6));
  ASSERT_TRUE(p.Create("xy", 2));
  EXPECT_EQ(std::string(p.mBuffer, static_cast<size_t>(p.mLength)), "00000002 xy");
  // The length needs nine digits where the header has eight, so Create() refuses; the text here is
  // only one byte, so it must refuse before copying. The old frame goes too, leaving a null buffer
  // and length 0.
  EXPECT_FALSE(p.Create("x", 100000000));
  EXPECT_EQ(p.mBuffer, nullptr);
  EXPECT_EQ(p.mLength, 0);
  EXPECT_FALSE(p.Create("x", -1));
  EXPECT_EQ(p.mLength, 0);
}

// Assignment copies the error but gives the target a lock nobody holds.
TEST(ObjectBaseTest, AssignmentCopiesErrorNotLock) {
  korvane::CKVObjectBase source, target;
  EXPECT_EQ(source.mLastError, "");
  EXPECT_EQ(source.mLastErrorCode, 0);
  EXPECT_EQ(source.mLock.name(), "<not set>");
  source.mLastError = "kit failed";
  source.mLastErrorCode = 9004;
  // If assignment carried the lock's state over, the target would end up held as well; the name
  // set on the next line must also survive.
  ASSERT_EQ(source.mLock.Lock(), 0);  // held by this thread while copying
  target.mLock.setName("target");
  target = source;
  auto& same = target;
  target = same;  // assigning an object to itself changes nothing
  EXPECT_EQ(target.mLastError, "kit failed");
  EXPECT_EQ(target.mLastErrorCode, 9004);
  EXPECT_EQ(target.mLock.name(), "target");
  // Another thread tries the lock, since a lock that lets its owner in again would hide a held
  // state from this one.
  auto other = std::async(std::launch::async, [&] {
    int rc = target.mLock.Lock();
    if (rc == 0) target.mLock.Unlock();
    return rc;
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the target's lock is held";
  EXPECT_EQ(other.get(), 0);
  EXPECT_EQ(source.mLock.Unlock(), 0);
  source.ResetError();
  EXPECT_EQ(source.mLastError, "");
  EXPECT_EQ(source.mLastErrorCode, 0);
}

// readPacket against what a peer wrote, then closed or not.
TEST(ReadPacketTest, ReadsFramesFromAStream) {
  struct Case {
    const char* name;
    std::string wire;
    bool closeAfter;
    int limit;
    bool failed;
    std::string payload;
    // Header and payload bytes taken off the stream: 12 for a whole 3-byte payload, 11 when the
    // peer closes after 2 of 5, 9 when the length is refused.
    int rawLength;
    std::string errorText;
    // After a refused length the payload bytes are still on the stream, so the reader no longer
    // stands at the start of a frame.
    std::string leftUnread;
  };
  const Case cases[] = {
      {"three payload bytes", "00000003 abc", false, 2048, false, "abc", 12, "", ""},
      {"separator is not examined", "00000002_hi", false, 2048, false, "hi", 11, "", ""},
      {"empty payload completes after the separator, next frame stays",
       "00000000 00000001 q", false, 2048, false, "", 9, "", "00000001 q"},
      {"peer closes before the first byte", "", true, 2048, true, "", 0,
       "Error while readChar in TransportUtils::readPacket()", ""},
      {"peer closes in the payload", "00000005 ab", true, 2048, true, "ab", 11,
       "TransportUtils::readChar(): failed on recv() ", ""},
      {"a frame longer than the limit is an error, not a short payload", "00000003 abc", false, 9, true, "", 9,
       "packet of 3 bytes exceeds the limit in TransportUtils::readPacket()", "abc"},
      {"a length that is not digits is an error", "0000x003 abc", false, 2048, true, "", 9,
       "invalid packet length in TransportUtils::readPacket()", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair sp;
    nettest::writeAll(sp.b.get(), c.wire);
    if (c.closeAfter) sp.b.reset();
    // Filled with a marker so that the zero found at payloadLength below must have been written by
    // readPacket(), on failure too.
    std::vector<char> payload(static_cast<size_t>(c.limit), '#');
    std::vector<char> raw(static_cast<size_t>(c.limit) + 1, '#');
    int payloadLength = -1, rawLength = -1;
    char err[256] = "stale";
    bool failed = TransportUtils::readPacket(sp.a.get(), payload.data(), &payloadLength, raw.data(), &rawLength,
                                             c.limit, err);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(std::string(payload.data(), static_cast<size_t>(std::max(payloadLength, 0))), c.payload);
    EXPECT_EQ(payload[static_cast<size_t>(std::max(payloadLength, 0))], '\0');
    EXPECT_EQ(rawLength, c.rawLength);
    EXPECT_EQ(std::string(err), c.errorText);
    if (!c.closeAfter) {
      sp.b.reset();
      // The byte 0x01 is in no row, so this collects what is left until the close.
      EXPECT_EQ(nettest::readUntil(sp.a.get(), "\x01", std::chrono::seconds(2)), c.leftUnread);
    }
  }
}

// The same frames, split at every byte offset between two writes.
TEST(ReadPacketTest, FramesSplitAtEveryOffset) {
  // 12, 9 and 11 bytes make 32, so k runs over 33 splits; at 0 and 32 one of the writes is empty.
  // The reader starts between the writes and may find itself waiting inside a length, a separator
  // or a payload.
  const std::string wire = frame("abc") + frame("") + frame("xy");
  for (size_t k = 0; k <= wire.size(); ++k) {
    SCOPED_TRACE("split at " + std::to_string(k));
    SocketPair sp;
    nettest::writeAll(sp.b.get(), wire.substr(0, k));
    std::vector<std::string> got;
    std::thread reader([&] {
      char pay[64], raw[65], err[256];
      int pl = 0, rl = 0;
      for (int i = 0; i < 3; ++i) {
        if (TransportUtils::readPacket(sp.a.get(), pay, &pl, raw, &rl, 64, err)) break;
        got.emplace_back(pay, static_cast<size_t>(pl));
      }
    });
    nettest::writeAll(sp.b.get(), wire.substr(k));
    reader.join();
    EXPECT_EQ(got, (std::vector<std::string>{"abc", "", "xy"}));
  }
}

// CPU seconds the calling thread has used.
double threadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A link that stalls is waited on, not polled in a loop: the reader fails after
// 3 s having used next to no CPU, wherever in the frame the bytes stopped.
TEST(ReadPacketTest, StalledLinkFailsAfterThreeSecondsOfWaiting) {
  // The bytes stop before the first one, inside the length, and after 3 of 10 payload bytes. The
  // other end stays open, so the reader sees silence and not a close.
  const char* const cases[] = {"", "0000", "00000010 abc"};
  for (const char* written : cases) {
    SCOPED_TRACE(written);
    SocketPair sp;
    if (*written) nettest::writeAll(sp.b.get(), written);
    char pay[64], raw[65], err[256];
    int pl = -1, rl = -1;
    const auto start = std::chrono::steady_clock::now();
    const double cpu = threadCpuSeconds();
    EXPECT_TRUE(TransportUtils::readPacket(sp.a.get(), pay, &pl, raw, &rl, 64, err));
    const double used = threadCpuSeconds() - cpu;
    const auto took = std::chrono::steady_clock::now() - start;
    // 100 ms of slack under the 3 s limit allows for coarse timers. A reader that polled in a loop
    // would use close to 3 s of CPU against the 0.3 allowed.
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LT(used, 0.3) << "CPU seconds while the link was silent";
    EXPECT_STREQ(err, "Error while readChar in TransportUtils::readPacket() (2)");
  }
}

TEST(ReadLineTest, StopsAfterTheLineFeed) {
  SocketPair sp;
  nettest::writeAll(sp.b.get(), "ab\ncdef");
  // One byte more than the limit passed, for the terminating zero.
  char buf[65];
  int count = 0;
  char err[256];
  EXPECT_FALSE(TransportUtils::readLine(sp.a.get(), buf, 64, &count, err));
  // The line feed is counted and kept, and the bytes after it stay on the stream for the next
  // read.
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(buf, "ab\n");
  sp.b.reset();
  EXPECT_EQ(nettest::readUntil(sp.a.get(), "\x01", std::chrono::seconds(2)), "cdef");
}

TEST(ReadLineTest, StopsAtCapacityAndOnClose) {
  SocketPair sp;
  nettest::writeAll(sp.b.get(), "abcdef");
  char buf[5];
  int count = 0;
  char err[256];
  EXPECT_FALSE(TransportUtils::readLine(sp.a.get(), buf, 4, &count, err));
  EXPECT_STREQ(buf, "abcd");
  sp.b.reset();
  // The close counts as a failure, yet the two bytes read before it are handed over with their
  // count.
  EXPECT_TRUE(TransportUtils::readLine(sp.a.get(), buf, 4, &count, err));
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(buf, "ef");
  EXPECT_STREQ(err, "failed on recv() ");
}

// A frame goes out whole or the link is reported failed: a peer that stops
// reading must not leave half a frame on the stream with success reported.
TEST(SendFrameTest, WholeFrameOrFailure) {
  SocketPair sp;
  int small = 4096;
  ::setsockopt(sp.a.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(sp.b.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // The frame is 1048585 bytes, far beyond the two small socket buffers, so it cannot fit while
  // nobody reads.
  std::string big = frame(std::string(1 << 20, 'm'));

  char err[256];
  auto start = std::chrono::steady_clock::now();
  const double cpu = threadCpuSeconds();
  long written = -1;
  // The 1000 ms limit must end the call with part of the frame sent and the failure reported;
  // written tells how much went out before the stream was cut inside the frame.
  EXPECT_TRUE(TransportUtils::sendFrame(sp.a.get(), big.data(), static_cast<long>(big.size()), err, 1000, &written));
  EXPECT_LT(threadCpuSeconds() - cpu, 0.1) << "CPU seconds while the peer read nothing";
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_NE(std::string(err).find("frame not sent whole"), std::string::npos) << err;
  EXPECT_NE(std::string(err).find("timed out"), std::string::npos) << err;
  EXPECT_GT(written, 0) << "what fitted went out";
  EXPECT_LT(written, static_cast<long>(big.size()));

  // One send() alone reports a short write on a non-blocking link; the caller would have to notice.
  SocketPair sp2;
  ::setsockopt(sp2.a.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::fcntl(sp2.a.get(), F_SETFL, O_NONBLOCK);
  long sent = 0;
  EXPECT_FALSE(TransportUtils::sendBuffer(sp2.a.get(), big.data(), static_cast<long>(big.size()), &sent, err));
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<long>(big.size()));
}

TEST(SendFrameTest, ReaderGetsEveryFrameWhole) {
  SocketPair sp;
  int small = 4096;
  ::setsockopt(sp.a.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const std::string payload(100000, 'p');
  std::string wire = frame(payload) + frame("tail");
  // The small buffer makes sendFrame() go on after partial sends. It needs a thread of its own
  // because the 100022 bytes go out only as this thread reads them.
  std::thread writer([&] {
    char err[256];
    EXPECT_FALSE(TransportUtils::sendFrame(sp.a.get(), wire.data(), static_cast<long>(wire.size()), err, 5000)) << err;
  });
  std::vector<char> pay(200000), raw(200001);
  int pl = 0, rl = 0;
  char err[256];
  EXPECT_FALSE(TransportUtils::readPacket(sp.b.get(), pay.data(), &pl, raw.data(), &rl, 200000, err)) << err;
  EXPECT_EQ(pl, 100000);
  EXPECT_FALSE(TransportUtils::readPacket(sp.b.get(), pay.data(), &pl, raw.data(), &rl, 200000, err)) << err;
  // The buffer still holds the 100000 bytes of the first payload, so this also shows that a zero
  // is written after the fourth byte.
  EXPECT_STREQ(pay.data(), "tail");
  writer.join();
}

TEST(ParseIpAddrPortTest, SplitsAtTheFirstColon) {
  struct Case {
    const char* name;
    const char* text;
    unsigned size;
    std::string host;
    long port;
  };
  // -1 means no port was given, while a colon with nothing after it gives 0. A buffer of 5 holds
  // long and the zero, and the port is still found in the uncut text; a second colon ends the
  // number.
  const Case cases[] = {
      {"no colon", "10.0.0.1", 64, "10.0.0.1", -1},
      {"with port", "10.0.0.1:5060", 64, "10.0.0.1", 5060},
      {"colon and nothing", "10.0.0.1:", 64, "10.0.0.1", 0},
      {"host cut to the buffer", "longhostname:1", 5, "long", 1},
      {"name and port", "sip.example.test:5080:x", 64, "sip.example.test", 5080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char host[64];
    // A value that is in no row, so a port left unset shows.
    long port = 12345;
    EXPECT_FALSE(TransportUtils::parseIpAddrPortString(c.text, host, c.size, &port));
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

TEST(DecimalTextTest, WholeNumberOrNothing) {
  struct Case {
    const char* name;
    long value;
    bool isLong;
    // Counts the terminating zero: 10 bytes hold nine digits, while ten digits, or nine with a
    // sign, need 11 and give an empty text.
    int size;
    std::string text;
  };
  // The long rows need a 64-bit long; 9876543210 would not fit a 32-bit one.
  const Case cases[] = {
      {"nine digits fit ten bytes", 123456789, false, 10, "123456789"},
      {"ten digits do not fit ten bytes: no cut-off number", 1234567890, false, 10, ""},
      {"negative nine digits do not fit", -123456789, false, 10, ""},
      {"smallest int in its size", INT_MIN, false, korvane::kIntTextSize, "-2147483648"},
      {"zero", 0, false, 2, "0"},
      {"largest long in its size", LONG_MAX, true, korvane::kLongTextSize, "9223372036854775807"},
      {"smallest long in its size", LONG_MIN, true, korvane::kLongTextSize, "-9223372036854775808"},
      {"long ten digits in ten bytes", 9876543210L, true, 10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[32];
    // The fill lets the check at buf[c.size] see a byte written past the size, so a row's size
    // must stay below 32 for that check to be inside the array.
    std::memset(buf, '#', sizeof buf);
    char* r = c.isLong ? korvane::ltoa(c.value, buf, c.size) : korvane::itoa(static_cast<int>(c.value), buf, c.size);
    EXPECT_EQ(r, buf);
    EXPECT_EQ(std::string(buf), c.text);
    EXPECT_EQ(buf[c.size], '#');  // nothing written past the size
  }
}

TEST(SocketTest, UdpSendAndReceive) {
  int rx = -1, tx = -1;
  char err[256];
  ASSERT_FALSE(TransportUtils::openUdpConn(0, false, -1, -1, &rx, err, true)) << err;
  Fd rxFd(rx);
  ASSERT_FALSE(TransportUtils::openUdpConn(0, false, 65536, 65536, &tx, err, false)) << err;
  Fd txFd(tx);
  // Port 0 let the kernel choose, so the address to send to is read back from the bound socket.
  sockaddr_in to = nettest::loopback(nettest::localPort(rx));
  long sent = -5;
  ASSERT_FALSE(TransportUtils::sendToBuffer(tx, &to, sizeof to, "hello", 5, &sent, err));
  EXPECT_EQ(sent, 5);
  char buf[16] = {};
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  EXPECT_EQ(TransportUtils::recvFrom(rx, buf, sizeof buf, reinterpret_cast<sockaddr*>(&from), &fromLen, true), 5);
  EXPECT_STREQ(buf, "hello");
  // Nothing more: the wait ends at its deadline with 0.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TransportUtils::recvFrom(rx, buf, sizeof buf, nullptr, nullptr, true), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// A burst of media packets (a relay catching up, a stalled reader) must wait in
// the socket, not be dropped by the kernel before the receive thread reads.
TEST(SocketTest, UdpSocketHoldsABurstOfMediaPackets) {
  int fd = -1;
  char err[256];
  ASSERT_FALSE(TransportUtils::openUdpConn(0, false, -1, -1, &fd, err, true)) << err;
  Fd rx(fd);
  Fd tx(::socket(AF_INET, SOCK_DGRAM, 0));
  const sockaddr_in to = nettest::loopback(nettest::localPort(rx.get()));
  constexpr int kBurst = 1000;
  const std::string packet(172, 'm');  // 20 ms of PCMU with its RTP header
  // The packets are all sent before the first is read, so their 172000 bytes must fit the receive
  // buffer at once, along with what the kernel charges for each packet.
  for (int i = 0; i < kBurst; ++i) {
    ASSERT_EQ(::sendto(tx.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(packet.size()));
  }
  // MSG_DONTWAIT ends the loop at the first empty read, so a dropped packet shows as a lower count
  // and not as a hang.
  int received = 0;
  char buffer[2048];
  while (::recv(rx.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++received;
  EXPECT_EQ(received, kBurst);
  int size = 0;
  socklen_t len = sizeof size;
  ::getsockopt(rx.get(), SOL_SOCKET, SO_RCVBUF, &size, &len);
  // Recorded for the report only; Linux gives back the doubled value it keeps to cover its own
  // overhead.
  RecordProperty("receive_buffer_bytes", size);
}

TEST(SocketTest, ListenConnectAcceptAndTalk) {
  int listener = -1;
  char err[256];
  ASSERT_FALSE(TransportUtils::createListeningSocket("127.0.0.1", 0, true, 65536, 65536, false, &listener, err)) << err;
  Fd l(listener);
  unsigned short port = nettest::localPort(listener);

  // The list form skips an address that refuses and stays on the one that took it.
  std::vector<korvane::KorvaneDNS::ipv4_addr> list = korvane::KorvaneDNS::HostToIP(
      "127.0.0.1:" + std::to_string(nettest::deadPort(SOCK_STREAM)) + ";127.0.0.1:" + std::to_string(port), 0);
  ASSERT_EQ(list.size(), 2u);
  // openTcpConn() moves this iterator to the address that took the connection; the first entry is
  // a port without a listener, so it has to end at index 1.
  auto chosen = list.begin();
  int client = -1;
  ASSERT_FALSE(TransportUtils::openTcpConn(list, chosen, true, -1, -1, false, &client, err)) << err;
  Fd c(client);
  EXPECT_EQ(chosen - list.begin(), 1);

  Fd server(TransportUtils::acceptTcpConn(listener, err));
  ASSERT_GE(server.get(), 0) << err;
  long sent = 0;
  ASSERT_FALSE(TransportUtils::sendBuffer(client, "line one\n", 9, &sent, err));
  EXPECT_EQ(sent, 9);
  char buf[64];
  int count = 0;
  EXPECT_FALSE(TransportUtils::readLine(server.get(), buf, 63, &count, err));
  EXPECT_STREQ(buf, "line one\n");

  char byte = 0;
  bool failed = false;
  timeval tv{1, 0};
  ASSERT_FALSE(TransportUtils::sendBuffer(server.get(), "Z", 1, &sent, err));
  EXPECT_EQ(TransportUtils::readChar(client, &byte, &failed, err, &tv), 1);
  EXPECT_FALSE(failed);
  EXPECT_EQ(byte, 'Z');

  // The host form takes its port from the text when it has one.
  int viaHost = -1;
  // Port 1 is passed as the fallback; a connection made here shows that the port in the text won
  // over it.
  ASSERT_FALSE(TransportUtils::openTcpConn(("127.0.0.1:" + std::to_string(port)).c_str(), 1, false, -1, -1, false,
                                           &viaHost, err))
      << err;
  Fd h(viaHost);
  Fd server2(TransportUtils::acceptTcpConn(listener, err));
  EXPECT_GE(server2.get(), 0);
}

TEST(PrimaryInterfaceTest, DefaultRouteInterfaceFromRouteTable) {
  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* name;
    std::string rows;
    std::string expected;
  };
  // Addresses are hexadecimal in little-endian order, so the last two digits are the first byte of
  // the address. Flag 1 is up and 2 is gateway: 0003 is a gateway route in use and 0002 one that
  // is down. In the metric row the worse route comes first, so taking the first match would give
  // wlan0.
  const Case cases[] = {
      {"no routes", "", ""},
      {"only a subnet route", "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
      {"one default route", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "eth0"},
      {"lowest metric wins",
       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth1\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth1"},
      {"a default route that is down does not count", "eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(korvane::netinfo::defaultRouteInterface(header + c.rows), c.expected);
  }
}

TEST(PrimaryInterfaceTest, PicksTheFirstUsableAddressOfThePrimaryInterface) {
  using korvane::netinfo::InterfaceAddress;
  auto entry = [](const char* name, unsigned flags, const char* addr, bool bcast) {
    InterfaceAddress e;
    e.name = name;
    e.flags = flags;
    inet_pton(AF_INET, addr, &e.addr);
    e.hasBroadcastOrPeer = bcast;
    return e;
  };
  const unsigned up = IFF_UP;
  struct Case {
    const char* name;
    std::string primary;
    std::vector<InterfaceAddress> entries;
    std::optional<std::string> expected;
  };
  // In the row of skipped entries four for eth0 come first and fail one test each: not up,
  // loopback, link-local, no broadcast or peer address. The fifth passes.
  const Case cases[] = {
      {"no primary interface", "", {entry("eth0", up, "192.168.1.5", true)}, std::nullopt},
      {"address of the primary", "eth0",
       {entry("wlan0", up, "10.0.0.2", true), entry("eth0", up, "192.168.1.5", true)}, "192.168.1.5"},
      {"down, loopback, link-local and bare entries are skipped", "eth0",
       {entry("eth0", 0, "192.168.1.1", true), entry("eth0", up | IFF_LOOPBACK, "127.0.0.1", true),
        entry("eth0", up, "169.254.3.4", true), entry("eth0", up, "192.168.1.2", false),
        entry("eth0", up, "192.168.1.3", true)},
       "192.168.1.3"},
      {"nothing usable", "eth0", {entry("eth0", up, "169.254.0.9", true)}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(korvane::netinfo::primaryAddress(c.primary, c.entries), c.expected);
  }
}

// The check asks the routing table only: a DNS server on loopback that the
// resolver is pointed at (and that knows every name) sees no query.
TEST(ReachabilityTest, RouteCheckWithoutTraffic) {
  // Both names would resolve here, so a check that did ask DNS would be told loopback and would
  // also raise the query count.
  nettest::LoopbackDns dns({{"service.example.test", {"127.0.0.1"}}, {"nowhere.invalid", {"127.0.0.1"}}});
  const KorvaneDNS::ResolverSettings savedResolver = KorvaneDNS::resolverSettings();
  KorvaneDNS::ResolverSettings s = savedResolver;
  s.servers = "127.0.0.1:" + std::to_string(dns.port());
  s.lookups = "fb";
  KorvaneDNS::setResolverSettings(s);
  const bool routed = hasDefaultRoute();
  struct Case {
    const char* name;
    std::string host;
    bool expected;
  };
  const Case cases[] = {
      {"loopback address", "127.0.0.1", true},
      {"name from the hosts file", "localhost", true},
      {"name only DNS knows: reachable exactly when a default route is up", "service.example.test", routed},
      {"name that does not resolve: the same", "nowhere.invalid", routed},
      {"address without a route", "192.0.2.1", routed},
  };
  const std::string saved = TransportUtils::reachabilityHost();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransportUtils::setReachabilityHost(c.host);
    // Kept as EXPECT so the loop runs on to the lines that restore the static settings; a failed
    // ASSERT would return before them.
    EXPECT_EQ(TransportUtils::isNetworkAlive(), c.expected);
  }
  TransportUtils::setReachabilityHost(saved);
  KorvaneDNS::setResolverSettings(savedResolver);
  EXPECT_EQ(dns.queries(), 0);
}

TEST(NetLogTest, LinesCarryTheNetTag) {
  std::vector<testsupport::LogCapture::Line> lines;
  {
    testsupport::LogCapture log;
    KorvaneDNS::HostToIP("10.0.0.1;nowhere.invalid", 1);
    int fd = -1;
    char err[256];
    ASSERT_FALSE(TransportUtils::openUdpConn(0, false, -1, -1, &fd, err, true)) << err;
    ::close(fd);
    lines = log.lines();
  }
  std::set<std::string> files, tags;
  for (const auto& line : lines) {
    // Lines from other parts of the program may be captured as well and are passed over.
    if (line.file.find("engine/net/") == std::string::npos) continue;
    files.insert(line.file.substr(line.file.rfind('/') + 1));
    tags.insert(line.subsystem);
  }
  // The two files are named exactly, so the tag check cannot pass on an empty capture.
  EXPECT_EQ(files, (std::set<std::string>{"KorvaneDNS.cpp", "TransportUtils.cpp"}));
  EXPECT_EQ(tags, std::set<std::string>{"NET"});
}

}  // namespace
