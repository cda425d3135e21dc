// The border-controller test: SIPp as the test server on a clean path, behind a
// rewriting controller and refusing; then scripted answers that must not count
// (another host, another Call-ID), silence, and tests that cannot run.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/BadSipBorderController.h"
#include "tests/engine/nat/ScopedNetProperty.h"
#include "tests/integration/sip/PeerProcess.h"

namespace korvane {
namespace {

using Outcome = BadSipBorderController::Outcome;
using testpeer::PeerProcess;

// Opens an IPv4 UDP socket bound to the given address and port. Port 0 lets the system pick a free
// one, which portOf() then reads back. If the bind fails, the socket is already closed and -1 is
// returned; otherwise the caller owns the descriptor and must close it.
int udpOn(const char* address, int port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Asks the kernel which port the socket got, which is the only way to know it after a bind to port
// 0. The port is stored in network byte order, hence ntohs.
int portOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Returns the value of the first header with this exact name, or an empty string when there is
// none. The search text starts with a line break, so the name matches only at the start of a line
// and never on the request or status line.
std::string headerValue(const std::string& msg, const std::string& name) {
  auto at = msg.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  // Skips the line break, the name, the colon and the space. For "Via" that is 3 + 4 = 7
  // characters, which lands on the first character of the value.
  at += name.size() + 4;
  return msg.substr(at, msg.find("\r\n", at) - at);
}

using BorderTestBase = ::testing::Test;
using nattest::ScopedNetProperty;

struct SippCase {
  const char* name;
  const char* scenario;
  Outcome expected;
};

class BorderSipp : public BorderTestBase, public ::testing::WithParamInterface<SippCase> {};

// Each row runs one SIPp scenario as the server and sends one border check to it. The outcome is
// read twice, as the return value and through lastOutcome(), and both must agree.
TEST_P(BorderSipp, JudgesTheAnswer) {
  if (testpeer::findProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
  const SippCase& c = GetParam();
  testpeer::TempDir dir;
  PeerProcess sipp;
  const int sippPort = testpeer::freePort();
  // SIPp leaves after one call (-m 1), and its own 20 second timeout ends it if the expected
  // INVITE never comes, so a failed row does not leave it waiting.
  ASSERT_TRUE(sipp.start({"sipp", "-sf", testpeer::sourceDir() + "/testbed/sipp/" + c.scenario, "-i", "127.0.0.1",
                          "-p", std::to_string(sippPort), "-m", "1", "-nostdin", "-timeout", "20", "-timeout_error",
                          "-t", "u1"},
                         dir.path + "/sipp.log"));
  // The INVITE may go out only once SIPp has its port open, so this wait must stay ahead of
  // check(). On failure the SIPp log explains why it did not start.
  ASSERT_TRUE(sipp.waitForPort(sippPort, false, 10000)) << testpeer::readFile(dir.path + "/sipp.log");
  const int localPort = testpeer::freePort();
  EXPECT_EQ(BadSipBorderController::check("alice", "127.0.0.1", localPort, "127.0.0.1", sippPort), c.expected)
      << testpeer::readFile(dir.path + "/sipp.log");
  EXPECT_EQ(BadSipBorderController::lastOutcome(), c.expected);
}

// The last argument names each row after its first field. GoogleTest accepts only letters, digits
// and underscores there, so a new row's name must keep to those.
INSTANTIATE_TEST_SUITE_P(Scenarios, BorderSipp,
                         ::testing::Values(SippCase{"echoes_via", "uas_border_echo.xml", Outcome::kGood},
                                           SippCase{"rewrites_via", "uas_border_rewrite.xml", Outcome::kBad},
                                           SippCase{"busy", "uas_border_busy.xml", Outcome::kBad}),
                         [](const auto& info) { return std::string(info.param.name); });

// A scripted test server on 127.0.0.1: for each INVITE it calls answer(invite,
// from) and sends what that returns, from the socket the caller names.
class ScriptedTester {
 public:
  using Answer = std::function<std::vector<std::pair<int, std::string>>(const std::string&)>;
  // Both sockets are opened before the thread starts, because serve() uses mFd from its first
  // turn. An answer function may refer to this object through a pointer that is set after
  // construction: no INVITE can come before the test has read port() and handed it to check().
  explicit ScriptedTester(Answer answer) : mAnswer(std::move(answer)) {
    mFd = udpOn("127.0.0.1", 0);
    mOther = udpOn("127.0.0.2", 0);
    mThread = std::thread([this] { serve(); });
  }
  // The order matters: raise the flag, wait for the thread, then close. Closing first would let
  // serve() poll a descriptor that is gone or already reused.
  ~ScriptedTester() {
    mStop = true;
    mThread.join();
    ::close(mFd);
    ::close(mOther);
  }
  int port() const { return portOf(mFd); }
  int fd() const { return mFd; }
  int other() const { return mOther; }
  int invites() const { return mInvites; }

 private:
  // Runs on mThread, so the answer function does too. What it shares with the test body has to be
  // atomic or locked.
  void serve() {
    while (!mStop) {
      pollfd p{mFd, POLLIN, 0};
      // The 20 ms limit is what lets the loop notice mStop when no packet arrives; without it the
      // join in the destructor could wait forever.
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(mFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      // Counted before the answer is sent, so a test that has received the answer already sees
      // this INVITE in invites(). An answer function that returns an empty list still has its
      // INVITE counted.
      ++mInvites;
      for (const auto& [sock, text] : mAnswer(std::string(buf, static_cast<size_t>(n))))
        ::sendto(sock, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  Answer mAnswer;
  int mFd = -1;
  int mOther = -1;
  std::atomic<bool> mStop{false};
  std::atomic<int> mInvites{0};
  std::thread mThread;
};

// Builds a response that fits the INVITE by copying its Via, From and To and adding a tag to the
// To. The Call-ID is a separate argument so that a test can answer for the wrong call while all
// else matches.
std::string reply(const char* status, const std::string& invite, const std::string& callId) {
  return std::string("SIP/2.0 ") + status + "\r\nVia: " + headerValue(invite, "Via") + "\r\nFrom: " + headerValue(invite, "From") +
         "\r\nTo: " + headerValue(invite, "To") + ";tag=1\r\nCall-ID: " + callId +
         "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
}

TEST_F(BorderTestBase, AnswersFromElsewhereOrForAnotherCallDoNotCount) {
  ScopedNetProperty wait(NetProperties::kBorderAnswerWaitMs, "150");
  // Written by the test body and read by the answer function on the tester's thread, hence atomic.
  std::atomic<int> mode{0};
  // The answer function needs the tester's sockets but is itself an argument of the tester's
  // constructor. The pointer breaks that circle and must be set before the first check().
  ScriptedTester* self = nullptr;
  ScriptedTester tester([&](const std::string& invite) -> std::vector<std::pair<int, std::string>> {
    const std::string callId = headerValue(invite, "Call-ID");
    switch (mode.load()) {
      case 0:  // a good answer, but from another host
        return {{self->other(), reply("200 OK", invite, callId)}};
      case 1:  // from the server, for another call
        return {{self->fd(), reply("200 OK", invite, "stale-call@elsewhere")}};
      case 2:  // a provisional answer, then the good one
        return {{self->fd(), reply("100 Trying", invite, callId)},
                {self->fd(), reply("200 OK", invite, callId)}};
      default:  // forged good answer from elsewhere first, then a bad one from the server
        return {{self->other(), reply("200 OK", invite, callId)},
                {self->fd(), reply("486 Busy Here", invite, callId)}};
    }
  });
  self = &tester;
  struct Case {
    const char* name;
    Outcome expected;
    // How many INVITEs the check should send. Four means that no answer counted and each send was
    // followed by another up to the last; one means that the first round already gave a verdict.
    // In the last row a forged 200 that counted would turn the outcome into kGood.
    int invites;
  } cases[] = {{"good answer from another host", Outcome::kBad, 4},
               {"answer for another Call-ID", Outcome::kBad, 4},
               {"provisional then 200", Outcome::kGood, 1},
               {"forged good answer, then the server's 486", Outcome::kBad, 1}};
  for (int i = 0; i < 4; ++i) {
    mode = i;
    // The tester lives through all rows and its counter is never reset, so each row compares the
    // difference.
    const int before = tester.invites();
    const int localPort = testpeer::freePort();
    EXPECT_EQ(BadSipBorderController::check("alice", "127.0.0.1", localPort, "127.0.0.1", tester.port()),
              cases[i].expected)
        << cases[i].name;
    EXPECT_EQ(tester.invites() - before, cases[i].invites) << cases[i].name;
  }
}

// Whatever the tested server sends back, the test ends with a verdict and
// nothing malformed passes as a clean path.
TEST_F(BorderTestBase, MalformedAnswersAreNeverAGoodPath) {
  ScopedNetProperty wait(NetProperties::kBorderAnswerWaitMs, "100");
  std::mutex answerLock;
  std::string answer;  // guarded by answerLock; "%CALLID%" and "%VIA%" filled from the INVITE
  ScriptedTester* self = nullptr;
  ScriptedTester tester([&](const std::string& invite) -> std::vector<std::pair<int, std::string>> {
    std::lock_guard<std::mutex> lock(answerLock);
    // Works on a copy, so the markers are still there when the same row's INVITE is sent again.
    std::string text = answer;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"%CALLID%", headerValue(invite, "Call-ID")},
                                     {"%VIA%", headerValue(invite, "Via")}}) {
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
    }
    return {{self->fd(), text}};
  });
  self = &tester;
  const std::string end = "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
  // The text is a std::string because one row holds zero bytes, which a plain C string would cut
  // short.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"garbage", "\x01\x02\xff not SIP at all"},
      {"status line cut short", "SIP/2.0 200"},
      {"no Call-ID", "SIP/2.0 200 OK\r\nVia: %VIA%\r\n" + end},
      {"no Via", "SIP/2.0 200 OK\r\nCall-ID: %CALLID%\r\n" + end},
      {"Via without a branch", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5070\r\nCall-ID: %CALLID%\r\n" + end},
      {"Via that does not parse", "SIP/2.0 200 OK\r\nVia: ;;;@@\r\nCall-ID: %CALLID%\r\n" + end},
      {"a request instead", "INVITE sip:a@b SIP/2.0\r\nVia: %VIA%\r\nCall-ID: %CALLID%\r\n" + end},
      {"Content-Length past the end", "SIP/2.0 200 OK\r\nVia: %VIA%\r\nCall-ID: %CALLID%\r\nCSeq: 1 INVITE\r\n"
                                      "Content-Length: 99999\r\n\r\nabc"},
      {"longer than the read buffer", "SIP/2.0 200 OK\r\nVia: %VIA%\r\nCall-ID: %CALLID%\r\nX-Pad: " +
                                          std::string(4000, 'x') + "\r\n" + end},
      {"NULs inside", std::string("SIP/2.0 200 OK\r\nVia: %VIA%\0\0\r\nCall-ID: %CALLID%\r\n", 50) + end},
  };
  for (const Case& c : cases) {
    {
      // The lock covers only the assignment. Held across check(), it would block the answer
      // function, no answer would go out, and the row would get kBad from silence instead of from
      // its malformed text.
      std::lock_guard<std::mutex> lock(answerLock);
      answer = c.text;
    }
    EXPECT_EQ(BadSipBorderController::check("alice", "127.0.0.1", testpeer::freePort(), "127.0.0.1", tester.port()),
              Outcome::kBad)
        << c.name;
  }
}

TEST_F(BorderTestBase, InviteAsSent) {
  const std::string invite = BadSipBorderController::buildInvite("alice", "127.0.0.1", 5070, "cid@x", "z9hG4bK-1");
  const auto body = invite.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  // The body starts four characters after the position found, past the two line breaks, so its
  // length is the total size minus that position minus 4.
  EXPECT_EQ(headerValue(invite, "Content-Length"), std::to_string(invite.size() - body - 4));
  EXPECT_EQ(headerValue(invite, "Call-ID"), "cid@x");
  EXPECT_EQ(headerValue(invite, "Via"), "SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1;rport");
}

// The test account and the From domain are engine properties, read at each test.
TEST_F(BorderTestBase, InviteCarriesTheTestAccountFromTheProperties) {
  // Built before the overrides below exist, so this one shows the default values. The second
  // INVITE, built in the same process, shows that the properties are read at each call; the port
  // and the From tag stay the same in both.
  const std::string builtIn = BadSipBorderController::buildInvite("alice", "127.0.0.1", 5070, "c@x", "z9hG4bK-1");
  EXPECT_EQ(headerValue(builtIn, "To"), "<sip:bordertest@sbc.velto.com:5060>");
  EXPECT_EQ(headerValue(builtIn, "From"), "<sip:alice@velto.com>;tag=c95f8627");
  ScopedNetProperty user(NetProperties::kBorderUser, "probe");
  ScopedNetProperty host(NetProperties::kBorderHost, "sbc.example.test");
  ScopedNetProperty domain(NetProperties::kBorderFromDomain, "example.test");
  const std::string set = BadSipBorderController::buildInvite("alice", "127.0.0.1", 5070, "c@x", "z9hG4bK-1");
  EXPECT_EQ(set.substr(0, set.find("\r\n")), "INVITE sip:probe@sbc.example.test:5060 SIP/2.0");
  EXPECT_EQ(headerValue(set, "To"), "<sip:probe@sbc.example.test:5060>");
  EXPECT_EQ(headerValue(set, "From"), "<sip:alice@example.test>;tag=c95f8627");
}

// A fixed Call-ID from the properties is sent, and answers must carry it.
TEST_F(BorderTestBase, FixedCallIdFromThePropertiesIsSentAndJudged) {
  ScopedNetProperty callId(NetProperties::kBorderCallId, "fixed-call-7@bordertest");
  ScopedNetProperty wait(NetProperties::kBorderAnswerWaitMs, "150");
  std::mutex seenLock;
  std::string seen;  // guarded by seenLock
  ScriptedTester tester([&](const std::string& invite) -> std::vector<std::pair<int, std::string>> {
    std::lock_guard<std::mutex> lock(seenLock);
    // Each INVITE overwrites the last, so after several sends the final one is what gets compared.
    seen = headerValue(invite, "Call-ID");
    return {};
  });
  ScriptedTester* self = nullptr;
  ScriptedTester answering([&](const std::string& invite) -> std::vector<std::pair<int, std::string>> {
    // The Call-ID is written out here instead of being copied from the INVITE, so a good outcome
    // means that check() compares answers with the value from the property.
    return {{self->fd(), reply("200 OK", invite, "fixed-call-7@bordertest")}};
  });
  self = &answering;
  // This tester records but never answers, so the check runs out of sends and ends as kBad; only
  // the recorded Call-ID is of interest.
  EXPECT_EQ(BadSipBorderController::check("alice", "127.0.0.1", testpeer::freePort(), "127.0.0.1", tester.port()),
            Outcome::kBad);
  {
    std::lock_guard<std::mutex> lock(seenLock);
    EXPECT_EQ(seen, "fixed-call-7@bordertest");
  }
  EXPECT_EQ(BadSipBorderController::check("alice", "127.0.0.1", testpeer::freePort(), "127.0.0.1",
                                          answering.port()),
            Outcome::kGood);
}

TEST_F(BorderTestBase, TestsThatCannotRunAreReportedAsSuch) {
  ScriptedTester tester([](const std::string&) { return std::vector<std::pair<int, std::string>>{}; });
  // The account name may not carry a line break into the INVITE.
  for (const char* user : {"ali\r\nVia: evil", "ali\nce", "ali\rce"}) {
    // A line break in the name would end the From line and start a header of the caller's
    // choosing. The three rows cover CR with LF, LF alone and CR alone.
    EXPECT_EQ(BadSipBorderController::check(user, "127.0.0.1", testpeer::freePort(), "127.0.0.1", tester.port()),
              Outcome::kCouldNotRun);
  }
  // The SIP port already taken: nothing sent, nothing judged.
  int taken = udpOn("127.0.0.1", 0);
  EXPECT_EQ(BadSipBorderController::check("alice", "127.0.0.1", portOf(taken), "127.0.0.1", tester.port()),
            Outcome::kCouldNotRun);
  // The yes-or-no form returns true when the test could not run, so a local problem is not taken
  // for a bad path. Only lastOutcome() tells this case from a good one.
  EXPECT_TRUE(BadSipBorderController::isBorderControllerOk("alice", "127.0.0.1", portOf(taken), "127.0.0.1",
                                                           tester.port()));
  EXPECT_EQ(BadSipBorderController::lastOutcome(), Outcome::kCouldNotRun);
  ::close(taken);
  // Covers all five calls above, the three bad names and the two on the taken port: none of them
  // reached the server.
  EXPECT_EQ(tester.invites(), 0);
}

// With no answer at all, the check gives up after its fourth INVITE, and the yes-or-no form
// returns false for kBad.
TEST_F(BorderTestBase, SilenceAfterFourSendsIsBad) {
  ScopedNetProperty wait(NetProperties::kBorderAnswerWaitMs, "100");
  ScriptedTester tester([](const std::string&) { return std::vector<std::pair<int, std::string>>{}; });
  EXPECT_FALSE(BadSipBorderController::isBorderControllerOk("alice", "127.0.0.1", testpeer::freePort(), "127.0.0.1",
                                                            tester.port()));
  EXPECT_EQ(BadSipBorderController::lastOutcome(), Outcome::kBad);
  EXPECT_EQ(tester.invites(), 4);
}

}  // namespace
}  // namespace korvane
