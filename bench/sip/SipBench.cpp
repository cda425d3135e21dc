// Message parsing and writing, side by side with GNU oSIP2 on the same bytes.
// Each pair: Velto_* uses our stack, Osip_* oSIP2's parser. Writing forces
// oSIP2 to rebuild its text (it would otherwise hand back the received copy).
// Paired_* run both in alternating small batches timed by the thread's CPU
// clock and report the median of the batch ratios ("osip_per_velto"): on a
// shared, loaded machine the separate pairs drift with the load between
// their runs, the alternating batches see the same load.
#include <benchmark/benchmark.h>

#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "sip/stack/SdpContents.h"
#include "sip/stack/SipMessage.h"
#include "tests/sip/SipTestMessages.h"

namespace {

// The text is built on the first call and then reused, so later calls hand back the same string
// without building it again.
const std::string& invite() {
  static const std::string kInvite = sip::testmsg::inviteWithSdp();
  return kInvite;
}
const std::string& register401() { return sip::testmsg::kRegister401; }

// oSIP2 needs parser_init before its first parse. The static object below runs it during start-up,
// ahead of the benchmarks.
struct OsipInit {
  OsipInit() { parser_init(); }
};
const OsipInit kOsipInit;

// Parses text once per iteration; sdp also asks for the body's contents, and write also turns the
// message back into text. osipParse takes the same flags, so a pair must be called with equal
// ones.
void veltoParse(benchmark::State& state, const std::string& text, bool write, bool sdp) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::error_code ec;
    auto msg = sip::SipMessage::parse(text, ec);
    if (!msg) state.SkipWithError("parse failed");
    if (sdp && !msg->getContents()) state.SkipWithError("sdp failed");
    if (write) {
      sip::Data out = msg->toString();
      // Summed over all iterations, so the "written" counter is a total and not a size per
      // message; it stays 0 without write.
      bytes += out.size();
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(msg.get());
  }
  // Counts only the input text, also when the message is written out.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["written"] = static_cast<double>(bytes);
}

// The oSIP2 side of veltoParse. The message is allocated and freed inside the loop, so its memory
// handling is part of the time, as it is for the message object on the other side.
void osipParse(benchmark::State& state, const std::string& text, bool write, bool sdp) {
  for (auto _ : state) {
    osip_message_t* msg = nullptr;
    osip_message_init(&msg);
    if (osip_message_parse(msg, text.data(), text.size()) != 0) state.SkipWithError("osip parse failed");
    if (sdp) {
      osip_body_t* body = nullptr;
      // The body still belongs to msg and goes with it, so only the separate SDP object is freed
      // here.
      osip_message_get_body(msg, 0, &body);
      sdp_message_t* s = nullptr;
      sdp_message_init(&s);
      if (!body || sdp_message_parse(s, body->body) != 0) state.SkipWithError("osip sdp failed");
      sdp_message_free(s);
    }
    if (write) {
      osip_message_force_update(msg);
      char* out = nullptr;
      size_t len = 0;
      if (osip_message_to_str(msg, &out, &len) != 0) state.SkipWithError("osip write failed");
      benchmark::DoNotOptimize(out);
      // osip_message_to_str allocates the text and leaves it to the caller to free.
      osip_free(out);
    }
    osip_message_free(msg);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// One operation of each side, as the pairs above do it.
void veltoOnce(const std::string& text, bool write, bool sdp) {
  std::error_code ec;
  auto msg = sip::SipMessage::parse(text, ec);
  // There is no benchmark state here to report to, so a failure ends the process rather than
  // letting a broken operation into the ratios.
  if (!msg) std::abort();
  if (sdp && !msg->getContents()) std::abort();
  if (write) {
    sip::Data out = msg->toString();
    benchmark::DoNotOptimize(out.data());
  }
  benchmark::DoNotOptimize(msg.get());
}

// Repeats the steps of one osipParse iteration. A change to either must be made in both, or the
// paired figures no longer describe the same work as the separate ones.
void osipOnce(const std::string& text, bool write, bool sdp) {
  osip_message_t* msg = nullptr;
  osip_message_init(&msg);
  if (osip_message_parse(msg, text.data(), text.size()) != 0) std::abort();
  if (sdp) {
    osip_body_t* body = nullptr;
    osip_message_get_body(msg, 0, &body);
    sdp_message_t* s = nullptr;
    sdp_message_init(&s);
    if (!body || sdp_message_parse(s, body->body) != 0) std::abort();
    sdp_message_free(s);
  }
  if (write) {
    osip_message_force_update(msg);
    char* out = nullptr;
    size_t len = 0;
    if (osip_message_to_str(msg, &out, &len) != 0) std::abort();
    benchmark::DoNotOptimize(out);
    osip_free(out);
  }
  osip_message_free(msg);
}

// Parses a bare SDP offer and writes it back, with no SIP message around it; osipSdpOnce does the
// same with oSIP2.
void veltoSdpOnce() {
  auto sdp = sip::SdpContents::parse(sip::testmsg::kSdpOffer);
  if (!sdp) std::abort();
  sip::Data out = sdp->getBodyData();
  benchmark::DoNotOptimize(out.data());
}

void osipSdpOnce() {
  sdp_message_t* s = nullptr;
  sdp_message_init(&s);
  sdp_message_parse(s, sip::testmsg::kSdpOffer.c_str());
  char* out = nullptr;
  sdp_message_to_str(s, &out);
  benchmark::DoNotOptimize(out);
  osip_free(out);
  sdp_message_free(s);
}

// CPU time of the calling thread in nanoseconds. Time in which the thread is off the processor
// does not count, but work handed to another thread would be missed too.
double threadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Takes a copy, so sorting leaves the caller's samples in order. With an even count it returns the
// upper of the two middle values: 1, 2, 3, 4 gives 3. No samples give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Runs one batch of each side per iteration and keeps a sample of both. The time the framework
// itself prints covers both batches, 32 operations in all, so the counters are the figures to
// read.
template <class Velto, class Osip>
void paired(benchmark::State& state, Velto velto, Osip osip) {
  // Spreads the cost of a clock reading over 16 operations.
  constexpr int kBatch = 16;
  std::vector<double> veltoNs;
  std::vector<double> osipNs;
  std::vector<double> ratios;
  for (auto _ : state) {
    const double t0 = threadCpuNs();
    for (int i = 0; i < kBatch; ++i) velto();
    // This reading ends the first batch and starts the second, so the two lie directly side by
    // side.
    const double t1 = threadCpuNs();
    for (int i = 0; i < kBatch; ++i) osip();
    const double t2 = threadCpuNs();
    veltoNs.push_back((t1 - t0) / kBatch);
    osipNs.push_back((t2 - t1) / kBatch);
    // The batch size cancels out. Batches of 32000 and 48000 ns give 2000 and 3000 ns per
    // operation and a ratio of 1.5; above 1 means oSIP2 took longer.
    ratios.push_back((t2 - t1) / (t1 - t0));
  }
  state.counters["velto_ns"] = median(veltoNs);
  state.counters["osip_ns"] = median(osipNs);
  // The median of the ratios, which need not equal osip_ns divided by velto_ns, since each median
  // may come from a different iteration.
  state.counters["osip_per_velto"] = median(ratios);
}

// The two flags are write, then sdp; both sides of a pair must pass the same values.
void Paired_ParseInvite(benchmark::State& s) {
  paired(s, [] { veltoOnce(invite(), false, false); }, [] { osipOnce(invite(), false, false); });
}
void Paired_ParseInviteAndSdp(benchmark::State& s) {
  paired(s, [] { veltoOnce(invite(), false, true); }, [] { osipOnce(invite(), false, true); });
}
// Writes the message without asking for its SDP contents, so this is not the sum of the two cases
// above.
void Paired_ParseWriteInvite(benchmark::State& s) {
  paired(s, [] { veltoOnce(invite(), true, false); }, [] { osipOnce(invite(), true, false); });
}
void Paired_ParseRegister401(benchmark::State& s) {
  paired(s, [] { veltoOnce(register401(), false, false); }, [] { osipOnce(register401(), false, false); });
}
void Paired_ParseWriteRegister401(benchmark::State& s) {
  paired(s, [] { veltoOnce(register401(), true, false); }, [] { osipOnce(register401(), true, false); });
}
// The SDP helpers take no arguments, so they are passed as they are, without a lambda.
void Paired_ParseWriteSdp(benchmark::State& s) { paired(s, veltoSdpOnce, osipSdpOnce); }

void Velto_ParseInvite(benchmark::State& s) { veltoParse(s, invite(), false, false); }
void Osip_ParseInvite(benchmark::State& s) { osipParse(s, invite(), false, false); }
void Velto_ParseInviteAndSdp(benchmark::State& s) { veltoParse(s, invite(), false, true); }
void Osip_ParseInviteAndSdp(benchmark::State& s) { osipParse(s, invite(), false, true); }
void Velto_ParseWriteInvite(benchmark::State& s) { veltoParse(s, invite(), true, false); }
void Osip_ParseWriteInvite(benchmark::State& s) { osipParse(s, invite(), true, false); }
void Velto_ParseRegister401(benchmark::State& s) { veltoParse(s, register401(), false, false); }
void Osip_ParseRegister401(benchmark::State& s) { osipParse(s, register401(), false, false); }
void Velto_ParseWriteRegister401(benchmark::State& s) { veltoParse(s, register401(), true, false); }
void Osip_ParseWriteRegister401(benchmark::State& s) { osipParse(s, register401(), true, false); }

// Drives the same helper as Paired_ParseWriteSdp, so both forms time the same operation.
void Velto_ParseWriteSdp(benchmark::State& state) {
  for (auto _ : state) veltoSdpOnce();
}

void Osip_ParseWriteSdp(benchmark::State& state) {
  for (auto _ : state) osipSdpOnce();
}

}  // namespace

// Benchmarks run in the order of registration by default, so each Velto_ case stands right before
// its Osip_ partner to keep the two close in time.
BENCHMARK(Velto_ParseInvite);
BENCHMARK(Osip_ParseInvite);
BENCHMARK(Velto_ParseInviteAndSdp);
BENCHMARK(Osip_ParseInviteAndSdp);
BENCHMARK(Velto_ParseWriteInvite);
BENCHMARK(Osip_ParseWriteInvite);
BENCHMARK(Velto_ParseRegister401);
BENCHMARK(Osip_ParseRegister401);
BENCHMARK(Velto_ParseWriteRegister401);
BENCHMARK(Osip_ParseWriteRegister401);
BENCHMARK(Velto_ParseWriteSdp);
BENCHMARK(Osip_ParseWriteSdp);
BENCHMARK(Paired_ParseInvite);
BENCHMARK(Paired_ParseInviteAndSdp);
BENCHMARK(Paired_ParseWriteInvite);
BENCHMARK(Paired_ParseRegister401);
BENCHMARK(Paired_ParseWriteRegister401);
BENCHMARK(Paired_ParseWriteSdp);
