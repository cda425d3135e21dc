// A call's media stream over a scripted connection and a media engine on the
// null sound device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/EventListeners.h"
#include "engine/calls/MediaStream.h"
#include "engine/calls/SdpFactory.h"
#include "engine/media/MediaKitVoice.h"
#include "engine/media/VideoComponents.h"
#include "engine/net/Connection.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/engine/calls/FakeMediaConnections.h"
#include "tests/engine/calls/ScriptedConnection.h"

namespace korvane {
namespace {

using testing::ScriptedConnection;
using testing::ScriptedPool;

// Every engine that makeEngine builds gets this same text, so two engines in these tests differ in
// their video half alone.
constexpr const char* kKeyingText = "abcdefghijklmnop01234567890123456789012345678901234567890123456";

// Records what the call's video asks of the video engine; its codec table
// is `codecs`, of which the first `readable` can be read.
class RecordingVideo : public MediaVideoHalf {
 public:
  // The overrides that return false directly report success and leave no entry, so the expected
  // lists hold just the SRTP, payload number and stop requests.
  bool Initialize(VoiceKit*) override { return false; }
  void Shutdown() override {}
  bool LoadGipsCodecs(char*) override { return false; }
  bool IsVideoPacket(const char*, int) override { return false; }
  bool ReceivedRtpPacket(int, const char*, int) override { return false; }
  bool ReceivedRtcpPacket(int, const char*, int) override { return false; }
  // Reports the whole table, also the entries beyond `readable`, so a test can have a count that
  // is larger than what GetCodecInfo will hand out.
  bool GetNumberOfCodecs(int& count, char*) override {
    count = static_cast<int>(codecs.size());
    return false;
  }
  bool GetCodecInfo(int order, CKVVideoCodec* codec, bool*, char* err) override {
    // With three codecs and readable at 2, orders 0 and 1 succeed and order 2 fails.
    if (order < 0 || order >= readable) {
      setCallErr(err, "codec order not found! ");
      return true;
    }
    *codec = codecs[static_cast<size_t>(order)];
    return false;
  }
  bool ToggleSRTPSession(int channel, bool on, char*) override {
    return note("srtp " + std::to_string(channel) + (on ? " on" : " off"));
  }
  bool SetRecvPayloadType(int channel, CKVVideoCodec* codec, char*) override {
    return note("recv " + std::to_string(channel) + " " + codec->plName + " " + std::to_string(codec->plType));
  }
  // The numbers are written in the order received: 96 and 0 on channel 2 become "voice 2 96 0". A
  // changed order therefore fails a comparison.
  bool SetVoicePayloadTypes(int channel, const std::vector<int>& payloadTypes, char*) override {
    std::string what = "voice " + std::to_string(channel);
    for (int p : payloadTypes) what += " " + std::to_string(p);
    return note(what);
  }
  bool StopPlayout(int channel, char*, bool) override { return note("stop " + std::to_string(channel)); }

  std::vector<CKVVideoCodec> codecs;
  // At the default of 0 each GetCodecInfo call is refused; a test that wants readable codecs must
  // raise it along with filling `codecs`.
  int readable = 0;
  std::vector<std::string> calls;

 private:
  // Returns false, the success value, so an override can record and report success in one
  // statement.
  bool note(std::string what) {
    calls.push_back(std::move(what));
    return false;
  }
};

// Holds one voice engine, one media engine with a voice channel in `slot`, and a parsed peer offer
// in `remote`. A test that needs video calls makeEngine again with its own video half, which
// replaces both the engine and the slot, so it has to do this before it builds a stream.
class MediaStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(voice.init(nullptr));
    // A failed ASSERT inside makeEngine leaves only makeEngine; this wrapper makes SetUp stop as
    // well, before a test runs on an unusable engine.
    ASSERT_NO_FATAL_FAILURE(makeEngine(nullptr));
    // PCMU is the one ordinary voice codec here, next to telephone-event and comfort noise, which
    // is why the tests expect "setSendCodec PCMU".
    auto body = sip::SdpContents::parse(
        "v=0\r\no=peer 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
        "m=audio 5000 RTP/AVP 0 101 13\r\na=rtpmap:101 telephone-event/8000\r\n");
    ASSERT_TRUE(body);
    // The flag is true for a body that came as an offer and false for one that came as an answer.
    remote = std::make_unique<CallStateSdp>(*body, true);
    ASSERT_FALSE(remote->parseSdp(tables, err)) << err;
  }
  // The engine was given pointers to binding and listeners, so it is destroyed while both still
  // exist.
  void TearDown() override { engine.reset(); }

  void makeEngine(std::unique_ptr<MediaVideoHalf> video) {
    // Destroys the old engine before the new one is built. Plain assignment below would build the
    // new one first, and two engines would share the binding for a moment.
    engine.reset();
    MediaEngineOptions options;
    options.kit = &binding;
    options.srtpKeyingText = kKeyingText;
    options.video = std::move(video);
    engine = std::make_unique<MediaEngine>(&listeners, 0, std::move(options));
    // The channel belongs to the engine just built, so a slot number from an earlier engine must
    // not be used after this.
    ASSERT_FALSE(engine->getNextAvailableVoiceChannelId(&slot, err)) << err;
  }
  // Puts the fixed session lines before `media` and parses the result as an offer. Null means that
  // either the text was not SDP or no codec selection could be made; parseSdp is given err for the
  // second case.
  std::unique_ptr<CallStateSdp> parsed(const std::string& media) {
    auto body = sip::SdpContents::parse("v=0\r\no=peer 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n" +
                                        media);
    if (!body) return nullptr;
    auto sdp = std::make_unique<CallStateSdp>(*body, true);
    if (sdp->parseSdp(tables, err)) return nullptr;
    return sdp;
  }

  // Declaration order counts: binding refers to voice, and the engine is given binding and
  // listeners. Members are destroyed in reverse, so each one outlives its user.
  mediakit::VoiceEngine voice{{nullptr, false, 5000}};
  MediaKitVoice binding{voice};
  EventListeners listeners{nullptr};
  std::unique_ptr<MediaEngine> engine;
  StaticCodecTables tables = testing::defaultTables();
  ScriptedPool pool;
  std::unique_ptr<CallStateSdp> remote;
  int slot = -1;
  char err[256] = {};
};

TEST_F(MediaStreamTest, AnswerStartsOnItsConnectionAndStops) {
  auto local = SdpFactory(tables, &pool).getAnswerSdp(*remote, false, err);
  ASSERT_TRUE(local) << err;
  MediaStream stream(*engine, *local, *remote, true, slot, -1, 0, false, std::nullopt);
  // True is a failure here. The refusal comes before the connection is touched: the list checked
  // below begins with setSendCodec and has no video entry.
  EXPECT_TRUE(stream.startVideo(err));
  EXPECT_STREQ(err, "cannot start video before media stream has started");
  bool rendezvousAllowed = false;
  ASSERT_FALSE(stream.start(rendezvousAllowed, err)) << err;
  EXPECT_TRUE(stream.started());
  EXPECT_TRUE(engine->isSrtpOn(slot));
  // Compares the full list, so the order is fixed too: the codec is set first, then the connection
  // is prepared, then the stream starts.
  EXPECT_EQ(pool.connection.calls, (std::vector<std::string>{"setSendCodec PCMU", "prepare", "startStream"}));
  EXPECT_FALSE(stream.startVideo(err));
  EXPECT_FALSE(stream.stop(err));
  EXPECT_EQ(pool.connection.calls.back(), "reset");
  local->offeredConnections({});  // the pool's connection is the fixture's
}

// A hold offer is built without a connection, so the stream finds none to start on and must say
// so. The stop afterwards must still succeed, since callers may stop a stream whose start failed.
TEST_F(MediaStreamTest, HoldOfferHasNoConnectionToStart) {
  auto hold = SdpFactory(tables, &pool).getHoldOfferSdp(err);
  ASSERT_TRUE(hold) << err;
  MediaStream stream(*engine, *hold, *remote, false, slot, -1, 0, false, std::nullopt);
  bool allowed = false;
  EXPECT_TRUE(stream.start(allowed, err));
  EXPECT_STREQ(err, "invalid number of offered connections in SDP!");
  EXPECT_FALSE(stream.stop(err));  // nothing started: still no failure
}

// The connection refuses the LAN redirection in both rounds. With the flag true, start carries on
// without it and succeeds; with the flag false, start fails. Either way the flag comes back false,
// so the caller can see that the redirection is not in use.
TEST_F(MediaStreamTest, FailedLanRedirectionFallsBackOnlyWhenAllowed) {
  for (bool allowedBefore : {true, false}) {
    // A fresh pool for each round keeps the call list empty at the start, so index 1 below means
    // this round's second call.
    ScriptedPool local;
    local.connection.failMutate = true;
    auto answer = SdpFactory(tables, &local).getAnswerSdp(*remote, false, err);
    ASSERT_TRUE(answer) << err;
    MediaStream stream(*engine, *answer, *remote, false, slot, -1, 0, true, PeerRendezvousParams{6000, "10.0.0.7"});
    bool allowed = allowedBefore;
    const bool failed = stream.start(allowed, err);
    EXPECT_EQ(failed, !allowedBefore);
    EXPECT_FALSE(allowed);
    // The peer's rendezvous address and port reach the connection unchanged, and the attempt is
    // made even when falling back is not allowed.
    EXPECT_EQ(local.connection.calls[1], "mutateIf 10.0.0.7:6000");
    stream.stop(err);
    answer->offeredConnections({});
  }
}

// The second body moves the peer from port 5000 to 7000. The scripted connection logs the RTP port
// of the selection it is given, so 7000 shows that the new selection arrived and not the one the
// stream started with.
TEST_F(MediaStreamTest, RedirectGivesTheConnectionTheNewSelection) {
  auto local = SdpFactory(tables, &pool).getAnswerSdp(*remote, false, err);
  ASSERT_TRUE(local) << err;
  MediaStream stream(*engine, *local, *remote, false, slot, -1, 0, false, std::nullopt);
  bool allowed = false;
  ASSERT_FALSE(stream.start(allowed, err)) << err;
  // The version in the o= line rises from 1 to 2, as SDP asks of a changed description from the
  // same origin.
  auto body = sip::SdpContents::parse(
      "v=0\r\no=peer 1 2 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.11\r\nt=0 0\r\nm=audio 7000 RTP/AVP 0\r\n");
  CallStateSdp reinvite(*body, true);
  ASSERT_FALSE(reinvite.parseSdp(tables, err)) << err;
  EXPECT_FALSE(stream.redirect(reinvite, err)) << err;
  EXPECT_EQ(pool.connection.calls.back(), "redirectStream 7000");
  stream.stop(err);
  local->offeredConnections({});
}

// The call's video channel follows the stream: SRTP with the voice at start
// and redirect, the call's voice numbers kept from its video, the receive
// codec on a redirect (at start too when the peer numbered it otherwise than
// our table), video sent under the peer's number, the stop when the stream or
// the video stops; only with a video channel, and the stop only when both
// sides agreed on a video codec.
struct VideoCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // Media lines alone; parsed() supplies the session lines.
  const char* remote;
  // -1 means that the call has no video channel.
  int videoChannel;
  std::vector<std::string> started;     // after start and redirect
  std::vector<std::string> videoStops;  // what stopVideo and stop each add
  // The default fits a case without a common video codec. A case that shares one must give the
  // longer text, even when it has no video channel.
  const char* sendCodec = "setSendCodec PCMU";
};

class MediaStreamVideo : public MediaStreamTest, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(MediaStreamVideo, VideoChannelFollowsTheStream) {
  const VideoCase& c = GetParam();
  auto owned = std::make_unique<RecordingVideo>();
  // Taken before the move below: the engine becomes the owner, and this reference lasts as long as
  // that engine does.
  RecordingVideo& video = *owned;
  ASSERT_NO_FATAL_FAILURE(makeEngine(std::move(owned)));
  auto offer = parsed(c.remote);
  ASSERT_TRUE(offer) << err;
  ScriptedPool local;
  auto answer = SdpFactory(tables, &local).getAnswerSdp(*offer, false, err);
  ASSERT_TRUE(answer) << err;
  MediaStream stream(*engine, *answer, *offer, true, slot, c.videoChannel, 0, false, std::nullopt);
  bool allowed = false;
  ASSERT_FALSE(stream.start(allowed, err)) << err;
  EXPECT_EQ(local.connection.calls.front(), c.sendCodec);
  // The re-INVITE repeats the offer word for word, so what the redirect adds to the list comes
  // from the redirect itself and not from a changed peer.
  auto reinvite = parsed(c.remote);
  ASSERT_TRUE(reinvite) << err;
  ASSERT_FALSE(stream.redirect(*reinvite, err)) << err;
  // The list has run since before start, so it holds the entries of start followed by those of
  // redirect.
  EXPECT_EQ(video.calls, c.started);
  video.calls.clear();

  EXPECT_FALSE(stream.startVideo(err)) << err;
  EXPECT_EQ(local.connection.calls.back(), "startVideoStream");
  EXPECT_FALSE(stream.stopVideo(err)) << err;
  EXPECT_EQ(video.calls, c.videoStops);
  // Cleared so that the check after stop sees what stop adds by itself. It expects the same list
  // again, so stop repeats the channel's stop even though stopVideo has already made it.
  video.calls.clear();
  EXPECT_FALSE(stream.stop(err));
  EXPECT_EQ(video.calls, c.videoStops);
  answer->offeredConnections({});
}

// In VideoAgreed the peer's 34 for H.263 equals our table's, so start adds "srtp 2 on" and "voice
// 2 0", and "recv 2 H263 34" comes with the redirect alone. In PeersH264Number the peer uses 97
// where our table has 100, so the recv entry appears at start as well. NoVideoChannel expects no
// video calls, yet its send codec still names H263, because the codec selection does not depend on
// the channel.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaStreamVideo,
    ::testing::Values(
        VideoCase{"VideoAgreed", "m=audio 5000 RTP/AVP 0\r\nm=video 5000 RTP/AVP 34\r\n", 2,
                  {"srtp 2 on", "voice 2 0", "srtp 2 on", "voice 2 0", "recv 2 H263 34"}, {"stop 2"},
                  "setSendCodec PCMU video H263 34"},
        // A peer's own number for H.264: we answer, receive and send under it.
        VideoCase{"PeersH264Number",
                  "m=audio 5000 RTP/AVP 0 96\r\na=rtpmap:96 speex/16000\r\nm=video 5002 RTP/AVP 97\r\n"
                  "a=rtpmap:97 H264/90000\r\na=fmtp:97 packetization-mode=1\r\n",
                  2,
                  {"srtp 2 on", "voice 2 96 0", "recv 2 H264 97", "srtp 2 on", "voice 2 96 0", "recv 2 H264 97"},
                  {"stop 2"},
                  "setSendCodec speex video H264 97"},
        VideoCase{"NoCommonVideoCodec",
                  "m=audio 5000 RTP/AVP 0\r\nm=video 5000 RTP/AVP 126\r\na=rtpmap:126 VP8/90000\r\n", 2,
                  {"srtp 2 on", "voice 2 0", "srtp 2 on", "voice 2 0"}, {}},
        VideoCase{"NoVideoChannel", "m=audio 5000 RTP/AVP 0\r\nm=video 5000 RTP/AVP 34\r\n", -1, {}, {},
                  "setSendCodec PCMU video H263 34"}),
    [](const auto& info) { return std::string(info.param.name); });

// Our offer answered by a peer that numbers H.264 its own way: we send under
// the answer's number and go on receiving under the one we offered.
TEST_F(MediaStreamTest, AnsweredUnderAnotherNumberSendsUnderItReceivesUnderOurs) {
  auto owned = std::make_unique<RecordingVideo>();
  RecordingVideo& video = *owned;
  ASSERT_NO_FATAL_FAILURE(makeEngine(std::move(owned)));
  ScriptedPool local;
  auto offer = SdpFactory(tables, &local).getOfferSdp(false, err);
  ASSERT_TRUE(offer) << err;
  auto body = sip::SdpContents::parse(
      "v=0\r\no=peer 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\nm=audio 5000 RTP/AVP 0\r\n"
      "m=video 5002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n");
  ASSERT_TRUE(body);
  // False: this body is the peer's answer to our offer.
  CallStateSdp answer(*body, false);
  ASSERT_FALSE(answer.parseSdp(tables, err)) << err;
  // The false before slot leaves SRTP off, hence "srtp 3 off" below, where the streams built with
  // true give "on".
  MediaStream stream(*engine, *offer, answer, false, slot, 3, 0, false, std::nullopt);
  bool allowed = false;
  ASSERT_FALSE(stream.start(allowed, err)) << err;
  EXPECT_EQ(local.connection.calls.front(), "setSendCodec PCMU video H264 96");
  // 100 is our table's number for H.264: the channel takes it without being told.
  EXPECT_EQ(video.calls, (std::vector<std::string>{"srtp 3 off", "voice 3 103 97 98 0 8 3 106 13"}));
  ASSERT_FALSE(stream.redirect(answer, err)) << err;
  // A redirect names the receive codec in any case, and it must be our 100 here, not the answer's
  // 96.
  EXPECT_EQ(video.calls.back(), "recv 3 H264 100");
  stream.stop(err);
  offer->offeredConnections({});
}

// The call's codec table takes the video codecs from the media engine's video
// engine, as far as they can be read; without one a call has voice alone.
TEST_F(MediaStreamTest, CodecTablesTakeTheVideoEnginesReadableCodecs) {
  // The fixture's first engine was built without a video half. Asking it for the codec count
  // succeeds with 0, while asking for a codec is a failure.
  MediaEngineCodecTables withoutVideo(*engine);
  // Starts at a value that no count can have, so the 0 below must have been written by the call.
  int count = -1;
  EXPECT_FALSE(withoutVideo.getNumberOfVideoCodecs(&count, err));
  EXPECT_EQ(count, 0);
  CKVVideoCodec codec;
  EXPECT_TRUE(withoutVideo.getVideoCodecInfo(0, &codec, err));

  auto owned = std::make_unique<RecordingVideo>();
  owned->codecs = {testing::videoCodec("H263", 34), testing::videoCodec("H264", 120),
                   testing::videoCodec("I420", 122)};
  // The video engine counts three codecs but lets two be read, so the tables must report 2 and
  // refuse order 2.
  owned->readable = 2;
  // Replaces the engine that withoutVideo was built on; that object must not be used from here on,
  // and a new one is made for the new engine.
  ASSERT_NO_FATAL_FAILURE(makeEngine(std::move(owned)));
  MediaEngineCodecTables tablesOf(*engine);
  EXPECT_FALSE(tablesOf.getNumberOfVideoCodecs(&count, err));
  EXPECT_EQ(count, 2);
  ASSERT_FALSE(tablesOf.getVideoCodecInfo(1, &codec, err)) << err;
  EXPECT_EQ(codec.plName, "H264");
  // videoCodec() sets no order, so this 1 is filled in on the way through the codec tables.
  EXPECT_EQ(codec.order, 1);
  EXPECT_TRUE(tablesOf.getVideoCodecInfo(2, &codec, err));
}

}  // namespace
}  // namespace korvane
