// Offers, answers and hold offers built on scripted media connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/calls/SdpFactory.h"
#include "tests/engine/calls/FakeMediaConnections.h"

namespace korvane {
namespace {

using testing::defaultTables;
using testing::FakeConnectionPool;
using testing::videoCodec;
using testing::voiceCodec;

// "pt name/rate" per codec of the named medium, in m= line order.
std::vector<std::string> codecsOf(CallStateSdp& sdp, const char* medium) {
  // Codecs of several lines with the same medium name run together in one list, in the order of
  // the lines.
  std::vector<std::string> out;
  for (const auto& m : sdp.sdp()->session().media()) {
    if (m.name() != medium) continue;
    for (const auto& c : m.codecs()) out.push_back(std::to_string(c.payloadType()) + " " + c.getName() + "/" +
                                                   std::to_string(c.getRate()));
  }
  return out;
}

// Wraps the media lines in a session whose origin and connection address are both `address`. The
// NAT cases depend on this, since they set it equal to our own public address.
std::unique_ptr<CallStateSdp> offerFromPeer(const std::string& media, CodecTables& tables,
                                            const std::string& address = "192.0.2.10") {
  const std::string text = "v=0\r\no=peer 1 1 IN IP4 " + address + "\r\ns=-\r\nc=IN IP4 " + address +
                           "\r\nt=0 0\r\n" + media;
  auto body = sip::SdpContents::parse(text);
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(body);
  auto sdp = std::make_unique<CallStateSdp>(*body, true);
  char err[256];
  EXPECT_FALSE(sdp->parseSdp(tables, err)) << err;
  return sdp;
}

TEST(SdpFactory, OfferCarriesTheTableWithItsConnection) {
  auto tables = defaultTables();
  FakeConnectionPool pool;
  pool.addUdp("203.0.113.5", 40000);
  SdpFactory factory(tables, &pool);
  char err[256];
  auto offer = factory.getOfferSdp(false, err);
  ASSERT_TRUE(offer) << err;
  EXPECT_TRUE(offer->isOffered());
  // The whole table is offered in table order, with its own numbers, since no two entries share
  // one.
  EXPECT_EQ(codecsOf(*offer, "audio"),
            (std::vector<std::string>{"103 ISAC/16000", "97 speex/16000", "98 speex/8000", "0 PCMU/8000",
                                      "8 PCMA/8000", "3 GSM/8000", "106 telephone-event/8000", "13 CN/8000"}));
  EXPECT_EQ(codecsOf(*offer, "video"), (std::vector<std::string>{"100 H264/90000", "34 H263/90000"}));
  const std::string text = offer->sdp()->getBodyData();
  EXPECT_NE(text.find("o=VeltoProject "), std::string::npos) << text;
  EXPECT_NE(text.find("s=VeltoAudioSession\r\n"), std::string::npos);
  EXPECT_NE(text.find("c=IN IP4 203.0.113.5\r\n"), std::string::npos);
  EXPECT_NE(text.find("m=audio 40000 RTP/AVP"), std::string::npos);
  // Audio and video name the same port because a single connection carries both.
  EXPECT_NE(text.find("m=video 40000 RTP/AVP 100 34\r\n"), std::string::npos);
  // What our H.264 takes, for peers that read it.
  EXPECT_NE(text.find("a=fmtp:100 profile-level-id=42e01f;packetization-mode=1\r\n"), std::string::npos) << text;
  // The scripted connection puts RTCP one above its RTP port, 40000 + 1.
  EXPECT_NE(text.find("a=rtcp:40001\r\n"), std::string::npos);
  // Absence of a direction attribute already means sendrecv in SDP, so it is not written out.
  EXPECT_EQ(text.find("a=sendrecv"), std::string::npos);
  EXPECT_EQ(offer->numberOfConnections(), 1u);
  EXPECT_EQ(offer->offeredConnections()[0], pool.udp[0].get());
  // Destroying the offer gives its connection back, bringing `out` from 1 to 0. The pool is
  // declared before the offer for this reason: it has to be there when the offer goes.
  offer.reset();
  EXPECT_EQ(pool.out, 0);
}

// Speex and iLBC both stand at 97 in the table. The first keeps it and the second moves to 96, the
// lowest dynamic payload number, while PCMU stays at its static 0. Without the move the peer could
// not tell which codec a packet with 97 carries.
TEST(SdpFactory, OfferRenumbersASharedDynamicPayload) {
  StaticCodecTables tables({voiceCodec("speex", 97, 16000), voiceCodec("iLBC", 97, 8000), voiceCodec("PCMU", 0, 8000)},
                           {});
  FakeConnectionPool pool;
  pool.addUdp();
  SdpFactory factory(tables, &pool);
  char err[256];
  auto offer = factory.getOfferSdp(false, err);
  ASSERT_TRUE(offer) << err;
  EXPECT_EQ(codecsOf(*offer, "audio"), (std::vector<std::string>{"97 speex/16000", "96 iLBC/8000", "0 PCMU/8000"}));
  // No video codecs: no video line (one without formats is not valid SDP).
  EXPECT_TRUE(codecsOf(*offer, "video").empty());
  EXPECT_EQ(std::string(offer->sdp()->getBodyData()).find("m=video"), std::string::npos);
}

// One offer and what the answer must list, in the "pt name/rate" form of codecsOf. offerMedia
// holds media lines alone; offerFromPeer adds the rest. A null videoFmtp is a check too: the
// answer may then have no fmtp line at all, for audio or video.
struct AnswerCase {
  const char* name;
  std::string offerMedia;
  std::vector<std::string> audio;
  std::vector<std::string> video;
  const char* videoFmtp = nullptr;  // the answer's fmtp line, when it has one
};

class SdpAnswerTable : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(SdpAnswerTable, AnswersWithTheOffersCodecsAndNumbers) {
  const AnswerCase& c = GetParam();
  // The numbers are set to clash with the cases: speex at 97 and iLBC at 98 are what one offer
  // uses the other way round. PCMA is present but disabled by the last argument, so an offer of 8
  // and 0 is answered with 0 alone.
  StaticCodecTables tables({voiceCodec("speex", 97, 16000), voiceCodec("iLBC", 98, 8000), voiceCodec("PCMU", 0, 8000),
                            voiceCodec("GSM", 3, 8000), voiceCodec("telephone-event", 106, 8000),
                            voiceCodec("CN", 13, 8000), voiceCodec("PCMA", 8, 8000, true)},
                           {videoCodec("H264", 100), videoCodec("H263", 34)});
  FakeConnectionPool pool;
  pool.addUdp("203.0.113.5", 40000);
  // The offer is parsed with the same tables the answer is built from, so the codec selected here
  // is one the factory can find again.
  auto offer = offerFromPeer(c.offerMedia, tables);
  SdpFactory factory(tables, &pool);
  char err[256];
  auto answer = factory.getAnswerSdp(*offer, false, err);
  ASSERT_TRUE(answer) << err;
  EXPECT_FALSE(answer->isOffered());
  EXPECT_EQ(codecsOf(*answer, "audio"), c.audio);
  EXPECT_EQ(codecsOf(*answer, "video"), c.video);
  const std::string text = answer->sdp()->getBodyData();
  if (c.videoFmtp) {
    EXPECT_NE(text.find(std::string(c.videoFmtp) + "\r\n"), std::string::npos) << text;
  } else {
    EXPECT_EQ(text.find("a=fmtp:"), std::string::npos) << text;
  }
}

// The offer's numbers win over ours: it has speex at 98 and iLBC at 97, we have the reverse, and
// the answer uses 98 and 97 as offered. Names match in any letter case, but the answer spells them
// as our table does. A codec must match in rate too: with speex offered at 16000 and 8000 and our
// table holding 16000, just 99 is answered. For H.264, a missing packetization-mode means mode 0;
// between 97 without a mode and 102 with mode 1, the answer takes 102.
INSTANTIATE_TEST_SUITE_P(
    Cases, SdpAnswerTable,
    ::testing::Values(
        AnswerCase{"RemapsDynamicToTheOffersNumbers",
                   "m=audio 5000 RTP/AVP 99 101\r\na=rtpmap:99 speex/16000\r\na=rtpmap:101 telephone-event/8000\r\n",
                   {"99 speex/16000", "101 telephone-event/8000"},
                   {}},
        // The offer's own number for a codec is kept even when it equals ours.
        AnswerCase{"KeepsTheOffersNumberWhenItIsOurs",
                   "m=audio 5000 RTP/AVP 97\r\na=rtpmap:97 speex/16000\r\n", {"97 speex/16000"}, {}},
        AnswerCase{"OurNumberTakenByTheOfferIsMovedAside",
                   "m=audio 5000 RTP/AVP 98 97\r\na=rtpmap:98 speex/16000\r\na=rtpmap:97 iLBC/8000\r\n",
                   {"98 speex/16000", "97 iLBC/8000"},
                   {}},
        AnswerCase{"MixedCaseCodecsAreAnswered",
                   "m=audio 5000 RTP/AVP 0 3 101 13\r\na=rtpmap:0 pcmu/8000\r\na=rtpmap:3 gsm/8000\r\n"
                   "a=rtpmap:101 Telephone-Event/8000\r\na=rtpmap:13 cn/8000\r\n",
                   {"0 PCMU/8000", "3 GSM/8000", "101 telephone-event/8000", "13 CN/8000"},
                   {}},
        AnswerCase{"OnlyOfferedCodecsAreListed", "m=audio 5000 RTP/AVP 3\r\n", {"3 GSM/8000"}, {}},
        AnswerCase{"DisabledCodecIsNotAnswered", "m=audio 5000 RTP/AVP 8 0\r\n", {"0 PCMU/8000"}, {}},
        // One name at two rates: the rate we share is still answered.
        AnswerCase{"SecondRateOfANameDoesNotHideTheFirst",
                   "m=audio 5000 RTP/AVP 99 96 0\r\na=rtpmap:99 speex/16000\r\na=rtpmap:96 speex/8000\r\n",
                   {"99 speex/16000", "0 PCMU/8000"},
                   {}},
        AnswerCase{"VideoOnlyWithTheOffersCodecsAndNumbers",
                   "m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 126\r\na=rtpmap:126 h263/90000\r\n",
                   {"0 PCMU/8000"},
                   {"126 H263/90000"}},
        AnswerCase{"NoVideoOfferedNoVideoLine", "m=audio 5000 RTP/AVP 0\r\n", {"0 PCMU/8000"}, {}},
        // Video under a peer's own numbering: its number, its profile and mode.
        AnswerCase{"H264UnderTheOffersNumberWithItsFmtp",
                   "m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 96 34\r\na=rtpmap:96 H264/90000\r\n"
                   "a=fmtp:96 profile-level-id=42e01f; packetization-mode=1\r\n",
                   {"0 PCMU/8000"},
                   {"96 H264/90000", "34 H263/90000"},
                   "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1"},
        AnswerCase{"H264ModeOneEntryAnsweredNotModeZero",
                   "m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 97 102\r\na=rtpmap:97 H264/90000\r\n"
                   "a=fmtp:97 profile-level-id=42801f\r\na=rtpmap:102 H264/90000\r\n"
                   "a=fmtp:102 profile-level-id=42801f;packetization-mode=1\r\n",
                   {"0 PCMU/8000"},
                   {"102 H264/90000"},
                   "a=fmtp:102 profile-level-id=42801f;packetization-mode=1"},
        AnswerCase{"H264ModeZeroAnsweredWithoutMode",
                   "m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\n"
                   "a=fmtp:97 profile-level-id=640028\r\n",
                   {"0 PCMU/8000"},
                   {"97 H264/90000"},
                   "a=fmtp:97 profile-level-id=640028"},
        AnswerCase{"H264InterleavedOnlyIsNotAnswered",
                   "m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 98\r\na=rtpmap:98 H264/90000\r\n"
                   "a=fmtp:98 packetization-mode=2\r\n",
                   {"0 PCMU/8000"},
                   {}},
        // A profile that is not one is not written back into our SDP.
        AnswerCase{"OddProfileIsNotEchoed",
                   "m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                   "a=fmtp:96 profile-level-id=<x>42e0;packetization-mode=1\r\n",
                   {"0 PCMU/8000"},
                   {"96 H264/90000"},
                   "a=fmtp:96 packetization-mode=1"}),
    [](const auto& info) { return std::string(info.param.name); });

// RFC 3264 6: the answer has a line for each of the offer's, in order; those
// we do not take are refused with port 0 and keep one format. A secure
// profile is one we cannot meet (our SRTP keys are the engine's own, never
// the peer's a=crypto): refused, never answered as plain RTP, and an offer
// with nothing else yields no selection, so the call is refused (488).
TEST(SdpFactory, LinesWeDoNotTakeAreRefusedInPlace) {
  // Goes with the secure lines so that the later search for "a=crypto" would notice an answer that
  // copied it.
  const std::string crypto = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n";
  struct Case {
    const char* name;
    std::string offerMedia;
    std::vector<std::string> lines;  // each m= line of the answer (ours: its start); empty: no selection
  };
  // Our own line is told from a refused one by port 40000, the port given to the pool's connection
  // below. The offers must therefore use other ports. A refused line keeps its medium, profile and
  // format, as in "m=video 0 RTP/SAVP 34", and changes its port to 0.
  const Case cases[] = {
      {"secure voice alone", "m=audio 5000 RTP/SAVP 0\r\n" + crypto, {}},
      {"secure voice with feedback alone", "m=audio 5000 RTP/SAVPF 0 8\r\n" + crypto, {}},
      {"secure voice, then plain", "m=audio 5000 RTP/SAVP 0\r\n" + crypto + "m=audio 5002 RTP/AVP 0\r\n",
       {"m=audio 0 RTP/SAVP 0", "m=audio 40000 RTP/AVP 0"}},
      {"plain voice, then secure", "m=audio 5002 RTP/AVP 0\r\nm=audio 5000 RTP/SAVP 0\r\n" + crypto,
       {"m=audio 40000 RTP/AVP 0", "m=audio 0 RTP/SAVP 0"}},
      {"plain voice, secure video", "m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/SAVP 34\r\n" + crypto,
       {"m=audio 40000 RTP/AVP 0", "m=video 0 RTP/SAVP 34"}},
      {"a declined line before the voice", "m=audio 0 RTP/AVP 0\r\nm=audio 5002 RTP/AVP 0\r\n",
       {"m=audio 0 RTP/AVP 0", "m=audio 40000 RTP/AVP 0"}},
      {"video without a codec of ours", "m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 31\r\n",
       {"m=audio 40000 RTP/AVP 0", "m=video 0 RTP/AVP 31"}},
      {"a medium of another kind", "m=application 5004 TCP/MSRP *\r\nm=audio 5000 RTP/AVP 0\r\n",
       {"m=application 0 TCP/MSRP *", "m=audio 40000 RTP/AVP 0"}},
  };
  auto tables = defaultTables();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "v=0\r\no=peer 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n" +
                             c.offerMedia;
    auto body = sip::SdpContents::parse(text);
    ASSERT_TRUE(body);
    CallStateSdp offer(*body, true);
    char err[256];
    // These offers fail while being parsed, before a factory or a pool is involved, so the case
    // ends here.
    if (c.lines.empty()) {
      EXPECT_TRUE(offer.parseSdp(tables, err));
      EXPECT_STREQ(err, "Cannot find common audio codec.");
      EXPECT_EQ(offer.codecSelection(), nullptr);
      continue;
    }
    ASSERT_FALSE(offer.parseSdp(tables, err)) << err;
    FakeConnectionPool pool;
    pool.addUdp("203.0.113.5", 40000);
    auto answer = SdpFactory(tables, &pool).getAnswerSdp(offer, false, err);
    ASSERT_TRUE(answer) << err;
    const std::string out = answer->sdp()->getBodyData();
    EXPECT_EQ(out.find("a=crypto"), std::string::npos) << out;
    std::vector<std::string> lines;
    // Splits the body at each CRLF; the 2 skips the CRLF itself. If the last line had none, find
    // gives npos, min cuts that to the body's size, and the loop ends after that line.
    for (std::size_t at = 0, end = 0; at < out.size(); at = end + 2) {
      end = std::min(out.find("\r\n", at), out.size());
      if (out.compare(at, 2, "m=") == 0) lines.push_back(out.substr(at, end - at));
    }
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(lines.size(), c.lines.size()) << out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The line we take goes on with our codecs; a refused one is exactly this.
      if (c.lines[i].find(" 40000 ") != std::string::npos) {
        // rfind with position 0 looks only at the start of the line, so a result of 0 means that
        // the line begins with the expected text.
        EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << out;
      } else {
        EXPECT_EQ(lines[i], c.lines[i]) << out;
      }
    }
    // Refused lines must leave the answer readable, so it is put through our own parser once more.
    EXPECT_TRUE(sip::SdpContents::parse(out)) << out;
  }
}

// The pool is left empty on purpose: a hold offer that asked for a connection would get none, so
// its success shows that it does without.
TEST(SdpFactory, HoldOfferHasNoAddressNoConnectionAndTableNumbers) {
  auto tables = defaultTables();
  FakeConnectionPool pool;
  SdpFactory factory(tables, &pool);
  char err[256];
  auto hold = factory.getHoldOfferSdp(err);
  ASSERT_TRUE(hold) << err;
  EXPECT_TRUE(hold->isOnRfc3264Hold());
  EXPECT_EQ(hold->numberOfConnections(), 0u);
  const std::string text = hold->sdp()->getBodyData();
  // The null address tells the peer to send us no media.
  EXPECT_NE(text.find("c=IN IP4 0.0.0.0\r\n"), std::string::npos) << text;
  // With no connection to take a port from, the line carries the fixed port 5004; the codecs keep
  // the table's order and numbers.
  EXPECT_NE(text.find("m=audio 5004 RTP/AVP 103 97 98 0 8 3 106 13\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("a=rtcp"), std::string::npos);
  EXPECT_EQ(text.find("m=video"), std::string::npos);
  char err2[256];
  // Finalizing needs a connection to give the codec to, and a hold offer has 0, so it is refused.
  EXPECT_TRUE(hold->finalize(*hold, err2));
  EXPECT_STREQ(err2, "too many connections in SDP to finalize! narrow first");
}

TEST(SdpFactory, ConnectionFallbacks) {
  auto tables = defaultTables();
  char err[256];
  {
    // Four asks, then the TCP relay.
    FakeConnectionPool pool;
    // 100 is more failures than the factory has patience for: it gives up after 4 asks, and the
    // connection never gets to answer.
    pool.addUdp().failuresLeft = 100;
    pool.addTcp("127.0.0.2", 41000);
    auto offer = SdpFactory(tables, &pool).getOfferSdp(false, err);
    ASSERT_TRUE(offer) << err;
    EXPECT_EQ(pool.udp[0]->asks, 4);
    // The offer must hold the TCP connection and also advertise its address, so both are checked.
    EXPECT_EQ(offer->offeredConnections()[0], pool.tcp[0].get());
    EXPECT_EQ(offer->codecSelection()->mConnectionAddress, "127.0.0.2");
    // The UDP connection was returned once it was given up; the TCP one is still held by the
    // offer.
    EXPECT_EQ(pool.released, 1);
  }
  {
    // A connection that needs TCP is asked once.
    FakeConnectionPool pool;
    auto& udp = pool.addUdp();
    udp.failuresLeft = 100;
    // The first failure reports that TCP is needed, so the three further asks of the case above
    // would be wasted and must not happen.
    udp.tcpNeeded = true;
    pool.addTcp();
    ASSERT_TRUE(SdpFactory(tables, &pool).getOfferSdp(false, err));
    EXPECT_EQ(udp.asks, 1);
  }
  {
    // Nothing works: none, every connection back in the pool.
    FakeConnectionPool pool;
    pool.addUdp().failuresLeft = 100;
    pool.addTcp().failuresLeft = 100;
    EXPECT_FALSE(SdpFactory(tables, &pool).getOfferSdp(false, err));
    EXPECT_STREQ(err, "offer SDP is null");
    // `out` is loans less returns, so 0 shows that both the UDP and the TCP connection came back
    // although no offer was built.
    EXPECT_EQ(pool.out, 0);
  }
  {
    // Both ends behind one NAT's public address: the answer goes over a relay.
    FakeConnectionPool pool;
    // The first connection reports NAT and the same public address as the peer. Two ends behind
    // one NAT often cannot reach each other through its public address, so that connection is
    // given up and the second is asked with forceRelay, which makes it report 198.51.100.1.
    pool.addUdp("192.0.2.10", 40000).natted = true;
    pool.addUdp("192.0.2.10", 40002).relayAddress = "198.51.100.1";
    auto offer = offerFromPeer("m=audio 5000 RTP/AVP 0\r\n", tables, "192.0.2.10");
    auto answer = SdpFactory(tables, &pool).getAnswerSdp(*offer, false, err);
    ASSERT_TRUE(answer) << err;
    EXPECT_TRUE(pool.udp[1]->lastForceRelay);
    EXPECT_EQ(answer->codecSelection()->mConnectionAddress, "198.51.100.1");
    // Two were lent and one returned; the answer still holds the other.
    EXPECT_EQ(pool.out, 1);
  }
  {
    // One address without NAT (one host, one LAN): the peer reaches us directly.
    FakeConnectionPool pool;
    // The address equals the peer's again, but natted stays false, so the address alone must not
    // force a relay. Compare the case above, where the same address with NAT does.
    pool.addUdp("192.0.2.10", 40000);
    auto offer = offerFromPeer("m=audio 5000 RTP/AVP 0\r\n", tables, "192.0.2.10");
    auto answer = SdpFactory(tables, &pool).getAnswerSdp(*offer, false, err);
    ASSERT_TRUE(answer) << err;
    EXPECT_FALSE(pool.udp[0]->lastForceRelay);
    EXPECT_EQ(answer->codecSelection()->mConnectionAddress, "192.0.2.10");
    EXPECT_EQ(pool.out, 1);
  }
}

TEST(SdpFactory, RefusalsLeaveThePoolAsItWas) {
  auto tables = defaultTables();
  char err[256];
  FakeConnectionPool pool;
  pool.addUdp();
  SdpFactory factory(tables, &pool);
  EXPECT_FALSE(factory.getOfferSdp(true, err));  // the other address scheme builds nothing
  EXPECT_STREQ(err, "offer SDP is null");
  // Built with no body and never parsed, so there is no codec selection to answer. The factory
  // must report this and leave the pool alone.
  CallStateSdp unparsed(true);
  EXPECT_FALSE(factory.getAnswerSdp(unparsed, false, err));
  EXPECT_STREQ(err, "offer SDP is null");
  EXPECT_EQ(pool.out, 0);
  // Without a pool there is no source of connections; the result is null.
  EXPECT_FALSE(SdpFactory(tables, nullptr).getOfferSdp(false, err));

  // An answer to a peer whose only voice codec we lack cannot be built.
  StaticCodecTables narrow({voiceCodec("PCMU", 0, 8000)}, {});
  FakeConnectionPool pool2;
  pool2.addUdp();
  // Parsed with the full table, which has GSM, so the offer itself is in order and has a
  // selection. The factory below works from the narrow table with PCMU alone, so the refusal comes
  // from building the answer and not from parsing the offer.
  auto offer = offerFromPeer("m=audio 5000 RTP/AVP 3\r\n", tables);
  EXPECT_FALSE(SdpFactory(narrow, &pool2).getAnswerSdp(*offer, false, err));
  // Holds whether the refusal came before a connection was borrowed or after: one that was lent
  // must be back.
  EXPECT_EQ(pool2.out, 0);
}

TEST(SdpFactory, OfferAndAnswerAgreeEndToEnd) {
  // Our offer, parsed by a second engine with a different table, answered, and
  // the answer parsed back by us.
  auto ours = defaultTables();
  // Numbers speex and telephone-event differently from our table (110 against 97, 101 against 106)
  // and has no PCMU. The answer can match our offer only if it takes over the offer's numbers.
  StaticCodecTables theirs({voiceCodec("speex", 110, 16000), voiceCodec("PCMA", 8, 8000),
                            voiceCodec("telephone-event", 101, 8000)},
                           {});
  FakeConnectionPool poolA;
  poolA.addUdp("127.0.0.1", 40000);
  FakeConnectionPool poolB;
  poolB.addUdp("127.0.0.3", 42000);
  char err[256];
  auto offer = SdpFactory(ours, &poolA).getOfferSdp(false, err);
  ASSERT_TRUE(offer) << err;
  // The offer passes through its text form, as it would between two engines, so what is not
  // written into the body is lost to the other side.
  auto received = sip::SdpContents::parse(offer->sdp()->getBodyData());
  ASSERT_TRUE(received);
  CallStateSdp atB(*received, true);
  ASSERT_FALSE(atB.parseSdp(theirs, err)) << err;
  auto answer = SdpFactory(theirs, &poolB).getAnswerSdp(atB, false, err);
  ASSERT_TRUE(answer) << err;
  // Lists what the two tables share, in the order and with the numbers of our offer; the peer's
  // own 110 and 101 do not appear.
  EXPECT_EQ(codecsOf(*answer, "audio"), (std::vector<std::string>{"97 speex/16000", "8 PCMA/8000",
                                                                   "106 telephone-event/8000"}));
  auto back = sip::SdpContents::parse(answer->sdp()->getBodyData());
  ASSERT_TRUE(back);
  // False, since we made the offer and this is the answer to it.
  CallStateSdp atA(*back, false);
  ASSERT_FALSE(atA.parseSdp(ours, err)) << err;
  EXPECT_STREQ(atA.codecSelection()->mVoiceCodec.plName, "speex");
  EXPECT_EQ(atA.rfc2833DtmfPayloadValue(), 106);
  // 42000 is the port of the peer's connection, so our selection points at where the peer listens.
  EXPECT_EQ(atA.codecSelection()->mRtpPort, 42000u);
  // finalize hands the selection from the answer to the connection our offer holds. The offer must
  // still have exactly that one connection, here poolA's first.
  EXPECT_FALSE(offer->finalize(atA, err)) << err;
  EXPECT_EQ(poolA.udp[0]->sendCodec->mConnectionAddress, "127.0.0.3");
}

}  // namespace
}  // namespace korvane
