/*
 * Measures the SIP stack in memory: cutting a byte stream into messages, and the time and heap a
 * server transaction takes. The transaction benchmarks give the controller a hand-driven clock, a
 * wire that sends nothing and a user that keeps the last request. Order matters: receive() hands
 * the request to that user, and the response is then built from it. A transaction's timers move
 * only when the benchmark advances the clock and calls process().
 */
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <vector>
#include <string>

#include "sip/stack/Helper.h"
#include "sip/stack/SipMessage.h"
#include "sip/stack/StreamFramer.h"
#include "sip/stack/TransactionController.h"
#include "tests/sip/SipTestMessages.h"

namespace {

// A TCP stream of INVITEs with SDP, read in 1400-byte segments.
void BM_FrameInviteStream(benchmark::State& state) {
  std::string invite = sip::testmsg::inviteWithSdp();
  std::string stream;
  // A double CRLF, the keep-alive form on SIP streams, follows each of the 64 messages.
  for (int i = 0; i < 64; ++i) stream += invite + "\r\n\r\n";
  std::string msg;
  std::error_code ec;
  for (auto _ : state) {
    // A new framer per iteration, so no leftover bytes carry over.
    sip::StreamFramer framer;
    std::size_t frames = 0;
    // Segments ignore message borders: the second one holds bytes 1400 to 2799. The inner loop
    // drains every complete message before the next append, and substr shortens the last segment.
    for (std::size_t pos = 0; pos < stream.size(); pos += 1400) {
      framer.append(std::string_view(stream).substr(pos, 1400));
      while (framer.next(msg, ec) == sip::StreamFramer::Result::Message) ++frames;
    }
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_FrameInviteStream);

class BenchClock : public sip::Clock {
 public:
  // The field now counts milliseconds: its start value of 1000 reads as 1000000 microseconds.
  uint64_t nowUs() const override { return now * 1000; }
  uint64_t now = 1000;
};

class NullWire : public sip::TransactionWire {
 public:
  // Encodes the message though nothing is sent, so the cost of writing the response stays in the
  // measurement.
  std::string transmit(sip::SipMessage& msg, const sip::Tuple&, const std::string&) override {
    std::string out;
    msg.encode(out);
    return out;
  }
  void retransmit(const std::string&, const sip::Tuple&, const std::string&) override {}
  void resolve(const std::string&, const sip::Uri&) override {}
};

class KeepLast : public sip::TransactionUser {
 public:
  // Takes ownership of the new message and frees the one held before.
  void onMessage(std::unique_ptr<sip::SipMessage> msg) override { last = std::move(msg); }
  std::unique_ptr<sip::SipMessage> last;
};

// A server transaction's life: request in, TU's 200 out, timer J expiry.
void BM_ServerTransactionRoundTrip(benchmark::State& state) {
  std::error_code ec;
  auto request = sip::SipMessage::parse(
      "OPTIONS sip:bob@127.0.0.1 SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKbench\r\n"
      "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: bench\r\nCSeq: 1 OPTIONS\r\n"
      "Content-Length: 0\r\n\r\n",
      ec);
  auto source = std::make_shared<const sip::Tuple>("127.0.0.1", 5060, sip::TransportType::UDP);
  BenchClock clock;
  NullWire wire;
  KeepLast tu;
  sip::TransactionController controller(clock, wire, tu);
  uint64_t n = 0;
  for (auto _ : state) {
    auto msg = request->clone();
    // Each request needs its own branch, as a repeated one would look like a retransmission of the
    // earlier request. The first iteration uses z9hG4bK1.
    msg->header(sip::h_Vias).front().params().set(sip::p_branch, "z9hG4bK" + std::to_string(++n));
    msg->setSource(source);
    controller.receive(std::move(msg));
    controller.send(sip::Helper::makeResponse(*tu.last, 200));
    // Moves time on by 40 s, past the 32 s that timer J lasts over UDP with the default T1 of 500
    // ms, so process() can end the transaction.
    clock.now += 40000;
    controller.process();
  }
  // Leftovers would mean that the loop had timed a growing table instead of whole lifetimes.
  if (controller.serverTransactionCount() != 0) state.SkipWithError("transactions left over");
}
BENCHMARK(BM_ServerTransactionRoundTrip);

// What a server transaction holds on the heap while it waits for its timer
// (a call's INVITE after its 200, and a BYE after its 200), against the
// estimate the transaction layer limits itself by.
void BM_ServerTransactionFootprint(benchmark::State& state) {
  std::error_code ec;
  auto invite = sip::SipMessage::parse(sip::testmsg::inviteWithSdp(), ec);
  if (!invite) {
    state.SkipWithError("test INVITE does not parse");
    return;
  }
  auto source = std::make_shared<const sip::Tuple>("127.0.0.1", 5060, sip::TransportType::UDP);
  const int n = static_cast<int>(state.range(0));
  double heapPer = 0;
  double estimatePer = 0;
  for (auto _ : state) {
    BenchClock clock;
    NullWire wire;
    KeepLast tu;
    sip::TransactionController controller(clock, wire, tu);
    // All requests are built before the first heap reading, so their own memory is not charged to
    // the transactions.
    std::vector<std::unique_ptr<sip::SipMessage>> requests;
    for (int i = 0; i < n; ++i) {
      for (auto method : {sip::MethodTypes::INVITE, sip::MethodTypes::BYE}) {
        auto msg = invite->clone();
        // The index and the method number together keep the branches apart, also between the
        // INVITE and the BYE of one index.
        msg->header(sip::h_Vias).front().params().set(sip::p_branch, "z9hG4bK" + std::to_string(i) + "x" +
                                                                          std::to_string(static_cast<int>(method)));
        // Turns the INVITE copy into a BYE within a call: the request line and CSeq must name the
        // same method, the To tag marks the dialog, and the SDP goes.
        if (method == sip::MethodTypes::BYE) {
          msg->header(sip::h_RequestLine).method() = method;
          msg->header(sip::h_CSeq).setMethod(method);
          msg->header(sip::h_To).param(sip::p_tag) = "callee";
          msg->setBody("");
        }
        msg->setSource(source);
        requests.push_back(std::move(msg));
      }
    }
    const auto before = mallinfo2().uordblks;
    for (auto& msg : requests) {
      // Passes a clone so that the prepared requests stay allocated in both readings; freeing them
      // here would lower the second one.
      controller.receive(msg->clone());
      controller.send(sip::Helper::makeResponse(*tu.last, 200));
      // Drops the user's copy, which is not part of what the transaction holds.
      tu.last.reset();
    }
    const auto after = mallinfo2().uordblks;
    // Divides by the transactions the controller still holds. The clock stands still in this
    // benchmark, so no timer runs out between the two readings.
    const double count = static_cast<double>(controller.serverTransactionCount());
    heapPer = static_cast<double>(after - before) / count;
    estimatePer = static_cast<double>(controller.serverTransactionMemory()) / count;
  }
  state.counters["heap_bytes_per_tx"] = heapPer;
  state.counters["estimated_bytes_per_tx"] = estimatePer;
}
// Arg(5000) makes 10000 requests, an INVITE and a BYE for each index.
BENCHMARK(BM_ServerTransactionFootprint)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
