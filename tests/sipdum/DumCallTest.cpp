// Two dialog layers over loopback UDP: calls ended from each side, CANCEL,
// re-INVITE both ways, INFO, REFER, requests outside dialogs, our 2xx
// retransmitted (with its extension header) until the ACK, handles after the end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "sip/dum/ClientRegistration.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/OutOfDialogReq.h"
#include "sip/dum/ServerSubscription.h"
#include "sip/stack/Helper.h"
#include "sip/stack/StackThread.h"
#include "tests/sipdum/DumFixture.h"

namespace sip {
namespace {

using namespace dumtest;
using Reason = InviteSessionHandler::TerminatedReason;

class DumCall : public ::testing::Test {
 protected:
  // Runs both layers until pred holds; false at the deadline.
  bool until(const std::function<bool()>& pred, int ms = 5000) {
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      if (SteadyClock::now() > deadline) return false;
      a.dum.process(2);
      b.dum.process(2);
    }
    return true;
  }
  // A calls B; B rings, answers with the extension header; both connected.
  void connect() {
    auto offer = sdp(kOffer);
    a.dum.send(a.dum.makeInviteSession(b.aor("bob"), &offer));
    ASSERT_TRUE(until([&] { return b.rec.has("offer"); }));
    b.rec.server->provisional(180);
    ASSERT_TRUE(until([&] { return a.rec.has("provisional"); }));
    b.rec.server->provideAnswer(sdp(kAnswer));
    ExtensionHeader jid("JabberID");
    StringCategory value("bob@velto.test");
    b.rec.server->accept(200, &jid, &value);
    ASSERT_TRUE(until([&] { return a.rec.has("connectedClient") && b.rec.has("connectedServer"); }));
    ASSERT_TRUE(until([&] { return a.rec.has("answer"); }));
  }

  Ua a{"alice"};
  Ua b{"bob"};
};

TEST_F(DumCall, CallConnectsAndEndsFromEachSide) {
  for (bool callerHangsUp : {true, false}) {
    SCOPED_TRACE(callerHangsUp ? "caller hangs up" : "callee hangs up");
    a.rec = Recorder();
    b.rec = Recorder();
    connect();
    EXPECT_TRUE(a.rec.has("newClient"));
    EXPECT_TRUE(a.rec.has("trying"));
    EXPECT_TRUE(a.rec.client->isConnected());
    EXPECT_EQ(a.rec.client->getLocalSdp().session().media().front().port(), 4000u);
    EXPECT_EQ(b.rec.server->getLocalSdp().session().media().front().port(), 5000u);
    EXPECT_EQ(a.rec.client->peerAddr().uri().user(), Data("bob"));
    (callerHangsUp ? a : b).rec.session->end();
    ASSERT_TRUE(until([&] { return a.rec.has("terminated") && b.rec.has("terminated"); }));
    EXPECT_EQ((callerHangsUp ? a : b).rec.reason, Reason::LocalBye);
    EXPECT_EQ((callerHangsUp ? b : a).rec.reason, Reason::RemoteBye);
    EXPECT_TRUE(a.rec.session->isTerminated());
  }
}

TEST_F(DumCall, CancelBeforeAnswerEndsBothSides) {
  auto offer = sdp(kOffer);
  a.dum.send(a.dum.makeInviteSession(b.aor("bob"), &offer));
  ASSERT_TRUE(until([&] { return b.rec.has("offer"); }));
  b.rec.server->provisional(180);
  ASSERT_TRUE(until([&] { return a.rec.has("provisional"); }));
  a.rec.client->end();
  ASSERT_TRUE(until([&] { return a.rec.has("terminated") && b.rec.has("terminated"); }));
  EXPECT_EQ(a.rec.reason, Reason::LocalCancel);
  EXPECT_EQ(b.rec.reason, Reason::RemoteCancel);
  EXPECT_FALSE(a.rec.has("connectedClient"));
}

TEST_F(DumCall, RejectEndsTheCallerWithFailure) {
  auto offer = sdp(kOffer);
  a.dum.send(a.dum.makeInviteSession(b.aor("bob"), &offer));
  ASSERT_TRUE(until([&] { return b.rec.has("offer"); }));
  b.rec.server->reject(486);
  ASSERT_TRUE(until([&] { return a.rec.has("terminated"); }));
  EXPECT_TRUE(a.rec.has("failure"));
  EXPECT_EQ(a.rec.reason, Reason::Rejected);
}

TEST_F(DumCall, ReInviteBothWaysWithAndWithoutOffer) {
  connect();
  // A offers in a re-INVITE; B answers in the 2xx.
  a.rec.events.clear();
  b.rec.events.clear();
  a.rec.session->provideOffer(sdp(kOffer));
  ASSERT_TRUE(until([&] { return b.rec.has("offer"); }));
  b.rec.session->provideAnswer(sdp(kAnswer));
  ASSERT_TRUE(until([&] { return a.rec.has("answer"); }));
  // B asks for an offer: A's offer comes in the 2xx, B's answer in the ACK.
  b.rec.events.clear();
  a.rec.events.clear();
  b.rec.session->requestOffer();
  ASSERT_TRUE(until([&] { return a.rec.has("offerRequired"); }));
  a.rec.session->provideOffer(sdp(kOffer));
  ASSERT_TRUE(until([&] { return b.rec.has("offer"); }));
  b.rec.session->provideAnswer(sdp(kAnswer));
  ASSERT_TRUE(until([&] { return a.rec.has("answer"); }));
  ASSERT_TRUE(a.rec.lastMsg && a.rec.lastMsg->method() == MethodTypes::ACK);
  // A refused re-offer keeps the session up.
  a.rec.session->provideOffer(sdp(kOffer));
  ASSERT_TRUE(until([&] { return b.rec.count("offer") == 2; }));
  b.rec.session->reject(488);
  ASSERT_TRUE(until([&] { return a.rec.has("offerRejected"); }));
  EXPECT_TRUE(a.rec.session->isConnected());
  EXPECT_TRUE(b.rec.session->isConnected());
}

TEST_F(DumCall, InfoAndReferInsideTheSession) {
  connect();
  a.rec.session->info(PlainContents("dtmf 5"));
  ASSERT_TRUE(until([&] { return b.rec.has("info"); }));
  EXPECT_EQ(b.rec.lastMsg->getRawBody(), Data("dtmf 5"));
  b.rec.session->acceptNIT(200);
  ASSERT_TRUE(until([&] { return a.rec.has("infoSuccess"); }));

  a.rec.session->refer(NameAddr("<sip:carol@127.0.0.1:9>"));
  ASSERT_TRUE(until([&] { return b.rec.has("refer"); }));
  EXPECT_EQ(b.rec.lastMsg->header(h_ReferTo).uri().user(), Data("carol"));
  b.rec.sub->accept();
  ASSERT_TRUE(until([&] { return a.rec.has("referAccepted"); }));
  b.rec.sub->send(200);
  ASSERT_TRUE(until([&] { return b.rec.sub->isEnded(); }));
  EXPECT_TRUE(b.rec.session->isConnected());
}

TEST_F(DumCall, RequestsOutsideDialogsReachTheirHandler) {
  for (MethodTypes m : {MethodTypes::OPTIONS, MethodTypes::INFO}) {
    SCOPED_TRACE(getMethodName(m));
    a.rec.events.clear();
    b.rec.events.clear();
    a.dum.send(a.dum.makeOutOfDialogRequest(b.aor("bob"), m));
    ASSERT_TRUE(until([&] { return b.rec.has("oodRequest"); }));
    if (m == MethodTypes::OPTIONS) {
      b.dum.send(b.rec.ood->answerOptions());
    } else {
      b.rec.ood->accept(200);
    }
    ASSERT_TRUE(until([&] { return a.rec.has("oodSuccess"); }));
    EXPECT_EQ(a.rec.lastMsg->statusCode(), 200);
    if (m == MethodTypes::OPTIONS) {
      EXPECT_FALSE(a.rec.lastMsg->header(h_Allows).empty());
    }
    // The request handle is spent: a second answer does nothing.
    b.rec.ood->accept(500);
  }
  // No handler for MESSAGE: 405.
  a.dum.addOutOfDialogHandler(MethodTypes::MESSAGE, &a.rec);
  a.rec.events.clear();
  a.dum.send(a.dum.makeOutOfDialogRequest(b.aor("bob"), MethodTypes::MESSAGE));
  ASSERT_TRUE(until([&] { return a.rec.has("oodFailure"); }));
  EXPECT_EQ(a.rec.lastMsg->statusCode(), 405);
}

TEST_F(DumCall, ReferOutsideASessionIsAcceptedWithNotifies) {
  auto refer = a.dum.makeOutOfDialogRequest(b.aor("bob"), MethodTypes::REFER);
  refer->header(h_ReferTo) = NameAddr("<sip:carol@127.0.0.1:9>");
  a.dum.addOutOfDialogHandler(MethodTypes::REFER, &a.rec);
  a.dum.send(std::move(refer));
  ASSERT_TRUE(until([&] { return b.rec.has("newSubscription"); }));
  b.rec.sub->accept(202);
  ASSERT_TRUE(until([&] { return a.rec.has("oodSuccess"); }));
  EXPECT_EQ(a.rec.lastMsg->statusCode(), 202);
  b.rec.sub->send(200);
  ASSERT_TRUE(until([&] { return b.rec.has("subscriptionTerminated"); }));
}

TEST_F(DumCall, HandlesStaySafeAfterTheSessionEnded) {
  connect();
  InviteSessionHandle h = a.rec.session;
  h->end();
  ASSERT_TRUE(until([&] { return b.rec.has("terminated"); }));
  EXPECT_FALSE(h.isValid());
  const size_t before = b.rec.events.size();
  h->end();
  h->info(PlainContents("x"));
  h->provideOffer(sdp(kOffer));
  b.rec.session->end();
  until([] { return false; }, 300);
  EXPECT_EQ(b.rec.events.size(), before);
}


TEST_F(DumCall, ForkedEarlyDialogsAndLateSecondAnswer) {
  RawPeer peer;
  auto offer = sdp(kOffer);
  a.dum.send(a.dum.makeInviteSession(NameAddr("<sip:raw@127.0.0.1:" + std::to_string(peer.port) + ">"), &offer));
  auto invite = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::INVITE); });
  ASSERT_TRUE(invite);
  // Two forks ring; the second answers.
  peer.reply(*peer.answer(*invite, 180, "fork1"));
  peer.reply(*peer.answer(*invite, 180, "fork2"));
  ASSERT_TRUE(until([&] { return a.rec.count("provisional") == 2; }));
  EXPECT_EQ(a.rec.count("newClient"), 2);  // each early dialog is reported
  auto ok2 = peer.answer(*invite, 200, "fork2");
  peer.reply(*ok2);
  ASSERT_TRUE(until([&] { return a.rec.has("connectedClient") && a.rec.has("forkDestroyed"); }));
  EXPECT_EQ(a.rec.client->dialog().remoteTag, Data("fork2"));
  auto ack = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::ACK); });
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->header(h_To).param(p_tag), Data("fork2"));

  // The 2xx again: the stack thread ACKs it at once, without process().
  peer.reply(*ok2);
  auto again = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::ACK); });
  ASSERT_TRUE(again);
  EXPECT_EQ(again->header(h_CSeq).sequence(), ack->header(h_CSeq).sequence());

  // A late 2xx from the other fork is acknowledged and hung up.
  peer.reply(*peer.answer(*invite, 200, "fork1"));
  std::unique_ptr<SipMessage> bye;
  ASSERT_TRUE(until([&] {
    if (!bye) bye = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::BYE); }, 20);
    return bye != nullptr;
  }));
  EXPECT_EQ(bye->header(h_To).param(p_tag), Data("fork1"));
  EXPECT_TRUE(a.rec.client->isConnected());
}

// The engine takes its own call lock inside callbacks and calls the layer
// while holding it from another thread; with the layer's lock held during
// callbacks this would deadlock (each waits for the other's lock).
TEST_F(DumCall, HandlersMayLockWhileOtherThreadsCallTheLayerUnderTheSameLock) {
  std::mutex engineLock;
  struct LockingHandler : Recorder {
    std::mutex* lock = nullptr;
    void onOffer(InviteSessionHandle h, const SipMessage& m, const SdpContents& s) override {
      std::lock_guard<std::mutex> g(*lock);
      Recorder::onOffer(h, m, s);
      if (auto* server = dynamic_cast<ServerInviteSession*>(h.get())) {
        server->provideAnswer(sdp(kAnswer));
        server->accept(200);
      }
    }
  } locking;
  locking.lock = &engineLock;
  b.dum.setInviteSessionHandler(&locking);
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread other([&] {
    while (!stop) {
      std::lock_guard<std::mutex> g(engineLock);
      b.dum.setMasterProfile(b.dum.getMasterProfile());  // takes the layer's lock
      ++calls;
    }
  });
  auto offer = sdp(kOffer);
  for (int i = 0; i < 5; ++i) {
    a.dum.send(a.dum.makeInviteSession(b.aor("bob"), &offer));
    ASSERT_TRUE(until([&] { return a.rec.count("connectedClient") == i + 1; }));
  }
  stop = true;
  other.join();
  EXPECT_GT(calls.load(), 0);
}

TEST_F(DumCall, ChallengedByeIsSentAgainWithCredentials) {
  RawPeer peer;
  a.dum.getMasterProfile()->setDigestCredential("velto.test", "alice", "secret");
  auto offer = sdp(kOffer);
  a.dum.send(a.dum.makeInviteSession(NameAddr("<sip:raw@127.0.0.1:" + std::to_string(peer.port) + ">"), &offer));
  auto invite = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::INVITE); });
  ASSERT_TRUE(invite);
  peer.reply(*peer.answer(*invite, 200, "t1"));
  ASSERT_TRUE(until([&] { return a.rec.has("connectedClient"); }));
  ASSERT_TRUE(peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::ACK); }));
  a.rec.session->end();
  auto bye = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::BYE); });
  ASSERT_TRUE(bye);
  auto challenge = Helper::makeResponse(*bye, 407);
  Auth auth;
  auth.scheme() = "Digest";
  auth.set("realm", "velto.test", true);
  auth.set("nonce", "abc", true);
  auth.set("qop", "auth", true);
  challenge->header(h_ProxyAuthenticates).push_back(auth);
  peer.reply(*challenge);
  std::unique_ptr<SipMessage> again;
  ASSERT_TRUE(until([&] {
    if (!again) again = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::BYE); }, 20);
    return again != nullptr;
  }));
  ASSERT_EQ(again->header(h_ProxyAuthorizations).size(), 1u);
  EXPECT_EQ(again->header(h_ProxyAuthorizations).front().param("username"), Data("alice"));
  EXPECT_EQ(again->header(h_CSeq).sequence(), bye->header(h_CSeq).sequence() + 1);
}

TEST(DumStaleCall, InviteWithoutFinalResponseIsCancelled) {
  ManualClock clock;
  Ua caller("alice", &clock);
  RawPeer peer;
  auto offer = sdp(kOffer);
  caller.dum.send(caller.dum.makeInviteSession(NameAddr("<sip:raw@127.0.0.1:" + std::to_string(peer.port) + ">"), &offer));
  auto invite = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::INVITE); });
  ASSERT_TRUE(invite);
  peer.reply(*peer.answer(*invite, 180, "t1"));
  auto pumpFor = [&](int ms) {
    auto until = SteadyClock::now() + std::chrono::milliseconds(ms);
    while (SteadyClock::now() < until) caller.dum.process(5);
  };
  pumpFor(100);
  clock.now += 179000;
  pumpFor(100);
  EXPECT_FALSE(caller.rec.has("staleCall"));
  clock.now += 1000;
  pumpFor(100);
  EXPECT_TRUE(caller.rec.has("staleCall"));
  auto cancel = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::CANCEL); });
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->header(h_Vias).front().branch(), invite->header(h_Vias).front().branch());
}

struct ShutdownWaiter : DumShutdownHandler {
  void onDumCanBeDeleted() override { done = true; }
  bool done = false;
};

TEST_F(DumCall, ShutdownEndsSessionsThenReportsItCanBeDeleted) {
  connect();
  ShutdownWaiter waiter;
  a.dum.shutdown(&waiter);
  ASSERT_TRUE(until([&] { return waiter.done && b.rec.has("terminated"); }));
  EXPECT_EQ(b.rec.reason, Reason::RemoteBye);
  // New calls to a layer shutting down are refused.
  b.rec = Recorder();
  auto offer = sdp(kOffer);
  b.dum.send(b.dum.makeInviteSession(a.aor("alice"), &offer));
  ASSERT_TRUE(until([&] { return b.rec.has("terminated"); }));
  EXPECT_EQ(b.rec.lastMsg->statusCode(), 480);
}

// A raw UDP peer that sends an INVITE and never ACKs until told: our 2xx is
// sent again and again, each copy with the extension header; the ACK stops it.
TEST_F(DumCall, TwoHundredRetransmittedWithItsHeaderUntilAck) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof(me)), 0);
  socklen_t len = sizeof(me);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
  const int myPort = ntohs(me.sin_port);
  timeval tv{0, 20000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(b.port));

  auto invite = Helper::makeRequest(b.aor("bob"), NameAddr("<sip:raw@127.0.0.1>"),
                                    NameAddr("<sip:raw@127.0.0.1:" + std::to_string(myPort) + ">"),
                                    MethodTypes::INVITE);
  invite->header(h_Vias).front().sentHost() = "127.0.0.1";
  invite->header(h_Vias).front().sentPort() = myPort;
  invite->setContents(sdp(kOffer));
  const std::string bytes = invite->toString();
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  ASSERT_TRUE(until([&] { return b.rec.has("offer"); }));
  b.rec.server->provideAnswer(sdp(kAnswer));
  ExtensionHeader jid("JabberID");
  StringCategory value("bob@velto.test");
  b.rec.server->accept(200, &jid, &value);

  int oks = 0;
  std::unique_ptr<SipMessage> ok;
  auto readOks = [&](int ms) {
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
    int n = 0;
    while (SteadyClock::now() < deadline) {
      b.dum.process(0);
      char buf[8192];
      ssize_t r = ::recv(fd, buf, sizeof(buf), 0);
      if (r <= 0) continue;
      auto msg = SipMessage::make(Data(std::string_view(buf, static_cast<size_t>(r))));
      if (msg && msg->isResponse() && msg->statusCode() == 200) {
        ++n;
        EXPECT_EQ(msg->header(ExtensionHeader("JabberID")).size(), 1u);
        EXPECT_EQ(msg->header(ExtensionHeader("JabberID")).front().value(), Data("bob@velto.test"));
        ok = std::move(msg);
      }
    }
    return n;
  };
  oks = readOks(2400);  // first send, then 0.5 s and 1.5 s later
  ASSERT_GE(oks, 3);
  ASSERT_TRUE(ok);
  auto ack = Helper::makeRequest(b.aor("bob"), NameAddr("<sip:raw@127.0.0.1>"), MethodTypes::ACK);
  ack->header(h_RequestLine).uri() = ok->header(h_Contacts).front().uri();
  ack->header(h_From) = invite->header(h_From);
  ack->header(h_To) = ok->header(h_To);
  ack->header(h_CallId) = invite->header(h_CallId);
  ack->header(h_CSeq).sequence() = invite->header(h_CSeq).sequence();
  ack->header(h_CSeq).setMethod(MethodTypes::ACK);
  ack->header(h_Vias).front().sentHost() = "127.0.0.1";
  ack->header(h_Vias).front().sentPort() = myPort;
  const std::string ackBytes = ack->toString();
  ::sendto(fd, ackBytes.data(), ackBytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  ASSERT_TRUE(until([&] { return b.rec.has("connectedServer"); }));
  EXPECT_EQ(readOks(2500), 0);  // the next one would have gone out 4 s after the first
  ::close(fd);
}


// ---- our 2xx on the layer's clock ----

// Sends msg from the raw peer's socket to the layer's port.
void sendFrom(RawPeer& peer, int toPort, const SipMessage& msg) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(toPort));
  const std::string bytes = msg.toString();
  ::sendto(peer.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// A request from the raw peer to ua, with the peer's Via and Contact.
std::unique_ptr<SipMessage> peerRequest(const RawPeer& peer, const Ua& ua, MethodTypes method) {
  const std::string me = "<sip:raw@127.0.0.1:" + std::to_string(peer.port) + ">";
  auto req = Helper::makeRequest(ua.aor("bob"), NameAddr(me), NameAddr(me), method);
  req->header(h_Vias).front().sentHost() = "127.0.0.1";
  req->header(h_Vias).front().sentPort() = peer.port;
  return req;
}

// Messages the layer sent to the peer until the answer to an OPTIONS sent
// now: the stack sends in order, so anything the layer sent before handling
// the OPTIONS arrives first. Null when the answer did not come in time.
std::unique_ptr<std::vector<std::unique_ptr<SipMessage>>> sentBefore(Ua& ua, RawPeer& peer) {
  auto options = peerRequest(peer, ua, MethodTypes::OPTIONS);
  const Data callId = options->header(h_CallId).value();
  sendFrom(peer, ua.port, *options);
  auto got = std::make_unique<std::vector<std::unique_ptr<SipMessage>>>();
  auto deadline = SteadyClock::now() + std::chrono::seconds(3);
  while (SteadyClock::now() < deadline) {
    ua.dum.process(0);
    char buf[8192];
    ssize_t n = ::recv(peer.fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n <= 0) {
      ua.dum.process(1);
      continue;
    }
    auto msg = SipMessage::make(Data(std::string_view(buf, static_cast<size_t>(n))));
    if (!msg) continue;
    if (msg->isResponse() && msg->header(h_CallId).value() == callId) return got;
    got->push_back(std::move(msg));
  }
  return nullptr;
}

// Notes every message offered to onReadyToSend and marks it.
struct ReadyRecorder : Recorder {
  void onReadyToSend(InviteSessionHandle, SipMessage& msg) override {
    ready.push_back(msg.isRequest() ? std::string(getMethodName(msg.method())) : std::to_string(msg.statusCode()));
    msg.header(ExtensionHeader("X-Ready")).push_back(StringCategory("seen"));
  }
  std::vector<std::string> ready;
};

bool isOk(const SipMessage& m) { return m.isResponse() && m.statusCode() == 200 && m.method() == MethodTypes::INVITE; }

TEST(Dum2xx, RetransmittedOnTheLayerClockUntilAckOrGiveUp) {
  // RFC 3261 13.3.1.4: T1, doubling up to T2; after 64*T1 the session ends with BYE.
  const std::vector<uint64_t> sends = {500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500};
  const uint64_t giveUp = 32000;
  struct Case {
    const char* name;
    int ackAfterSends;  // -1: never
  };
  for (const Case& c : {Case{"no ACK", -1}, Case{"ACK after two retransmissions", 2}}) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    Ua b("bob", &clock);
    ReadyRecorder rec;
    b.dum.setInviteSessionHandler(&rec);
    b.dum.addOutOfDialogHandler(MethodTypes::OPTIONS, nullptr);  // answered by the layer
    RawPeer peer;
    auto invite = peerRequest(peer, b, MethodTypes::INVITE);
    invite->setContents(sdp(kOffer));
    sendFrom(peer, b.port, *invite);
    auto deadline = SteadyClock::now() + std::chrono::seconds(3);
    while (!rec.has("offer") && SteadyClock::now() < deadline) b.dum.process(5);
    ASSERT_TRUE(rec.has("offer"));
    const uint64_t start = clock.now;
    rec.server->provideAnswer(sdp(kAnswer));
    rec.server->accept(200);
    auto first = sentBefore(b, peer);
    ASSERT_TRUE(first);
    std::unique_ptr<SipMessage> ok;
    for (auto& m : *first) {
      if (isOk(*m)) ok = std::move(m);
    }
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->exists(ExtensionHeader("X-Ready")));
    ASSERT_EQ(rec.ready, std::vector<std::string>{"200"});

    int sent = 0;
    for (uint64_t at : sends) {
      SCOPED_TRACE("retransmission due at " + std::to_string(at) + " ms");
      clock.now = start + at - 1;
      auto early = sentBefore(b, peer);
      ASSERT_TRUE(early);
      EXPECT_TRUE(early->empty());
      clock.now = start + at;
      auto due = sentBefore(b, peer);
      ASSERT_TRUE(due);
      if (c.ackAfterSends >= 0 && sent == c.ackAfterSends) {
        EXPECT_TRUE(due->empty());  // the ACK stopped them
        continue;
      }
      ASSERT_EQ(due->size(), 1u);
      EXPECT_TRUE(isOk(*due->front()));
      EXPECT_EQ(due->front()->header(ExtensionHeader("X-Ready")).size(), 1u);  // as the handler left it
      if (++sent == c.ackAfterSends) {
        auto ack = peerRequest(peer, b, MethodTypes::ACK);
        ack->header(h_RequestLine).uri() = ok->header(h_Contacts).front().uri();
        ack->header(h_From) = invite->header(h_From);
        ack->header(h_To) = ok->header(h_To);
        ack->header(h_CallId) = invite->header(h_CallId);
        ack->header(h_CSeq).sequence() = invite->header(h_CSeq).sequence();
        ack->header(h_CSeq).setMethod(MethodTypes::ACK);
        sendFrom(peer, b.port, *ack);
        deadline = SteadyClock::now() + std::chrono::seconds(3);
        while (!rec.has("connectedServer") && SteadyClock::now() < deadline) b.dum.process(5);
        ASSERT_TRUE(rec.has("connectedServer"));
      }
    }
    clock.now = start + giveUp - 1;
    auto beforeEnd = sentBefore(b, peer);
    ASSERT_TRUE(beforeEnd);
    EXPECT_TRUE(beforeEnd->empty());
    EXPECT_FALSE(rec.has("ackNotReceived"));
    clock.now = start + giveUp;
    auto atEnd = sentBefore(b, peer);
    ASSERT_TRUE(atEnd);
    if (c.ackAfterSends >= 0) {
      EXPECT_TRUE(atEnd->empty());
      EXPECT_FALSE(rec.has("ackNotReceived"));
      EXPECT_TRUE(rec.session->isConnected());
      continue;
    }
    ASSERT_EQ(atEnd->size(), 1u);
    EXPECT_TRUE(isMethod(*atEnd->front(), MethodTypes::BYE));
    EXPECT_TRUE(atEnd->front()->exists(ExtensionHeader("X-Ready")));
    EXPECT_TRUE(rec.has("ackNotReceived"));
    EXPECT_TRUE(rec.has("terminated"));
    EXPECT_EQ(rec.reason, Reason::Timeout);
    EXPECT_EQ(rec.ready, (std::vector<std::string>{"200", "BYE"}));
  }
}

// ---- any-thread use of a session ----

const char* kOtherOffer =
    "v=0\r\no=a 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4002 RTP/AVP 0\r\n";

// Readers copy the SDP and the dialog while writers replace the offer and
// send INFO: every copy is whole (no torn or freed SDP).
TEST_F(DumCall, SessionReadAndWrittenFromManyThreads) {
  connect();
  InviteSessionHandle h = a.rec.session;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      while (!stop) {
        const SdpContents local = h->getLocalSdp();
        const uint32_t port = local.session().media().empty() ? 0 : local.session().media().front().port();
        if (port != 4000 && port != 4002) ++bad;
        if (h->getRemoteSdp().session().media().front().port() != 5000) ++bad;
        if (h->dialog().callId.empty() || h->state() == InviteSession::State::Initial) ++bad;
        ++reads;
      }
    });
  }
  const SdpContents offers[] = {sdp(kOffer), sdp(kOtherOffer)};
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) h->provideOffer(offers[i % 2]);  // the first sends a re-INVITE
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) h->info(PlainContents("tick"));
  });
  ASSERT_TRUE(until([&] { return b.rec.count("info") >= 1 && reads > 1000; }, 10000));
  threads[4].join();
  threads[3].join();
  stop = true;
  for (int i = 0; i < 3; ++i) threads[static_cast<size_t>(i)].join();
  EXPECT_EQ(bad.load(), 0);
}

// A handle kept after its layer was destroyed: operations do nothing, reads
// still work, nothing touches the freed layer (ASan would see it).
TEST(DumLifetime, HandlesOutliveTheLayer) {
  InviteSessionHandle session;
  ClientRegistrationHandle registration;
  ServerOutOfDialogReqHandle request;
  {
    auto a = std::make_unique<Ua>("alice");
    auto b = std::make_unique<Ua>("bob");
    auto offer = sdp(kOffer);
    a->dum.send(a->dum.makeInviteSession(b->aor("bob"), &offer));
    a->dum.send(a->dum.makeOutOfDialogRequest(b->aor("bob"), MethodTypes::OPTIONS));
    auto deadline = SteadyClock::now() + std::chrono::seconds(5);
    while (!(b->rec.has("offer") && b->rec.has("oodRequest")) && SteadyClock::now() < deadline) {
      a->dum.process(2);
      b->dum.process(2);
    }
    ASSERT_TRUE(b->rec.has("offer") && b->rec.has("oodRequest"));
    session = b->rec.session;
    request = b->rec.ood;
    struct RegHandler : ClientRegistrationHandler {
      void onSuccess(ClientRegistrationHandle h, const SipMessage&) override { handle = h; }
      ClientRegistrationHandle handle;
    } reg;
    a->dum.setClientRegistrationHandler(&reg);
    RawPeer registrar;
    a->dum.send(a->dum.makeRegistration(NameAddr("<sip:alice@127.0.0.1:" + std::to_string(registrar.port) + ">")));
    auto req = registrar.next([](const SipMessage& m) { return isMethod(m, MethodTypes::REGISTER); });
    ASSERT_TRUE(req);
    registrar.reply(*Helper::makeResponse(*req, 200));
    deadline = SteadyClock::now() + std::chrono::seconds(5);
    while (!reg.handle && SteadyClock::now() < deadline) a->dum.process(2);
    ASSERT_TRUE(reg.handle);
    registration = reg.handle;
    b.reset();
    a.reset();
  }
  EXPECT_FALSE(session.isValid());
  EXPECT_FALSE(registration.isValid());
  session->provideAnswer(sdp(kAnswer));
  session->end();
  session->info(PlainContents("x"));
  EXPECT_EQ(session->getRemoteSdp().session().media().front().port(), 4000u);
  EXPECT_FALSE(session->isConnected());
  registration->requestRefresh();
  registration->removeMyBindings();
  registration->stopRegistering();
  request->accept(200);
  EXPECT_TRUE(request->answerOptions() != nullptr);
}

// ---- a raw peer as registrar or as the other end of a call, on a fake clock ----

// The next message from ua to peer matching pred, running ua's dialog thread meanwhile.
std::unique_ptr<SipMessage> pumpNext(Ua& ua, RawPeer& peer, const std::function<bool(const SipMessage&)>& pred,
                                     int ms = 3000) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  while (SteadyClock::now() < deadline) {
    ua.dum.process(1);
    char buf[8192];
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ssize_t n = ::recvfrom(peer.fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    auto msg = SipMessage::make(Data(std::string_view(buf, static_cast<size_t>(n))));
    if (msg && pred(*msg)) {
      peer.last = from;
      return msg;
    }
  }
  return nullptr;
}

bool pumpUntil(Ua& ua, const std::function<bool()>& pred, int ms = 3000) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (SteadyClock::now() > deadline) return false;
    ua.dum.process(2);
  }
  return true;
}

// Requests of that method among what the layer sent before the barrier.
long countSent(Ua& ua, RawPeer& peer, MethodTypes method) {
  auto sent = sentBefore(ua, peer);
  if (!sent) return -1;
  return std::count_if(sent->begin(), sent->end(), [&](const auto& m) { return isMethod(*m, method); });
}

struct RegRecorder : ClientRegistrationHandler {
  void onSuccess(ClientRegistrationHandle h, const SipMessage&) override {
    handle = h;
    ++successes;
  }
  int onRequestRetry(ClientRegistrationHandle, int, const SipMessage& m) override {
    retryCodes.push_back(m.statusCode());
    return -1;
  }
  void onFailure(ClientRegistrationHandle, const SipMessage&) override { ++failures; }
  ClientRegistrationHandle handle;
  int successes = 0;
  int failures = 0;
  std::vector<int> retryCodes;
};

struct Registering {
  explicit Registering(uint32_t askedSeconds = 3600) {
    ua.dum.setClientRegistrationHandler(&rec);
    ua.dum.addOutOfDialogHandler(MethodTypes::OPTIONS, nullptr);  // the barrier's OPTIONS
    ua.dum.getMasterProfile()->setDefaultRegistrationTime(askedSeconds);
    ua.dum.send(ua.dum.makeRegistration(NameAddr("<sip:alice@127.0.0.1:" + std::to_string(registrar.port) + ">")));
  }
  std::unique_ptr<SipMessage> nextRegister() {
    return pumpNext(ua, registrar, [](const SipMessage& m) { return isMethod(m, MethodTypes::REGISTER); });
  }
  ManualClock clock;
  Ua ua{"alice", &clock};
  RegRecorder rec;
  RawPeer registrar;
};

TEST(DumRegistration, RefreshedAheadOfTheExpiryOfOurOwnBinding) {
  // "mine" stands for our Contact as sent; "neighbour" for another device on our host.
  struct Case {
    const char* name;
    uint32_t expiresHeader;  // 0: none
    std::vector<std::pair<const char*, uint32_t>> contacts;
    uint64_t refreshMs;
  };
  const Case cases[] = {
      {"Expires 3600: at 90 %", 3600, {}, 3240000},
      {"Expires 60: at 90 %", 60, {}, 54000},
      {"Expires 20: 5 s early", 20, {}, 15000},
      {"Expires 4: at half", 4, {}, 2000},
      {"our Contact's expires over Expires", 3600, {{"mine", 120}}, 108000},
      {"a neighbour's binding listed first", 0, {{"neighbour", 30}, {"mine", 600}}, 540000},
      {"only a neighbour's binding: Expires", 600, {{"neighbour", 30}}, 540000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Registering r;
    auto reg = r.nextRegister();
    ASSERT_TRUE(reg);
    ASSERT_FALSE(reg->header(h_Contacts).empty());
    const NameAddr mine = reg->header(h_Contacts).front();
    auto ok = Helper::makeResponse(*reg, 200);
    if (c.expiresHeader) ok->header(h_Expires).value() = c.expiresHeader;
    for (const auto& [who, secs] : c.contacts) {
      NameAddr binding = mine;
      if (std::string(who) == "neighbour") binding.uri().port() = mine.uri().port() + 1;
      binding.param(p_expires) = Data::from(uint64_t{secs});
      ok->header(h_Contacts).push_back(binding);
    }
    const uint64_t start = r.clock.now;
    r.registrar.reply(*ok);
    ASSERT_TRUE(pumpUntil(r.ua, [&] { return r.rec.successes == 1; }));
    r.clock.now = start + c.refreshMs - 1;
    EXPECT_EQ(countSent(r.ua, r.registrar, MethodTypes::REGISTER), 0);
    r.clock.now = start + c.refreshMs;
    EXPECT_EQ(countSent(r.ua, r.registrar, MethodTypes::REGISTER), 1);
  }
}

TEST(DumRegistration, IntervalTooBriefIsRetriedWithMinExpiresBoundedTimes) {
  struct Case {
    const char* name;
    std::vector<uint32_t> minExpires;  // one 423 per value, then 200 (or the give-up)
    bool registered;
    std::vector<uint32_t> expiresSent;  // Expires of each REGISTER
  };
  const Case cases[] = {
      {"one 423, then accepted", {7200}, true, {3600, 7200}},
      {"423 again and again: two retries, then failure", {5000, 6000, 7000, 8000}, false, {3600, 5000, 6000}},
      {"Min-Expires not above what we asked: failure at once", {3600}, false, {3600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Registering r;
    std::vector<uint32_t> sent;
    uint32_t lastCSeq = 0;
    size_t answered = 0;
    // The next REGISTER, or null once the registration succeeded or failed.
    auto nextOrOutcome = [&]() -> std::unique_ptr<SipMessage> {
      auto deadline = SteadyClock::now() + std::chrono::seconds(3);
      while (SteadyClock::now() < deadline && r.rec.successes + r.rec.failures == 0) {
        if (auto m = pumpNext(r.ua, r.registrar, [](const SipMessage& m) { return isMethod(m, MethodTypes::REGISTER); }, 5)) {
          return m;
        }
      }
      return nullptr;
    };
    std::unique_ptr<SipMessage> reg;
    while ((reg = nextOrOutcome(), reg)) {
      sent.push_back(reg->header(h_Expires).value());
      EXPECT_GT(reg->header(h_CSeq).sequence(), lastCSeq);
      lastCSeq = reg->header(h_CSeq).sequence();
      if (answered < c.minExpires.size()) {
        auto tooBrief = Helper::makeResponse(*reg, 423);
        tooBrief->header(h_MinExpires).value() = c.minExpires[answered++];
        r.registrar.reply(*tooBrief);
      } else {
        auto ok = Helper::makeResponse(*reg, 200);
        ok->header(h_Expires).value() = reg->header(h_Expires).value();
        r.registrar.reply(*ok);
      }
    }
    EXPECT_EQ(sent, c.expiresSent);
    EXPECT_EQ(r.rec.successes, c.registered ? 1 : 0);
    EXPECT_EQ(r.rec.failures, c.registered ? 0 : 1);
    if (!c.registered) {
      EXPECT_EQ(r.rec.retryCodes, std::vector<int>{423});
      continue;
    }
    // The refresh keeps the longer time the registrar asked for.
    r.clock.now += 7200 * 900;
    auto refresh = r.nextRegister();
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->header(h_Expires).value(), 7200u);
  }
}

// ---- in-dialog rules against a raw peer ----

// A call between our layer (on a fake clock) and the raw peer, connected.
struct RawCall {
  // weCall: our layer sends the INVITE (and owns the Call-ID).
  explicit RawCall(bool weCall) : caller(weCall) {
    ua.dum.addOutOfDialogHandler(MethodTypes::OPTIONS, nullptr);
    if (weCall) {
      auto offer = sdp(kOffer);
      ua.dum.send(ua.dum.makeInviteSession(NameAddr("<sip:raw@127.0.0.1:" + std::to_string(peer.port) + ">"), &offer));
      invite = pumpNext(ua, peer, [](const SipMessage& m) { return isMethod(m, MethodTypes::INVITE); });
      if (!invite) return;
      auto ok = peer.answer(*invite, 200, "peer");
      peer.reply(*ok);
      ourTag = invite->header(h_From).param(p_tag);
      connected = pumpNext(ua, peer, [](const SipMessage& m) { return isMethod(m, MethodTypes::ACK); }) != nullptr;
      cseq = 1;
      return;
    }
    invite = peerRequest(peer, ua, MethodTypes::INVITE);
    invite->header(h_From).param(p_tag) = "peer";
    invite->header(h_CSeq).sequence() = 1;
    invite->setContents(sdp(kOffer));
    sendFrom(peer, ua.port, *invite);
    if (!pumpUntil(ua, [&] { return ua.rec.has("offer"); })) return;
    ua.rec.server->provideAnswer(sdp(kAnswer));
    ua.rec.server->accept(200);
    auto ok = pumpNext(ua, peer, [](const SipMessage& m) { return m.isResponse() && m.statusCode() == 200; });
    if (!ok) return;
    ourTag = ok->header(h_To).param(p_tag);
    ourContact = ok->header(h_Contacts).front().uri();
    auto ack = inDialog(MethodTypes::ACK, 1);
    sendFrom(peer, ua.port, *ack);
    connected = pumpUntil(ua, [&] { return ua.rec.has("connectedServer"); });
    cseq = 1;
  }
  // A request of the peer inside the dialog (we were called).
  std::unique_ptr<SipMessage> inDialog(MethodTypes method, uint32_t number) {
    auto req = peerRequest(peer, ua, method);
    req->header(h_RequestLine).uri() = ourContact;
    req->header(h_CallId) = invite->header(h_CallId);
    req->header(h_From) = invite->header(h_From);
    req->header(h_To) = invite->header(h_To);
    req->header(h_To).param(p_tag) = ourTag;
    req->header(h_CSeq).sequence() = number;
    req->header(h_CSeq).setMethod(method);
    return req;
  }
  ManualClock clock;
  Ua ua{"bob", &clock};
  RawPeer peer;
  bool caller;
  std::unique_ptr<SipMessage> invite;
  Data ourTag;
  Uri ourContact;
  uint32_t cseq = 0;
  bool connected = false;
};

// RFC 3261 14.1: after 491 the owner of the Call-ID tries again in 2.1 to 4 s,
// the other side in 0 to 2 s; the handler sees only the final outcome.
TEST(DumGlare, ReInviteRefusedWith491IsSentAgainAfterTheRandomWait) {
  struct Case {
    const char* name;
    bool weCall;
    uint64_t notBeforeMs;
    uint64_t byMs;
  };
  for (const Case& c : {Case{"we own the Call-ID", true, 2100, 4000}, Case{"the peer owns it", false, 0, 2000}}) {
    SCOPED_TRACE(c.name);
    RawCall call(c.weCall);
    ASSERT_TRUE(call.connected);
    InviteSessionHandle session = call.ua.rec.session;
    ASSERT_TRUE(session.isValid());
    session->provideOffer(sdp(kOtherOffer));
    auto reInvite = pumpNext(call.ua, call.peer, [](const SipMessage& m) { return isMethod(m, MethodTypes::INVITE); });
    ASSERT_TRUE(reInvite);
    const uint64_t start = call.clock.now;
    call.peer.reply(*Helper::makeResponse(*reInvite, 491));
    auto taken = sentBefore(call.ua, call.peer);  // the 491 is handled before the clock moves
    ASSERT_TRUE(taken);
    if (c.notBeforeMs > 0) {
      EXPECT_TRUE(std::none_of(taken->begin(), taken->end(), [](const auto& m) { return isMethod(*m, MethodTypes::INVITE); }));
      call.clock.now = start + c.notBeforeMs - 10;
      EXPECT_EQ(countSent(call.ua, call.peer, MethodTypes::INVITE), 0);
    }
    call.clock.now = start + c.byMs;
    std::unique_ptr<SipMessage> again;
    auto sent = sentBefore(call.ua, call.peer);
    ASSERT_TRUE(sent);
    for (auto& m : *taken) {
      if (isMethod(*m, MethodTypes::INVITE)) again = std::move(m);
    }
    for (auto& m : *sent) {
      if (isMethod(*m, MethodTypes::INVITE)) again = std::move(m);
    }
    ASSERT_TRUE(again);
    EXPECT_GT(again->header(h_CSeq).sequence(), reInvite->header(h_CSeq).sequence());
    EXPECT_EQ(again->getRawBody(), reInvite->getRawBody());
    EXPECT_FALSE(call.ua.rec.has("offerRejected"));
    auto ok = Helper::makeResponse(*again, 200);
    ok->header(h_Contacts).push_back(NameAddr("<sip:raw@127.0.0.1:" + std::to_string(call.peer.port) + ">"));
    ok->setContents(sdp(kAnswer));
    call.peer.reply(*ok);
    ASSERT_TRUE(pumpUntil(call.ua, [&] { return call.ua.rec.has("answer") && call.ua.rec.lastMsg->statusCode() == 200; }));
    EXPECT_TRUE(session->isConnected());
  }
}

// RFC 3261 12.2.2 and 14.2: requests below the dialog's last CSeq, and a
// re-INVITE while one is being answered, get 500 with Retry-After.
TEST(DumOutOfOrder, LowerCSeqInADialogGets500WithRetryAfter) {
  RawCall call(false);
  ASSERT_TRUE(call.connected);
  auto answerTo = [&](MethodTypes method, uint32_t number) {
    sendFrom(call.peer, call.ua.port, *call.inDialog(method, number));
    return pumpNext(call.ua, call.peer, [&](const SipMessage& m) {
      return m.isResponse() && m.statusCode() >= 200 && m.method() == method && m.header(h_CSeq).sequence() == number;
    });
  };
  call.ua.rec.events.clear();
  sendFrom(call.peer, call.ua.port, *call.inDialog(MethodTypes::INFO, 10));
  ASSERT_TRUE(pumpUntil(call.ua, [&] { return call.ua.rec.has("info"); }));
  call.ua.rec.session->acceptNIT(200);
  struct Case {
    const char* name;
    MethodTypes method;
    uint32_t cseq;
    int code;
  };
  const Case cases[] = {
      {"INFO below the last", MethodTypes::INFO, 5, 500},
      {"re-INVITE below the last", MethodTypes::INVITE, 6, 500},
      {"INFO with the last number", MethodTypes::INFO, 10, 500},
      {"re-INVITE above", MethodTypes::INVITE, 11, 0},  // offered to the handler
      {"re-INVITE while that one waits for our answer", MethodTypes::INVITE, 12, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.code == 0) {
      auto reInvite = call.inDialog(c.method, c.cseq);
      reInvite->setContents(sdp(kOtherOffer));
      sendFrom(call.peer, call.ua.port, *reInvite);
      ASSERT_TRUE(pumpUntil(call.ua, [&] { return call.ua.rec.has("offer"); }));
      continue;
    }
    auto resp = answerTo(c.method, c.cseq);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->statusCode(), c.code);
    auto retryAfter = resp->headerText("Retry-After");
    ASSERT_TRUE(retryAfter);
    EXPECT_LE(retryAfter->convertInt(), 10);
  }
  EXPECT_EQ(call.ua.rec.count("offer"), 1);
  EXPECT_TRUE(call.ua.rec.session->isConnected());
}
}  // namespace
}  // namespace sip
