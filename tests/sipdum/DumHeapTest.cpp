// What a call leaves on the heap while its transactions wait out their
// timers: the caller's layer and stack, on one hand-moved clock, against a
// raw peer that answers at once. The live heap is counted by this program's
// operator new (tests/support/CountingHeap.cpp; so these tests are a
// program of their own).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "tests/sipdum/DumFixture.h"
#include "tests/support/CountingHeap.h"

namespace sip {
namespace {

using namespace dumtest;

// A caller whose stack and layer both run on the test's clock, so nothing
// it keeps for 64*T1 goes before the test moves the clock.
struct Caller {
  explicit Caller(ManualClock& clock) : stack(SecurityOptions{}, &clock), dum(stack, &clock) {
    port = dum.addTransport(TransportType::UDP, 0, IpVersion::V4, "127.0.0.1")->port();
    dum.getMasterProfile()->setDefaultFrom(NameAddr("<sip:alice@127.0.0.1>"));
    dum.setInviteSessionHandler(&rec);
    thread.run();
  }
  SipStack stack;
  DialogUsageManager dum;
  StackThread thread{stack};
  Recorder rec;
  int port = 0;
};

class DumHeap : public ::testing::Test {
 protected:
  // One call to the raw peer: answered, then ended by us. False when a step did not come.
  bool call(int n) {
    auto offer = sdp(kOffer);
    caller.dum.send(caller.dum.makeInviteSession(
        NameAddr("<sip:bob@127.0.0.1:" + std::to_string(peer.port) + ">"), &offer));
    auto invite = pumpNext(caller, peer, [](const SipMessage& m) { return isMethod(m, MethodTypes::INVITE); });
    if (!invite) return false;
    peer.reply(*peer.answer(*invite, 200, ("callee" + std::to_string(n)).c_str()));
    if (!pumpUntil(caller, [&] { return caller.rec.has("connectedClient"); })) return false;
    caller.rec.client->end();
    auto bye = pumpNext(caller, peer, [](const SipMessage& m) { return isMethod(m, MethodTypes::BYE); });
    if (!bye) return false;
    peer.reply(*Helper::makeResponse(*bye, 200));
    if (!pumpUntil(caller, [&] { return caller.rec.has("terminated"); })) return false;
    // The BYE's 200 has reached its transaction once the stack queue is empty and the layer idle.
    while (caller.dum.process(0)) {
    }
    caller.rec = Recorder();  // the handles go: what stays is the layer's and the stack's
    return true;
  }

  ManualClock clock;
  Caller caller{clock};
  RawPeer peer;
};

TEST_F(DumHeap, AnEndedCallKeepsLittleWhileItsInviteTransactionWaitsForOtherForks) {
  // The few freed message blocks each thread keeps for its next messages are
  // no call's.
  SipMessage::reuseBlocks(false);
  ASSERT_TRUE(call(0));  // first-use allocations (transport buffers, caches) out of the count
  constexpr int kCalls = 40;
  const long long before = testsupport::liveHeapBytes();
  for (int i = 1; i <= kCalls; ++i) ASSERT_TRUE(call(i)) << "call " << i;
  const long long perCall = (testsupport::liveHeapBytes() - before) / kCalls;
  // For 64*T1 each call leaves its INVITE's client transaction (Accepted, for
  // other forks' 2xx), the layer's note of it, the BYE's (Completed for T4)
  // and our ACK (to answer a repeated 2xx). The request and the ended
  // session's storage are not among them.
  EXPECT_LT(perCall, 6 * 1024) << "bytes per ended call";
  std::printf("heap kept per ended call: %lld bytes\n", perCall);
  // And it all goes when those timers have run.
  clock.now += 64 * 500 + 1;
  caller.stack.interrupt();  // its thread sleeps until the timer it knew of
  const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
  while (testsupport::liveHeapBytes() > before + 1024 && SteadyClock::now() < deadline) {
    caller.dum.process(5);
  }
  EXPECT_LE(testsupport::liveHeapBytes() - before, 1024) << "bytes left after 64*T1";
}

}  // namespace
}  // namespace sip
