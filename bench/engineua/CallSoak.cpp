// Calls between two engines in rounds (the fixture of the call speed bench:
// A here, B in velto-engine-peer answering at once, both registered with
// kamailio). Each call is placed by A, answered by B, runs until B's tone
// plays at A and is ended by A. After each round both engines must drain:
// no call in either registry, no voice slot reserved and no media port held
// at A, and A's threads back to the count they idle at. Then A's live heap,
// both engines' open descriptors and threads are read; the growth per 1,000
// calls is reported from the end of the first round (which warms caches) to
// the last.
//
// Then a burst: six calls placed at once from six threads (the registry
// takes five, the sixth is refused "Too many calls already in progress!"),
// B answering each as it rings (its own limit refuses an answer while five
// calls are registered, so some keep ringing), and every call ended at once
// from both sides: each ends exactly once at each end, and both drain.
//
// VELTO_SOAK_ROUNDS (10), VELTO_SOAK_CALLS (calls per round, 100). The exit
// status is 1 when anything did not drain or grew: descriptors, threads,
// voice slots, ports or calls. The heap is reported, not judged (caches and
// the allocator's own slack move it).
#include <dirent.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/engineua/CallBed.h"
#include "engine/net/ConnectionManager.h"
#include "tests/support/ProcEntries.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps the heap under ASan (its header is not
// always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
extern "C" void __sanitizer_print_memory_profile(std::size_t, std::size_t);
#endif

namespace {

using namespace callbench;

long long liveHeap() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<long long>(::mallinfo2().uordblks);
#endif
}

struct Sample {
  long long heap = 0;
  long fds = 0, threads = 0, peerFds = 0, peerThreads = 0;
};

class Soak {
 public:
  explicit Soak(Bed& bed) : mBed(bed) {}

  int reservedSlots() {
    int n = 0;
    for (int s = 0; s < MediaEngine::kSlots; ++s) n += mBed.api->getMediaEngine()->isAudioChannelInUse(s) ? 1 : 0;
    return n;
  }
  // Ports of the media connections in the pool beyond the persistent one
  // (the first call's pair stays there, the others go with their calls),
  // plus every pooled TCP connection.
  std::size_t heldPorts() {
    ConnectionManager* pool = NatHelper::getConnectionManager();
    if (!pool) return 0;
    const std::size_t udp = pool->pooled(Connection::kUdp);
    return (udp > 1 ? pool->usedPorts().size() - 2 : 0) + pool->pooled(Connection::kTcp);
  }
  // B's descriptors, threads and calls.
  bool peerStats(long& fds, long& threads, long& calls) {
    const std::size_t mark = mBed.peer.count();
    mBed.peer.send("stats");
    const auto line = mBed.peer.waitPrefix("R stats 0 ", 5000, mark);
    if (!line) return false;
    std::istringstream in(line->substr(10));
    return static_cast<bool>(in >> fds >> threads >> calls);
  }

  // Waits (up to 10 s) until both engines hold no call and A no voice slot
  // nor port, and (with an idle sample) both engines' descriptors and
  // threads are down to it: the statistics report of an ended call goes to
  // the service over a connection of its own, a little later. What stayed
  // goes into why.
  bool drain(const Sample* idle, std::string& why) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (true) {
      long fds = 0, threads = 0, calls = -1;
      const bool peer = peerStats(fds, threads, calls);
      const unsigned aCalls = mBed.api->getCallManager()->numCalls(0);
      const int slots = reservedSlots();
      const std::size_t ports = heldPorts();
      const long aFds = testsupport::procEntries("/proc/self/fd");
      const long aThreads = testsupport::procEntries("/proc/self/task");
      if (peer && calls == 0 && aCalls == 0 && slots == mIdleSlots && ports == mIdlePorts &&
          (!idle || (aFds <= idle->fds && aThreads <= idle->threads && fds <= idle->peerFds &&
                     threads <= idle->peerThreads))) {
        return true;
      }
      if (Clock::now() >= deadline) {
        const auto was = [&](long v) { return idle ? " (idle " + std::to_string(v) + ")" : std::string(); };
        why = "A: " + std::to_string(aCalls) + " calls, " + std::to_string(slots) + " voice slots (idle " +
              std::to_string(mIdleSlots) + "), " + std::to_string(ports) + " ports (idle " +
              std::to_string(mIdlePorts) + "), " + std::to_string(aFds) + " fds" + was(idle ? idle->fds : 0) + ", " +
              std::to_string(aThreads) + " threads" + was(idle ? idle->threads : 0) + "; B: " +
              (peer ? std::to_string(calls) + " calls, " + std::to_string(fds) + " fds" +
                          was(idle ? idle->peerFds : 0) + ", " + std::to_string(threads) + " threads" +
                          was(idle ? idle->peerThreads : 0)
                    : "no stats");
        return false;
      }
      ::poll(nullptr, 0, 20);
    }
  }

  bool sample(Sample& s) {
    s.heap = liveHeap();
    s.fds = testsupport::procEntries("/proc/self/fd");
    s.threads = testsupport::procEntries("/proc/self/task");
    long calls = 0;
    return peerStats(s.peerFds, s.peerThreads, calls);
  }

  void idle() {
    mIdleSlots = reservedSlots();
    mIdlePorts = heldPorts();
  }

  // Rounds of calls; false when a call failed, something did not drain or
  // descriptors or threads grew.
  bool rounds(int count, int calls) {
    std::vector<Sample> after;
    std::optional<Sample> idle;
    std::printf("round  calls  heap_bytes  fds  threads  B_fds  B_threads  s\n");
    for (int r = 0; r < count; ++r) {
      const auto started = Clock::now();
      for (int c = 0; c < calls; ++c) {
        std::string why;
        if (!mBed.call(true, why)) {
          std::fprintf(stderr, "soak: round %d call %d: %s\n", r + 1, c + 1, why.c_str());
          return false;
        }
      }
      std::string why;
      if (!drain(idle ? &*idle : nullptr, why)) {
        std::fprintf(stderr, "soak: round %d did not drain: %s\n", r + 1, why.c_str());
        return false;
      }
      // The service simulator runs in this process and logs every request
      // (each call's statistics report): not the engine's heap.
      mBed.sim->clearRequests();
      // Likewise the transcript of B's output kept here (some 14 lines a call).
      mBed.peer.forget();
      Sample s;
      if (!sample(s)) {
        std::fprintf(stderr, "soak: no stats from B\n");
        return false;
      }
      if (r == 0) idle = s;
      if (std::getenv("VELTO_SOAK_FDS")) {
        DIR* dir = ::opendir("/proc/self/fd");
        while (const dirent* e = dir ? ::readdir(dir) : nullptr) {
          char target[256] = "";
          const std::string link = std::string("/proc/self/fd/") + e->d_name;
          const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
          if (n > 0) std::fprintf(stderr, "fd %s -> %s\n", e->d_name, target);
        }
        if (dir) ::closedir(dir);
      }
      after.push_back(s);
      std::printf("%5d  %5d  %10lld  %3ld  %7ld  %5ld  %9ld  %.1f\n", r + 1, (r + 1) * calls, s.heap, s.fds,
                  s.threads, s.peerFds, s.peerThreads,
                  std::chrono::duration<double>(Clock::now() - started).count());
      std::fflush(stdout);
    }
    if (after.size() < 2) return true;
    const Sample& first = after.front();
    const Sample& last = after.back();
    const double per1000 = 1000.0 / (static_cast<double>(after.size() - 1) * calls);
    std::printf("growth per 1,000 calls (rounds 2-%zu): heap %.0f bytes, fds %.1f, threads %.1f, B fds %.1f, "
                "B threads %.1f\n",
                after.size(), static_cast<double>(last.heap - first.heap) * per1000,
                static_cast<double>(last.fds - first.fds) * per1000,
                static_cast<double>(last.threads - first.threads) * per1000,
                static_cast<double>(last.peerFds - first.peerFds) * per1000,
                static_cast<double>(last.peerThreads - first.peerThreads) * per1000);
    return true;
  }

  // The burst; false with the reason on standard error.
  bool burst() {
    constexpr int kPlaced = 6;
    constexpr int kLimit = 5;
    mBed.events.clearSessions();
    mBed.peer.forget();  // lines() holds the burst's lines only
    const std::size_t mark = mBed.peer.count();
    Sample before;
    if (!sample(before)) return fail("no stats from B");

    struct Placed {
      bool failed = true;
      char err[256] = "";
      char callId[256] = "";
    };
    std::vector<Placed> placed(kPlaced);
    {
      std::vector<std::thread> threads;
      for (auto& p : placed) {
        threads.emplace_back([&] {
          p.failed = mBed.api->makeCallEx("bob", nullptr, KORV_MEDIA_MODE_FOREGROUND_DUPLEX, p.err, 0, p.callId,
                                          sizeof p.callId);
        });
      }
      for (auto& t : threads) t.join();
    }
    std::vector<std::string> ids;
    for (const auto& p : placed) {
      if (!p.failed) {
        ids.push_back(p.callId);
      } else if (std::string(p.err) != "Too many calls already in progress!") {
        return fail(std::string("a call was refused: ") + p.err);
      }
    }
    if (ids.size() != kLimit) return fail(std::to_string(ids.size()) + " calls placed, not " + std::to_string(kLimit));

    // B rings for each and answers what its limit lets it.
    int answered = 0;
    for (std::size_t from = mark, n = 0; n < ids.size(); ++n) {
      std::size_t at = 0;
      const auto result = mBed.peer.waitPrefix("R answer ", 10000, from, &at);
      if (!result) return fail("B did not answer every call: " + mBed.peer.transcript());
      if (result->rfind("R answer 0 ", 0) == 0) {
        ++answered;
      } else if (*result != "R answer 1 Too many calls already in progress!") {
        return fail("B's answer failed: " + *result);
      }
      from = at + 1;
    }
    if (answered == 0 || answered > kLimit - 1) return fail(std::to_string(answered) + " calls answered");
    const auto connectedBy = Clock::now() + std::chrono::seconds(10);
    while (true) {
      int connected = 0;
      for (const auto& id : ids) connected += mBed.events.count(KORVSS_CONNECTED, id) > 0 ? 1 : 0;
      if (connected == answered) break;
      if (Clock::now() >= connectedBy) return fail("A saw " + std::to_string(connected) + " of " +
                                                   std::to_string(answered) + " answered calls connect");
      ::poll(nullptr, 0, 10);
    }

    // Every call ended from both sides at once.
    {
      std::thread hangUp([&] {
        for (const auto& id : ids) mBed.peer.send("hangup " + id);
      });
      for (const auto& id : ids) {
        char err[256] = "";
        mBed.api->terminateCall(err, 0, id.c_str());
      }
      hangUp.join();
    }
    std::string why;
    if (!drain(&before, why)) return fail("the burst did not drain: " + why);
    ::poll(nullptr, 0, 500);  // a late second end would show now
    const std::string ended = "S " + std::to_string(static_cast<int>(KORVSS_TERMINATED)) + " ";
    const auto lines = mBed.peer.lines();
    for (const auto& id : ids) {
      const int atA = mBed.events.count(KORVSS_TERMINATED, id);
      const auto atB = std::count_if(lines.begin(), lines.end(),
                                     [&](const std::string& l) { return l.rfind(ended + id + " ", 0) == 0; });
      if (atA != 1 || atB != 1) {
        std::string seen;
        for (const auto& l : lines) {
          if (l.find(id) != std::string::npos) seen += "\n  " + l;
        }
        return fail("call " + id + " ended " + std::to_string(atA) + " times at A, " + std::to_string(atB) +
                    " at B; B:" + seen);
      }
    }
    Sample after;
    if (!sample(after)) return fail("no stats from B");
    std::printf("burst: %d of %d placed, %d answered, all ended once at both ends; fds %ld -> %ld, threads %ld -> "
                "%ld, B fds %ld -> %ld, B threads %ld -> %ld\n",
                kLimit, kPlaced, answered, before.fds, after.fds, before.threads, after.threads, before.peerFds,
                after.peerFds, before.peerThreads, after.peerThreads);
    return true;
  }

 private:
  static bool fail(const std::string& why) {
    std::fprintf(stderr, "burst: %s\n", why.c_str());
    return false;
  }

  Bed& mBed;
  int mIdleSlots = 0;
  std::size_t mIdlePorts = 0;
};

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::max(1, std::atoi(v)) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int rounds = envInt("VELTO_SOAK_ROUNDS", 10);
  const int calls = envInt("VELTO_SOAK_CALLS", 100);
  auto bed = std::make_unique<Bed>();
  if (!bed->start()) {
    bed->stop();
    return 1;
  }
  bool ok;
  {
    Soak soak(*bed);
    soak.idle();
    ok = soak.rounds(rounds, calls);
#if defined(__SANITIZE_ADDRESS__)
    // Under ASan: the live heap's largest allocation stacks after the rounds.
    if (std::getenv("VELTO_SOAK_PROFILE")) __sanitizer_print_memory_profile(80, 12);
#endif
    if (ok) ok = soak.burst();
  }
  bed->stop();
  bed.reset();
  std::printf("%s\n", ok ? "soak: clean" : "soak: FAILED");
  return ok ? 0 : 1;
}
