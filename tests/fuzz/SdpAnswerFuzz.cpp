// A peer's SDP offer through the answer path: the body parser, the codec
// choice and the answer built on a scripted connection. Nothing may crash; an
// offer that yields a codec must yield an answer that parses again, lists only
// codecs the offer had (name ignoring case; voice also by clock rate), never one payload
// number twice, and agrees with the offer on the voice codec.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "engine/calls/SdpFactory.h"
#include "tests/engine/calls/FakeMediaConnections.h"

namespace {

[[noreturn]] void failWith(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Video codecs match on the name alone.
bool offerHas(const sip::SdpContents::Medium& offer, const sip::SdpContents::Codec& codec, bool byRate) {
  for (const auto& c : offer.codecs()) {
    if (korvane::codecNameEquals(c.getName(), codec.getName()) && (!byRate || c.getRate() == codec.getRate())) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto body = sip::SdpContents::parse(in);
  if (!body) return 0;
  auto tables = korvane::testing::defaultTables();
  korvane::CallStateSdp offer(*body, true);
  char err[korvane::CodecTables::kErrSize];
  if (offer.parseSdp(tables, err)) {
    if (std::string_view(err) != "Cannot find common audio codec.") failWith("unexpected parse error", err);
    return 0;
  }
  korvane::testing::FakeConnectionPool pool;
  pool.addUdp("127.0.0.1", 40000);
  {
    auto answer = korvane::SdpFactory(tables, &pool).getAnswerSdp(offer, false, err);
    if (!answer) failWith("no answer to a usable offer", std::string(err) + " for\n" + std::string(in));
    const std::string text = answer->sdp()->getBodyData();
    auto again = sip::SdpContents::parse(text);
    if (!again) failWith("answer does not parse", text);
    const korvane::CodecSelection* selection = offer.codecSelection();
    std::set<int> numbers;
    for (const auto& medium : again->session().media()) {
      const bool video = medium.name() == "video";
      const auto& offered = video ? selection->mVideoMedium : selection->mVoiceMedium;
      for (const auto& codec : medium.codecs()) {
        if (!offerHas(offered, codec, !video)) failWith("answer lists a codec the offer lacks", codec.getName() + "/" + std::to_string(codec.getRate()) + " in\n" + text);
        if (!numbers.insert(codec.payloadType()).second) failWith("payload number used twice", text);
      }
    }
    if (std::string_view(answer->codecSelection()->mVoiceCodec.plName) != selection->mVoiceCodec.plName) {
      failWith("answer chose another voice codec", text);
    }
  }
  if (pool.out != 0) failWith("connection not returned", in);
  return 0;
}
