// Two dialog layers over loopback UDP: calls ended from each side, CANCEL,
// re-INVITE both ways, INFO, REFER, requests outside dialogs, our 2xx
// retransmitted (with its extension header) until the ACK, handles after the
// end, a session used from several threads, handles outliving the layer.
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

// Each Ua pairs a layer (dum) with a recorder (rec) that notes callbacks by name and keeps the
// latest handles and message. The tests wait with until() for an event before using a handle,
// since the handle is filled in by a callback that runs while the layers are being pumped.
class DumCall : public ::testing::Test {
 protected:
  // Runs both layers until pred holds; false at the deadline.
  bool until(const std::function<bool()>& pred, int ms = 5000) { return pumpBothUntil(a, b, pred, ms); }
  // A calls B; B rings, answers with the extension header; both connected.
  void connect() {
    // The ASSERT macros return from the function they stand in, which must therefore return void.
    auto offer = sdp(kOffer);
    a.dum.send(a.dum.makeInviteSession(b.aor("bob"), &offer));
    ASSERT_TRUE(until([&] { return b.rec.has("offer"); }));
    b.rec.server->provisional(180);
    ASSERT_TRUE(until([&] { return a.rec.has("provisional"); }));
    // The answer is handed over before accept(), so that it is ready to go out in the 2xx.
    b.rec.server->provideAnswer(sdp(kAnswer));
    ExtensionHeader jid("JabberID");
    StringCategory value("bob@velto.test");
    b.rec.server->accept(200, &jid, &value);
    ASSERT_TRUE(until([&] { return a.rec.has("connectedClient") && b.rec.has("connectedServer"); }));
    // Waited for separately, so the test does not depend on whether the caller hears of the
    // connection or of the answer first.
    ASSERT_TRUE(until([&] { return a.rec.has("answer"); }));
  }

  Ua a{"alice"};
  Ua b{"bob"};
};

TEST_F(DumCall, CallConnectsAndEndsFromEachSide) {
  // Two calls run one after the other on the same pair of layers, so the second also shows that
  // the first left nothing behind that blocks it.
  for (bool callerHangsUp : {true, false}) {
    SCOPED_TRACE(callerHangsUp ? "caller hangs up" : "callee hangs up");
    // The recorders are emptied first; otherwise "terminated" from the first call would satisfy
    // the waits of the second at once.
    a.rec = Recorder();
    b.rec = Recorder();
    connect();
    EXPECT_TRUE(a.rec.has("newClient"));
    EXPECT_TRUE(a.rec.has("trying"));
    EXPECT_TRUE(a.rec.client->isConnected());
    // Each side's local SDP is its own: the caller keeps its offer with port 4000, the callee its
    // answer with port 5000.
    EXPECT_EQ(a.rec.client->getLocalSdp().session().media().front().port(), 4000u);
    EXPECT_EQ(b.rec.server->getLocalSdp().session().media().front().port(), 5000u);
    EXPECT_EQ(a.rec.client->peerAddr().uri().user(), Data("bob"));
    (callerHangsUp ? a : b).rec.session->end();
    ASSERT_TRUE(until([&] { return a.rec.has("terminated") && b.rec.has("terminated"); }));
    // The side that called end() reports LocalBye and the other RemoteBye, whichever of them
    // placed the call.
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
  // The caller must have seen the ringing before it gives up, because SIP allows a CANCEL only
  // after a provisional response.
  ASSERT_TRUE(until([&] { return a.rec.has("provisional"); }));
  // The same end() that sends a BYE in a connected call cancels here, as no final answer has come;
  // the reasons below tell the two apart.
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
  // A refused call gives the caller two events, "failure" for the response and "terminated" for
  // the end of the session.
  EXPECT_TRUE(a.rec.has("failure"));
  EXPECT_EQ(a.rec.reason, Reason::Rejected);
}

TEST_F(DumCall, ReInviteBothWaysWithAndWithoutOffer) {
  connect();
  // A offers in a re-INVITE; B answers in the 2xx.
  a.rec.events.clear();
  // Both recorders still hold "offer" or "answer" from connect(), which would end the waits below
  // before the re-INVITE had gone anywhere.
  b.rec.events.clear();
  a.rec.session->provideOffer(sdp(kOffer));
  ASSERT_TRUE(until([&] { return b.rec.has("offer"); }));
  b.rec.session->provideAnswer(sdp(kAnswer));
  ASSERT_TRUE(until([&] { return a.rec.has("answer"); }));
  // B asks for an offer: A's offer comes in the 2xx, B's answer in the ACK.
  b.rec.events.clear();
  a.rec.events.clear();
  // The roles turn round: B sends the INVITE, yet A makes the offer and B answers it.
  b.rec.session->requestOffer();
  ASSERT_TRUE(until([&] { return a.rec.has("offerRequired"); }));
  a.rec.session->provideOffer(sdp(kOffer));
  ASSERT_TRUE(until([&] { return b.rec.has("offer"); }));
  b.rec.session->provideAnswer(sdp(kAnswer));
  ASSERT_TRUE(until([&] { return a.rec.has("answer"); }));
  // The last message A received is the ACK, which shows that the answer travelled there and not in
  // a request of its own.
  ASSERT_TRUE(a.rec.lastMsg && a.rec.lastMsg->method() == MethodTypes::ACK);
  // A refused re-offer keeps the session up.
  a.rec.session->provideOffer(sdp(kOffer));
  // B's events were not cleared since the previous exchange, which left one "offer", so the new
  // one is the second.
  ASSERT_TRUE(until([&] { return b.rec.count("offer") == 2; }));
  // Within a connected session reject() turns down just the new offer; the checks below find both
  // ends still connected.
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
  // The INFO is left open until the application answers it, and A's "infoSuccess" comes from this
  // 200.
  b.rec.session->acceptNIT(200);
  ASSERT_TRUE(until([&] { return a.rec.has("infoSuccess"); }));

  // Nothing has to listen at carol's address. B only reports the REFER, and the test plays the
  // outcome through the subscription.
  a.rec.session->refer(NameAddr("<sip:carol@127.0.0.1:9>"));
  ASSERT_TRUE(until([&] { return b.rec.has("refer"); }));
  EXPECT_EQ(b.rec.lastMsg->header(h_ReferTo).uri().user(), Data("carol"));
  b.rec.sub->accept();
  ASSERT_TRUE(until([&] { return a.rec.has("referAccepted"); }));
  // A final status ends the subscription made by the REFER, while the session it came in stays
  // connected.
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
      // OPTIONS is answered with a message that the handle builds and the layer sends, so it can
      // carry what the layer supports, such as the Allow header checked below. INFO needs just a
      // status.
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
  // The handler just added is on the sending side, where the response is reported. B gets none,
  // and so answers by itself.
  a.rec.events.clear();
  a.dum.send(a.dum.makeOutOfDialogRequest(b.aor("bob"), MethodTypes::MESSAGE));
  ASSERT_TRUE(until([&] { return a.rec.has("oodFailure"); }));
  EXPECT_EQ(a.rec.lastMsg->statusCode(), 405);
}

TEST_F(DumCall, ReferOutsideASessionIsAcceptedWithNotifies) {
  auto refer = a.dum.makeOutOfDialogRequest(b.aor("bob"), MethodTypes::REFER);
  refer->header(h_ReferTo) = NameAddr("<sip:carol@127.0.0.1:9>");
  // A needs a handler for REFER as well, or it would have nowhere to report the 202.
  a.dum.addOutOfDialogHandler(MethodTypes::REFER, &a.rec);
  a.dum.send(std::move(refer));
  ASSERT_TRUE(until([&] { return b.rec.has("newSubscription"); }));
  // The status given here is the one A receives: 202 says the REFER was taken, and the result
  // follows with send(200).
  b.rec.sub->accept(202);
  ASSERT_TRUE(until([&] { return a.rec.has("oodSuccess"); }));
  EXPECT_EQ(a.rec.lastMsg->statusCode(), 202);
  b.rec.sub->send(200);
  ASSERT_TRUE(until([&] { return b.rec.has("subscriptionTerminated"); }));
}

TEST_F(DumCall, HandlesStaySafeAfterTheSessionEnded) {
  connect();
  // A copy of the handle is used, so the test keeps its own whatever the recorder does with its
  // one.
  InviteSessionHandle h = a.rec.session;
  h->end();
  ASSERT_TRUE(until([&] { return b.rec.has("terminated"); }));
  EXPECT_FALSE(h.isValid());
  // Counted after B has reported the end, so that anything added later must come from the calls
  // below.
  const size_t before = b.rec.events.size();
  h->end();
  h->info(PlainContents("x"));
  h->provideOffer(sdp(kOffer));
  b.rec.session->end();
  // The predicate is never true, so this runs both layers for 300 ms, giving a message sent by
  // mistake the time to arrive and be counted.
  until([] { return false; }, 300);
  EXPECT_EQ(b.rec.events.size(), before);
}


TEST_F(DumCall, ForkedEarlyDialogsAndLateSecondAnswer) {
  // A bare socket takes the place of the second layer, since a normal callee would not answer one
  // INVITE as two forks.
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
  // The message is kept because the very same 2xx is sent again below.
  auto ok2 = peer.answer(*invite, 200, "fork2");
  peer.reply(*ok2);
  // Answering one fork settles the call: fork2 connects and the early dialog of fork1 is dropped.
  ASSERT_TRUE(until([&] { return a.rec.has("connectedClient") && a.rec.has("forkDestroyed"); }));
  EXPECT_EQ(a.rec.client->dialog().remoteTag, Data("fork2"));
  auto ack = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::ACK); });
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->header(h_To).param(p_tag), Data("fork2"));

  // The 2xx again: the stack thread ACKs it at once, without process().
  peer.reply(*ok2);
  auto again = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::ACK); });
  ASSERT_TRUE(again);
  // The ACK of a 2xx takes its sequence number from the INVITE, so the repeated ACK must show the
  // same number as the first.
  EXPECT_EQ(again->header(h_CSeq).sequence(), ack->header(h_CSeq).sequence());

  // A late 2xx from the other fork is acknowledged and hung up.
  peer.reply(*peer.answer(*invite, 200, "fork1"));
  std::unique_ptr<SipMessage> bye;
  ASSERT_TRUE(until([&] {
    // Each round listens for just 20 ms, so that until() can go on running the layer, which the
    // BYE needs. Once a BYE is held, no further message is read.
    if (!bye) bye = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::BYE); }, 20);
    return bye != nullptr;
  }));
  EXPECT_EQ(bye->header(h_To).param(p_tag), Data("fork1"));
  // Hanging up the late fork must leave the call with fork2 alone.
  EXPECT_TRUE(a.rec.client->isConnected());
}

// The engine takes its own call lock inside callbacks and calls the layer
// while holding it from another thread; with the layer's lock held during
// callbacks this would deadlock (each waits for the other's lock).
TEST_F(DumCall, HandlersMayLockWhileOtherThreadsCallTheLayerUnderTheSameLock) {
  std::mutex engineLock;
  // Behaves like the recorder, but takes the engine's lock inside onOffer and answers the call
  // while holding it. It replaces the recorder as B's session handler.
  struct LockingHandler : Recorder {
    std::mutex* lock = nullptr;
    void onOffer(InviteSessionHandle h, const SipMessage& m, const SdpContents& s) override {
      std::lock_guard<std::mutex> g(*lock);
      Recorder::onOffer(h, m, s);
      // The callback gets the general session type, and only the server side can provide an answer
      // and accept, hence the cast.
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
  // This thread takes the locks in the order engine, then layer. A callback run under the layer's
  // lock would take them the other way round, and the two could block each other.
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
    // The events are not cleared between calls, so call number i brings the count to i + 1. A
    // deadlock would show here as a timeout.
    ASSERT_TRUE(until([&] { return a.rec.count("connectedClient") == i + 1; }));
  }
  stop = true;
  other.join();
  // Makes sure that the other thread really ran; with no calls from it the test would prove
  // nothing about the locks.
  EXPECT_GT(calls.load(), 0);
}

TEST_F(DumCall, ChallengedByeIsSentAgainWithCredentials) {
  RawPeer peer;
  // The credential is stored for the realm that the peer will name in its challenge, velto.test.
  a.dum.getMasterProfile()->setDigestCredential("velto.test", "alice", "secret");
  auto offer = sdp(kOffer);
  a.dum.send(a.dum.makeInviteSession(NameAddr("<sip:raw@127.0.0.1:" + std::to_string(peer.port) + ">"), &offer));
  auto invite = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::INVITE); });
  ASSERT_TRUE(invite);
  peer.reply(*peer.answer(*invite, 200, "t1"));
  ASSERT_TRUE(until([&] { return a.rec.has("connectedClient"); }));
  // The ACK is taken off the socket before the call is ended.
  ASSERT_TRUE(peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::ACK); }));
  a.rec.session->end();
  auto bye = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::BYE); });
  ASSERT_TRUE(bye);
  // The challenge hits a request inside the dialog, so the layer must repeat the BYE itself: the
  // application has called end() just once.
  auto challenge = Helper::makeResponse(*bye, 407);
  Auth auth;
  auth.scheme() = "Digest";
  auth.set("realm", "velto.test", true);
  auth.set("nonce", "abc", true);
  auth.set("qop", "auth", true);
  challenge->header(h_ProxyAuthenticates).push_back(auth);
  peer.reply(*challenge);
  std::unique_ptr<SipMessage> again;
  // The repeat needs the layer to process the 407, so the peer is polled in short steps between
  // rounds of pumping.
  ASSERT_TRUE(until([&] {
    if (!again) again = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::BYE); }, 20);
    return again != nullptr;
  }));
  ASSERT_EQ(again->header(h_ProxyAuthorizations).size(), 1u);
  EXPECT_EQ(again->header(h_ProxyAuthorizations).front().param("username"), Data("alice"));
  // The repeated BYE is a new request in the dialog and takes the next sequence number.
  EXPECT_EQ(again->header(h_CSeq).sequence(), bye->header(h_CSeq).sequence() + 1);
}

TEST(DumStaleCall, InviteWithoutFinalResponseIsCancelled) {
  // The layer gets its time from this clock, which lets the test jump over minutes instead of
  // waiting for them.
  ManualClock clock;
  Ua caller("alice", &clock);
  RawPeer peer;
  auto offer = sdp(kOffer);
  caller.dum.send(caller.dum.makeInviteSession(NameAddr("<sip:raw@127.0.0.1:" + std::to_string(peer.port) + ">"), &offer));
  auto invite = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::INVITE); });
  ASSERT_TRUE(invite);
  peer.reply(*peer.answer(*invite, 180, "t1"));
  // The length of a pump is measured on the real clock, because the manual one moves only when the
  // test moves it.
  auto pumpFor = [&](int ms) {
    auto until = SteadyClock::now() + std::chrono::milliseconds(ms);
    while (SteadyClock::now() < until) caller.dum.process(5);
  };
  pumpFor(100);
  // After 179000 the call is not yet stale, and a further 1000 makes it so; the limit thus lies
  // above 179000 and at or below 180000.
  clock.now += 179000;
  pumpFor(100);
  EXPECT_FALSE(caller.rec.has("staleCall"));
  clock.now += 1000;
  pumpFor(100);
  EXPECT_TRUE(caller.rec.has("staleCall"));
  auto cancel = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::CANCEL); });
  ASSERT_TRUE(cancel);
  // A CANCEL is matched to its INVITE by the Via branch, so it has to repeat that branch instead
  // of making a new one.
  EXPECT_EQ(cancel->header(h_Vias).front().branch(), invite->header(h_Vias).front().branch());
}

// Records the callback in a flag, which the test polls while it keeps the layers running.
struct ShutdownWaiter : DumShutdownHandler {
  void onDumCanBeDeleted() override { done = true; }
  bool done = false;
};

TEST_F(DumCall, ShutdownEndsSessionsThenReportsItCanBeDeleted) {
  connect();
  ShutdownWaiter waiter;
  // Called with a session still up. Shutdown is not complete on return: the BYE has to go out
  // first, so the layers must be run until the waiter is told.
  a.dum.shutdown(&waiter);
  ASSERT_TRUE(until([&] { return waiter.done && b.rec.has("terminated"); }));
  EXPECT_EQ(b.rec.reason, Reason::RemoteBye);
  // New calls to a layer shutting down are refused.
  b.rec = Recorder();
  auto offer = sdp(kOffer);
  // A has reported that it can be deleted, but as long as it exists and is run it still answers,
  // here with 480.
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
  // The port stays 0, so the system picks a free one, and getsockname() below reads it back for
  // the Contact and Via.
  me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof(me)), 0);
  socklen_t len = sizeof(me);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
  const int myPort = ntohs(me.sin_port);
  // Receiving gives up after 20 ms, so that the reading loop gets back to running the layer even
  // when nothing arrives.
  timeval tv{0, 20000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(b.port));

  auto invite = Helper::makeRequest(b.aor("bob"), NameAddr("<sip:raw@127.0.0.1>"),
                                    NameAddr("<sip:raw@127.0.0.1:" + std::to_string(myPort) + ">"),
                                    MethodTypes::INVITE);
  // The Via has to name this socket, as that is where the responses to the request are sent.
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
  // Runs B and reads the socket in turn for ms milliseconds, then returns how many 200 responses
  // came. Other responses, such as ringing ones, are passed over.
  auto readOks = [&](int ms) {
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
    int n = 0;
    while (SteadyClock::now() < deadline) {
      b.dum.process(0);
      char buf[8192];
      ssize_t r = ::recv(fd, buf, sizeof(buf), 0);
      // A timeout is the normal case here and just leads to the next round.
      if (r <= 0) continue;
      auto msg = SipMessage::make(Data(std::string_view(buf, static_cast<size_t>(r))));
      if (msg && msg->isResponse() && msg->statusCode() == 200) {
        ++n;
        EXPECT_EQ(msg->header(ExtensionHeader("JabberID")).size(), 1u);
        EXPECT_EQ(msg->header(ExtensionHeader("JabberID")).front().value(), Data("bob@velto.test"));
        // The latest 200 is kept, because the ACK has to be built from it.
        ok = std::move(msg);
      }
    }
    return n;
  };
  oks = readOks(2400);  // first send, then 0.5 s and 1.5 s later
  // The window of 2.4 s covers the sends at 0, 0.5 and 1.5 s. The check is for at least three so
  // that a small shift in timing does no harm.
  ASSERT_GE(oks, 3);
  ASSERT_TRUE(ok);
  auto ack = Helper::makeRequest(b.aor("bob"), NameAddr("<sip:raw@127.0.0.1>"), MethodTypes::ACK);
  // The ACK must carry the dialog of the 2xx, with the callee's tag, so it is filled in from both
  // the INVITE and the response.
  ackTo(*ack, *invite, *ok);
  ack->header(h_Vias).front().sentHost() = "127.0.0.1";
  ack->header(h_Vias).front().sentPort() = myPort;
  const std::string ackBytes = ack->toString();
  ::sendto(fd, ackBytes.data(), ackBytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  // The callee counts as connected when the ACK arrives, not when it accepts.
  ASSERT_TRUE(until([&] { return b.rec.has("connectedServer"); }));
  // This window runs from about 2.4 s to 4.9 s after the first send, long enough for a pending
  // repeat to fall into it.
  EXPECT_EQ(readOks(2500), 0);  // the next one would have gone out 4 s after the first
  ::close(fd);
}


// ---- any-thread use of a session ----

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
        // The SDP is taken by value, so the lines below work on a private copy while the writer
        // thread replaces the session's own.
        const SdpContents local = h->getLocalSdp();
        // An SDP without media is mapped to port 0, which the next line counts as bad; front() on
        // an empty list would be undefined.
        const uint32_t port = local.session().media().empty() ? 0 : local.session().media().front().port();
        // The two offers in use have the ports 4000 and 4002, so any other number means a damaged
        // copy.
        if (port != 4000 && port != 4002) ++bad;
        // B's answer is not replaced during the test, so the remote port has one right value,
        // 5000.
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
  // The main thread runs the layers while the others work. Waiting for an INFO at B and for more
  // than 1000 reads makes sure that reading and writing really overlapped.
  ASSERT_TRUE(until([&] { return b.rec.count("info") >= 1 && reads > 1000; }, 10000));
  // Threads 0 to 2 are the readers, 3 sends offers and 4 sends INFO. The writers are joined before
  // stop is set, so the readers stay active until the last write.
  threads[4].join();
  threads[3].join();
  stop = true;
  for (int i = 0; i < 3; ++i) threads[static_cast<size_t>(i)].join();
  EXPECT_EQ(bad.load(), 0);
}

// A handle kept after its layer was destroyed: operations do nothing, reads
// still work, nothing touches the freed layer (ASan would see it).
TEST(DumLifetime, HandlesOutliveTheLayer) {
  // The handles are declared outside the block below, so they still exist when both layers are
  // gone.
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
    // The loop ends on the deadline too, so a lost message leads to the failed assertion below and
    // not to a hang.
    while (!(b->rec.has("offer") && b->rec.has("oodRequest")) && SteadyClock::now() < deadline) {
      a->dum.process(2);
      b->dum.process(2);
    }
    ASSERT_TRUE(b->rec.has("offer") && b->rec.has("oodRequest"));
    session = b->rec.session;
    request = b->rec.ood;
    // Stores the handle from the success callback, the point where the test gets hold of the
    // registration.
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
    // The deadline is set anew, as the first wait may have used up part of the earlier one.
    deadline = SteadyClock::now() + std::chrono::seconds(5);
    while (!reg.handle && SteadyClock::now() < deadline) a->dum.process(2);
    ASSERT_TRUE(reg.handle);
    registration = reg.handle;
    // The layers are destroyed by hand because reg was declared after them: at the end of the
    // block it would go first, while a still holds a pointer to it.
    b.reset();
    a.reset();
  }
  EXPECT_FALSE(session.isValid());
  EXPECT_FALSE(registration.isValid());
  session->provideAnswer(sdp(kAnswer));
  session->end();
  session->info(PlainContents("x"));
  // Reads still give the last known state: A's offer with port 4000, which B had received but not
  // answered.
  EXPECT_EQ(session->getRemoteSdp().session().media().front().port(), 4000u);
  EXPECT_FALSE(session->isConnected());
  registration->requestRefresh();
  registration->removeMyBindings();
  registration->stopRegistering();
  request->accept(200);
  // Building the answer needs no layer and still gives a message; there is just no layer left to
  // send it.
  EXPECT_TRUE(request->answerOptions() != nullptr);
}

}  // namespace
}  // namespace sip
