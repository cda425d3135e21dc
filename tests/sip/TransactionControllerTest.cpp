/*
 * These tests drive a TransactionController in virtual time and check what it sends down to its
 * wire, what it passes up to its user, and how many transactions, timers and bytes it holds. A
 * test calls send() as the layer above would, or receive() as the network would, and then moves a
 * fake clock in small steps, calling process() after each so that due timers fire. No real time or
 * sockets are involved, so the send times can be compared exactly. The last two tests join two
 * controllers through a lossy link, so that the retransmissions of one side have to work with the
 * absorption and repeats of the other.
 */
#include "sip/stack/TransactionController.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "sip/stack/Helper.h"
#include "sip/stack/SipMessage.h"
#include "tests/sip/SipTestMessages.h"

namespace sip {
namespace {

class FakeClock : public Clock {
 public:
  // The counter is in milliseconds and is scaled here, so the initial 100000 reads as 100,000,000
  // microseconds. The tests read the time back through nowMs() and compare differences, so the
  // starting value does not matter to them.
  uint64_t nowUs() const override { return mNow * 1000; }
  void advance(uint64_t ms) { mNow += ms; }

 private:
  uint64_t mNow = 100000;
};

// A text that does not parse is recorded as a test failure with the error and the text, but EXPECT
// does not stop the test, so null is then returned. Callers use the result without a check and
// must pass well-formed messages.
std::unique_ptr<SipMessage> parse(const std::string& text) {
  std::error_code ec;
  std::string detail;
  auto msg = SipMessage::parse(text, ec, &detail);
  EXPECT_TRUE(msg) << ec.message() << " " << detail << "\n" << text;
  return msg;
}

// The wire below the transaction layer: records what goes out and when,
// resolves names through a function the test sets, and can refuse to send.
class LoopWire : public TransactionWire {
 public:
  struct Sent {
    uint64_t atMs;
    Tuple target;
    std::string bytes;
    std::string tid;
    bool retransmission;
  };

  explicit LoopWire(const FakeClock& clock) : mClock(clock) {}

  // The returned bytes are what the controller hands back to retransmit() later. An empty string
  // means that the send failed, and such an attempt leaves no entry in sent.
  std::string transmit(SipMessage& msg, const Tuple& target, const std::string& tid) override {
    if (failSends) return {};
    std::string bytes;
    msg.encode(bytes);
    sent.push_back({mClock.nowMs(), target, bytes, tid, false});
    return bytes;
  }
  void retransmit(const std::string& bytes, const Tuple& target, const std::string& tid) override {
    sent.push_back({mClock.nowMs(), target, bytes, tid, true});
  }
  // The answer is given inside the controller's own call, so once send() returns the request is
  // already in sent. Without a resolver just the id is noted, and the test delivers
  // targetsResolved() itself, as a slow lookup would.
  void resolve(const std::string& tid, const Uri& uri) override {
    resolving.push_back(tid);
    if (resolver) controller->targetsResolved(tid, resolver(uri));
  }

  // Decodes the recorded bytes afresh, so a test inspects what really went on the wire and not the
  // controller's message object. At least one packet must have been sent.
  std::unique_ptr<SipMessage> lastSent() const { return parse(sent.back().bytes); }

  // Filled in after construction, because the controller takes the wire by reference and so has to
  // be built second.
  TransactionController* controller = nullptr;
  std::function<std::vector<Tuple>(const Uri&)> resolver;
  std::vector<Sent> sent;
  std::vector<std::string> resolving;
  bool failSends = false;

 private:
  const FakeClock& mClock;
};

// Takes ownership of each message passed up and keeps them in order of arrival. Tests move
// messages out or clear the list between cases, since most of their checks count its entries.
class RecordingTu : public TransactionUser {
 public:
  void onMessage(std::unique_ptr<SipMessage> msg) override { got.push_back(std::move(msg)); }
  std::size_t backlog() const override { return behind; }
  std::vector<std::unique_ptr<SipMessage>> got;
  // The queue length reported to the controller, which compares it with the mark set by
  // setTuHighWater(). Tests set it directly, without having to queue anything.
  std::size_t behind = 0;
};

const Tuple kProxyUdp("127.0.0.1", 5070, TransportType::UDP);
const Tuple kProxyTcp("127.0.0.1", 5070, TransportType::TCP);

// The From tag, Call-ID and CSeq number are the same in each request built here, so the branch is
// what tells transactions apart. The To header has no tag, which makes the request one outside a
// dialog; tests that need an in-dialog request add the tag to the text.
std::string request(const std::string& method, const std::string& branch, const std::string& transport = "UDP",
                    const std::string& cseqMethod = "") {
  return method + " sip:bob@127.0.0.1:5070 SIP/2.0\r\n"
         "Via: SIP/2.0/" + transport + " 127.0.0.1:5060;branch=" + branch + "\r\n"
         "Max-Forwards: 70\r\n"
         "From: <sip:alice@127.0.0.1>;tag=a1\r\n"
         "To: <sip:bob@127.0.0.1>\r\n"
         "Call-ID: call-1@127.0.0.1\r\n"
         "CSeq: 1 " + (cseqMethod.empty() ? method : cseqMethod) + "\r\n"
         "Content-Length: 0\r\n\r\n";
}

class TransactionTest : public ::testing::Test {
 protected:
  TransactionTest() : wire(clock), controller(clock, wire, tu) {
    wire.controller = &controller;
    // The lambda reads target when it is called and not when it is made, so a test can switch from
    // UDP to TCP between two sends by assigning the member.
    wire.resolver = [this](const Uri&) { return std::vector<Tuple>{target}; };
  }

  // Runs the clock forward in 10 ms steps, firing timers as they fall due.
  void runFor(uint64_t ms) {
    // The clock moves before process() is called, so a timer due at exactly 500 ms fires in the
    // fiftieth step and its send is stamped 500. A value that is not a multiple of 10 is rounded
    // up to the next step.
    for (uint64_t t = 0; t < ms; t += 10) {
      clock.advance(10);
      controller.process();
    }
  }

  // Covers everything recorded in wire.sent, so the list has to be cleared before the moment given
  // as since. An older entry would wrap around in the unsigned subtraction.
  std::vector<uint64_t> sendTimes(uint64_t since) const {
    std::vector<uint64_t> out;
    for (auto& s : wire.sent) out.push_back(s.atMs - since);
    return out;
  }

  // A response to what the wire sent last, as the peer would send it back.
  std::unique_ptr<SipMessage> answerLast(int code, std::size_t index = SIZE_MAX) {
    // SIZE_MAX selects the last packet. Tests pass an index once something else has followed the
    // request, for example 0 to answer the INVITE after its ACK has gone out.
    auto req = parse(wire.sent[index == SIZE_MAX ? wire.sent.size() - 1 : index].bytes);
    auto resp = Helper::makeResponse(*req, code);
    // A 100 gets no To tag here, while later responses get a fixed one. Because the tag is
    // constant, two calls with the same code and index look like one response retransmitted by the
    // peer.
    if (code > 100) resp->header(h_To).param(p_tag) = "b2";
    std::string bytes;
    resp->encode(bytes);
    return parse(bytes);  // as received from the wire
  }

  // Parsing text yields no sender, so the source is attached here. Responses depend on it: over a
  // stream they go back to this tuple, including its connection id.
  std::unique_ptr<SipMessage> incoming(const std::string& text, const Tuple& source = kProxyUdp) {
    auto msg = parse(text);
    msg->setSource(std::make_shared<const Tuple>(source));
    return msg;
  }

  FakeClock clock;
  LoopWire wire;
  RecordingTu tu;
  // Declared after clock, wire and tu because it is constructed with references to them. Members
  // are built in order of declaration and destroyed in reverse, so the three outlive it.
  TransactionController controller;
  Tuple target = kProxyUdp;
};

struct TimeoutCase {
  const char* name;
  const char* method;
  Tuple target;
  std::vector<uint64_t> sends;  // ms after the first send
};

// The expected times follow from T1 = 500 ms. For INVITE the gaps double (500, 1000, 2000, 4000,
// 8000, 16000), which gives sends up to 31500; the next would come at 63500, after the timeout.
// For OPTIONS the gap stops growing at T2 = 4000, so from 3500 on a send follows every 4 seconds.
TEST_F(TransactionTest, UnansweredClientRequestsRetransmitOnUdpOnlyAndTimeOutWith408) {
  const std::vector<TimeoutCase> cases = {
      {"INVITE over UDP: timer A doubles", "INVITE", kProxyUdp, {0, 500, 1500, 3500, 7500, 15500, 31500}},
      {"INVITE over TCP: no retransmission", "INVITE", kProxyTcp, {0}},
      {"OPTIONS over UDP: timer E caps at T2", "OPTIONS", kProxyUdp,
       {0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}},
      {"OPTIONS over TCP: no retransmission", "OPTIONS", kProxyTcp, {0}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wire.sent.clear();
    tu.got.clear();
    target = c.target;
    uint64_t start = clock.nowMs();
    // Each case gets its own branch, t1 to t4 after the cookie, so that it starts a new
    // transaction.
    controller.send(parse(request(c.method, "z9hG4bKt" + std::to_string(++n))));
    // The two runs straddle the timeout at 64*T1 = 32000 ms: nothing may have gone up at 31990,
    // and the 408 must be there at 32010. The same pattern of a run to 10 ms before the deadline
    // and 20 ms past it is used for the other timers below.
    runFor(31990);
    EXPECT_EQ(sendTimes(start), c.sends);
    EXPECT_TRUE(tu.got.empty()) << "gave up before timer B/F";
    runFor(20);
    ASSERT_EQ(tu.got.size(), 1u);
    EXPECT_EQ(tu.got[0]->statusCode(), 408);
    // The 408 is made locally, with no peer involved, yet it has to carry the CSeq method of the
    // request so that the user can match it.
    EXPECT_EQ(tu.got[0]->header(h_CSeq).method(), getMethodType(c.method));
    EXPECT_EQ(controller.clientTransactionCount(), 0u);
    for (auto& s : wire.sent) EXPECT_EQ(s.target, c.target);
  }
}

TEST_F(TransactionTest, ProvisionalResponseStopsInviteRetransmissionsAndSlowsNonInviteToT2) {
  controller.send(parse(request("INVITE", "z9hG4bKinv")));
  runFor(200);
  controller.receive(answerLast(180));
  // 40 seconds is well past the 32 seconds after which an unanswered INVITE gives up, so a timeout
  // still running would show up as a second message.
  runFor(40000);
  EXPECT_EQ(wire.sent.size(), 1u) << "timer A must stop after a 1xx";
  ASSERT_EQ(tu.got.size(), 1u) << "timer B must not fire once the INVITE proceeds";
  EXPECT_EQ(tu.got[0]->statusCode(), 180);

  wire.sent.clear();
  uint64_t start = clock.nowMs();
  controller.send(parse(request("OPTIONS", "z9hG4bKopt")));
  runFor(200);
  controller.receive(answerLast(100));
  runFor(13000);
  // The 100 arrives at 200 ms but does not move the retransmission already set for 500. The
  // following gaps are T2 instead of doubling from T1: 500 + 4000 = 4500, then 8500 and 12500. The
  // run ends at 13200, before the next one.
  EXPECT_EQ(sendTimes(start), (std::vector<uint64_t>{0, 500, 4500, 8500, 12500}));
}

TEST_F(TransactionTest, FailureResponseToInviteIsAcknowledgedHereAndAbsorbsRetransmissions) {
  controller.send(parse(request("INVITE", "z9hG4bKfail")));
  controller.receive(answerLast(100));
  // Index 0 is the INVITE. The 100 before it caused no send, so the second packet counted below
  // must be the ACK.
  controller.receive(answerLast(486, 0));
  ASSERT_EQ(wire.sent.size(), 2u);
  auto ack = wire.lastSent();
  EXPECT_EQ(ack->method(), MethodTypes::ACK);
  // The ACK of a failure belongs to the INVITE's transaction, so it repeats the INVITE's branch
  // and takes the To tag from the response. The peer needs the branch to stop its own
  // retransmissions.
  EXPECT_EQ(ack->header(h_Vias).front().branch(), "z9hG4bKfail");
  EXPECT_EQ(ack->header(h_To).param(p_tag), "b2");
  EXPECT_EQ(wire.sent[1].target, kProxyUdp);

  controller.receive(answerLast(486, 0));  // the peer did not see our ACK
  ASSERT_EQ(wire.sent.size(), 3u);
  // Comparing the bytes shows that the earlier ACK is sent again unchanged, which lets the
  // transaction do without the INVITE after this point.
  EXPECT_EQ(wire.sent[2].bytes, wire.sent[1].bytes);
  ASSERT_EQ(tu.got.size(), 2u) << "100 and one 486; the retransmission stays here";
  EXPECT_EQ(tu.got[1]->statusCode(), 486);

  // The clock has not moved since the first 486, so 31990 ms is 10 ms short of timer D. The
  // repeated 486 came at the same instant, so this test does not tell whether a repeat would
  // restart the timer.
  runFor(31990);
  EXPECT_EQ(controller.clientTransactionCount(), 1u) << "timer D keeps it for 32 s on UDP";
  runFor(20);
  EXPECT_EQ(controller.clientTransactionCount(), 0u);
}

TEST_F(TransactionTest, EverySuccessResponseToInviteGoesUpAndNoAckIsMadeHere) {
  controller.send(parse(request("INVITE", "z9hG4bKok")));
  controller.receive(answerLast(200, 0));
  // Unlike the repeated 486 of the previous test, a second 200 is not absorbed. A forked INVITE
  // can bring several 2xx responses, and the layer above has to acknowledge each of them.
  controller.receive(answerLast(200, 0));
  EXPECT_EQ(wire.sent.size(), 1u) << "the ACK to a 2xx belongs to the dialog layer";
  ASSERT_EQ(tu.got.size(), 2u);
  EXPECT_EQ(tu.got[1]->statusCode(), 200);
  // The Accepted state lasts 32 seconds, so after 33 the transaction is gone and the next two
  // responses match nothing.
  runFor(33000);
  EXPECT_EQ(controller.clientTransactionCount(), 0u);
  controller.receive(answerLast(200, 0));
  EXPECT_EQ(tu.got.size(), 3u) << "a late 2xx without transaction still reaches the dialog layer";
  controller.receive(answerLast(486, 0));
  EXPECT_EQ(tu.got.size(), 3u) << "a stray failure response is dropped";
}

// Once a final response has come a client transaction sends nothing from its
// request again (RFC 6026: Accepted only passes further 2xx up; Completed
// repeats the ACK made for a failure), and keeps only the timer that ends it.
TEST_F(TransactionTest, ClientTransactionsKeepOnlyWhatTheirFinalStateUses) {
  const struct {
    const char* name;
    const char* method;
    int code;
    uint64_t endsAfterMs;  // timer M, D or K
  } cases[] = {
      {"INVITE answered (Accepted)", "INVITE", 200, 32000},
      {"INVITE refused (Completed)", "INVITE", 486, 32000},
      {"BYE answered (Completed)", "BYE", 200, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two cases use INVITE, so the code is part of the branch as well as the method; otherwise
    // they would share one transaction key.
    controller.send(parse(request(c.method, std::string("z9hG4bKkeep") + c.method + std::to_string(c.code))));
    EXPECT_EQ(controller.clientRequestsKept(), 1u);
    EXPECT_EQ(controller.timerCount(), 2u) << "retransmission and timeout";
    // Index 0 is the request because wire.sent is cleared at the end of each case. The INVITE
    // refused with 486 leaves its ACK in the list too, so answering the last packet would not be
    // the same as answering the request in general.
    controller.receive(answerLast(c.code, 0));
    EXPECT_EQ(controller.clientRequestsKept(), 0u);
    // For the BYE this timer is K, T4 = 5 s on UDP, which is why that case ends much sooner than
    // the two INVITEs.
    EXPECT_EQ(controller.timerCount(), 1u) << "only the timer that ends it";
    runFor(c.endsAfterMs - 10);
    EXPECT_EQ(controller.clientTransactionCount(), 1u);
    runFor(20);
    EXPECT_EQ(controller.clientTransactionCount(), 0u);
    EXPECT_EQ(controller.timerCount(), 0u);
    wire.sent.clear();
  }
}

// A server transaction's timers of the state it left go with the state: the
// TU's deadline once it answered, G and H once the ACK came.
TEST_F(TransactionTest, ServerTransactionsKeepOnlyTheTimersOfTheirState) {
  const struct {
    const char* name;
    const char* method;
    int code;
    bool ack;
    uint64_t endsAfterMs;  // timer L, I or J
  } cases[] = {
      {"INVITE accepted (Accepted)", "INVITE", 200, false, 32000},
      {"INVITE refused and acknowledged (Confirmed)", "INVITE", 486, true, 5000},
      {"BYE answered (Completed)", "BYE", 200, false, 32000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string branch = std::string("z9hG4bKsrvkeep") + c.method + std::to_string(c.code);
    controller.receive(incoming(request(c.method, branch)));
    ASSERT_EQ(tu.got.size(), 1u);
    // The response is built from the request that the controller passed up, and so carries the Via
    // branch that leads it back to the server transaction.
    controller.send(Helper::makeResponse(*tu.got[0], c.code));
    if (c.ack) controller.receive(incoming(request("ACK", branch, "UDP", "ACK")));
    EXPECT_EQ(controller.timerCount(), 1u) << "only the timer that ends it";
    runFor(c.endsAfterMs - 10);
    EXPECT_EQ(controller.serverTransactionCount(), 1u);
    runFor(20);
    EXPECT_EQ(controller.serverTransactionCount(), 0u);
    EXPECT_EQ(controller.timerCount(), 0u);
    EXPECT_EQ(controller.serverTransactionMemory(), 0u);
    // The next case expects exactly one message and answers tu.got[0], so the request of this case
    // must not stay in front of it.
    tu.got.clear();
  }
}

// A call leaves two server transactions for 64*T1 (its INVITE in Accepted,
// its BYE in Completed with the 200 kept): the default limit must hold those
// of calls arriving at 3,000 a second.
TEST_F(TransactionTest, TheDefaultLimitHoldsTheTransactionsOfThreeThousandCallsASecond) {
  auto invite = incoming(testmsg::inviteWithSdp());
  // The copy has to be made before the INVITE is moved into receive(). The lines below turn it
  // into the BYE of the same call: its own branch for a separate transaction, the next CSeq
  // number, the callee's tag and no body.
  auto bye = invite->clone();
  bye->header(h_Vias).front().params().set(p_branch, "z9hG4bKbyeofcall");
  bye->header(h_RequestLine).method() = MethodTypes::BYE;
  bye->header(h_CSeq).setMethod(MethodTypes::BYE);
  bye->header(h_CSeq).sequence() += 1;
  bye->header(h_To).param(p_tag) = "callee";
  bye->setBody("");
  controller.receive(std::move(invite));
  auto ok = Helper::makeResponse(*tu.got.back(), 200);
  ok->header(h_To).param(p_tag) = "callee";
  controller.send(std::move(ok));
  controller.receive(std::move(bye));
  controller.send(Helper::makeResponse(*tu.got.back(), 200));
  ASSERT_EQ(controller.serverTransactionCount(), 2u);
  const std::size_t perCall = controller.serverTransactionMemory();
  // Each call keeps its state for 32 seconds, so 3,000 calls a second means 3000 * 32 = 96,000
  // calls held at once. Their charge, measured here on one INVITE with a session description and
  // one BYE, has to fit in the default limit.
  EXPECT_LE(perCall * 3000 * 32, TransactionController::kDefaultServerTransactionMemory)
      << perCall << " bytes charged per call";
}

TEST_F(TransactionTest, ServerInviteSendsTryingRetransmitsItsFailureUntilAck) {
  controller.receive(incoming(request("INVITE", "z9hG4bKsrv")));
  ASSERT_EQ(wire.sent.size(), 1u);
  EXPECT_EQ(wire.lastSent()->statusCode(), 100);
  ASSERT_EQ(tu.got.size(), 1u);
  auto invite = std::move(tu.got[0]);

  // The same branch makes this a retransmission. Since the user has not answered yet, the last
  // response to repeat is the 100.
  controller.receive(incoming(request("INVITE", "z9hG4bKsrv")));
  EXPECT_EQ(tu.got.size(), 1u) << "a retransmitted INVITE is absorbed";
  EXPECT_EQ(wire.sent.size(), 2u) << "and answered with the last response";

  wire.sent.clear();
  uint64_t start = clock.nowMs();
  controller.send(Helper::makeResponse(*invite, 486));
  runFor(9000);
  // The failure goes out at 0 and is repeated after gaps of 500, 1000, 2000 and 4000 ms. The next
  // repeat would be at 11500, after the ACK that arrives at 9000.
  EXPECT_EQ(sendTimes(start), (std::vector<uint64_t>{0, 500, 1500, 3500, 7500}));
  controller.receive(incoming(request("ACK", "z9hG4bKsrv")));
  EXPECT_EQ(tu.got.size(), 1u) << "the ACK of a failure ends here";
  // This run reaches 19000 ms after the failure. It covers the repeats that would be due at 11500
  // and 15500 as well as the 5 seconds of timer I, so it checks both that G stopped and that the
  // transaction ended.
  runFor(10000);
  EXPECT_EQ(wire.sent.size(), 5u) << "timer G stops at the ACK";
  EXPECT_EQ(controller.serverTransactionCount(), 0u) << "timer I ended it";
}

TEST_F(TransactionTest, ServerInviteWithoutAckEndsByTimerH) {
  controller.receive(incoming(request("INVITE", "z9hG4bKnoack")));
  controller.send(Helper::makeResponse(*tu.got[0], 603));
  runFor(31990);
  EXPECT_EQ(controller.serverTransactionCount(), 1u);
  runFor(20);
  EXPECT_EQ(controller.serverTransactionCount(), 0u);
  // By now the list holds the 100, the 603 and its repeats. Ten more seconds without growth show
  // that the retransmission timer ended together with the transaction.
  std::size_t sent = wire.sent.size();
  runFor(10000);
  EXPECT_EQ(wire.sent.size(), sent);
}

TEST_F(TransactionTest, ServerNonInviteRepeatsItsFinalResponseUntilTimerJ) {
  const struct {
    const char* name;
    Tuple source;
    uint64_t lifetime;
  } cases[] = {{"UDP keeps it 64*T1", kProxyUdp, 32000}, {"TCP ends at once", kProxyTcp, 0}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wire.sent.clear();
    tu.got.clear();
    std::string branch = "z9hG4bKj" + std::to_string(++n);
    controller.receive(incoming(request("OPTIONS", branch), c.source));
    // The second copy arrives before the user has answered. It must neither reach the user again
    // nor cause a send, as a non-INVITE request gets no automatic 100 here.
    controller.receive(incoming(request("OPTIONS", branch), c.source));
    ASSERT_EQ(tu.got.size(), 1u);
    EXPECT_TRUE(wire.sent.empty()) << "nothing to repeat before the TU answers";
    controller.send(Helper::makeResponse(*tu.got[0], 200));
    // On TCP the lifetime is zero, but the clock has not moved since the answer and process() has
    // not run. The duplicate is still absorbed, which the final count of one message confirms; how
    // many packets it causes is checked for UDP alone.
    controller.receive(incoming(request("OPTIONS", branch), c.source));
    if (c.lifetime) {
      ASSERT_EQ(wire.sent.size(), 2u);
      EXPECT_EQ(wire.sent[1].bytes, wire.sent[0].bytes);
    }
    if (c.lifetime) {
      runFor(c.lifetime - 10);
      EXPECT_EQ(controller.serverTransactionCount(), 1u);
    }
    runFor(20);
    EXPECT_EQ(controller.serverTransactionCount(), 0u);
    EXPECT_EQ(tu.got.size(), 1u);
  }
}

// An RFC 2543 peer: no magic cookie in the branch, or no branch at all.
std::string request2543(const std::string& method, const std::string& viaBranch, const std::string& transport,
                        const std::string& uri = "sip:bob@127.0.0.1:5070", const std::string& toTag = "") {
  // The placeholder branch x is cut out or replaced below, because request() always writes a
  // branch parameter.
  std::string text = request(method, "x", transport);
  auto swap = [&text](const std::string& from, const std::string& to) {
    // Replaces the first match alone, so swapping the URI changes the request line. If the pattern
    // is not found, find() returns npos and replace() throws std::out_of_range, so a change to the
    // text in request() fails loudly instead of producing a different message.
    text.replace(text.find(from), from.size(), to);
  };
  swap(";branch=x", viaBranch.empty() ? "" : ";branch=" + viaBranch);
  swap("sip:bob@127.0.0.1:5070", uri);
  if (!toTag.empty()) swap("To: <sip:bob@127.0.0.1>", "To: <sip:bob@127.0.0.1>;tag=" + toTag);
  return text;
}

TEST_F(TransactionTest, Rfc2543RequestsFindTheirTransactionByTheFieldsTheResponseRepeats) {
  const struct {
    const char* name;
    const char* branch;
    Tuple source;
  } cases[] = {
      {"no branch over UDP", "", kProxyUdp},
      {"old branch over UDP", "1a2b3c", kProxyUdp},
      {"no branch over TCP", "", kProxyTcp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string transport = c.source.getType() == TransportType::TCP ? "TCP" : "UDP";
    const bool udp = transport == "UDP";
    wire.sent.clear();
    tu.got.clear();
    controller.receive(incoming(request2543("INVITE", c.branch, transport), c.source));
    ASSERT_EQ(tu.got.size(), 1u);
    auto invite = std::move(tu.got[0]);
    tu.got.clear();
    controller.send(Helper::makeResponse(*invite, 486));
    // The first packet is the automatic 100 and the second the 486. A filled tid is the sign that
    // the response was sent by a transaction and not forwarded by its Via alone.
    ASSERT_EQ(wire.sent.size(), 2u);
    EXPECT_FALSE(wire.sent[1].tid.empty()) << "the failure goes out through the transaction";
    if (!udp) {
      EXPECT_EQ(wire.sent[1].target, c.source) << "over the connection the request came on";
    }
    // The tag is created when the response is made, so it is read from the sent bytes. Without a
    // cookie in the branch, the ACK is matched by fields that include this tag.
    const std::string toTag(parse(wire.sent[1].bytes)->header(h_To).param(p_tag));

    controller.receive(incoming(request2543("INVITE", c.branch, transport), c.source));
    EXPECT_TRUE(tu.got.empty()) << "a retransmitted INVITE is absorbed";
    ASSERT_EQ(wire.sent.size(), 3u);
    EXPECT_EQ(wire.sent[2].bytes, wire.sent[1].bytes) << "and answered with the failure, not a new 100";

    controller.receive(incoming(request2543("ACK", c.branch, transport, "sip:bob@127.0.0.1:5070", "other"),
                                c.source));
    EXPECT_EQ(tu.got.size(), 1u) << "an ACK with another To tag is not this transaction's";
    tu.got.clear();
    controller.receive(
        incoming(request2543("ACK", c.branch, transport, "sip:bob@127.0.0.1:5070", toTag), c.source));
    EXPECT_TRUE(tu.got.empty()) << "the ACK of the failure ends here";

    // This request has the same Call-ID, From tag and CSeq number as the INVITE, whose transaction
    // still exists. It must start one of its own because the method differs.
    controller.receive(incoming(request2543("OPTIONS", c.branch, transport), c.source));
    ASSERT_EQ(tu.got.size(), 1u);
    controller.send(Helper::makeResponse(*tu.got[0], 200));
    const std::size_t sent = wire.sent.size();
    EXPECT_FALSE(wire.sent.back().tid.empty());
    controller.receive(incoming(request2543("OPTIONS", c.branch, transport), c.source));
    EXPECT_EQ(tu.got.size(), 1u);
    if (udp) {
      ASSERT_EQ(wire.sent.size(), sent + 1);
      EXPECT_EQ(wire.sent.back().bytes, wire.sent[sent - 1].bytes) << "the 200 is repeated";
    }
    runFor(40000);
    EXPECT_EQ(controller.serverTransactionCount(), 0u) << "both transactions end";
    EXPECT_EQ(controller.serverTransactionMemory(), 0u);
  }
}

TEST_F(TransactionTest, Rfc2543CancelFindsItsInvite) {
  controller.receive(incoming(request2543("INVITE", "", "UDP")));
  controller.receive(incoming(request2543("CANCEL", "", "UDP")));
  ASSERT_EQ(tu.got.size(), 2u);
  EXPECT_EQ(tu.got[1]->method(), MethodTypes::CANCEL);
  // The last packet is the CANCEL's 200 and not a response to the INVITE. The INVITE stays open
  // until the user answers it with the 487 below.
  EXPECT_EQ(wire.lastSent()->statusCode(), 200) << "the CANCEL is answered by its own transaction";
  controller.send(Helper::makeResponse(*tu.got[0], 487));
  EXPECT_EQ(wire.lastSent()->statusCode(), 487);
  EXPECT_FALSE(wire.sent.back().tid.empty()) << "through the INVITE's transaction";
}

TEST_F(TransactionTest, Rfc2543RequestForAnotherUriWithTheSameFieldsIsRefusedAsMerged) {
  controller.receive(incoming(request2543("OPTIONS", "", "UDP")));
  ASSERT_EQ(tu.got.size(), 1u);
  // Call-ID, From tag and CSeq are the same as before, and the request URI is the one difference.
  // It is therefore not a retransmission to absorb but a second copy that came by another path,
  // which is answered with 482 and not passed up.
  controller.receive(incoming(request2543("OPTIONS", "", "UDP", "sip:carol@127.0.0.1:5070")));
  EXPECT_EQ(tu.got.size(), 1u);
  ASSERT_EQ(wire.sent.size(), 1u);
  EXPECT_EQ(wire.lastSent()->statusCode(), 482);
}

TEST_F(TransactionTest, CancelWaitsForAProvisionalAndGoesToTheInvitesTarget) {
  // Each lookup answers differently, as DNS round robin would.
  int lookups = 0;
  wire.resolver = [&](const Uri&) {
    ++lookups;
    return std::vector<Tuple>{Tuple("127.0.0." + std::to_string(lookups), 5070, TransportType::UDP)};
  };
  auto invite = parse(request("INVITE", "z9hG4bKcan"));
  // A clone is sent because makeCancel() below still needs the original INVITE.
  controller.send(invite->clone());
  ASSERT_EQ(wire.sent.size(), 1u);
  Tuple inviteTarget = wire.sent[0].target;
  controller.send(Helper::makeCancel(*invite));
  EXPECT_EQ(wire.sent.size(), 1u) << "no CANCEL before a provisional response";
  // The provisional response releases the held CANCEL within this call, so it is in wire.sent on
  // return, right after the INVITE.
  controller.receive(answerLast(180, 0));
  ASSERT_EQ(wire.sent.size(), 2u);
  auto cancel = wire.lastSent();
  EXPECT_EQ(cancel->method(), MethodTypes::CANCEL);
  EXPECT_EQ(cancel->header(h_Vias).front().branch(), "z9hG4bKcan");
  EXPECT_EQ(wire.sent[1].target, inviteTarget);
  EXPECT_EQ(lookups, 1) << "the CANCEL is not resolved again";

  // Index 1 is the CANCEL and index 0 the INVITE. Both have the same branch, so the responses are
  // told apart by the method in their CSeq. Together with the 180 they make three messages for the
  // user.
  controller.receive(answerLast(200, 1));
  controller.receive(answerLast(487, 0));
  ASSERT_EQ(tu.got.size(), 3u);
  EXPECT_EQ(tu.got[1]->header(h_CSeq).method(), MethodTypes::CANCEL);
  EXPECT_EQ(tu.got[2]->statusCode(), 487);
  EXPECT_EQ(wire.lastSent()->method(), MethodTypes::ACK);
}

TEST_F(TransactionTest, HeldCancelEndsWithItsUnansweredInvite) {
  auto invite = parse(request("INVITE", "z9hG4bKheld"));
  controller.send(invite->clone());
  controller.send(Helper::makeCancel(*invite));
  // One timeout ends both requests. The user sent two and gets two 408s, the INVITE's first,
  // although the CANCEL never reached the wire.
  runFor(32010);
  ASSERT_EQ(tu.got.size(), 2u);
  EXPECT_EQ(tu.got[0]->statusCode(), 408);
  EXPECT_EQ(tu.got[1]->statusCode(), 408);
  EXPECT_EQ(tu.got[1]->header(h_CSeq).method(), MethodTypes::CANCEL);
  for (auto& s : wire.sent) EXPECT_EQ(parse(s.bytes)->method(), MethodTypes::INVITE);
  EXPECT_EQ(controller.clientTransactionCount(), 0u);
}

TEST_F(TransactionTest, IncomingCancelIsAnsweredHereAndPassedUpOnlyWhenItsInviteExists) {
  controller.receive(incoming(request("CANCEL", "z9hG4bKnone")));
  ASSERT_EQ(wire.sent.size(), 1u);
  EXPECT_EQ(wire.lastSent()->statusCode(), 481);
  EXPECT_TRUE(tu.got.empty());

  controller.receive(incoming(request("INVITE", "z9hG4bKx")));
  // The branch equals that of the INVITE, which is how the CANCEL finds it. The controller answers
  // 200 at once and also passes the CANCEL up, since ending the INVITE with a 487 is left to the
  // user.
  controller.receive(incoming(request("CANCEL", "z9hG4bKx")));
  EXPECT_EQ(wire.lastSent()->statusCode(), 200);
  EXPECT_EQ(wire.lastSent()->header(h_CSeq).method(), MethodTypes::CANCEL);
  ASSERT_EQ(tu.got.size(), 2u);
  EXPECT_EQ(tu.got[1]->method(), MethodTypes::CANCEL);
  controller.send(Helper::makeResponse(*tu.got[0], 487));
  EXPECT_EQ(wire.lastSent()->statusCode(), 487);
  EXPECT_EQ(wire.lastSent()->header(h_CSeq).method(), MethodTypes::INVITE);
}

TEST_F(TransactionTest, ResponsesFollowTheViaOfTheRequest) {
  Tuple tcpSource("127.0.0.9", 40000, TransportType::TCP);
  tcpSource.setConnectionId(42);
  const struct {
    const char* name;
    const char* via;
    Tuple source;
    Tuple expected;
  } cases[] = {
      {"rport: source address and port", "SIP/2.0/UDP 10.0.0.1:5062;rport=40001;received=127.0.0.7",
       Tuple("127.0.0.7", 40001, TransportType::UDP), Tuple("127.0.0.7", 40001, TransportType::UDP)},
      {"received only: sent-by port", "SIP/2.0/UDP 10.0.0.1:5062;received=127.0.0.7",
       Tuple("127.0.0.7", 40001, TransportType::UDP), Tuple("127.0.0.7", 5062, TransportType::UDP)},
      {"plain: sent-by, default port", "SIP/2.0/UDP 127.0.0.3", Tuple("127.0.0.3", 40001, TransportType::UDP),
       Tuple("127.0.0.3", 5060, TransportType::UDP)},
      {"stream: back over the same connection", "SIP/2.0/TCP 10.0.0.1:5062", tcpSource, tcpSource},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = request("OPTIONS", "z9hG4bKvia" + std::to_string(++n));
    // The replaced piece ends before ";branch=", so each variant keeps the generated branch behind
    // its own parameters.
    text.replace(text.find("SIP/2.0/UDP 127.0.0.1:5060"), std::string("SIP/2.0/UDP 127.0.0.1:5060").size(), c.via);
    controller.receive(incoming(text, c.source));
    // tu.got is not cleared between the cases, so the current request is the last entry.
    controller.send(Helper::makeResponse(*tu.got.back(), 200));
    EXPECT_EQ(wire.sent.back().target, c.expected);
    // Checked apart from the tuple, so that the test does not depend on whether tuple equality
    // includes the connection id.
    EXPECT_EQ(wire.sent.back().target.connectionId(), c.expected.connectionId());
  }
}

TEST_F(TransactionTest, SendFailuresTryTheNextTargetThenFailWith503) {
  Tuple first("127.0.0.1", 5070, TransportType::UDP);
  Tuple second("127.0.0.2", 5070, TransportType::UDP);
  wire.resolver = [&](const Uri&) { return std::vector<Tuple>{first, second}; };
  controller.send(parse(request("OPTIONS", "z9hG4bKfo")));
  std::string tid = wire.sent[0].tid;
  // Reports a failure after transmit() had succeeded, as a transport would when the error shows up
  // later. The transaction keeps its id while it moves on, so the same tid is used again for the
  // second failure.
  controller.transportFailed(tid);
  ASSERT_EQ(wire.sent.size(), 2u);
  EXPECT_EQ(wire.sent[1].target, second);
  // No time has passed since the first send, so a timer left over from the first target would also
  // fire at 500 ms and make four packets. The second target's next retransmission would be due at
  // 1500.
  runFor(700);
  EXPECT_EQ(wire.sent.size(), 3u) << "one retransmission to the second target, none left over from the first";
  controller.transportFailed(tid);
  ASSERT_EQ(tu.got.size(), 1u);
  EXPECT_EQ(tu.got[0]->statusCode(), 503);
  EXPECT_EQ(controller.clientTransactionCount(), 0u);

  // Now transmit() itself reports the failure by returning an empty string. Both targets are
  // refused within send(), so the 503 is there as soon as it returns.
  wire.failSends = true;
  controller.send(parse(request("OPTIONS", "z9hG4bKnotransport")));
  ASSERT_EQ(tu.got.size(), 2u);
  EXPECT_EQ(tu.got[1]->statusCode(), 503);
}

TEST_F(TransactionTest, NoTargetFailsWith503AndLateAnswersAreIgnored) {
  // With no resolver the lookup stays open and the INVITE waits, until the empty list below ends
  // it.
  wire.resolver = nullptr;
  controller.send(parse(request("INVITE", "z9hG4bKdns")));
  ASSERT_EQ(wire.resolving.size(), 1u);
  controller.targetsResolved(wire.resolving[0], {});
  ASSERT_EQ(tu.got.size(), 1u);
  EXPECT_EQ(tu.got[0]->statusCode(), 503);
  // The transaction is gone, so its id matches nothing. An answer that revived it would put an
  // INVITE on the wire after the user had already been told 503.
  controller.targetsResolved(wire.resolving[0], {kProxyUdp});
  EXPECT_TRUE(wire.sent.empty());
}

TEST_F(TransactionTest, AFloodOutsideDialogsIsRefusedWithRetryAfterAndCallsStillGetIn) {
  controller.receive(incoming(request("OPTIONS", "z9hG4bKflood0")));
  const std::size_t each = controller.serverTransactionMemory();
  ASSERT_GT(each, 0u);
  // Room for three requests outside dialogs (half the limit), six in all.
  controller.setServerTransactionMemory(each * 13 / 2);
  for (int i = 1; i < 5; ++i) {
    controller.receive(incoming(request("OPTIONS", "z9hG4bKflood" + std::to_string(i))));
  }
  EXPECT_EQ(controller.serverTransactionCount(), 3u);
  EXPECT_EQ(tu.got.size(), 3u);
  ASSERT_EQ(wire.sent.size(), 2u);
  auto refusal = wire.lastSent();
  EXPECT_EQ(refusal->statusCode(), 503);
  EXPECT_EQ(refusal->headerText("Retry-After").value_or(""), "5");

  std::string bye = request("BYE", "z9hG4bKinbye0");
  // 23 is the length of the text being replaced. The To tag turns the BYE into an in-dialog
  // request, which is not held to the half of the limit that applied to the OPTIONS.
  bye.replace(bye.find("To: <sip:bob@127.0.0.1>"), 23, "To: <sip:bob@127.0.0.1>;tag=b2");
  controller.receive(incoming(request("INVITE", "z9hG4bKcall00")));
  controller.receive(incoming(bye));
  EXPECT_EQ(controller.serverTransactionCount(), 5u) << "calls and in-dialog requests still get in";
  ASSERT_EQ(tu.got.size(), 5u);
  EXPECT_EQ(tu.got[3]->method(), MethodTypes::INVITE);
  EXPECT_EQ(tu.got[4]->method(), MethodTypes::BYE);

  // The second and third OPTIONS stay unanswered on purpose, to show that their transactions also
  // end and return their memory.
  controller.send(Helper::makeResponse(*tu.got[0], 200));
  controller.send(Helper::makeResponse(*tu.got[3], 200));
  controller.send(Helper::makeResponse(*tu.got[4], 200));
  runFor(32010);
  EXPECT_EQ(controller.serverTransactionCount(), 0u) << "answered or not, all end once the client has given up";
  EXPECT_EQ(controller.serverTransactionMemory(), 0u);
  controller.send(Helper::makeResponse(*tu.got[1], 200));
  EXPECT_EQ(wire.lastSent()->statusCode(), 200) << "a late answer still goes out, by Via";
}

TEST_F(TransactionTest, NewCallsAreShedWhileTheTuIsBehindOrMemoryRunsHighAndTakenCallsGoOn) {
  auto inDialog = [](std::string text) {
    text.replace(text.find("To: <sip:bob@127.0.0.1>"), 23, "To: <sip:bob@127.0.0.1>;tag=b2");
    return text;
  };
  auto newCall = [](int n) {
    std::string text = request("INVITE", "z9hG4bKshed" + std::to_string(n));
    // Each new call needs its own Call-ID as well as its own branch. With the shared "call-1" it
    // would repeat the Call-ID, From tag and CSeq of the taken call and could be refused as merged
    // instead of being judged by load. Seven characters are replaced, so newCall(1) becomes
    // "call-11@".
    text.replace(text.find("call-1@"), 7, "call-" + std::to_string(n + 10) + "@");
    return text;
  };
  controller.setTuHighWater(10);
  const std::string taken = request("INVITE", "z9hG4bKtaken");
  controller.receive(incoming(taken));
  ASSERT_EQ(tu.got.size(), 1u);
  ASSERT_EQ(wire.sent.size(), 1u);  // its 100

  // Equal to the mark, which already counts as behind; one less, as set further down, lets calls
  // in.
  tu.behind = 10;
  controller.receive(incoming(newCall(1)));
  auto refusal = wire.lastSent();
  EXPECT_EQ(refusal->statusCode(), 503);
  EXPECT_EQ(refusal->headerText("Retry-After").value_or(""), "5");
  EXPECT_EQ(controller.serverTransactionCount(), 1u) << "no state for a refused call";
  EXPECT_EQ(tu.got.size(), 1u);
  EXPECT_EQ(controller.callsShed(), 1u);

  // The taken call's retransmission, a re-INVITE, a BYE and a CANCEL all pass.
  const std::size_t sentBefore = wire.sent.size();
  controller.receive(incoming(taken));
  EXPECT_EQ(wire.sent.size(), sentBefore + 1);
  EXPECT_EQ(wire.lastSent()->statusCode(), 100) << "a retransmission hears the last response again";
  // The To tag marks this INVITE as part of an existing dialog, so it is not counted as a new call
  // even though it has no transaction yet.
  controller.receive(incoming(inDialog(request("INVITE", "z9hG4bKreinvite"))));
  controller.receive(incoming(inDialog(request("BYE", "z9hG4bKbye"))));
  controller.receive(incoming(request("CANCEL", "z9hG4bKtaken")));
  ASSERT_EQ(tu.got.size(), 4u);
  EXPECT_EQ(tu.got[1]->method(), MethodTypes::INVITE);
  EXPECT_EQ(tu.got[2]->method(), MethodTypes::BYE);
  EXPECT_EQ(tu.got[3]->method(), MethodTypes::CANCEL);
  EXPECT_EQ(controller.callsShed(), 1u);

  tu.behind = 9;
  controller.receive(incoming(newCall(2)));
  EXPECT_EQ(tu.got.size(), 5u) << "below the mark calls get in again";

  // Memory: at three quarters of the limit new calls stop, other requests still fit.
  tu.behind = 0;
  const std::size_t held = controller.serverTransactionMemory();
  // With a limit of held * 4 / 3 the memory in use is three quarters of it. The division rounds
  // the limit down, so the share cannot fall just below the mark. Doubling held afterwards brings
  // it to one half, and the next call is accepted.
  controller.setServerTransactionMemory(held * 4 / 3);
  controller.receive(incoming(newCall(3)));
  EXPECT_EQ(wire.lastSent()->statusCode(), 503);
  EXPECT_EQ(tu.got.size(), 5u);
  EXPECT_EQ(controller.callsShed(), 2u);
  controller.setServerTransactionMemory(held * 2);
  controller.receive(incoming(newCall(4)));
  EXPECT_EQ(tu.got.size(), 6u);
}

TEST_F(TransactionTest, AckToA2xxIsSentOnceAndKeepsNoState) {
  // No response ever answers this ACK, so there is nothing to wait for or to retransmit. The 40
  // seconds would reveal either a repeat or a 408 from a timeout.
  controller.send(parse(request("ACK", "z9hG4bKack2xx", "UDP", "ACK")));
  runFor(40000);
  EXPECT_EQ(wire.sent.size(), 1u);
  EXPECT_EQ(controller.clientTransactionCount(), 0u);
  EXPECT_TRUE(tu.got.empty());
}

// Two transaction layers joined by a link that delays every packet and drops
// the ones the test names (counted in order of sending, both directions).
class LossyLink {
 public:
  // One end of the link, acting as both the wire and the user of its controller. It ignores the
  // transaction ids when sending and resolves any URI to the other end, so the request's own
  // address plays no part.
  struct Side : public TransactionWire, public TransactionUser {
    LossyLink* link = nullptr;
    Tuple self;
    TransactionController* controller = nullptr;
    std::vector<std::unique_ptr<SipMessage>> got;
    std::string transmit(SipMessage& msg, const Tuple& target, const std::string&) override {
      std::string bytes;
      msg.encode(bytes);
      link->carry(*this, target, bytes);
      return bytes;
    }
    void retransmit(const std::string& bytes, const Tuple& target, const std::string&) override {
      link->carry(*this, target, bytes);
    }
    void resolve(const std::string& tid, const Uri&) override { controller->targetsResolved(tid, {link->peerOf(*this)}); }
    void onMessage(std::unique_ptr<SipMessage> msg) override { got.push_back(std::move(msg)); }
  };

  // The controllers are declared last in the class, so both sides and the packet queue exist
  // before them and are destroyed after them. The sides get their pointers in the body, before
  // anything is sent.
  LossyLink(FakeClock& clock, std::set<int> drops, uint64_t delayMs)
      : mClock(clock), mDrops(std::move(drops)), mDelay(delayMs), alice(clock, aliceSide, aliceSide),
        bob(clock, bobSide, bobSide) {
    aliceSide.link = this;
    aliceSide.self = Tuple("127.0.0.1", 5060, TransportType::UDP);
    aliceSide.controller = &alice;
    bobSide.link = this;
    bobSide.self = Tuple("127.0.0.2", 5060, TransportType::UDP);
    bobSide.controller = &bob;
  }

  const Tuple& peerOf(const Side& s) const { return &s == &aliceSide ? bobSide.self : aliceSide.self; }

  void carry(Side& from, const Tuple&, const std::string& bytes) {
    // The number is taken before the drop test, so lost packets count too. With drops {0, 1, 2}
    // the first three attempts are lost and the fourth, number 3, arrives.
    int index = mSent++;
    if (mDrops.count(index)) return;
    // The delay is the same for each packet and the clock does not go back, so the queue stays
    // sorted by arrival time and run() need look at the front alone.
    mInFlight.push_back({mClock.nowMs() + mDelay, &from == &aliceSide ? &bobSide : &aliceSide, from.self, bytes});
  }

  // Moves time on in 10 ms steps: due packets arrive, due timers fire.
  void run(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 10) {
      mClock.advance(10);
      while (!mInFlight.empty() && mInFlight.front().at <= mClock.nowMs()) {
        // The packet is taken out of the queue before delivery, because receive() may send an
        // answer at once and so append to the same queue. With a delay above zero that answer is
        // due later, so the loop ends.
        Packet p = std::move(mInFlight.front());
        mInFlight.pop_front();
        auto msg = parse(p.bytes);
        msg->setSource(std::make_shared<const Tuple>(p.source));
        p.to->controller->receive(std::move(msg));
      }
      // Timers run after the arrivals of the same step, so a response due at the same moment as a
      // retransmission is handled first.
      alice.process();
      bob.process();
    }
  }

  int sent() const { return mSent; }

  Side aliceSide;
  Side bobSide;

 private:
  struct Packet {
    uint64_t at;
    Side* to;
    Tuple source;
    std::string bytes;
  };
  FakeClock& mClock;
  std::set<int> mDrops;
  uint64_t mDelay;
  int mSent = 0;
  std::deque<Packet> mInFlight;

 public:
  TransactionController alice;
  TransactionController bob;
};

TEST(LossyLinkTest, RetransmissionsCarryARequestAcrossALossyLink) {
  // Packets in order of a clean exchange: 0 OPTIONS, 1 200. Losses shift the numbering.
  const struct {
    const char* name;
    std::set<int> drops;
    int expectedStatus;
  } cases[] = {
      {"clean", {}, 200},
      {"request lost once", {0}, 200},
      {"request lost three times", {0, 1, 2}, 200},
      {"response lost, request retransmitted, response repeated", {1}, 200},
      {"everything lost", [] {
         std::set<int> all;
         // An unanswered OPTIONS goes out 11 times before it times out, so numbers 0 to 99 cover
         // every packet of this case.
         for (int i = 0; i < 100; ++i) all.insert(i);
         return all;
       }(), 408},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    LossyLink link(clock, c.drops, 40);
    link.alice.send(parse(request("OPTIONS", "z9hG4bKlossy")));
    // 3,300 steps of 10 ms make 33 seconds, enough for the 32 second timeout of the case in which
    // nothing arrives. The loop stops as soon as alice has a result.
    for (int step = 0; step < 3300 && link.aliceSide.got.empty(); ++step) {
      link.run(10);
      if (!link.bobSide.got.empty()) {
        // Bob's user answers once. In the case where packet 1, the 200, is lost, alice retransmits
        // at 500 ms and bob's transaction repeats the stored 200 without asking the user again.
        link.bob.send(Helper::makeResponse(*link.bobSide.got.front(), 200));
        link.bobSide.got.clear();
      }
    }
    ASSERT_EQ(link.aliceSide.got.size(), 1u);
    EXPECT_EQ(link.aliceSide.got[0]->statusCode(), c.expectedStatus);
  }
}

TEST(LossyLinkTest, LostAckOfAFailureIsRecoveredByTheRepeatedResponse) {
  // 0 INVITE, 1 100, 2 486, 3 ACK (lost), 4 486 again, 5 ACK.
  FakeClock clock;
  LossyLink link(clock, {3}, 40);
  link.alice.send(parse(request("INVITE", "z9hG4bKlostack")));
  // With 40 ms each way the INVITE arrives at 40 and its 100 is back at 80, so numbers 0 and 1 are
  // used before the 486 is sent.
  link.run(100);
  ASSERT_EQ(link.bobSide.got.size(), 1u);
  link.bob.send(Helper::makeResponse(*link.bobSide.got[0], 486));
  // The 486 leaves at 100 ms and its ACK is lost. It is repeated at 600, arrives at 640, and the
  // second ACK reaches bob at 680. Another repeat would be due at 1600, inside this run, so a
  // total of six packets already shows that the ACK took effect.
  link.run(2000);
  EXPECT_EQ(link.sent(), 6);
  ASSERT_EQ(link.aliceSide.got.size(), 2u);
  EXPECT_EQ(link.aliceSide.got[1]->statusCode(), 486);
  EXPECT_EQ(link.bobSide.got.size(), 1u) << "the ACK stays in the transaction layer";
  link.run(40000);
  EXPECT_EQ(link.sent(), 6) << "timer G stopped once the ACK came";
  EXPECT_EQ(link.bob.serverTransactionCount(), 0u);
  EXPECT_EQ(link.alice.clientTransactionCount(), 0u);
}

}  // namespace
}  // namespace sip
