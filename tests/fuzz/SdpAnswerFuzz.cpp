// A peer's SDP through both answer paths, on scripted connections. As an
// offer: the body parser, the codec choice and our answer; an offer that
// yields a codec must yield an answer that parses again, lists only codecs
// the offer had (name ignoring case; voice also by clock rate), never one
// payload number twice, keeps the offer's m= lines (refusing with port 0 those
// it does not take) and agrees with the offer on the voice codec. As the
// answer to our offer: refused only for want of a common voice codec, else
// taken by our offer's connection. Nothing may crash.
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

// "telephone-events" is another spelling of "telephone-event", which our
// answer writes.
std::string spelling(const std::string& name) {
  return korvane::codecNameEquals(name, "telephone-events") ? std::string("telephone-event") : name;
}

// Video codecs match on the name alone.
bool offerHas(const sip::SdpContents::Medium& offer, const sip::SdpContents::Codec& codec, bool byRate) {
  for (const auto& c : offer.codecs()) {
    if (korvane::codecNameEquals(spelling(c.getName()), codec.getName()) &&
        (!byRate || c.getRate() == codec.getRate())) {
      return true;
    }
  }
  return false;
}

// The same text as the peer's answer to our offer: refused only for want of
// a common voice codec; otherwise our offer's one connection takes the
// answer's choice.
void answerToOurOffer(const sip::SdpContents& body, std::string_view in) {
  auto tables = korvane::testing::defaultTables();
  korvane::testing::FakeConnectionPool pool;
  auto& connection = pool.addUdp("127.0.0.1", 40002);
  char err[korvane::CodecTables::kErrSize];
  {
    auto offer = korvane::SdpFactory(tables, &pool).getOfferSdp(false, err);
    if (!offer) failWith("no offer", err);
    korvane::CallStateSdp answer(body, false);
    if (answer.parseSdp(tables, err)) {
      if (std::string_view(err) != "Cannot find common audio codec.") failWith("unexpected answer parse error", err);
    } else {
      if (offer->finalize(answer, err)) failWith("our offer does not take the answer", err);
      if (!connection.sendCodec ||
          std::string_view(connection.sendCodec->mVoiceCodec.plName) != answer.codecSelection()->mVoiceCodec.plName) {
        failWith("the connection did not get the answer's codec", in);
      }
    }
  }
  if (pool.out != 0) failWith("offer's connection not returned", in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto body = sip::SdpContents::parse(in);
  if (!body) return 0;
  auto tables = korvane::testing::defaultTables();
  answerToOurOffer(*body, in);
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
    // The answer keeps the offer's numbers: one the offer gave both a voice and a
    // video codec may serve both lines (the engine tells their packets apart by
    // where they come from); any other number serves once.
    std::set<int> offeredBoth, offeredVoice;
    for (const auto& codec : selection->mVoiceMedium.codecs()) offeredVoice.insert(codec.payloadType());
    for (const auto& codec : selection->mVideoMedium.codecs()) {
      if (offeredVoice.count(codec.payloadType())) offeredBoth.insert(codec.payloadType());
    }
    std::set<int> numbers;
    if (again->session().media().size() != body->session().media().size()) {
      failWith("answer does not keep the offer's lines", text);
    }
    for (const auto& medium : again->session().media()) {
      if (medium.port() == 0) continue;  // refused: its format only keeps the line valid
      const bool video = medium.name() == "video";
      const auto& offered = video ? selection->mVideoMedium : selection->mVoiceMedium;
      std::set<int> inLine;
      for (const auto& codec : medium.codecs()) {
        if (!offerHas(offered, codec, !video)) {
          failWith("answer lists a codec the offer lacks", codec.getName() + "/" + std::to_string(codec.getRate()) +
                                                                " in\n" + text + "\nfor the offer\n" + std::string(in));
        }
        const int number = codec.payloadType();
        if (!inLine.insert(number).second || (!numbers.insert(number).second && !offeredBoth.count(number))) {
          failWith("payload number used twice", text);
        }
      }
    }
    if (std::string_view(answer->codecSelection()->mVoiceCodec.plName) != selection->mVoiceCodec.plName) {
      failWith("answer chose another voice codec", text);
    }
  }
  if (pool.out != 0) failWith("connection not returned", in);
  return 0;
}
