/*
 * Drives SDP text through Sdp::parse, inspects the result through session(), and writes it back
 * with getBodyData(), often parsing that output again to see that it no longer changes. Bodies
 * expected to parse mostly go through parseOk, while tests that expect or allow a refusal call
 * Sdp::parse themselves because they need the error text. The tests share constants and small
 * helpers but no mutable state, so they can run in any order. Several of them pin how a medium
 * falls back to its session for connection and direction, also after copying and assignment.
 */
#include <gtest/gtest.h>

#include "sip/stack/SdpContents.h"
#include "tests/sip/SipTestMessages.h"

namespace sip {
namespace {

using Sdp = SdpContents;

// Reports a refused body as a non-fatal failure and still returns the null pointer, so a caller
// has to ASSERT on the result before using it. ASSERT_TRUE can't be used in here, because it needs
// a function that returns void.
std::unique_ptr<Sdp> parseOk(std::string_view text) {
  std::string error;
  auto sdp = Sdp::parse(text, &error);
  EXPECT_TRUE(sdp) << error;
  return sdp;
}

// The expected values mirror testmsg::kSdpOffer field by field, so a change to that text has to be
// matched here. Other tests in this file use the same offer as a source of a known session
// connection.
TEST(SdpContents, ReadsAnOffer) {
  auto sdp = parseOk(testmsg::kSdpOffer);
  ASSERT_TRUE(sdp);
  const auto& s = sdp->session();
  EXPECT_EQ(s.version(), 0);
  EXPECT_EQ(s.origin().user(), "VeltoProject");
  EXPECT_EQ(s.origin().getSessionId(), 1804289383u);
  EXPECT_EQ(s.origin().getVersion(), 1u);
  EXPECT_EQ(s.origin().getAddress(), "192.0.2.10");
  EXPECT_EQ(s.name(), "VeltoAudioSession");
  EXPECT_EQ(s.information(), "lan:192.168.1.20:5004");
  EXPECT_EQ(s.connection().getAddress(), "192.0.2.10");
  // Fatal, because front() and back() below are undefined on an empty list.
  ASSERT_EQ(s.media().size(), 2u);

  const auto& audio = s.media().front();
  EXPECT_EQ(audio.name(), "audio");
  EXPECT_EQ(audio.port(), 5004u);
  EXPECT_EQ(audio.protocol(), "RTP/AVP");
  struct Expected {
    int pt;
    const char* name;
    unsigned rate;
  };
  // Compared by position, so the table pins the order in which codecs come out as well as their
  // values.
  const Expected codecs[] = {{97, "speex", 16000}, {0, "PCMU", 8000}, {8, "PCMA", 8000},
                             {3, "GSM", 8000},     {101, "telephone-event", 8000}, {13, "CN", 8000}};
  // The sizes have to agree before the loop runs: the iterator moves once per expected entry and
  // would run past the end of a shorter list.
  ASSERT_EQ(audio.codecs().size(), std::size(codecs));
  auto it = audio.codecs().begin();
  for (const auto& e : codecs) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(it->payloadType(), e.pt);
    EXPECT_EQ(it->getName(), e.name);
    EXPECT_EQ(it->getRate(), e.rate);
    ++it;
  }
  EXPECT_EQ(audio.findCodec(101)->parameters(), "0-15");  // fmtp joins its codec
  EXPECT_EQ(audio.findCodec(13)->getName(), "CN");        // static type without rtpmap
  ASSERT_TRUE(audio.exists("rtcp"));
  EXPECT_EQ(audio.getValues("rtcp"), std::vector<Data>{"5005"});
  // A medium with a c= line of its own would give two entries, as the next test shows. The single
  // one here carries the session's address.
  ASSERT_EQ(audio.getConnections().size(), 1u);
  EXPECT_EQ(audio.getConnections().front().getAddress(), "192.0.2.10");
  EXPECT_EQ(s.media().back().codecs().back().getName(), "H264");
}

// Both levels are returned with the more specific one first, so a caller that takes front() gets
// the medium's own address and can still fall back to the session's.
TEST(SdpContents, MediumConnectionComesBeforeTheSessionOne) {
  auto sdp = parseOk("v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
                     "m=audio 4000 RTP/AVP 0\r\nc=IN IP4 10.0.0.2\r\n");
  ASSERT_TRUE(sdp);
  auto conns = sdp->session().media().front().getConnections();
  ASSERT_EQ(conns.size(), 2u);
  EXPECT_EQ(conns.front().getAddress(), "10.0.0.2");
  EXPECT_EQ(conns.back().getAddress(), "10.0.0.1");
}

// Starts from an empty object instead of parsed text and pins the whole output, including line
// order and the t= line, which is written although nothing here sets it.
TEST(SdpContents, BuildsTheExpectedText) {
  Sdp sdp;
  auto& s = sdp.session();
  s.version() = 0;
  s.origin() = Sdp::Origin("VeltoProject", 42, 1, Sdp::AddrType::IP4, "0.0.0.0");
  // The origin is built with a placeholder address and then changed, which shows that the setter
  // reaches the o= line.
  s.origin().setAddress("198.51.100.7");
  s.name() = "VeltoAudioSession";
  s.connection() = Sdp::Connection(Sdp::AddrType::IP4, "198.51.100.7");
  Sdp::Medium audio("audio", 30000, 0, "RTP/AVP");
  // Payload types are written in the order they are added: 96, 0, 101 here, not sorted. Codecs
  // added in code get an rtpmap line even for static types such as 0 and 34, unlike parsed static
  // types that came without one.
  audio.addCodec(Sdp::Codec("speex", 96, 16000));
  audio.addCodec(Sdp::Codec("PCMU", 0, 8000));
  audio.addCodec(Sdp::Codec("telephone-event", 101, 8000));
  audio.addAttribute("rtcp", "30001");
  s.addMedium(audio);
  Sdp::Medium video("video", 30000, 0, "RTP/AVP");
  video.addCodec(Sdp::Codec("H263", 34, 90000));
  video.addAttribute("rtcp", "30001");
  s.addMedium(video);
  const std::string expected =
      "v=0\r\n"
      "o=VeltoProject 42 1 IN IP4 198.51.100.7\r\n"
      "s=VeltoAudioSession\r\n"
      "c=IN IP4 198.51.100.7\r\n"
      "t=0 0\r\n"
      "m=audio 30000 RTP/AVP 96 0 101\r\n"
      "a=rtpmap:96 speex/16000\r\n"
      "a=rtpmap:0 PCMU/8000\r\n"
      "a=rtpmap:101 telephone-event/8000\r\n"
      "a=rtcp:30001\r\n"
      "m=video 30000 RTP/AVP 34\r\n"
      "a=rtpmap:34 H263/90000\r\n"
      "a=rtcp:30001\r\n";
  EXPECT_EQ(sdp.getBodyData(), expected);
  // The session information line goes after s= once the caller adds it.
  s.information() = "rendezvous";
  EXPECT_NE(sdp.getBodyData().find("s=VeltoAudioSession\r\ni=rendezvous\r\nc="), std::string::npos);
  auto back = parseOk(sdp.getBodyData());
  ASSERT_TRUE(back);
  // Compares two written texts, so a field that the parser drops is noticed just as one that it
  // alters.
  EXPECT_EQ(back->getBodyData(), sdp.getBodyData());
}

// The two rtpmap values need different splits. Cutting audio/telephone-event/8000 at its first
// slash would give the name "audio", and cutting opus/48000/2 at its last would give the rate 2.
// The rate has to be found first, with the name before it and the channels after it.
TEST(SdpContents, RtpmapNamesWithSlashesAndChannels) {
  auto sdp = parseOk("v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
                     "m=audio 5004 RTP/AVP 106 111\r\n"
                     "a=rtpmap:106 audio/telephone-event/8000\r\n"
                     "a=rtpmap:111 opus/48000/2\r\n");
  ASSERT_TRUE(sdp);
  const auto& codecs = sdp->session().media().front().codecs();
  ASSERT_EQ(codecs.size(), 2u);
  EXPECT_EQ(codecs.front().getName(), "audio/telephone-event");
  EXPECT_EQ(codecs.front().getRate(), 8000u);
  EXPECT_EQ(codecs.back().getName(), "opus");
  EXPECT_EQ(codecs.back().encodingParameters(), "2");
  EXPECT_NE(sdp->getBodyData().find("a=rtpmap:111 opus/48000/2\r\n"), std::string::npos);
}

TEST(SdpContents, DirectionAndCrypto) {
  auto sdp = parseOk("v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\na=sendonly\r\n"
                     "m=audio 5004 RTP/SAVP 0\r\n"
                     "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj|2^20|1:32\r\n"
                     "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj UNENCRYPTED_SRTCP\r\n"
                     "m=video 5006 RTP/AVP 34\r\na=inactive\r\n");
  ASSERT_TRUE(sdp);
  auto& media = sdp->session().media();
  // The audio medium has no direction line, so it reports the a=sendonly given before the first m=
  // line, while the video medium's own a=inactive wins over it.
  EXPECT_EQ(media.front().direction(), Sdp::Direction::SendOnly);  // from the session
  EXPECT_EQ(media.back().direction(), Sdp::Direction::Inactive);
  auto cryptos = media.front().cryptos();
  ASSERT_EQ(cryptos.size(), 2u);
  // The value splits at blanks into tag, suite and key part. The key part then splits at each bar
  // after "inline:" into key, lifetime and the 1:32 field, and words after it become session
  // parameters.
  EXPECT_EQ(cryptos[0].tag, 1u);
  EXPECT_EQ(cryptos[0].suite, "AES_CM_128_HMAC_SHA1_80");
  EXPECT_EQ(cryptos[0].keySalt, "d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj");
  EXPECT_EQ(cryptos[0].lifetime, "2^20");
  EXPECT_EQ(cryptos[0].mki, "1:32");
  EXPECT_EQ(cryptos[1].sessionParams, std::vector<Data>{"UNENCRYPTED_SRTCP"});
  // encode() gives the attribute value without the "a=crypto:" prefix, which is also the form that
  // Crypto::parse takes below.
  EXPECT_EQ(cryptos[0].encode(),
            "1 AES_CM_128_HMAC_SHA1_80 inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj|2^20|1:32");
  // This medium already carries a=inactive, so the setter has to replace that direction; leaving
  // the old one in force would make the next line fail.
  media.back().setDirection(Sdp::Direction::SendRecv);
  EXPECT_EQ(media.back().direction(), Sdp::Direction::SendRecv);
  // One value has no "inline:" key and the other has a tag that is not a number; either is enough
  // to refuse the attribute.
  EXPECT_FALSE(Sdp::Crypto::parse("1 AES_CM_128_HMAC_SHA1_80 nokey"));
  EXPECT_FALSE(Sdp::Crypto::parse("x AES inline:abc"));
}

TEST(SdpContents, CopiedMediumKeepsTheSessionConnection) {
  // Declared outside the block so that it outlives the session it was copied from. A copy that
  // merely pointed back at that session would be left dangling at the closing brace.
  std::optional<Sdp::Medium> copy;
  {
    auto sdp = parseOk(testmsg::kSdpOffer);
    ASSERT_TRUE(sdp);
    copy = sdp->session().media().front();
    Sdp sdpCopy(*sdp);
    // Edits the original after both copies were taken. Neither the free medium nor the copied
    // session may see the new address.
    sdp->session().connection().setAddress("10.9.9.9");
    // A copied session answers with its own connection, not the original's.
    EXPECT_EQ(sdpCopy.session().media().front().getConnections().front().getAddress(), "192.0.2.10");
  }
  ASSERT_EQ(copy->getConnections().size(), 1u);
  EXPECT_EQ(copy->getConnections().front().getAddress(), "192.0.2.10");

  // Assignment: a free medium takes the other's session view; a medium inside
  // a session keeps answering with its own session.
  auto other = parseOk("v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nc=IN IP4 10.1.1.1\r\nt=0 0\r\na=recvonly\r\n"
                       "m=audio 7000 RTP/AVP 8\r\n");
  ASSERT_TRUE(other);
  Sdp::Medium free;
  free = other->session().media().front();
  EXPECT_EQ(free.port(), 7000u);
  EXPECT_EQ(free.getConnections().front().getAddress(), "10.1.1.1");
  EXPECT_EQ(free.direction(), Sdp::Direction::RecvOnly);
  auto target = parseOk(testmsg::kSdpOffer);
  ASSERT_TRUE(target);
  // The medium's own data, such as the port, is taken over, but connection and direction still
  // come from the target's session. The recvonly that the source reported belonged to its former
  // session, so it doesn't travel along and the target reports SendRecv.
  target->session().media().front() = free;
  EXPECT_EQ(target->session().media().front().port(), 7000u);
  EXPECT_EQ(target->session().media().front().getConnections().front().getAddress(), "192.0.2.10");
  EXPECT_EQ(target->session().media().front().direction(), Sdp::Direction::SendRecv);
}

// The loop checks that some error is given, not which one. A new case therefore proves what its
// name says only if the rest of its text is acceptable.
TEST(SdpContents, MalformedBodiesAreRefused) {
  // A complete session part with a connection, so a case that appends to it can fail on what it
  // appends.
  const std::string head = "v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n";
  // The same session part without its c= line. Cases built on it depend on the connection they
  // add, or on its absence.
  const std::string noConnection = "v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\n";
  struct Case {
    const char* name;
    std::string text;
  };
  // The case with a NUL passes its length of 7 explicitly, because building the string from the
  // bare literal would stop at the zero byte and lose the rest of the line.
  const Case cases[] = {
      {"empty", ""},
      {"no version first", "o=- 1 1 IN IP4 h\r\nv=0\r\n"},
      {"two versions", head + "v=0\r\n"},
      {"not a type=value line", head + "garbage\r\n"},
      {"origin missing address", "v=0\r\no=- 1 1 IN IP4\r\n"},
      {"origin id not a number", "v=0\r\no=- abc 1 IN IP4 h\r\n"},
      {"unknown address type", "v=0\r\nc=IN IP9 h\r\n"},
      {"media port not a number", head + "m=audio port RTP/AVP 0\r\n"},
      {"media port too large", head + "m=audio 70000 RTP/AVP 0\r\n"},
      {"media without protocol", head + "m=audio 5004\r\n"},
      {"connection without address", head + "m=audio 5004 RTP/AVP 0\r\nc=IN IP4 /0\r\n"},
      {"session connection without address", noConnection + "c=IN IP4 /0\r\nm=audio 5004 RTP/AVP 0\r\n"},
      {"no connection anywhere", noConnection + "m=audio 5004 RTP/AVP 0\r\n"},
      {"one medium without connection",
       noConnection + "m=audio 5004 RTP/AVP 0\r\nc=IN IP4 10.0.0.1\r\nm=video 5006 RTP/AVP 34\r\n"},
      {"media without formats", head + "m=audio 5004 RTP/AVP\r\n"},
      {"media without formats, blanks after the protocol", head + "m=audio 5004 RTP/AVP  \r\n"},
      {"IPv4 address out of range", noConnection + "c=IN IP4 999.1.1.1\r\nm=audio 5004 RTP/AVP 0\r\n"},
      {"IPv4 address of three parts", head + "m=audio 5004 RTP/AVP 0\r\nc=IN IP4 10.0.0\r\n"},
      // Dotted quads are checked in place, with inet_pton's rules.
      {"IPv4 address with a leading zero", head + "m=audio 5004 RTP/AVP 0\r\nc=IN IP4 10.0.0.01\r\n"},
      {"IPv4 address of five parts", head + "m=audio 5004 RTP/AVP 0\r\nc=IN IP4 10.0.0.1.2\r\n"},
      {"IPv4 address with an empty part", head + "m=audio 5004 RTP/AVP 0\r\nc=IN IP4 10..0.1\r\n"},
      {"IPv4 address ending in a dot", head + "m=audio 5004 RTP/AVP 0\r\nc=IN IP4 10.0.0.1.\r\n"},
      {"IPv4 part of four digits", head + "m=audio 5004 RTP/AVP 0\r\nc=IN IP4 1000.0.0.1\r\n"},
      {"IPv4 part of 256", head + "m=audio 5004 RTP/AVP 0\r\nc=IN IP4 10.0.256.1\r\n"},
      {"IPv4 address as IP6", noConnection + "c=IN IP6 127.0.0.1\r\nm=audio 5004 RTP/AVP 0\r\n"},
      {"IPv6 address as IP4", noConnection + "c=IN IP4 ::1\r\nm=audio 5004 RTP/AVP 0\r\n"},
      {"IPv6 address malformed", noConnection + "c=IN IP6 1:::2\r\nm=audio 5004 RTP/AVP 0\r\n"},
      {"neither address nor name", noConnection + "c=IN IP4 a_b!\r\nm=audio 5004 RTP/AVP 0\r\n"},
      {"NUL in a line", head + std::string("s=a\0b\r\n", 7)},
      {"too large", head + "a=x:" + std::string(70000, 'y') + "\r\n"},
      {"too many lines", head + [] {
         std::string s;
         // 3000 lines of five bytes make 15,000 bytes, far fewer than the 70,000 of the size case
         // above, so this one aims at the number of lines.
         for (int i = 0; i < 3000; ++i) s += "a=x\r\n";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(Sdp::parse(c.text, &error), nullptr);
    // A refusal without a message would leave callers such as parseOk with nothing to print.
    EXPECT_FALSE(error.empty());
  }
}

std::vector<int> payloadTypes(const Sdp::Medium& m) {
  std::vector<int> out;
  for (const auto& c : m.codecs()) out.push_back(c.payloadType());
  return out;
}

// Takes begin and end from two separate calls, which works only while getFormats() returns a
// reference to the same list each time. Formats are compared apart from codecs because an entry
// such as "*" has no codec.
std::vector<Data> formatsOf(const Sdp::Medium& m) { return {m.getFormats().begin(), m.getFormats().end()}; }

// Carries a session connection, so the media appended to it need no c= line of their own.
const std::string kHead = "v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n";

// The format list 0 (3000 times), 8 8 101 0 comes down to 0, 8, 101: each entry stays at the place
// where it first appeared. Codecs and formats both have to drop the repeats, or the written m=
// line would disagree with the codec list.
TEST(SdpContents, RepeatedPayloadTypesAreKeptOnce) {
  std::string formats;
  for (int i = 0; i < 3000; ++i) formats += " 0";
  const std::string text = kHead + "m=audio 5004 RTP/AVP" + formats + " 8 8 101 0\r\n" +
                           "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n";
  auto sdp = parseOk(text);
  ASSERT_TRUE(sdp);
  const auto& audio = sdp->session().media().front();
  EXPECT_EQ(payloadTypes(audio), (std::vector<int>{0, 8, 101}));
  EXPECT_EQ(formatsOf(audio), (std::vector<Data>{"0", "8", "101"}));
  // Written as received: no rtpmap line is made up for the static type 8.
  const Data out = sdp->getBodyData();
  EXPECT_EQ(out, kHead +
                     "m=audio 5004 RTP/AVP 0 8 101\r\n"
                     "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n");
  auto again = parseOk(out);
  ASSERT_TRUE(again);
  EXPECT_EQ(payloadTypes(again->session().media().front()), (std::vector<int>{0, 8, 101}));
  EXPECT_EQ(again->getBodyData(), out);

  // Formats that are not numbers are reduced in the same way, although they have no codecs.
  auto other = parseOk(kHead + "m=application 9 TCP/MSRP * * chat chat * chat\r\n");
  ASSERT_TRUE(other);
  EXPECT_EQ(formatsOf(other->session().media().front()), (std::vector<Data>{"*", "chat"}));
}

// A medium holds four formats and codecs in place; more move them to the heap,
// in a copy too, and taking the codecs out again keeps the other formats.
TEST(SdpContents, CodecsPastTheFourHeldInPlace) {
  // The m= line fills all four places for formats but gives three codecs, as "*" is not a payload
  // type. The two codecs added next bring the counts to six and five, so both lists outgrow their
  // places.
  auto sdp = parseOk(kHead + "m=audio 5004 RTP/AVP 0 8 * 101\r\na=rtpmap:101 telephone-event/8000\r\n");
  ASSERT_TRUE(sdp);
  Sdp::Medium& audio = sdp->session().media().front();
  audio.addCodec(Sdp::Codec("speex", 97, 16000));
  audio.addCodec(Sdp::Codec("opus", 111, 48000, "useinbandfec=1", "2"));
  // Taken after the lists have grown and before the codecs are cleared, so the checks further down
  // show that the copy has storage of its own.
  const Sdp::Medium copy = audio;
  EXPECT_EQ(payloadTypes(copy), (std::vector<int>{0, 8, 101, 97, 111}));
  EXPECT_EQ(formatsOf(copy), (std::vector<Data>{"0", "8", "*", "101", "97", "111"}));
  audio.clearCodecs();
  EXPECT_TRUE(audio.codecs().empty());
  EXPECT_EQ(formatsOf(audio), (std::vector<Data>{"*"}));
  EXPECT_EQ(formatsOf(copy).size(), 6u);
  std::string out;
  copy.encode(out);
  EXPECT_EQ(out,
            "m=audio 5004 RTP/AVP 0 8 * 101 97 111\r\na=rtpmap:101 telephone-event/8000\r\n"
            "a=rtpmap:97 speex/16000\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 useinbandfec=1\r\n");
}

// A broken rtpmap costs its own format and codec, not the whole body. The other codecs have to
// stay in order, and the written text has to parse to the same result.
TEST(SdpContents, UnusableRtpmapDropsOnlyItsFormat) {
  const std::string medium =
      "m=audio 5004 RTP/AVP 96 97 0 101\r\na=rtpmap:96 speex/16000\r\na=rtpmap:101 telephone-event/8000\r\n";
  struct Case {
    const char* line;
    std::vector<int> codecs;
    std::vector<Data> formats;
  };
  // Type 97 is dynamic, so it has no codec without a usable rtpmap. That is why it is absent from
  // the codecs even in cases where its format stays.
  const std::vector<int> without97 = {96, 0, 101};
  const std::vector<Data> formatsWithout97 = {"96", "0", "101"};
  const std::vector<Data> allFormats = {"96", "97", "0", "101"};
  // In the "a=rtpmap:0 PCMU" case the missing rate removes type 0 altogether, with no return to
  // its static meaning; 97 keeps its format because no line speaks against it. The last three
  // lines name no usable payload type, so no format can be blamed and all four stay.
  const Case cases[] = {
      {"a=rtpmap:97 speex", without97, formatsWithout97},
      {"a=rtpmap:97 speex/fast", without97, formatsWithout97},
      {"a=rtpmap:97 speex/0", without97, formatsWithout97},
      {"a=rtpmap:97 /8000", without97, formatsWithout97},
      {"a=rtpmap:97", without97, formatsWithout97},
      {"a=rtpmap:0 PCMU", {96, 101}, {"96", "97", "101"}},
      {"a=rtpmap:300 x/8000", without97, allFormats},
      {"a=rtpmap:x x/8000", without97, allFormats},
      {"a=fmtp:abc", without97, allFormats},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto sdp = parseOk(kHead + medium + c.line + "\r\n");
    ASSERT_TRUE(sdp);
    const auto& audio = sdp->session().media().front();
    EXPECT_EQ(payloadTypes(audio), c.codecs);
    EXPECT_EQ(formatsOf(audio), c.formats);
    auto again = parseOk(sdp->getBodyData());
    ASSERT_TRUE(again);
    EXPECT_EQ(payloadTypes(again->session().media().front()), c.codecs);
    EXPECT_EQ(again->getBodyData(), sdp->getBodyData());
  }
}

// An m= line without formats is refused, so dropping both 96 and 97 would make the written body
// unreadable. The first format is kept to prevent that, though it has no codec.
TEST(SdpContents, AMediumWhoseFormatsAreAllUnusableKeepsItsFirst) {
  auto sdp = parseOk(kHead + "m=audio 5004 RTP/AVP 96 97\r\na=rtpmap:96 speex\r\na=rtpmap:97 x/0\r\n" +
                     "m=video 5006 RTP/AVP 98\r\na=rtpmap:98 H264/90000\r\n");
  ASSERT_TRUE(sdp);
  const auto& audio = sdp->session().media().front();
  EXPECT_TRUE(audio.codecs().empty());
  EXPECT_EQ(formatsOf(audio), (std::vector<Data>{"96"}));
  const Data out = sdp->getBodyData();
  EXPECT_NE(out.find("m=audio 5004 RTP/AVP 96\r\n"), std::string::npos) << out;
  auto again = parseOk(out);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->getBodyData(), out);
}

// The connection is placed in the medium and the session has none, so a refused address would make
// the whole parse fail.
TEST(SdpContents, ConnectionAddressesOfEitherTypeOrNames) {
  for (const char* c : {"IN IP4 10.0.0.1", "IN IP4 0.0.0.0", "IN IP4 224.2.1.1/127", "IN IP4 host.example.com",
                        "IN IP6 ::1", "IN IP6 2001:db8::1", "IN IP6 ::ffff:10.0.0.1", "IN IP6 host-6.example.com"}) {
    SCOPED_TRACE(c);
    auto sdp = parseOk("v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0\r\nc=" + std::string(c) +
                       "\r\n");
    ASSERT_TRUE(sdp);
    const std::string written = sdp->getBodyData();
    EXPECT_TRUE(parseOk(written)) << written;
  }
}

// The accepted counterparts of the missing-connection cases above: one connection for the session,
// or one for each medium, is enough.
TEST(SdpContents, ConnectionAtSessionLevelOrInEveryMedium) {
  const std::string head = "v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\n";
  for (const std::string& text : {
           head + "c=IN IP4 10.0.0.1\r\nm=audio 5004 RTP/AVP 0\r\nm=video 5006 RTP/AVP 34\r\n",
           head + "m=audio 5004 RTP/AVP 0\r\nc=IN IP4 10.0.0.1\r\nm=video 5006 RTP/AVP 34\r\nc=IN IP4 10.0.0.2\r\n",
           head,  // no media: nothing to connect
       }) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parseOk(text));
  }
}

// The limit applies to the written form too, so that a body accepted here can be written and read
// again under the same limits.
TEST(SdpContents, WhatIsAcceptedIsWrittenWithinTheLimit) {
  // LF line ends, a missing o=, s= or t= line and static types grow when written.
  SdpLimits limits;
  limits.maxBytes = 200;
  size_t accepted = 0;
  size_t refused = 0;
  // Without the padding the text has 54 bytes, so the inputs run from 94 to 253 bytes and exceed
  // the limit of 200 from a pad of 147. Since the output is longer than the input, refusals have
  // to begin at a smaller pad.
  for (size_t pad = 40; pad < 200; ++pad) {
    const std::string text = "v=0\nc=IN IP4 10.0.0.1\nm=audio 5004 RTP/AVP 0 8 3\na=x:" + std::string(pad, 'y') + "\n";
    std::string error;
    auto sdp = Sdp::parse(text, &error, limits);
    if (!sdp) {
      ++refused;
      continue;
    }
    ++accepted;
    const Data out = sdp->getBodyData();
    SCOPED_TRACE(out);
    EXPECT_LE(out.size(), limits.maxBytes);
    EXPECT_TRUE(Sdp::parse(out, &error, limits)) << error;
  }
  // Both counters have to move, otherwise the loop would also pass with every text refused or
  // none.
  EXPECT_GT(accepted, 0u);
  EXPECT_GT(refused, 0u);
}

TEST(SdpContents, EveryPrefixParsesOrFailsCleanly) {
  const std::string& text = testmsg::kSdpOffer;
  for (size_t n = 0; n <= text.size(); ++n) {
    // Each prefix gets a heap buffer of its exact size, so that reading too far leaves the
    // allocation. A view into the full text would hide this, as valid bytes follow. The empty
    // prefix still gets one byte.
    auto buffer = std::make_unique<char[]>(n ? n : 1);
    std::copy_n(text.data(), n, buffer.get());
    std::string error;
    auto sdp = Sdp::parse(std::string_view(buffer.get(), n), &error);
    // Some prefixes are complete bodies and others are not, so either outcome is fine as long as a
    // refusal comes with a message.
    EXPECT_TRUE(sdp || !error.empty()) << n;
  }
}

}  // namespace
}  // namespace sip
