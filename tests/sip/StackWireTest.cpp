// The stack seen from the wire: raw bytes sent over loopback sockets, and the
// answers that come back.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "sip/stack/Helper.h"
#include "tests/sip/LoopbackStack.h"

namespace sip {
namespace {

using looptest::LoopbackStack;
using looptest::RawPeer;
using Clock = std::chrono::steady_clock;

std::string options(const std::string& callId, const std::string& transport = "UDP") {
  return "OPTIONS sip:bob@127.0.0.1 SIP/2.0\r\n"
         "Via: SIP/2.0/" + transport + " 127.0.0.1:9;branch=z9hG4bK" + callId + ";rport\r\n"
         "Max-Forwards: 70\r\nFrom: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:bob@127.0.0.1>\r\n"
         "Call-ID: " + callId + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

// Answers every request the stack passes up with 200 until stopped.
class Answerer {
 public:
  explicit Answerer(SipStack& stack)
      : mThread([this, &stack] {
          while (!mStop) {
            auto msg = stack.receive(20);
            if (msg && msg->isRequest() && msg->method() != MethodTypes::ACK) {
              stack.send(Helper::makeResponse(*msg, 200));
            }
          }
        }) {}
  ~Answerer() {
    mStop = true;
    mThread.join();
  }

 private:
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

TEST(StackWireTest, ABurstOfAThousandOptionsOverUdpIsAllAnswered) {
  LoopbackStack bob;
  int port = bob.add(TransportType::UDP);
  bob.start();
  Answerer answerer(bob.stack);
  RawPeer peer(TransportType::UDP, port);
  int big = 8 * 1024 * 1024;
  if (::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0) {
    ::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  }
  constexpr int kBurst = 1000;
  for (int i = 0; i < kBurst; ++i) peer.send(options("burst" + std::to_string(i)));
  std::set<std::string> answered;
  // Until all are answered, or nothing more has come for a while.
  auto deadline = Clock::now() + std::chrono::seconds(20);
  auto quietUntil = Clock::now() + std::chrono::seconds(3);
  while (answered.size() < kBurst && Clock::now() < deadline && Clock::now() < quietUntil) {
    std::string got = peer.receive(200);
    if (got.rfind("SIP/2.0 200", 0) != 0) continue;
    quietUntil = Clock::now() + std::chrono::seconds(3);
    auto at = got.find("Call-ID: ");
    if (at != std::string::npos) answered.insert(got.substr(at + 9, got.find('\r', at) - at - 9));
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kBurst)) << "requests lost before the stack read them";
}

// A request as RFC 4475's torture messages spoil them: `edit` replaces the
// first occurrence of a piece of a well-formed OPTIONS.
std::string spoiled(const std::string& transport, const std::string& callId,
                    std::initializer_list<std::pair<std::string, std::string>> edits) {
  std::string text = "OPTIONS sip:bob@127.0.0.1 SIP/2.0\r\n"
                     "Via: SIP/2.0/" + transport + " 127.0.0.1:9;branch=z9hG4bK" + callId + ";rport\r\n"
                     "Max-Forwards: 70\r\nFrom: \"Alice\" <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:bob@127.0.0.1>\r\n"
                     "Call-ID: " + callId + "\r\nCSeq: 8 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  for (const auto& [from, to] : edits) {
    auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

TEST(StackWireTest, MalformedRequestsAreAnsweredWithWhatWasWrong) {
  const struct {
    const char* name;
    std::initializer_list<std::pair<std::string, std::string>> edits;
    int code;            // 200: passed up (and answered by the test); 0: no answer
    const char* reason;  // part of the reason phrase
    bool udpOnly = false;  // over a stream the framing is lost: the connection closes
  } cases[] = {
      {"negative Content-Length", {{"Content-Length: 0", "Content-Length: -999"}}, 400, "Content-Length", true},
      {"Content-Length past the datagram", {{"Content-Length: 0", "Content-Length: 9999"}}, 400, "body", true},
      {"unterminated quote in display name", {{"\"Alice\"", "\"Alice"}}, 400, "From"},
      {"<> around the Request-URI", {{"OPTIONS sip:bob@127.0.0.1", "OPTIONS <sip:bob@127.0.0.1>"}}, 400, "start line"},
      {"space inside the Request-URI", {{"sip:bob@127.0.0.1 SIP", "sip:bob@127.0.0.1; lr SIP"}}, 400, "start line"},
      {"CSeq method differs", {{"CSeq: 8 OPTIONS", "CSeq: 8 INVITE"}}, 400, "CSeq"},
      {"unknown method, CSeq differs", {{"OPTIONS sip", "NEWMETHOD sip"}}, 400, "CSeq"},
      {"no Call-ID", {{"Call-ID: ", "X-Call-ID: "}}, 400, "Call-ID"},
      {"CSeq number overflows", {{"CSeq: 8", "CSeq: 36893488147419103232"}}, 400, "CSeq"},
      {"two From headers", {{"To: ", "From: <sip:c@127.0.0.1>;tag=2\r\nTo: "}}, 400, "From"},
      {"unknown SIP version", {{"127.0.0.1 SIP/2.0\r\n", "127.0.0.1 SIP/7.0\r\n"}}, 505, "Version Not Supported"},
      {"Expires: -1 is ignored", {{"Max-Forwards: 70", "Max-Forwards: 70\r\nExpires: -1"}}, 200, "OK"},
      {"non-numeric Max-Forwards is ignored", {{"Max-Forwards: 70", "Max-Forwards: seventy"}}, 200, "OK"},
      {"no SIP version", {{"127.0.0.1 SIP/2.0\r\n", "127.0.0.1\r\n"}}, 400, "without version"},
      {"header line without a colon", {{"Max-Forwards: 70", "Max-Forwards 70"}}, 400, "without ':'"},
      {"empty header name", {{"Max-Forwards: 70", "Max-Forwards: 70\r\n: 70"}}, 400, "empty header name"},
      {"a malformed ACK is not answered", {{"OPTIONS sip", "ACK sip"}, {"CSeq: 8 OPTIONS", "CSeq: 8 ACK"},
                                           {"\"Alice\"", "\"Alice"}}, 0, ""},
  };
  LoopbackStack bob;
  const int udpPort = bob.add(TransportType::UDP);
  const int tcpPort = bob.add(TransportType::TCP);
  bob.start();
  Answerer answerer(bob.stack);
  int n = 0;
  for (TransportType type : {TransportType::UDP, TransportType::TCP}) {
    const std::string transport = toString(type);
    for (const auto& c : cases) {
      if (c.udpOnly && type != TransportType::UDP) continue;
      SCOPED_TRACE(transport + ": " + c.name);
      RawPeer peer(type, type == TransportType::UDP ? udpPort : tcpPort);
      ASSERT_TRUE(peer.ok());
      const std::string callId = "bad" + std::to_string(++n);
      peer.send(spoiled(transport, callId, c.edits));
      std::string got = peer.receive(c.code ? 5000 : 300);
      if (c.code == 0) {
        EXPECT_EQ(got, "");
        continue;
      }
      ASSERT_FALSE(got.empty()) << "no answer";
      // Read as text: the answer repeats the request's own header lines,
      // which may be the malformed ones.
      const std::string status = got.substr(0, got.find("\r\n"));
      EXPECT_EQ(status.rfind("SIP/2.0 " + std::to_string(c.code) + " ", 0), 0u) << got;
      EXPECT_NE(status.find(c.reason), std::string::npos) << got;
      EXPECT_NE(got.find("branch=z9hG4bK" + callId + ";"), std::string::npos) << "the request's Via\n" << got;
      auto to = got.find("\r\nTo: ");
      ASSERT_NE(to, std::string::npos) << got;
      EXPECT_NE(got.substr(to, got.find("\r\n", to + 2) - to).find(";tag="), std::string::npos) << got;
    }
  }
}

// A request framed before bytes that do not frame is answered before the
// connection closes; the unframed bytes get a 400 when they are a request.
TEST(StackWireTest, AStreamThatStopsFramingIsClosedOnlyAfterItsAnswers) {
  const std::string body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n";
  const struct {
    const char* name;
    std::string after;         // what follows the good request
    const char* extra;         // a second answer expected, or null
  } cases[] = {
      {"a junk line", "junk\r\n", nullptr},
      {"Content-Length shorter than the body", "", nullptr},
      {"a request with a negative Content-Length", "", "SIP/2.0 400 Bad Request (bad Content-Length)"},
  };
  LoopbackStack bob;
  const int port = bob.add(TransportType::TCP);
  bob.start();
  Answerer answerer(bob.stack);
  int n = 0;
  for (const auto& c : cases) {
    const std::string callId = "framed" + std::to_string(++n);
    std::string good = options(callId, "TCP");
    std::string after = c.after;
    if (std::string(c.name).find("shorter") != std::string::npos) {
      // Four bytes of the body are counted; the rest reads as a start line.
      good.replace(good.find("Content-Length: 0"), 17, "Content-Length: 4");
      good += body;
    } else if (c.extra) {
      after = options(callId + "b", "TCP");
      after.replace(after.find("Content-Length: 0"), 17, "Content-Length: -1");
    }
    const std::string stream = good + after;
    // Whole, and split where the framing fails: at the end of the counted
    // bytes and inside what follows.
    const std::size_t counted = c.after.empty() && !c.extra ? good.size() - body.size() + 4 : good.size();
    for (std::size_t cut : {std::size_t(0), counted, counted + 2}) {
      SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
      RawPeer peer(TransportType::TCP, port);
      ASSERT_TRUE(peer.ok());
      if (cut == 0) {
        peer.send(stream);
      } else {
        peer.send(stream.substr(0, cut));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        peer.send(stream.substr(cut));
      }
      bool closed = false;
      std::string got = peer.receiveUntilClosed(10000, closed);
      EXPECT_TRUE(closed) << got;
      EXPECT_NE(got.find("SIP/2.0 200 OK\r\n"), std::string::npos) << got;
      EXPECT_NE(got.find("Call-ID: " + callId + "\r\n"), std::string::npos) << got;
      if (c.extra) {
        EXPECT_NE(got.find(c.extra), std::string::npos) << got;
        EXPECT_NE(got.find("Call-ID: " + callId + "b\r\n"), std::string::npos) << got;
      }
    }
  }
}

}  // namespace
}  // namespace sip
