// Parsing a peer's SDP against the local codec tables.
#include <gtest/gtest.h>

#include <string>

#include "base/Base64.h"
#include "engine/calls/CallStateSdp.h"
#include "engine/media/VideoEngineGips.h"
#include "tests/engine/calls/FakeMediaConnections.h"

namespace korvane {
namespace {

using testing::defaultTables;
using testing::voiceCodec;

// Feeds hand-written SDP to CallStateSdp and checks what it selects from a local codec table:
// codecs, payload numbers, ports, addresses, telephone events and comfort noise. sdpText wraps
// media lines in a session, without a connection line when the address is empty; remoteOf parses
// that text and builds the object; parseSdp matches it against the tables and leaves the result in
// codecSelection(). Later tests go on to finalize, which passes the remote side's selection to a
// connection, and to the return of connections on destruction. parseSdp and finalize return true
// for a failure.
std::string sdpText(const std::string& media, const std::string& sessionAddress = "192.0.2.10") {
  std::string s = "v=0\r\no=peer 1 1 IN IP4 192.0.2.10\r\ns=-\r\n";
  if (!sessionAddress.empty()) s += "c=IN IP4 " + sessionAddress + "\r\n";
  return s + "t=0 0\r\n" + media;
}

// Text that does not parse records a failure and gives null, so callers assert on the pointer
// before using it. The body is copied out of a local, and the result does not depend on the string
// passed in.
std::unique_ptr<CallStateSdp> remoteOf(const std::string& text, bool offered = true) {
  std::string why;
  auto body = sip::SdpContents::parse(text, &why);
  EXPECT_TRUE(body) << why;
  if (!body) return nullptr;
  return std::make_unique<CallStateSdp>(*body, offered);
}

// Rows fill this either by position or by field name, so the order of the fields matters: one
// inserted in the middle would shift the values of the positional rows. Fields a row leaves out
// keep the defaults given here.
struct ParseCase {
  const char* name;
  std::string sdp;
  const char* error;  // nullptr: parses
  const char* voice = nullptr;
  int voiceRate = 0;
  const char* video = nullptr;
  int rfc2833 = -1;  // -1: not supported
  int cn = -1;
  // For speex and isac, -1 skips the check of the number instead of demanding that the codec is
  // missing, unlike the two fields above. It does mean that automatic codec switching must be
  // reported as unsupported.
  int speex = -1;
  int isac = -1;
  // Zero skips the check of both voice ports, so a row that gives rtp must give rtcp as well.
  unsigned rtp = 0;
  unsigned rtcp = 0;
  const char* address = nullptr;
  // With -1 the number is not checked, but whether a video codec was chosen at all still is.
  int videoPayload = -1;  // the number the chosen video codec travels under
  int videoRtp = -1;  // the video medium's own ports (0: the audio's); -1: not checked
  int videoRtcp = 0;
  const char* videoAddress = "";  // its own connection address ("": the voice's), checked with videoRtp
};

class SdpParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SdpParseTable, ChoosesAgainstTheLocalTable) {
  const ParseCase& c = GetParam();
  auto tables = defaultTables();
  auto sdp = remoteOf(c.sdp);
  ASSERT_TRUE(sdp);
  char err[256];
  const bool failed = sdp->parseSdp(tables, err);
  // A failed parse must leave neither a selection nor the parsed mark behind, so a caller cannot
  // pick up a half-made result.
  if (c.error) {
    EXPECT_TRUE(failed);
    EXPECT_STREQ(err, c.error);
    EXPECT_EQ(sdp->codecSelection(), nullptr);
    EXPECT_FALSE(sdp->isParsed());
    return;
  }
  ASSERT_FALSE(failed) << err;
  CodecSelection* sel = sdp->codecSelection();
  ASSERT_TRUE(sel);
  // Rows that parse have to name a voice codec: video alone is a failure, and a null name would
  // not match here.
  EXPECT_STREQ(sel->mVoiceCodec.plName, c.voice);
  EXPECT_EQ(sel->mVoiceCodec.freq, c.voiceRate);
  // Checked in both directions. An offered video codec that is unknown locally, or runs at another
  // clock rate, must leave the flag false while the voice is still negotiated.
  EXPECT_EQ(sel->mHasVideoCodec, c.video != nullptr);
  if (c.video) {
    EXPECT_STREQ(sel->mVideoCodec.plName.c_str(), c.video);
    // The negotiated codec is the video engine's own record: it goes to the kit as it is.
    mediakit::VideoSendCodec kit;
    EXPECT_TRUE(sel->mVideoCodec.ToKit(kit)) << c.video;
    if (c.videoPayload >= 0) {
      // The peer's number has to be in the selected codec and in the record for the media engine.
      // For video, parsing alone does this; for voice it takes mapOfferedDynamicPayload, tested
      // further down.
      EXPECT_EQ(sel->mVideoCodec.plType, c.videoPayload);
      EXPECT_EQ(sel->mediaEngineVideoCodec()->plType, c.videoPayload);
    }
  }
  if (c.videoRtp >= 0) {
    EXPECT_EQ(sel->mVideoRtpPort, static_cast<unsigned>(c.videoRtp));
    EXPECT_EQ(sel->mVideoRtcpPort, static_cast<unsigned>(c.videoRtcp));
    EXPECT_EQ(sel->mVideoAddress, c.videoAddress);
  }
  // Support must follow the row both ways, so a peer that offers no telephone events is not
  // reported as taking them.
  EXPECT_EQ(sdp->rfc2833DtmfSupported(), c.rfc2833 >= 0);
  if (c.rfc2833 >= 0) {
    EXPECT_EQ(sdp->rfc2833DtmfPayloadValue(), c.rfc2833);
    ASSERT_TRUE(sdp->rfc2833DtmfMediaEngineCodec());
    // The record for the media engine carries the peer's number too: events offered under 100 must
    // give 100 here.
    EXPECT_EQ(sdp->rfc2833DtmfMediaEngineCodec()->plType, c.rfc2833);
  }
  EXPECT_EQ(sdp->comfortNoiseSupported(), c.cn >= 0);
  if (c.cn >= 0) {
    EXPECT_EQ(sdp->comfortNoisePayloadValue(), c.cn);
  }
  // The number is kept even when speex is not the chosen codec. In SpeexSentWithThePeersNumber the
  // voice is ISAC under 104, and speex still reads 99.
  if (c.speex >= 0) {
    EXPECT_EQ(sdp->speexPayloadValue(), c.speex);
  }
  if (c.isac >= 0) {
    EXPECT_EQ(sdp->iSacPayloadValue(), c.isac);
  }
  // Switching needs both codecs from the peer. Just one row, with speex 99 and iSAC 104, expects
  // it; speex or iSAC alone is not enough.
  EXPECT_EQ(sdp->autoCodecSwitchSupported(), c.speex >= 0 && c.isac >= 0);
  if (c.rtp) {
    // Without an a=rtcp line the RTCP port is the RTP port plus one, 5000 and 5001. With
    // a=rtcp:6001 it is 6001, while RTP stays at 5000.
    EXPECT_EQ(sel->mRtpPort, c.rtp);
    EXPECT_EQ(sel->mRtcpPort, c.rtcp);
  }
  if (c.address) {
    EXPECT_EQ(sel->mConnectionAddress, c.address);
  }
}

// The first two rows offer the same codecs in opposite order and both expect ISAC, so the local
// table sets the preference and not the peer. Numbers without an rtpmap line count by their fixed
// meaning, as 8 for PCMA and 13 for comfort noise. The function at the end turns a row's name into
// the test's name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SdpParseTable,
    ::testing::Values(
        ParseCase{"PreferenceWinsOverSdpOrder",
                  sdpText("m=audio 5000 RTP/AVP 0 120\r\na=rtpmap:120 ISAC/16000\r\n"), nullptr, "ISAC", 16000,
                  nullptr, -1, -1, -1, 120, 5000, 5001, "192.0.2.10"},
        ParseCase{"PreferenceWinsReversed",
                  sdpText("m=audio 5000 RTP/AVP 120 0\r\na=rtpmap:120 ISAC/16000\r\n"), nullptr, "ISAC", 16000},
        ParseCase{"MixedCaseNamesMatch",
                  sdpText("m=audio 5000 RTP/AVP 96 101\r\na=rtpmap:96 SPEEX/8000\r\na=rtpmap:101 "
                          "Telephone-Event/8000\r\n"),
                  nullptr, "speex", 8000, nullptr, 101, -1, 96},
        ParseCase{"LowerCasePcmuMatches", sdpText("m=audio 5000 RTP/AVP 0\r\na=rtpmap:0 pcmu/8000\r\n"), nullptr,
                  "PCMU", 8000},
        ParseCase{"StaticPayloadWithoutRtpmap", sdpText("m=audio 5000 RTP/AVP 8 13\r\n"), nullptr, "PCMA", 8000,
                  nullptr, -1, 13},
        ParseCase{"SpeexRateChoosesTheRecord", sdpText("m=audio 5000 RTP/AVP 99\r\na=rtpmap:99 speex/8000\r\n"),
                  nullptr, "speex", 8000, nullptr, -1, -1, 99},
        // The peer decodes speex under the number it offered.
        ParseCase{"SpeexSentWithThePeersNumber",
                  sdpText("m=audio 5000 RTP/AVP 99 104\r\na=rtpmap:99 speex/16000\r\na=rtpmap:104 iSAC/16000\r\n"),
                  nullptr, "ISAC", 16000, nullptr, -1, -1, 99, 104},
        ParseCase{"SpeexAtUnknownRateChoosesNothing",
                  sdpText("m=audio 5000 RTP/AVP 99\r\na=rtpmap:99 speex/32000\r\n"), "Cannot find common audio codec."},
        // Events and comfort noise carry no voice: never the voice codec.
        ParseCase{"TelephoneEventAndCnAloneChooseNothing",
                  sdpText("m=audio 5000 RTP/AVP 101 13\r\na=rtpmap:101 TELEPHONE-EVENT/8000\r\n"),
                  "Cannot find common audio codec."},
        ParseCase{"TelephoneEventsSpelling",
                  sdpText("m=audio 5000 RTP/AVP 0 100\r\na=rtpmap:100 telephone-events/8000\r\n"), nullptr, "PCMU",
                  8000, nullptr, 100},
        ParseCase{"CnOnItsOwnPayload", sdpText("m=audio 5000 RTP/AVP 0 13\r\na=rtpmap:13 CN/8000\r\n"), nullptr,
                  "PCMU", 8000, nullptr, -1, 13},
        ParseCase{"RtcpAttributeGivesThePort", sdpText("m=audio 5000 RTP/AVP 0\r\na=rtcp:6001\r\n"), nullptr, "PCMU",
                  8000, nullptr, -1, -1, -1, -1, 5000, 6001},
        ParseCase{"MediumConnectionWins",
                  sdpText("m=audio 5000 RTP/AVP 0\r\nc=IN IP4 198.51.100.7\r\n"), nullptr, "PCMU", 8000, nullptr,
                  -1, -1, -1, -1, 5000, 5001, "198.51.100.7"},
        ParseCase{"VideoChosenByName",
                  sdpText("m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 126 34\r\na=rtpmap:126 h264/90000\r\n"),
                  nullptr, "PCMU", 8000, "H264"},
        // A peer's own numbers, H.264 modes and clock rates.
        ParseCase{.name = "VideoUnderThePeersNumber",
                  .sdp = sdpText("m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                 "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1\r\n"),
                  .error = nullptr, .voice = "PCMU", .voiceRate = 8000, .video = "H264", .videoPayload = 96,
                  .videoRtp = 5002, .videoRtcp = 5003},
        ParseCase{.name = "VideoRtcpAttributeGivesItsPort",
                  .sdp = sdpText("m=audio 5000 RTP/AVP 0\r\nm=video 5010 RTP/AVP 34\r\na=rtcp:5021\r\n"),
                  .error = nullptr, .voice = "PCMU", .voiceRate = 8000, .video = "H263", .videoPayload = 34,
                  .videoRtp = 5010, .videoRtcp = 5021},
        // Our own engine's video shares the voice's port pair.
        ParseCase{.name = "VideoOnTheAudioPortHasNoPortsOfItsOwn",
                  .sdp = sdpText("m=audio 5000 RTP/AVP 0\r\na=rtcp:5001\r\nm=video 5000 RTP/AVP 120\r\n"
                                 "a=rtpmap:120 H264/90000\r\na=rtcp:5001\r\n"),
                  .error = nullptr, .voice = "PCMU", .voiceRate = 8000, .video = "H264", .videoPayload = 120,
                  .videoRtp = 0, .videoRtcp = 0},
        // A video medium's own connection line: its address, also on the voice's port.
        ParseCase{.name = "VideoConnectionOfItsOwn",
                  .sdp = sdpText("m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 34\r\nc=IN IP4 198.51.100.9\r\n"),
                  .error = nullptr, .voice = "PCMU", .voiceRate = 8000, .video = "H263",
                  .address = "192.0.2.10", .videoPayload = 34, .videoRtp = 5002, .videoRtcp = 5003,
                  .videoAddress = "198.51.100.9"},
        ParseCase{.name = "VideoAddressAloneGivesItsOwnPorts",
                  .sdp = sdpText("m=audio 5000 RTP/AVP 0\r\nc=IN IP4 198.51.100.7\r\nm=video 5000 RTP/AVP 34\r\n"),
                  .error = nullptr, .voice = "PCMU", .voiceRate = 8000, .video = "H263",
                  .address = "198.51.100.7", .videoPayload = 34, .videoRtp = 5000, .videoRtcp = 5001,
                  .videoAddress = "192.0.2.10"},
        ParseCase{.name = "VideoConnectionLikeTheVoicesIsNone",
                  .sdp = sdpText("m=audio 5000 RTP/AVP 0\r\nm=video 5000 RTP/AVP 34\r\nc=IN IP4 192.0.2.10\r\n"),
                  .error = nullptr, .voice = "PCMU", .voiceRate = 8000, .video = "H263", .videoPayload = 34,
                  .videoRtp = 0, .videoRtcp = 0},
        ParseCase{.name = "VideoHeldAlone",
                  .sdp = sdpText("m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 34\r\nc=IN IP4 0.0.0.0\r\n"),
                  .error = nullptr, .voice = "PCMU", .voiceRate = 8000, .video = "H263",
                  .address = "192.0.2.10", .videoPayload = 34, .videoRtp = 5002, .videoRtcp = 5003,
                  .videoAddress = "0.0.0.0"},
        ParseCase{.name = "H264ModeOneBeforeModeZero",
                  .sdp = sdpText("m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 97 96\r\na=rtpmap:97 H264/90000\r\n"
                                 "a=rtpmap:96 h264/90000\r\na=fmtp:96 packetization-mode=1\r\n"),
                  .error = nullptr, .voice = "PCMU", .voiceRate = 8000, .video = "H264", .videoPayload = 96},
        ParseCase{.name = "H264ModeZeroAloneIsTaken",
                  .sdp = sdpText("m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 102\r\na=rtpmap:102 H264/90000\r\n"
                                 "a=fmtp:102 profile-level-id=42801e\r\n"),
                  .error = nullptr, .voice = "PCMU", .voiceRate = 8000, .video = "H264", .videoPayload = 102},
        ParseCase{.name = "H264InterleavedIsNotTaken",
                  .sdp = sdpText("m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 98 34\r\na=rtpmap:98 H264/90000\r\n"
                                 "a=fmtp:98 packetization-mode=2\r\n"),
                  .error = nullptr, .voice = "PCMU", .voiceRate = 8000, .video = "H263", .videoPayload = 34},
        ParseCase{.name = "VideoAtAnotherClockRateIsNotTaken",
                  .sdp = sdpText("m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 96\r\na=rtpmap:96 H264/8000\r\n"),
                  .error = nullptr, .voice = "PCMU", .voiceRate = 8000},
        ParseCase{"UnknownVideoIsNoFailure",
                  sdpText("m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 120\r\na=rtpmap:120 VP8/90000\r\n"),
                  nullptr, "PCMU", 8000},
        ParseCase{"OnlyVideoFails", sdpText("m=video 5002 RTP/AVP 34\r\n"), "Cannot find common audio codec."},
        ParseCase{"NoCommonVoiceCodecFails", sdpText("m=audio 5000 RTP/AVP 9\r\na=rtpmap:9 G722/8000\r\n"),
                  "Cannot find common audio codec."},
        // Codec, port and address always come from one medium.
        ParseCase{"LaterAudioWithoutCommonCodecIsIgnored",
                  sdpText("m=audio 5000 RTP/AVP 98\r\na=rtpmap:98 speex/8000\r\nm=audio 6000 RTP/AVP 9\r\n"
                          "c=IN IP4 198.51.100.7\r\n"),
                  nullptr, "speex", 8000, nullptr, -1, -1, 98, -1, 5000, 5001, "192.0.2.10"},
        ParseCase{"LaterAudioWithACodecWins",
                  sdpText("m=audio 5000 RTP/AVP 98\r\na=rtpmap:98 speex/8000\r\nm=audio 6000 RTP/AVP 0\r\n"
                          "c=IN IP4 198.51.100.7\r\n"),
                  nullptr, "PCMU", 8000, nullptr, -1, -1, 98, -1, 6000, 6001, "198.51.100.7"},
        ParseCase{"UnknownMediumSkipped",
                  sdpText("m=application 7000 udp wb\r\nm=audio 5000 RTP/AVP 3\r\n"), nullptr, "GSM", 8000}),
    [](const auto& info) { return std::string(info.param.name); });

// A peer's H.264 parameter sets given in its SDP: only sequence and picture
// parameter sets that decode and fit are taken, the rest left out.
TEST(CallStateSdp, H264ParameterSetsFromTheFmtp) {
  // The low five bits of the first byte give the H.264 unit type: 0x67 gives 7, a sequence
  // parameter set, and 0x68 gives 8, a picture parameter set. The lengths are given so that the
  // strings take the bytes by count and would not stop at a zero byte.
  const std::string sps("\x67\x42\xc0\x1e\xd9", 5);
  const std::string pps("\x68\xcb\x8c\xb2", 4);
  const std::string b64Sps = base::base64Encode(sps);
  const std::string b64Pps = base::base64Encode(pps);
  // One header byte and 1024 more make 1025 bytes once decoded. That is too large to be taken,
  // although its type is a valid one.
  const std::string huge = base::base64Encode("\x67" + std::string(1024, '\x11'));
  std::string many;
  // Forty valid sets, of which the last case expects the first 32 and no failure.
  for (int i = 0; i < 40; ++i) many += (i ? "," : "") + b64Pps;
  struct Case {
    const char* name;
    std::string fmtp;
    std::vector<std::string> sets;
  };
  // An item that is refused is skipped on its own: the sets after it are still taken, in the order
  // of the SDP. Bad base64, empty items, a slice (0x65, type 5), a set top bit (0xe7), a header
  // without content and an oversized set are all refused this way. The parameter's name matches in
  // mixed case, and spaces around the value do not count.
  const std::vector<Case> cases = {
      {"SpsAndPps", "packetization-mode=1;sprop-parameter-sets=" + b64Sps + "," + b64Pps, {sps, pps}},
      {"MixedCaseNameAndSpaces", "Sprop-Parameter-Sets= " + b64Pps + " ;packetization-mode=1", {pps}},
      {"None", "packetization-mode=1", {}},
      {"BadBase64Left", "sprop-parameter-sets=Z0L*AB," + b64Pps, {pps}},
      {"EmptyItemsLeft", "sprop-parameter-sets=," + b64Sps + ",,", {sps}},
      {"IdrSliceLeft", "sprop-parameter-sets=" + base::base64Encode(std::string("\x65\x88\x84", 3)) + "," + b64Sps,
       {sps}},
      {"ForbiddenBitLeft", "sprop-parameter-sets=" + base::base64Encode(std::string("\xe7\x42", 2)), {}},
      {"HeaderAloneLeft", "sprop-parameter-sets=" + base::base64Encode("\x67"), {}},
      {"OversizeLeft", "sprop-parameter-sets=" + huge + "," + b64Pps, {pps}},
      {"ThirtyTwoAtMost", "sprop-parameter-sets=" + many, std::vector<std::string>(32, pps)},
  };
  auto tables = defaultTables();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, since a CallStateSdp takes its SDP only once.
    auto sdp = remoteOf(sdpText("m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                "a=fmtp:96 " + c.fmtp + "\r\n"));
    ASSERT_TRUE(sdp);
    char err[256];
    ASSERT_FALSE(sdp->parseSdp(tables, err)) << err;
    // The codec must be chosen even where no set survives; parameter sets are an extra and not a
    // condition for video.
    ASSERT_TRUE(sdp->codecSelection()->mHasVideoCodec);
    // The receive side gets them with the chosen codec.
    EXPECT_EQ(sdp->codecSelection()->mVideoCodec.parameterSets, c.sets);
  }
}

TEST(CallStateSdp, DisabledRecordIsNeverChosen) {
  // The last argument disables PCMU. PCMA is usable but not offered, so if the disabled record
  // were considered at all the parse would succeed.
  StaticCodecTables tables({voiceCodec("PCMU", 0, 8000, true), voiceCodec("PCMA", 8, 8000)}, {});
  auto sdp = remoteOf(sdpText("m=audio 5000 RTP/AVP 0\r\n"));
  char err[256];
  EXPECT_TRUE(sdp->parseSdp(tables, err));
  EXPECT_STREQ(err, "Cannot find common audio codec.");
}

TEST(CallStateSdp, SecondParseIsNoFailureAndKeepsTheFirstResult) {
  auto tables = defaultTables();
  auto sdp = remoteOf(sdpText("m=audio 5000 RTP/AVP 0\r\n"));
  char err[256];
  ASSERT_FALSE(sdp->parseSdp(tables, err));
  CodecSelection* first = sdp->codecSelection();
  // The second call returns success and yet writes a text, so the return value has to be read and
  // not the buffer. The selection stays the same object, which keeps pointers taken after the
  // first parse usable.
  EXPECT_FALSE(sdp->parseSdp(tables, err));
  EXPECT_STREQ(err, "sdp cannot be parsed multiple times!");
  EXPECT_EQ(sdp->codecSelection(), first);
}

TEST(CallStateSdp, HoldAddressAndInBandDtmfProperty) {
  auto tables = defaultTables();
  auto held = remoteOf(sdpText("m=audio 5000 RTP/AVP 0\r\n", "0.0.0.0"));
  auto live = remoteOf(sdpText("m=audio 5000 RTP/AVP 0\r\n"));
  char err[256];
  ASSERT_FALSE(held->parseSdp(tables, err));
  ASSERT_FALSE(live->parseSdp(tables, err));
  EXPECT_TRUE(held->isOnRfc3264Hold());
  EXPECT_FALSE(live->isOnRfc3264Hold());

  std::string value;
  bool readable = false;
  // The reader returns true when the property cannot be read. It captures value and readable by
  // reference, so the assignments below change what later calls see.
  PropertyReader props = [&](const std::string& key, std::string& out) {
    EXPECT_EQ(key, "audio::event::dtmf_ib");
    out = value;
    return !readable;
  };
  // A property that cannot be read counts as supported, so in-band DTMF is on unless the value "0"
  // turns it off.
  EXPECT_TRUE(live->inBandDtmfSupported(props));  // unset
  readable = true;
  value = "0";
  EXPECT_FALSE(live->inBandDtmfSupported(props));
  value = "1";
  EXPECT_TRUE(live->inBandDtmfSupported(props));
}

TEST(CallStateSdp, FinalizeHandsTheRemoteSelectionToTheOneConnection) {
  auto tables = defaultTables();
  // Declared before the CallStateSdp objects and so destroyed after them, because their
  // destructors give connections back to the pool.
  testing::FakeConnectionPool pool;
  auto& conn = pool.addUdp();
  char err[256];
  CallStateSdp local(true);
  // Built without an SDP body and never parsed, so finalize refuses it before it looks at
  // connections.
  EXPECT_TRUE(local.finalize(local, err));
  EXPECT_STREQ(err, "sdp has not been parsed to finalzie!");

  auto body = sip::SdpContents::parse(sdpText("m=audio 5000 RTP/AVP 0\r\n"));
  CallStateSdp parsedLocal(*body, true);
  ASSERT_FALSE(parsedLocal.parseSdp(tables, err));
  // Parsed, but no connection has been set yet. The refusal speaks of too many connections in this
  // case as well, and the object stays unfinalized.
  EXPECT_TRUE(parsedLocal.finalize(parsedLocal, err));
  EXPECT_STREQ(err, "too many connections in SDP to finalize! narrow first");
  EXPECT_FALSE(parsedLocal.isFinalized());

  parsedLocal.setConnectionPool(&pool);
  // Slot 0 now holds the one connection, which gets finalize past the previous refusal.
  parsedLocal.setConnection(0, pool.fetchUdpConnection(0, 2, err));
  CallStateSdp unparsedRemote(false);
  EXPECT_TRUE(parsedLocal.finalize(unparsedRemote, err));
  EXPECT_STREQ(err, "remote codec selected is not valid");
  // The mark is set although the remote selection was refused, so it does not tell whether the
  // connection has received a codec. The return value does.
  EXPECT_TRUE(parsedLocal.isFinalized());

  auto remote = remoteOf(sdpText("m=audio 7000 RTP/AVP 8\r\n"), false);
  ASSERT_FALSE(remote->parseSdp(tables, err));
  // Being marked as finalized does not block another try with a usable remote side.
  EXPECT_FALSE(parsedLocal.finalize(*remote, err)) << err;
  ASSERT_TRUE(conn.sendCodec);
  // The connection must get the remote side's choice, PCMA on port 7000, and not the local PCMU on
  // 5000.
  EXPECT_STREQ(conn.sendCodec->mVoiceCodec.plName, "PCMA");
  EXPECT_EQ(conn.sendCodec->mRtpPort, 7000u);
}

TEST(CallStateSdp, DestructionReturnsItsConnections) {
  testing::FakeConnectionPool pool;
  pool.addUdp();
  char err[256];
  {
    CallStateSdp sdp(true);
    // The object needs the pool to give its connection back when it is destroyed.
    sdp.setConnectionPool(&pool);
    sdp.setConnection(0, pool.fetchUdpConnection(0, 2, err));
    EXPECT_EQ(pool.out, 1);
  }
  // Checked after the block, once the destructor has run: nothing is still out, and the connection
  // was released once, not twice.
  EXPECT_EQ(pool.out, 0);
  EXPECT_EQ(pool.released, 1);
}

TEST(CodecSelection, OfferedDynamicNumberIsSentAndTheLocalOneKept) {
  auto tables = defaultTables();
  // Mixed case in the offer still maps the number.
  auto offer = remoteOf(sdpText("m=audio 5000 RTP/AVP 99\r\na=rtpmap:99 SPEEX/16000\r\n"));
  char err[256];
  ASSERT_FALSE(offer->parseSdp(tables, err));
  CodecSelection* sel = offer->codecSelection();
  ASSERT_TRUE(sel);
  // Read before the mapping, which changes the selection in place. The local table has speex at
  // 16000 under 97, while the peer offered it under 99.
  EXPECT_EQ(sel->mediaEngineVoiceCodec()->plType, 97);
  EXPECT_TRUE(mapOfferedDynamicPayload(*sel));
  // After the mapping we send under 99, the number the peer decodes, and the engine's codec
  // follows. The local 97 survives in mInitialPayload.
  EXPECT_EQ(sel->mSendPayload, 99);
  EXPECT_EQ(sel->mediaEngineVoiceCodec()->plType, 99);
  EXPECT_EQ(sel->mInitialPayload, 97);

  auto staticOffer = remoteOf(sdpText("m=audio 5000 RTP/AVP 0\r\n"));
  ASSERT_FALSE(staticOffer->parseSdp(tables, err));
  // A static number such as 0 for PCMU is the same on both sides, so there is nothing to map and
  // the result is false.
  EXPECT_FALSE(mapOfferedDynamicPayload(*staticOffer->codecSelection()));
}

}  // namespace
}  // namespace korvane
