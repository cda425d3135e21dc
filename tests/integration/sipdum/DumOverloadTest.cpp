// A flood of new calls at a dialog layer that has fallen behind: past the
// high-water mark each new INVITE is refused with 503 and Retry-After before
// any state is made for it, every call taken still completes, and memory stays
// bounded. A raw UDP sender on loopback plays the callers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/stack/StackThread.h"

namespace {

using namespace sip;
using SteadyClock = std::chrono::steady_clock;

// The test floods the stack with INVITEs from a plain UDP socket while nobody runs the dialog
// layer, so its queue only grows and the stack's thread alone sends the 100s and 503s. Then the
// test's own thread takes turns running the dialog layer and playing the callers, until each call
// taken has been answered and hung up on both sides. Resident memory is read before and right
// after the flood, so the growth covers the flood alone.
long rssKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // For "VmRSS:   12345 kB" the 6-character label is cut off; stol skips the blanks and stops at
    // the unit, giving 12345.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The callbacks come out of dum.process, which the test calls on its own thread, so the counters
// need no locking.
struct Answerer : InviteSessionHandler {
  void onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents&) override {
    // Only a call we receive and haven't yet connected is answered; an offer inside a running call
    // is left alone.
    if (auto* s = dynamic_cast<ServerInviteSession*>(h.get()); s && !s->isConnected()) {
      auto c = Contents::createFromBody(Mime("application", "sdp"),
                                        "v=0\r\no=b 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
                                        "t=0 0\r\nm=audio 5000 RTP/AVP 0\r\n");
      // The answer is set before the call is accepted, so that the 200 can carry it.
      s->provideAnswer(*dynamic_cast<SdpContents*>(c.get()));
      s->accept(200);
    }
  }
  void onTerminated(InviteSessionHandle, TerminatedReason reason, const SipMessage*) override {
    ++ended;
    // The callers end each call with a BYE, so an end for another reason means the call broke.
    if (reason != TerminatedReason::RemoteBye) ++failed;
  }
  long ended = 0;
  long failed = 0;
};

// The callers: one UDP socket, calls told apart by Call-ID.
class Callers {
 public:
  Callers() {
    mFd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The bind left the port at 0 for the system to choose; the number is read back because Via
    // and Contact must name it.
    socklen_t len = sizeof a;
    ::getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len);
    mPort = ntohs(a.sin_port);
  }
  ~Callers() { ::close(mFd); }

  // Call this before request() or send(): both use mTo, the first for the port in the request URI.
  void to(int port) {
    mTo.sin_family = AF_INET;
    mTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    mTo.sin_port = htons(static_cast<uint16_t>(port));
  }

  void send(const std::string& text) {
    ::sendto(mFd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&mTo), sizeof mTo);
  }

  // The text depends only on the arguments, the socket's port and the target, so repeating a call
  // gives an identical message. The branch joins method, call and CSeq: INVITE for call 7 gives
  // z9hG4bKINVITE7c1. The "c" keeps call 1 with CSeq 11 apart from call 11 with CSeq 1.
  std::string request(const std::string& method, int call, int cseq, const std::string& toTag,
                      const std::string& body = {}) const {
    const std::string id = std::to_string(call);
    std::string text = method + " sip:bob@127.0.0.1:" + std::to_string(ntohs(mTo.sin_port)) + " SIP/2.0\r\n" +
                       "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(mPort) + ";branch=z9hG4bK" + method + id +
                       "c" + std::to_string(cseq) + ";rport\r\n" + "Max-Forwards: 70\r\n" +
                       "From: <sip:caller" + id + "@127.0.0.1>;tag=f" + id + "\r\n" + "To: <sip:bob@127.0.0.1>" +
                       (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n" + "Call-ID: flood-" + id + "@127.0.0.1\r\n" +
                       "CSeq: " + std::to_string(cseq) + " " + method + "\r\n" + "Contact: <sip:caller" + id +
                       "@127.0.0.1:" + std::to_string(mPort) + ">\r\n";
    if (!body.empty()) text += "Content-Type: application/sdp\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
  }

  // The next response, or null after waitMs without one.
  std::unique_ptr<SipMessage> receive(int waitMs) {
    pollfd p{mFd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return nullptr;
    // Larger than the biggest UDP payload, so a datagram is never cut short.
    char buf[65536];
    const ssize_t n = ::recv(mFd, buf, sizeof buf, 0);
    if (n <= 0) return nullptr;
    std::error_code ec;
    return SipMessage::parse(std::string_view(buf, static_cast<size_t>(n)), ec);
  }

 private:
  int mFd = -1;
  int mPort = 0;
  sockaddr_in mTo{};
};

int callOf(const SipMessage& m) {
  const std::string& id = m.header(h_CallId).value();
  return std::stoi(id.substr(6, id.find('@') - 6));
}

TEST(DumOverload, NewCallsPastTheHighWaterMarkAreRefusedAtOnceAndTakenCallsComplete) {
  constexpr int kCalls = 2000;
  constexpr int kHighWater = 150;
  // The callers never retransmit, so a lost datagram would leave a call unanswered. Each burst
  // waits for its answers, which keeps at most 50 INVITEs in flight. kCalls must be a multiple of
  // this: 2000 makes 40 bursts.
  constexpr int kBurst = 50;
  const std::string offer = "v=0\r\no=a 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio 4000 RTP/AVP 0\r\n";
  SipStack stack;
  DialogUsageManager dum(stack);
  const int port = dum.addTransport(TransportType::UDP, 0, IpVersion::V4, "127.0.0.1")->port();
  Answerer answerer;
  dum.setInviteSessionHandler(&answerer);
  // The mark and the handler are set before the stack's thread starts, so they hold from the first
  // INVITE.
  stack.setTuHighWater(kHighWater);
  StackThread thread(stack);
  thread.run();

  Callers callers;
  callers.to(port);
  const long rssBefore = rssKb();
  std::set<int> taken;  // answered 100, so passed to the dialog layer
  // Sets count a call once even if its response arrives twice.
  std::set<int> refused;
  long refusedWithoutRetryAfter = 0;
  // The dialog layer does not run while the calls come: it falls behind.
  for (int sent = 0; sent < kCalls; sent += kBurst) {
    for (int i = sent; i < sent + kBurst; ++i) callers.send(callers.request("INVITE", i, 1, {}, offer));
    const auto deadline = SteadyClock::now() + std::chrono::seconds(20);
    // The target is the running total, not the burst's own 50: the third burst waits for 150
    // answers in all.
    while (taken.size() + refused.size() < static_cast<size_t>(sent + kBurst) && SteadyClock::now() < deadline) {
      auto m = callers.receive(100);
      if (!m) continue;
      if (m->statusCode() == 100) taken.insert(callOf(*m));
      if (m->statusCode() == 503) {
        refused.insert(callOf(*m));
        if (!m->headerText("Retry-After")) ++refusedWithoutRetryAfter;
      }
    }
    ASSERT_EQ(taken.size() + refused.size(), static_cast<size_t>(sent + kBurst)) << "every INVITE is answered";
  }
  // The count is exact because nothing drains the queue: the first three bursts fill it with 150
  // INVITEs, and the other 37 bursts, 1850 calls, are refused.
  EXPECT_EQ(taken.size(), static_cast<size_t>(kHighWater)) << "calls are taken up to the mark, none after";
  EXPECT_EQ(refused.size(), static_cast<size_t>(kCalls - kHighWater));
  EXPECT_EQ(refusedWithoutRetryAfter, 0);
  // Taken before the dialog layer runs, so the sessions it builds later aren't counted.
  const long rssFlooded = rssKb();

  // Now the dialog layer catches up: every call taken is answered, acknowledged and hung up.
  std::map<int, std::string> answered;  // call -> their tag
  std::set<int> hungUp;
  const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
  // Both sides must finish: the callers have the 200 to their BYE, and the handler has seen the
  // end of each call.
  while ((hungUp.size() < taken.size() || answerer.ended < static_cast<long>(taken.size())) &&
         SteadyClock::now() < deadline) {
    // One thread serves both sides, so neither step may block for long: no wait here and at most 1
    // ms for a response.
    dum.process(0);
    auto m = callers.receive(1);
    if (!m) continue;
    const int call = callOf(*m);
    if (m->method() == MethodTypes::INVITE && m->statusCode() == 200) {
      const std::string tag = m->header(h_To).param(p_tag);
      // Each 200 is acknowledged, repeats included, since the ACK is what stops them being resent.
      // The BYE goes out once, because emplace reports an insertion only for a call's first 200.
      callers.send(callers.request("ACK", call, 1, tag));
      if (answered.emplace(call, tag).second) callers.send(callers.request("BYE", call, 2, tag));
    } else if (m->method() == MethodTypes::BYE && m->statusCode() == 200) {
      hungUp.insert(call);
    }
  }
  EXPECT_EQ(answered.size(), taken.size());
  EXPECT_EQ(hungUp.size(), taken.size()) << "every call taken completes";
  for (int call : refused) EXPECT_EQ(answered.count(call), 0u) << call;
  // Equality also catches a call whose end is reported twice.
  EXPECT_EQ(answerer.ended, static_cast<long>(taken.size()));
  EXPECT_EQ(answerer.failed, 0);
  // A refused call costs a parse and a 503, nothing kept: the flood adds little.
  EXPECT_LT(rssFlooded - rssBefore, 64 * 1024) << rssBefore << " kB before, " << rssFlooded << " kB after";
  RecordProperty("rss_growth_kb", std::to_string(rssFlooded - rssBefore));
  // The thread uses the stack, so it is stopped before the locals are destroyed.
  thread.shutdown();
  thread.join();
}

}  // namespace
