// The relay control client against a scripted server that answers each
// connection's request line with bytes the test chooses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/KorvaneAPI.h"
#include "engine/net/CBlowFish.h"
#include "engine/net/TransportUtils.h"
#include "engine/net/ZavLine.h"
#include "engine/net/ZavTransport.h"

#include <sys/ioctl.h>

namespace korvane {
namespace {

using namespace std::chrono_literals;

constexpr char kKey[] = "scripted-key-0123456";

std::string line(const std::string& text) {
  auto cipher = CBlowFish::create(kKey);
  std::string out;
  char err[256];
  zavline::encode(*cipher, text, out, err);
  return out;
}

const std::string kAlloc = line(
    "<command>ALR2</command><userpass>u</userpass><status_code>200</status_code><status_message>OK"
    "</status_message><relay_id>r1</relay_id><protocol>TCP</protocol><relay_type>RTP</relay_type>"
    "<rtp>5000</rtp><rtcp>5001</rtcp>");

std::string reply(const char* command, const char* relayId) {
  return line(std::string("<command>") + command +
              "</command><userpass>u</userpass><status_code>200</status_code><status_message>OK"
              "</status_message><relay_id>" +
              relayId + "</relay_id>");
}

// Answers the n-th connection with answers[n] once its request line is in,
// written in one send; keeps each connection open until the end.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::string> answers) : mAnswers(std::move(answers)) {
    mListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(mListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(mListen, reinterpret_cast<sockaddr*>(&a), &len);
    mPort = ntohs(a.sin_port);
    ::listen(mListen, 8);
    mThread = std::thread([this] { run(); });
  }
  ~ScriptedServer() {
    mStop = true;
    mThread.join();
    for (int fd : mOpen) ::close(fd);
    ::close(mListen);
  }
  std::string servers() const { return "127.0.0.1:" + std::to_string(mPort); }

 private:
  void run() {
    for (const auto& answer : mAnswers) {
      pollfd p{mListen, POLLIN, 0};
      while (!mStop && ::poll(&p, 1, 20) != 1) {
      }
      if (mStop) return;
      int fd = ::accept(mListen, nullptr, nullptr);
      mOpen.push_back(fd);
      std::string got;
      char c;
      while (!mStop && got.find('\n') == std::string::npos) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 20) == 1 && ::recv(fd, &c, 1, 0) == 1) got += c;
      }
      ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }

  std::vector<std::string> mAnswers;
  int mListen = -1;
  uint16_t mPort = 0;
  std::atomic<bool> mStop{false};
  std::vector<int> mOpen;  // server thread until joined
  std::thread mThread;
};

class ZavScriptedReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char err[256];
    CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, kKey, err);
  }
  void TearDown() override {
    char err[256];
    CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, "", err);
  }
  static bool allocate(ZavTransport& t, char* err) {
    char address[64];
    unsigned short rtp = 0, rtcp = 0;
    return t.requestRelay(ZavTransport::ZavTransport_TCP, address, ZavTransport::ZavRelayType_RTP, &rtp, &rtcp, -1,
                          -1, err);
  }
};

// The relay may forward media right behind its set-destination reply, in the
// same segment: the reply is read up to its line feed and the frame stays on
// the link for the media reader.
TEST_F(ZavScriptedReplyTest, MediaRightBehindTheReplyStaysOnTheLink) {
  ScriptedServer server({kAlloc, reply("SDR2", "r1") + "00000005 hello"});
  ZavTransport t("u", "d", "p", server.servers(), nullptr);
  t.setExchangeTimeoutMs(1000);
  char err[256];
  ASSERT_FALSE(allocate(t, err)) << err;
  ASSERT_FALSE(t.setDestination("127.0.0.1", 1, 2, "0.0.0.0", err)) << err;
  char payload[64], raw[65];
  int length = 0, rawLength = 0;
  ASSERT_FALSE(TransportUtils::readPacket(t.rtpConnSocket(), payload, &length, raw, &rawLength, 64, err)) << err;
  EXPECT_EQ(std::string(payload, static_cast<size_t>(length)), "hello");
}

// A reply line that arrives in two pieces, split at every offset, with a frame
// behind it: the reader takes the first piece before the second is written, and
// still stops at the line feed.
TEST_F(ZavScriptedReplyTest, ReplySplitAtEveryOffsetIsReadWhole) {
  ZavTransport t("u", "d", "p", "127.0.0.1:9", nullptr);  // a transport only for its line reader
  t.setExchangeTimeoutMs(2000);
  const std::string text = "<command>SDR2</command><status_code>200</status_code>";
  const std::string bytes = line(text) + "00000002 ok";
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::thread writer([&] {
      ::send(sv[0], bytes.data(), cut, MSG_NOSIGNAL);
      // The second piece goes once the reader has taken from the first (or after 1 s).
      for (int i = 0; i < 1000; ++i) {
        int waiting = 0;
        ::ioctl(sv[1], FIONREAD, &waiting);
        if (waiting < static_cast<int>(cut)) break;
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 1);
      }
      ::send(sv[0], bytes.data() + cut, bytes.size() - cut, MSG_NOSIGNAL);
    });
    char buffer[ZavTransport::kReplyBufferSize];
    char err[256];
    EXPECT_FALSE(t.readData(sv[1], buffer, sizeof buffer, err)) << err;
    EXPECT_EQ(std::string(buffer), text);
    writer.join();
    char rest[16] = {};
    EXPECT_EQ(::recv(sv[1], rest, sizeof rest, MSG_DONTWAIT), 11);
    EXPECT_EQ(std::string(rest), "00000002 ok");
    ::close(sv[0]);
    ::close(sv[1]);
  }
}

// Replies that parse but do not answer what was asked.
TEST_F(ZavScriptedReplyTest, RepliesThatDoNotMatchTheRequestAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    int step;  // 0 allocation, 1 set destination, 2 tear-down
    const char* error;
  };
  const Case cases[] = {
      {"another protocol",
       {line("<command>ALR2</command><userpass>u</userpass><status_code>200</status_code><status_message>OK"
             "</status_message><relay_id>r1</relay_id><protocol>UDP</protocol><relay_type>RTP</relay_type>"
             "<rtp>5000</rtp><rtcp>5001</rtcp>")},
       0, "the relay allocated protocol UDP where TCP was asked"},
      {"no relay id",
       {line("<command>ALR2</command><userpass>u</userpass><status_code>200</status_code><status_message>OK"
             "</status_message><relay_id></relay_id><protocol>TCP</protocol><relay_type>RTP</relay_type>"
             "<rtp>5000</rtp><rtcp>5001</rtcp>")},
       0, "the relay's allocation reply carries no relay id"},
      {"status 2000", {line("<command>ALR2</command><userpass>u</userpass><status_code>2000</status_code>")}, 0,
       "invalid command. missing status_message."},
      {"set destination for another relay", {kAlloc, reply("SDR2", "r2")}, 1,
       "the relay answered for another relay id"},
      {"tear-down for another relay", {kAlloc, reply("TDR2", "r9")}, 2, "the relay answered for another relay id"},
      {"reply line too long", {kAlloc, std::string(3000, 'A')}, 1, "reply too long"},
      {"lowercase digits", {kAlloc, "0123456789abcdef\n"}, 1, "buffer does not match command type SDR2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.answers);
    ZavTransport t("u", "d", "p", server.servers(), nullptr);
    t.setExchangeTimeoutMs(1000);
    char err[256];
    const auto start = std::chrono::steady_clock::now();
    bool failed = allocate(t, err);
    if (c.step == 1) {
      ASSERT_FALSE(failed) << err;
      failed = t.setDestination("127.0.0.1", 1, 2, "0.0.0.0", err);
      EXPECT_EQ(t.rtpConnSocket(), -1);
    } else if (c.step == 2) {
      ASSERT_FALSE(failed) << err;
      failed = t.teardownRelay(err);
    }
    EXPECT_TRUE(failed);
    EXPECT_STREQ(err, c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);  // none waits for the deadline
  }
}

}  // namespace
}  // namespace korvane
