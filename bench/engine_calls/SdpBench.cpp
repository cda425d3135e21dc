// The SDP work of every call: building our offer, and reading the peer's
// answer (body parser and codec choice); and on the answering side, reading
// the peer's offer and building our answer.

#include <benchmark/benchmark.h>

#include <string>

#include "engine/calls/SdpFactory.h"
#include "tests/engine/calls/FakeMediaConnections.h"

namespace {

using korvane::CallStateSdp;
using korvane::SdpFactory;

// Audio lists five payload types, but 0, 8 and 13 are static ones in RTP and need no rtpmap line.
// Audio and video share port 5000, with RTCP on 5001 for both.
const std::string kPeerSdp =
    "v=0\r\no=peer 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
    "m=audio 5000 RTP/AVP 99 0 8 101 13\r\na=rtpmap:99 speex/16000\r\na=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\na=rtcp:5001\r\nm=video 5000 RTP/AVP 126\r\na=rtpmap:126 H264/90000\r\na=rtcp:5001\r\n";

void BM_BuildOffer(benchmark::State& state) {
  auto tables = korvane::testing::defaultTables();
  korvane::testing::FakeConnectionPool pool;
  pool.addUdp("203.0.113.5", 40000);
  char err[256];
  for (auto _ : state) {
    // The pool holds one UDP connection, so its index goes back to the start for every offer.
    pool.nextUdp = 0;
    auto offer = SdpFactory(tables, &pool).getOfferSdp(false, err);
    // Writing the description out as text is part of the measured work.
    std::string text = offer->sdp()->getBodyData();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_BuildOffer);

void BM_ParseAnswer(benchmark::State& state) {
  auto tables = korvane::testing::defaultTables();
  char err[256];
  for (auto _ : state) {
    auto body = sip::SdpContents::parse(kPeerSdp);
    // The flag is false because the text is read as an answer here; BM_AnswerAnOffer passes true
    // for the same text as an offer.
    CallStateSdp answer(*body, false);
    benchmark::DoNotOptimize(answer.parseSdp(tables, err));
  }
}
BENCHMARK(BM_ParseAnswer);

void BM_AnswerAnOffer(benchmark::State& state) {
  auto tables = korvane::testing::defaultTables();
  korvane::testing::FakeConnectionPool pool;
  pool.addUdp("203.0.113.5", 40000);
  char err[256];
  for (auto _ : state) {
    pool.nextUdp = 0;
    auto body = sip::SdpContents::parse(kPeerSdp);
    CallStateSdp offer(*body, true);
    // The offer is parsed before it goes to getAnswerSdp, so both steps are in the time.
    offer.parseSdp(tables, err);
    auto answer = SdpFactory(tables, &pool).getAnswerSdp(offer, false, err);
    std::string text = answer->sdp()->getBodyData();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_AnswerAnOffer);

}  // namespace
