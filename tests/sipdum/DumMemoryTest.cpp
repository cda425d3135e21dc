// What the dialog layer keeps after a call: nothing once its transactions
// have drained (the transaction map, the stale-call timer, remembered ACKs),
// nor after a registration stopped; the remembered-ACK cache drops its
// oldest entry first; a waiting process() wakes for work and drains the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "sip/dum/AckCache.h"
#include "sip/dum/ClientRegistration.h"
#include "tests/sipdum/DumFixture.h"

namespace sip {
namespace {

using namespace dumtest;

// Two layers on one hand-moved clock.
class DumMemory : public ::testing::Test {
 protected:
  // The clock stands still unless a test moves it, so pumping here delivers messages and runs
  // queued work, while protocol timers fire only after a test has added to clock.now.
  bool until(const std::function<bool()>& pred, int ms = 5000) { return pumpBothUntil(a, b, pred, ms); }
  // Every counter has to be zero at the same moment. A counter added to sizes() belongs both here
  // and in describe(), or a leak in it passes unnoticed.
  static bool empty(DialogUsageManager& dum) {
    auto s = dum.sizes();
    return s.transactions == 0 && s.timers == 0 && s.dialogs == 0 && s.usages == 0 && s.pending == 0 &&
           s.rememberedAcks == 0;
  }
  // Prints the counters that empty() tests, so a failed check shows which of them still holds
  // something.
  static std::string describe(DialogUsageManager& dum) {
    auto s = dum.sizes();
    return "transactions " + std::to_string(s.transactions) + " timers " + std::to_string(s.timers) + " dialogs " +
           std::to_string(s.dialogs) + " usages " + std::to_string(s.usages) + " pending " +
           std::to_string(s.pending) + " acks " + std::to_string(s.rememberedAcks);
  }

  // Declared ahead of both agents because they keep its address: members are built in this order
  // and destroyed in reverse, so the clock outlives its users.
  ManualClock clock;
  Ua a{"alice", &clock};
  Ua b{"bob", &clock};
};

TEST_F(DumMemory, NothingIsLeftOnceTheTransactionsOfACallHaveDrained) {
  enum class End { CallerHangsUp, CalleeHangsUp, CallerCancels, CalleeRejects };
  const struct {
    const char* name;
    End end;
  } cases[] = {
      {"answered, caller hangs up", End::CallerHangsUp},
      {"answered, callee hangs up", End::CalleeHangsUp},
      {"cancelled while ringing", End::CallerCancels},
      {"rejected", End::CalleeRejects},
  };
  // All cases run on the same two layers, so anything one case leaves behind also spoils the later
  // ones. The recorders start afresh each time, otherwise an event such as "terminated" from the
  // previous call would satisfy a wait too early.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a.rec = Recorder();
    b.rec = Recorder();
    auto offer = sdp(kOffer);
    a.dum.send(a.dum.makeInviteSession(b.aor("bob"), &offer));
    ASSERT_TRUE(until([&] { return b.rec.has("offer"); }));
    // Every case rings first. SIP lets a caller cancel an INVITE only after a provisional
    // response, and the session handle read below has to be set by then.
    b.rec.server->provisional(180);
    ASSERT_TRUE(until([&] { return a.rec.has("provisional"); }));
    // A weak pointer watches the caller's session without keeping it alive, so it can tell later
    // whether anybody else still does.
    std::weak_ptr<InviteSession> session = a.rec.session.shared();
    switch (c.end) {
      case End::CallerHangsUp:
      case End::CalleeHangsUp:
        b.rec.server->provideAnswer(sdp(kAnswer));
        b.rec.server->accept(200);
        // Both ends must report the connection before either hangs up, so that end() closes an
        // established call and does not cancel one still being set up.
        ASSERT_TRUE(until([&] { return a.rec.has("connectedClient") && b.rec.has("connectedServer"); }));
        (c.end == End::CallerHangsUp ? a : b).rec.session->end();
        break;
      case End::CallerCancels:
        // The same end() as for a hang-up, but no final response has come yet, so here it abandons
        // the ringing INVITE.
        a.rec.client->end();
        break;
      case End::CalleeRejects:
        b.rec.server->reject(486);
        break;
    }
    ASSERT_TRUE(until([&] { return a.rec.has("terminated") && b.rec.has("terminated"); }));
    a.rec = Recorder();  // the handles go; only the layers could keep the sessions now
    b.rec = Recorder();
    // Checked before the clock moves: the session must go as soon as the call has terminated and
    // the handles are dropped, not when the transaction timers run out.
    EXPECT_TRUE(session.expired());
    // An answered INVITE's transaction waits 64*T1 for other forks' 2xx; then all is gone.
    clock.now += 64 * 500;
    // The jump is 64 * 500 = 32000 ms, with T1 at 500 ms. Moving the clock removes nothing by
    // itself; the layers have to be pumped for the expired timers to be handled. The counters in
    // the message are read only if the check fails.
    EXPECT_TRUE(until([&] { return empty(a.dum) && empty(b.dum); }, 3000))
        << "caller: " << describe(a.dum) << "; callee: " << describe(b.dum);
  }
}

// Keeps the handle from the success callback. It shares ownership of the registration, so the test
// has to clear it before it can expect the object to be gone.
struct RegistrationHandle : ClientRegistrationHandler {
  void onSuccess(ClientRegistrationHandle h, const SipMessage&) override { handle = h; }
  ClientRegistrationHandle handle;
};

TEST_F(DumMemory, AStoppedRegistrationLeavesNothingQueued) {
  RawPeer registrar;
  RegistrationHandle reg;
  a.dum.setClientRegistrationHandler(&reg);
  a.dum.send(a.dum.makeRegistration(NameAddr("<sip:alice@127.0.0.1:" + std::to_string(registrar.port) + ">")));
  auto request = registrar.next([](const SipMessage& m) { return isMethod(m, MethodTypes::REGISTER); });
  ASSERT_TRUE(request);
  auto ok = Helper::makeResponse(*request, 200);
  // The registrar confirms exactly the binding it was sent, for an hour, which gives the layer a
  // reason to schedule a refresh.
  ok->header(h_Contacts) = request->header(h_Contacts);
  ok->header(h_Expires).value() = 3600;
  registrar.reply(*ok);
  ASSERT_TRUE(until([&] { return reg.handle.isValid() && reg.handle->isRegistered(); }));
  // Also shows that the counter sees the refresh, so the zero expected at the end means something.
  EXPECT_EQ(a.dum.sizes().timers, 1u);  // the refresh
  reg.handle->stopRegistering();
  // Taken while the handle still holds the registration; after the next line there would be
  // nothing left to watch.
  std::weak_ptr<ClientRegistration> registration = reg.handle.shared();
  reg.handle = ClientRegistrationHandle();
  EXPECT_TRUE(registration.expired());
  // The clock is never moved in this test, so the refresh timer must be withdrawn by the stop; it
  // cannot simply have run out.
  EXPECT_TRUE(until([&] { return empty(a.dum); }, 3000)) << describe(a.dum);
}

TEST_F(DumMemory, RememberedAcksGoOldestFirst) {
  RawPeer peer;
  const std::string peerUri = "<sip:raw@127.0.0.1:" + std::to_string(peer.port) + ">";
  // Tags and CSeq are the same in each ACK, so the Call-ID alone tells the entries apart.
  auto ackFor = [&](const std::string& callId) {
    auto ack = Helper::makeRequest(NameAddr(peerUri), NameAddr("<sip:alice@127.0.0.1>"), MethodTypes::ACK);
    ack->header(h_From).param(p_tag) = "ours";
    ack->header(h_To).param(p_tag) = "theirs";
    ack->header(h_CallId).value() = callId;
    ack->header(h_CSeq).sequence() = 1;
    return ack;
  };
  // A full cache, then the newest ACK under the key that sorts first.
  for (int i = 0; i < 1024; ++i) a.dum.rememberAck(*ackFor("b" + std::to_string(1000 + i)));
  a.dum.rememberAck(*ackFor("a-newest"));
  // 1025 ACKs were remembered and 1024 remain, so exactly one was dropped. By age that is b1000;
  // dropping by key order would have taken a-newest instead.
  EXPECT_EQ(a.dum.sizes().rememberedAcks, 1024u);

  // Its 2xx again from the peer: answered with the remembered ACK.
  auto invite = Helper::makeRequest(a.aor("alice"), NameAddr("<sip:alice@127.0.0.1>"), MethodTypes::INVITE);
  // This INVITE is never sent. It only serves as the pattern for a 2xx whose Call-ID, CSeq and
  // From tag equal those of the remembered ACK; the To tag "theirs" is added by answer().
  invite->header(h_From).param(p_tag) = "ours";
  invite->header(h_CallId).value() = "a-newest";
  invite->header(h_CSeq).sequence() = 1;
  invite->header(h_Vias).front().sentHost() = "127.0.0.1";
  invite->header(h_Vias).front().sentPort() = a.port;
  auto ok = peer.answer(*invite, 200, "theirs");
  const std::string bytes = ok->toString();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(a.port));
  ::sendto(peer.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  auto ack = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::ACK); });
  ASSERT_TRUE(ack) << "the newest ACK was evicted";
  EXPECT_EQ(ack->header(h_CallId).value(), Data("a-newest"));
}

// The dialog thread waits for work in process(): work arriving while it waits
// wakes it at once (not after the wait), and what is queued then runs
// back to back with process(0).
TEST(DumProcess, AWaitWakesForWorkAndTheQueueDrainsAtOnce) {
  // The first case posts from this thread before process() is entered and its poster thread
  // returns at once; the second posts from the other thread 50 ms into the wait.
  const struct {
    const char* name;
    int postAfterMs;  // -1: queued before the wait
  } cases[] = {{"queued before the wait", -1}, {"posted while it waits", 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ua a{"alice"};
    std::atomic<int> ran{0};
    auto work = [&ran](Posts&) { ++ran; };
    if (c.postAfterMs < 0) a.dum.post(work);
    std::thread poster([&] {
      if (c.postAfterMs < 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.postAfterMs));
      a.dum.post(work);
    });
    const auto start = SteadyClock::now();
    // The limit of 5000 ms is far above the 1000 ms allowed below, so a wait that sleeps through
    // its whole time cannot pass.
    EXPECT_TRUE(a.dum.process(5000));
    const auto waited = SteadyClock::now() - start;
    // A std::thread destroyed while still joinable ends the program, so it is joined before the
    // case is over.
    poster.join();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_LT(waited, std::chrono::milliseconds(1000));

    for (int i = 0; i < 5; ++i) a.dum.post(work);
    const auto drainStart = SteadyClock::now();
    // process(0) does not wait and returns false once nothing is left, which ends the loop. With
    // the first item the count comes to 1 + 5 = 6.
    while (a.dum.process(0)) {
    }
    EXPECT_EQ(ran.load(), 6);
    EXPECT_LT(SteadyClock::now() - drainStart, std::chrono::milliseconds(500));
  }
}

TEST(AckCache, KeepsTheNewestWithinItsSizeAndAge) {
  // The Call-ID is set to the cache key, so a message found can be recognised as the one stored
  // under that key.
  auto ack = [](const char* callId) {
    auto m = Helper::makeRequest(NameAddr("<sip:b@127.0.0.1>"), NameAddr("<sip:a@127.0.0.1>"), MethodTypes::ACK);
    m->header(h_CallId).value() = callId;
    return m;
  };
  // The cache holds three entries for 32000 ms. In the second case c is remembered again at 2,
  // which leaves b (from 1) as the oldest, so d pushes out b. The age limit is exclusive: an entry
  // from 0 is found at 31999 and gone at 32000, while one from 10 is then 31990 old and stays.
  const struct {
    const char* name;
    std::vector<std::pair<const char*, uint64_t>> remembered;  // key, at
    uint64_t lookAt;
    std::vector<const char*> found;
    std::vector<const char*> gone;
  } cases[] = {
      {"oldest goes when full", {{"c", 0}, {"b", 1}, {"a", 2}, {"d", 3}}, 4, {"b", "a", "d"}, {"c"}},
      {"the same key again is newer", {{"c", 0}, {"b", 1}, {"c", 2}, {"a", 3}, {"d", 4}}, 5, {"c", "a", "d"}, {"b"}},
      {"gone after 64*T1", {{"a", 0}, {"b", 10}}, 32000, {"b"}, {"a"}},
      {"kept until then", {{"a", 0}}, 31999, {"a"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AckCache cache(3, 32000);
    for (const auto& [key, at] : c.remembered) cache.remember(key, *ack(key), at);
    for (const char* key : c.found) {
      auto found = cache.find(key, c.lookAt);
      ASSERT_TRUE(found) << key;
      EXPECT_EQ(found->header(h_CallId).value(), Data(key));
    }
    for (const char* key : c.gone) EXPECT_FALSE(cache.find(key, c.lookAt)) << key;
  }
}

}  // namespace
}  // namespace sip
