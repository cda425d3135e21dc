// Memory soak: complete calls (INVITE, 200, ACK, BYE, 200) between two dialog
// layers over loopback UDP, both stacks and layers on one hand-moved clock.
// After a warm-up and at checkpoints the clock is moved past every
// transaction's end (64*T1 and more) so that everything a call leaves behind
// drains; the live C++ heap (a counting operator new) is read then. Prints
// the growth per 1,000 calls; the target is 0.
//   bench_sip_dum_soak [calls (20000)] [calls in flight (20)]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench/sipdum/CallAnswerer.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/stack/StackThread.h"
#include "tests/support/CountingHeap.h"

namespace {

using namespace sip;
using SteadyClock = std::chrono::steady_clock;

using dumbench::Answerer;
using dumbench::sdp;

struct ManualClock : Clock {
  uint64_t nowUs() const override { return now.load() * 1000; }
  std::atomic<uint64_t> now{1000000};
};

struct Ua {
  explicit Ua(ManualClock& clock) : stack(SecurityOptions{}, &clock), dum(stack, &clock) {
    port = dum.addTransport(TransportType::UDP, 0, IpVersion::V4, "127.0.0.1")->port();
    dum.getMasterProfile()->setDefaultFrom(NameAddr("<sip:soak@127.0.0.1>"));
    dum.setInviteSessionHandler(&handler);
    thread.run();
  }
  SipStack stack;
  DialogUsageManager dum;
  StackThread thread{stack};
  Answerer handler;
  int port = 0;
};

bool layerEmpty(DialogUsageManager& dum) {
  auto s = dum.sizes();
  return s.transactions == 0 && s.timers == 0 && s.dialogs == 0 && s.usages == 0 && s.pending == 0 &&
         s.rememberedAcks == 0;
}

class Soak {
 public:
  Soak() : caller(clock), callee(clock) {}

  // Runs n calls, inFlight at a time. False when they stall.
  bool calls(long n, int inFlight) {
    const NameAddr target("<sip:callee@127.0.0.1:" + std::to_string(callee.port) + ">");
    auto offer = sdp();
    for (long done = 0; done < n;) {
      const int batch = static_cast<int>(std::min<long>(inFlight, n - done));
      const long want = callee.handler.ended + batch;
      for (int i = 0; i < batch; ++i) caller.dum.send(caller.dum.makeInviteSession(target, &offer));
      const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
      while (callee.handler.ended < want || caller.handler.ended < want) {
        if (SteadyClock::now() > deadline) return false;
        bool busy = caller.dum.process(0);
        busy = callee.dum.process(0) || busy;
        if (!busy) caller.dum.process(1);
      }
      done += batch;
    }
    return true;
  }

  // Moves the clock past every transaction's end and runs both sides until
  // the layers hold nothing and the heap stops changing. The live heap then.
  long long drain() {
    for (int step = 0; step < 12; ++step) {
      clock.now += 4000;
      caller.stack.interrupt();
      callee.stack.interrupt();
      pump(std::chrono::milliseconds(20));
    }
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    while (!(layerEmpty(caller.dum) && layerEmpty(callee.dum)) && SteadyClock::now() < deadline) {
      pump(std::chrono::milliseconds(10));
    }
    if (!layerEmpty(caller.dum) || !layerEmpty(callee.dum)) std::printf("warning: a layer still holds state\n");
    long long last = testsupport::liveHeapBytes();
    for (int stable = 0; stable < 5 && SteadyClock::now() < deadline;) {
      pump(std::chrono::milliseconds(20));
      const long long now = testsupport::liveHeapBytes();
      stable = now == last ? stable + 1 : 0;
      last = now;
    }
    return last;
  }

 private:
  void pump(std::chrono::milliseconds span) {
    const auto until = SteadyClock::now() + span;
    while (SteadyClock::now() < until) {
      caller.dum.process(1);
      callee.dum.process(0);
    }
  }

  ManualClock clock;
  Ua caller;
  Ua callee;
};

}  // namespace

int main(int argc, char** argv) {
  const long total = argc > 1 ? std::atol(argv[1]) : 20000;
  const int inFlight = argc > 2 ? std::atoi(argv[2]) : 20;
  if (total < 2000 || inFlight < 1) {
    std::fprintf(stderr, "usage: %s [calls >= 2000] [calls in flight]\n", argv[0]);
    return 2;
  }
  Soak soak;
  const long warmUp = 1000;
  const std::vector<long> checkpoints = {warmUp, total / 2, total};
  std::vector<long long> heap;
  long done = 0;
  const auto start = SteadyClock::now();
  for (long at : checkpoints) {
    if (!soak.calls(at - done, inFlight)) {
      std::printf("calls stalled after %ld\n", done);
      return 1;
    }
    done = at;
    heap.push_back(soak.drain());
    std::printf("after %6ld calls, drained: live heap %lld bytes\n", done, heap.back());
  }
  const double secs = std::chrono::duration<double>(SteadyClock::now() - start).count();
  const double perK1 = static_cast<double>(heap[1] - heap[0]) / (static_cast<double>(checkpoints[1] - warmUp) / 1000);
  const double perK2 = static_cast<double>(heap[2] - heap[1]) / (static_cast<double>(total - checkpoints[1]) / 1000);
  const double perK = static_cast<double>(heap[2] - heap[0]) / (static_cast<double>(total - warmUp) / 1000);
  std::printf("growth per 1,000 calls: %.1f bytes (first half %.1f, second half %.1f); %ld calls in %.1f s\n", perK,
              perK1, perK2, total, secs);
  return 0;
}
