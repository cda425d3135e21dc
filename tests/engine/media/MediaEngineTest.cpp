// The media engine against our kit, with a decorator that refuses chosen kit
// operations: slots, codec table, connection type, errors, voice processing,
// SRTP switching and the failure cases of every operation.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "engine/core/EventListeners.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/MediaKitVoice.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/engine/media/FaultyKit.h"
#include "tests/engine/media/MediaTestSupport.h"
#include "tests/support/LogCapture.h"

namespace korvane::mediatest {
namespace {

// The default SRTP keying text that make() hands to the engine. It is long enough to be accepted:
// switching SRTP on with it succeeds, while the five characters of "short" are refused in the
// engine property test.
constexpr const char* kKeyingText = "abcdefghijklmnop01234567890123456789012345678901234567890123456";
// Left in the error buffer by checked operations while the engine is not usable, whether the kit's
// Init or the video half failed. It is compared whole, so it must match the engine's wording to
// the letter.
constexpr const char* kNotInit = "cannot call function before calling init()";
// Expected for error numbers 10000 to 10099. The failure table meets it when StartPlayout is
// refused with 10003.
constexpr const char* kHardwareText =
    "A required hardware (eg: sound card) or software (eg: sound card driver) on your computer is not functioning "
    "properly. Please check your settings and try again.";
// Expected for error numbers 9000 to 9099, for example 9002 from a refused SetSendCodec.
constexpr const char* kLimitedText =
    "Could not perform requestion operation due to limited functionality. Please contact support.";
// Expected for numbers outside the two ranges above: 8002 and 0, but also 9100 and 10100, which
// lie one past the end of a range.
constexpr const char* kUnexpectedText =
    "Could not perform requestion operation due an unexpected error. Please contact support.";

// Counts what reaches the video half; packets with payload type 34 are video.
class FakeVideo : public MediaVideoHalf {
 public:
  // Returns true for failure, like the engine's own operations, so setting mFailInit makes the
  // start of the video half fail.
  bool Initialize(VoiceKit*) override { return mFailInit; }
  void Shutdown() override {}
  bool LoadGipsCodecs(char*) override { return false; }
  // The mask drops the RTP marker bit from the second byte, so 34 and 162 (34 + 128) both count as
  // video. A packet too short to have that byte is not video.
  bool IsVideoPacket(const char* data, int length) override { return length >= 2 && (data[1] & 0x7f) == 34; }
  // Records the video channel it was given and reports success, so a test can tell both how many
  // packets came and which channel they were meant for.
  bool ReceivedRtpPacket(int channel, const char*, int) override {
    rtp.push_back(channel);
    return false;
  }
  bool ReceivedRtcpPacket(int channel, const char*, int) override {
    rtcp.push_back(channel);
    return false;
  }
  // The sender SSRC fills bytes 4 to 7 of an RTCP packet, so anything shorter than 8 bytes cannot
  // be judged and is not claimed for video. In the routing test a report ending in 9 goes to
  // voice, one ending in 0x55 to video.
  bool IsVideoRtcpPacket(int, const char* data, int length) override {
    return length >= 8 && static_cast<unsigned char>(data[7]) == 0x55;  // sender SSRC ...55: the far video
  }
  bool mFailInit = false;
  std::vector<int> rtp, rtcp;
};

// Stacks the engine on FaultyKit, which wraps the MediaKitVoice binding of a real VoiceEngine.
// Tests can therefore refuse or count an operation at the kit, and check the effect on the voice
// engine underneath. The engine is not made here but by make() in the test, so that refusals can
// be in place before start-up.
class MediaEngineTest : public ::testing::Test {
 protected:
  // The listener is registered before an engine exists because the engine fires events while it is
  // being constructed; the start-up test expects to find the connection type event.
  void SetUp() override {
    ASSERT_FALSE(voice.init(nullptr));
    ASSERT_FALSE(listeners.addMediaStateEventListener(&events, err));
    ASSERT_FALSE(listeners.addClientEventListener(&events, err));
    ASSERT_FALSE(listeners.addAudioIntensityListener(&events, err));
  }
  // The engine was given pointers to kit and listeners, so it goes while both are still alive.
  // Resetting an engine that the test has already dropped does nothing.
  void TearDown() override { engine.reset(); }

  // Builds the engine on the fixture's kit, with an optional video half that the engine then owns.
  // The new engine is constructed before the assignment destroys an old one, so tests that call
  // this in a loop reset the old engine first; otherwise two would use the kit at once.
  void make(const char* keyingText = kKeyingText, std::unique_ptr<MediaVideoHalf> video = nullptr) {
    MediaEngineOptions options;
    options.kit = &kit;
    options.srtpKeyingText = keyingText;
    options.video = std::move(video);
    engine = std::make_unique<MediaEngine>(&listeners, 0, std::move(options));
  }
  // Takes the next free slot for a test. A failure is recorded with EXPECT, since ASSERT cannot be
  // used in a function that returns a value, and the caller then goes on with whatever slot holds,
  // -1 if it was not written.
  int reserve() {
    int slot = -1;
    EXPECT_FALSE(engine->getNextAvailableVoiceChannelId(&slot, err)) << err;
    return slot;
  }

  mediakit::VoiceEngine voice{{nullptr, false, 5000}};  // no devices, no threads: tests drive it
  // Built from voice, as kit is built from binding. Members are destroyed in reverse order of
  // declaration, so this order keeps the lower layers alive until the upper ones are gone.
  MediaKitVoice binding{voice};
  FaultyKit kit{binding};
  EventListeners listeners{nullptr};
  RecordingListener events;
  std::unique_ptr<MediaEngine> engine;
  char err[MediaEngine::kErrSize] = {};
};

// ------------------------------------------------------------------- slots

TEST_F(MediaEngineTest, StartUpGivesSlotIChannelIAndNineSlotsServeCalls) {
  make();
  for (int slot = 0; slot < MediaEngine::kSlots; ++slot) {
    EXPECT_EQ(engine->getVoiceChannel(slot), slot);
    EXPECT_EQ(engine->getVoiceChannelId(slot), slot);
  }
  // The lowest free slot is handed out first, so nine requests give 0 to 8. The tenth fails
  // although a slot is still free: the one for local sound is not given to calls.
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(reserve(), i);
  int slot = -1;
  EXPECT_TRUE(engine->getNextAvailableVoiceChannelId(&slot, err));
  EXPECT_STREQ(err, "no channels available!");
  EXPECT_FALSE(engine->isAudioChannelInUse(MediaEngine::kLocalSoundSlot));

  // Start-up settings: gain control and echo cancellation on, noise suppression
  // off for the initial connection type; the connection type was announced.
  bool on = false;
  // The values start as something other than what is expected, so a getter that writes nothing is
  // caught. The flag goes from false to true for gain control, and that true must then be cleared
  // by the noise suppression query.
  int mode = -1;
  ASSERT_FALSE(engine->getAutomaticGainControlStatus(&on, err));
  EXPECT_TRUE(on);
  ASSERT_FALSE(engine->getAcousticEchoCancellationStatus(&mode, err));
  EXPECT_EQ(mode, 1);
  ASSERT_FALSE(engine->getNoiseSuppressionStatus(&on, err));
  EXPECT_FALSE(on);
  EXPECT_EQ(engine->getConnectionType(), 1);
  EXPECT_EQ(events.client(), (std::vector<std::pair<int, int>>{{KORVCET_CONNECTION_TYPE_CHANGED, 0}}));
}

// The reservation stays with the slot's owner through the reset; the owner's
// one release frees it, and a second release is refused.
TEST_F(MediaEngineTest, ResetAudioChannelGivesTheSlotAFreshChannelWithItsFlagsClearedButKeepsItReserved) {
  make();
  const int slot = reserve();
  // SRTP and playout are both switched on first, so that the cleared flags after the reset prove
  // something.
  ASSERT_FALSE(engine->toggleVoiceSRTPSession(slot, true, err, false)) << err;
  ASSERT_FALSE(engine->startPlayoutVoice(engine->getVoiceChannel(slot), err)) << err;
  EXPECT_EQ(engine->resetAudioChannel(slot), 0);
  // The slot has its old channel number again after the reset, so a caller that kept the number
  // can go on using it. The voice engine below is asked by that same number further down.
  EXPECT_EQ(engine->getVoiceChannel(slot), slot);
  EXPECT_TRUE(engine->isAudioChannelInUse(slot));
  EXPECT_FALSE(engine->isPlaying(slot));
  EXPECT_FALSE(engine->isSrtpOn(slot));
  EXPECT_FALSE(voice.playing(slot));
  int other = -1;
  ASSERT_FALSE(engine->getNextAvailableVoiceChannelId(&other, err)) << err;
  EXPECT_NE(other, slot) << "a reset slot is not handed to another call";
  // The owner's release after the reset must succeed and leave the other reservation alone. It
  // also uses up the reservation, which is why releaseVoiceChannel on the same slot fails next.
  EXPECT_FALSE(engine->releaseCall(slot, err)) << err;
  EXPECT_STREQ(err, "");
  EXPECT_FALSE(engine->isAudioChannelInUse(slot));
  EXPECT_TRUE(engine->isAudioChannelInUse(other));
  EXPECT_TRUE(engine->releaseVoiceChannel(slot, err));
  EXPECT_STREQ(err, "channel already released!");
}

TEST_F(MediaEngineTest, SlotsWhoseChannelFailedNeverMatchTheNoChannelNumber) {
  // Refused before make(), because the engine creates its channels while it is constructed.
  kit.refuse("CreateChannel", 8004);
  make();
  EXPECT_EQ(engine->getVoiceChannel(0), -1);
  EXPECT_EQ(engine->getVoiceChannel(1), -1) << "set-up stops at the first failed slot";
  EXPECT_EQ(kit.calls("CreateChannel"), 1);
  // Slots without a channel hold -1 themselves, so a lookup that merely compared numbers would
  // find slot 0 here. The lookup must report no slot, and the packet for channel -1 must be
  // refused before the kit sees it.
  EXPECT_EQ(engine->getVoiceChannelId(-1), -1);
  EXPECT_TRUE(engine->receivedVoiceRtpPacket(-1, "x", 1, 0));
  EXPECT_EQ(kit.calls("ReceivedRTPPacket"), 0);
}

// Set-up stopped at slot 0, so slots 1 to 9 were never set up: a call that
// ends on one of them is refused cleanly.
TEST_F(MediaEngineTest, SlotsWhoseSetUpNeverRanRefuseOperationsCleanly) {
  kit.refuse("CreateChannel", 8004);
  make();
  using E = MediaEngine;
  // One operation on a slot that was not set up, with the value it must return and the text it
  // must leave. The reset and flag cases expect an empty text, because those calls take no error
  // buffer.
  struct Case {
    const char* name;
    std::function<bool(E&, char*)> op;
    bool result;
    const char* err;
  };
  const Case cases[] = {
      {"release", [](E& e, char* r) { return e.releaseVoiceChannel(1, r); }, true, "channel already released!"},
      {"release_call", [](E& e, char* r) { return e.releaseCall(2, r); }, true, "invalid channel id"},
      {"mark_in_use", [](E& e, char* r) { return e.setAudioChannelInUse(3, true, r); }, true, "invalid channel id"},
      {"srtp_on", [](E& e, char* r) { return e.toggleVoiceSRTPSession(4, true, r, false); }, true,
       "invalid channel id"},
      {"reset", [](E& e, char*) { return e.resetAudioChannel(5) == -1; }, true, ""},
      {"flags", [](E& e, char*) { return e.isAudioChannelInUse(6) || e.isPlaying(6) || e.isSrtpOn(6); }, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh, empty buffer for each case, so that text left by the case before cannot pass for
    // this one's.
    char text[MediaEngine::kErrSize] = {};
    EXPECT_EQ(c.op(*engine, text), c.result);
    EXPECT_STREQ(text, c.err);
  }
  int slot = -1;
  // Slot 0 can still be reserved although its channel could not be created, because its set-up at
  // least began. The request after it fails, as slots 1 to 9 do not count as free.
  EXPECT_FALSE(engine->getNextAvailableVoiceChannelId(&slot, err)) << err;
  EXPECT_EQ(slot, 0) << "only the slot whose set-up ran is handed out";
  EXPECT_TRUE(engine->getNextAvailableVoiceChannelId(&slot, err));
}

TEST_F(MediaEngineTest, SlotSetUpStopsAtTheFirstChannelTheKitWillNotConfigure) {
  for (const char* op : {"EnableRTCP", "SetRTCPCNAME", "SetDTMFPayloadType", "SetDTMFFeedbackStatus"}) {
    SCOPED_TRACE(op);
    // One operation is refused per round and allowed again at its end, so a failure can be put
    // down to that operation alone.
    kit.refuse(op, 8002);
    make();
    EXPECT_EQ(engine->getVoiceChannel(0), 0) << "the channel was made and is kept";
    EXPECT_EQ(engine->getVoiceChannel(1), -1);
    // The reset has to configure its new channel as well, so the same refusal makes it return -1.
    EXPECT_EQ(engine->resetAudioChannel(0), -1);
    engine.reset();
    kit.allow(op);
  }
}

TEST_F(MediaEngineTest, AReceivePayloadChangeRestartsEveryPlayingChannel) {
  make();
  // Both channels play but only a is told to send. That shows two effects of the payload change:
  // it restarts channels it was not called for, and it starts sending on b.
  const int a = engine->getVoiceChannel(reserve());
  const int b = engine->getVoiceChannel(reserve());
  auto rtp = udpSocket(), rtcp = udpSocket();
  MediaEngine::VoiceCodecInst pcmu;
  // Position 2 in the preference order is PCMU with our kit, after speex at 16000 and at 8000.
  ASSERT_FALSE(engine->getVoiceCodecInfo(2, &pcmu, err));
  for (int channel : {a, b}) {
    // Both channels share one pair of sockets and send to those sockets' own ports. No far end is
    // needed, since the test looks at playing and sending states and not at audio.
    ASSERT_FALSE(engine->setExtVoiceTransport(0, channel, "127.0.0.1", localPort(rtp.fd), localPort(rtcp.fd), rtp.fd,
                                              rtcp.fd, err, 0));
    ASSERT_FALSE(engine->startPlayoutVoice(channel, err)) << err;
  }
  ASSERT_FALSE(engine->startSendVoice(a, "127.0.0.1", 0, &pcmu, err)) << err;
  EXPECT_FALSE(voice.sending(b));
  EXPECT_FALSE(engine->setVoiceRecPayloadType(b, &pcmu, err)) << err;
  // The call named channel b, yet playout was stopped on both, one StopPlayout for a and one for
  // b.
  EXPECT_EQ(kit.calls("StopPlayout"), 2);
  EXPECT_TRUE(voice.playing(a) && voice.playing(b));
  EXPECT_TRUE(voice.sending(a));
  EXPECT_TRUE(voice.sending(b)) << "a playing channel that did not send sends now";
  engine.reset();  // before the sockets close
}

TEST_F(MediaEngineTest, AKitThatFailsToStartRefusesEveryCheckedOperationAndIsStillTerminated) {
  kit.refuse("Init", 8001);
  make();
  int slot = -1;
  EXPECT_TRUE(engine->getNextAvailableVoiceChannelId(&slot, err));
  EXPECT_STREQ(err, kNotInit);
  EXPECT_TRUE(engine->toggleVoiceSRTPSession(0, true, err, false));
  EXPECT_STREQ(err, kNotInit);
  // The engine refuses before it reaches the kit: the error text comes from its own check, and the
  // kit has counted no call.
  EXPECT_EQ(kit.calls("EnableSRTPSend"), 0);
  // Unchecked operations still answer.
  EXPECT_EQ(engine->getVoiceChannel(0), 0);
  // Marking the slot reports success even now, but the query after it still answers false, so a
  // successful call here does not mean that the slot reads as in use.
  EXPECT_FALSE(engine->setAudioChannelInUse(0, true, err));
  EXPECT_FALSE(engine->isAudioChannelInUse(0)) << "false while the engine is not usable";
  // The result is deliberately not checked: type and rate must be stored even though the kit did
  // not start.
  engine->setConnectionType(KORVBW_CONNTYPE_1_5MBPS_TO_GREATER, 2000000, err);
  EXPECT_EQ(engine->getConnectionType(), 3);
  EXPECT_EQ(engine->getConnectionBitRate(), 2000000u);
  engine.reset();
  EXPECT_EQ(kit.calls("Terminate"), 1);
}

TEST_F(MediaEngineTest, ShutdownDeletesChannelsAndTransportsAndASecondShutdownOnlyEmptiesTheTable) {
  make();
  auto rtp = udpSocket(), rtcp = udpSocket();
  // Gives channel 0 a transport, so that the shutdown has one to take down along with the
  // channels.
  ASSERT_FALSE(engine->setExtVoiceTransport(0, 0, "127.0.0.1", localPort(rtp.fd), localPort(rtcp.fd), rtp.fd, rtcp.fd,
                                            err, 0));
  engine->shutdown();
  EXPECT_TRUE(voice.channels().empty());
  EXPECT_EQ(kit.calls("DeleteChannel"), MediaEngine::kSlots);
  // Starts at -1 so that the 0 expected below must have been written by the call. Passing nullptr
  // for the codecs asks for the count without an array.
  int count = -1, single = 0;
  EXPECT_EQ(engine->getVoiceRtpMap(count, nullptr, single), 0);
  EXPECT_EQ(count, 0);
  engine->shutdown();
  // The count has not moved since the first shutdown, so no channel is deleted twice.
  EXPECT_EQ(kit.calls("DeleteChannel"), MediaEngine::kSlots);
  EXPECT_TRUE(engine->startPlayoutVoice(0, err));
  EXPECT_STREQ(err, kNotInit);
}

// ------------------------------------------------------------- codec table

struct Row {
  // One line of the codec table in a form that compares and prints. The name compares case by
  // case, so the kit's own spelling has to come through: "pcmu" offered must stay "pcmu".
  std::string name;
  int freq;
  int order;
  bool disabled;
  bool operator==(const Row&) const = default;
};
// Lets a failed comparison print readable rows, such as speex/16000@2 or red/8000@14 off.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << r.name << "/" << r.freq << "@" << r.order << (r.disabled ? " off" : "");
}

// Reads the engine's codec table into rows. The engine allocates the array and the caller frees
// it; codecs starts as nullptr, so the delete is harmless if an empty table yields no array.
std::vector<Row> table(MediaEngine& engine) {
  std::vector<Row> rows;
  int count = 0, single = 0;
  VoiceCodec_t* codecs = nullptr;
  engine.getVoiceRtpMap(count, &codecs, single);
  for (int i = 0; i < count; ++i) rows.push_back({codecs[i].plName, codecs[i].freq, codecs[i].order, codecs[i].disabled});
  delete[] codecs;
  return rows;
}

// Makes a codec as a kit would offer it. The packet size is 20 ms of samples: 160 at 8000 Hz, 320
// at 16000 Hz.
VoiceKitCodec kc(int pt, const char* name, int freq) {
  VoiceKitCodec c;
  c.pltype = pt;
  std::strncpy(c.plname, name, sizeof(c.plname) - 1);
  c.plfreq = freq;
  c.pacsize = freq / 50;
  return c;
}

TEST_F(MediaEngineTest, OurKitsCodecsFollowThePreferenceTable) {
  make();
  int kitCount = 0;
  // This count is the kit's own and includes codecs that the preference table leaves out, so it
  // can be larger than the number of rows checked below.
  ASSERT_FALSE(engine->getNumberOfVoiceCodecs(&kitCount, err));
  EXPECT_EQ(kitCount, static_cast<int>(voice.codecs().size()));
  // L16 matches no row and is left out.
  EXPECT_EQ(table(*engine), (std::vector<Row>{{"speex", 16000, 2, false},
                                               {"speex", 8000, 3, false},
                                               {"PCMU", 8000, 8, false},
                                               {"PCMA", 8000, 9, false},
                                               {"GSM", 8000, 10, false},
                                               {"telephone-event", 8000, 11, false},
                                               {"CN", 8000, 12, false}}));
}

// A list of codecs in the order the kit offers them, and the rows it must become. The order number
// belongs to the preference row and not to the place in the list, so gaps are normal: a kit with
// ISAC, speex and iLBC gives 0, 2 and 4.
struct PreferenceCase {
  const char* name;
  std::vector<VoiceKitCodec> offered;
  std::vector<Row> expected;
};

TEST_F(MediaEngineTest, PreferenceTableCases) {
  const PreferenceCase cases[] = {
      {"kit_order_is_not_preference_order",
       {kc(0, "PCMU", 8000), kc(8, "PCMA", 8000), kc(102, "iLBC", 8000), kc(3, "GSM", 8000),
        kc(101, "telephone-event", 8000), kc(103, "ISAC", 16000), kc(97, "speex", 16000)},
       {{"ISAC", 16000, 0, false}, {"speex", 16000, 2, false}, {"iLBC", 8000, 4, false}, {"PCMU", 8000, 8, false},
        {"PCMA", 8000, 9, false}, {"GSM", 8000, 10, false}, {"telephone-event", 8000, 11, false}}},
      {"speex_at_32000_is_dropped", {kc(99, "speex", 32000), kc(0, "PCMU", 8000)}, {{"PCMU", 8000, 8, false}}},
      {"the_later_of_two_isac_wins", {kc(103, "ISAC", 16000), kc(104, "ISAC", 32000)}, {{"ISAC", 32000, 0, false}}},
      {"names_match_in_any_case", {kc(0, "pcmu", 8000), kc(13, "cn", 8000)},
       {{"pcmu", 8000, 8, false}, {"cn", 8000, 12, false}}},
      {"rows_disabled_at_load",
       {kc(105, "ISACLC", 16000), kc(106, "IPCMWB", 16000), kc(107, "EG711U", 8000), kc(108, "EG711A", 8000),
        kc(13, "CN", 16000), kc(109, "red", 8000), kc(110, "gsm-efr", 8000)},
       {{"ISACLC", 16000, 1, true}, {"IPCMWB", 16000, 5, true}, {"EG711U", 8000, 6, true}, {"EG711A", 8000, 7, true},
        {"CN", 16000, 13, true}, {"red", 8000, 14, true}, {"gsm-efr", 8000, 15, true}}},
      {"audio_slash_telephone_event", {kc(101, "audio/telephone-event", 8000)},
       {{"audio/telephone-event", 8000, 11, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The offer is changed before make(), since the table is loaded while the engine starts.
    kit.setCodecs(c.offered);
    make();
    EXPECT_EQ(table(*engine), c.expected);
    engine.reset();
  }
}

TEST_F(MediaEngineTest, ASinglePayloadTypeNarrowsTheOfferButNotTheRtpMap) {
  make();
  ASSERT_EQ(engine->enableSingleVoicePayloadType(0), 0);
  MediaEngine::VoiceCodecInst c;
  int enabled = 0, position = 0;
  // Walks the positions until the call fails, which is the way to find the end of the list. With
  // seven codecs, positions 0 to 6 succeed and 7 fails, leaving the text that is checked after the
  // loop; its trailing space belongs to it.
  for (; !engine->getVoiceCodecInfo(position, &c, err); ++position) {
    EXPECT_EQ(c.disabled, c.plType != 0) << c.plName;
    enabled += c.disabled ? 0 : 1;
  }
  EXPECT_EQ(enabled, 1);
  EXPECT_STREQ(err, "codec order not found! ");
  EXPECT_EQ(position, 7) << "the position after the last fails";
  int count = 0, single = -1;
  VoiceCodec_t* codecs = nullptr;
  engine->getVoiceRtpMap(count, &codecs, single);
  // The RTP map reports the chosen payload type in a separate value and leaves its rows enabled,
  // whereas getVoiceCodecInfo shows the choice by disabling the others.
  EXPECT_EQ(single, 0);
  for (int i = 0; i < count; ++i) EXPECT_FALSE(codecs[i].disabled);
  delete[] codecs;
  // Payload type -1 lifts the restriction; position 0, which was disabled a moment ago, is offered
  // again.
  engine->enableSingleVoicePayloadType(-1);
  ASSERT_FALSE(engine->getVoiceCodecInfo(0, &c, err));
  EXPECT_FALSE(c.disabled);

  MediaEngine::VoiceCodecInst copy;
  // Set to the opposite of the source's flag, so that a copy of the flag would show. The
  // destination is the first argument.
  copy.disabled = true;
  MediaEngine::voiceCodecCopy(&copy, &c);
  EXPECT_STREQ(copy.plName, c.plName);
  EXPECT_EQ(copy.order, c.order);
  EXPECT_TRUE(copy.disabled) << "the flag is not copied";
}

TEST_F(MediaEngineTest, AReloadThatFailsReadingCodecsLeavesTheTableEmptyOneThatCannotCountKeepsIt) {
  make();
  kit.refuse("GetNofCodecs", 8001);
  EXPECT_TRUE(engine->loadGipsVoiceCodecs(err));
  EXPECT_STREQ(err, "getNumberOfVoiceCodecs(): failed!");
  // When the kit cannot even give its count, the seven rows loaded at start-up stay.
  EXPECT_EQ(table(*engine).size(), 7u);
  kit.allow("GetNofCodecs");
  kit.refuse("GetCodec", 8003);
  EXPECT_TRUE(engine->loadGipsVoiceCodecs(err));
  // With the count known and the reads failing, the old rows are gone. The table is therefore
  // given up between the two steps, and a failed reload can leave an engine without codecs.
  EXPECT_TRUE(table(*engine).empty());
}

TEST_F(MediaEngineTest, SendCodecSwitchingIsAlwaysTurnedOff) {
  make();
  // Our kit refuses to turn switching on, so success shows it was asked to turn it off.
  EXPECT_FALSE(engine->setSendVoiceCodecAuto(reserve(), true, 103, 97, err)) << err;
  EXPECT_EQ(kit.calls("SetSendCodecAuto"), 1);
}

// --------------------------------------------- connection type and errors

TEST_F(MediaEngineTest, ConnectionTypeSetsNoiseSuppressionStoresTheRateAndAnnouncesTheChange) {
  make();
  struct Case {
    const char* name;
    int type;
    // Wider than the stored rate, which keeps the low 32 bits: 0x100000005 is stored as 5.
    unsigned long long bits;
    // Suppression is expected on for types -1 and 0 and for the unknown 7, and off for 1 to 3. The
    // type itself is stored as given, even when it is out of range.
    bool suppression;
    unsigned storedBits;
  };
  const Case cases[] = {
      {"failed_test", -1, 0, true, 0},        {"dial_up", 0, 56000, true, 56000},
      {"broadband_low", 1, 300000, false, 300000}, {"broadband_mid", 2, 1000000, false, 1000000},
      {"fast", 3, 0x100000005ull, false, 5},  {"out_of_range", 7, 1, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the event from start-up or from the previous case, so exactly one announcement must
    // come from the call under test.
    events.clear();
    EXPECT_FALSE(engine->setConnectionType(static_cast<EnConnectionType>(c.type), c.bits, err)) << err;
    EXPECT_EQ(engine->getConnectionType(), c.type);
    EXPECT_EQ(engine->getConnectionBitRate(), c.storedBits);
    // Starts as the opposite of the expected state, so the query has to write it.
    bool on = !c.suppression;
    ASSERT_FALSE(engine->getNoiseSuppressionStatus(&on, err));
    EXPECT_EQ(on, c.suppression);
    EXPECT_EQ(events.client(), (std::vector<std::pair<int, int>>{{KORVCET_CONNECTION_TYPE_CHANGED, 0}}));
    // Still seven rows after several reloads: the table is replaced and not added to.
    EXPECT_EQ(table(*engine).size(), 7u) << "the codec table is reloaded";
  }
}

TEST_F(MediaEngineTest, MediaErrorTextIsChosenByTheNumbersRange) {
  make();
  const std::pair<int, const char*> cases[] = {
      {10010, kHardwareText},  {10000, kHardwareText},  {10099, kHardwareText},  {10100, kUnexpectedText},
      {9004, kLimitedText},    {9000, kLimitedText},    {9099, kLimitedText},    {9100, kUnexpectedText},
      {8002, kUnexpectedText}, {0, kUnexpectedText},
  };
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(code);
    events.clear();
    engine->fireMediaEngineError(code);
    const auto media = events.media();
    // Asserted and not merely expected, because the lines below read the first element.
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(media[0].event, KORVME_ERROR);
    EXPECT_EQ(media[0].type, KORVMT_MEDIA_ENGINE);
    EXPECT_EQ(media[0].text, text);
  }
}

// ------------------------------------------------------------ failure table

struct FailureCase {
  const char* name;
  // Put in place after the engine has started, so start-up succeeds and the refusal hits the
  // operation under test.
  std::vector<std::pair<const char*, int>> refused;  // kit operation, error number
  // Does the work of a case on the running engine and may add a check of its own. The failed SRTP
  // switches, for example, return true only if the call failed and the slot's flag is still off.
  std::function<bool(MediaEngine&, char*)> op;
  bool result;
  const char* err;    // nullptr: the buffer is left as given
  const char* event;  // the media error text fired, or nullptr for none
  // Refuses the kit's Init before the engine is made, for the cases that need an engine that did
  // not start.
  bool initFails = false;
  const char* keyingText = kKeyingText;
};

// Sets the receive payload type on channel 0 with the first codec in the order. The result of the
// lookup is ignored; what a case checks is the text left by the second call.
bool rec(MediaEngine& e, char* err) {
  MediaEngine::VoiceCodecInst c;
  e.getVoiceCodecInfo(0, &c, err);
  return e.setVoiceRecPayloadType(0, &c, err);
}
// Starts sending PCMU on channel 0. The number at the end of the error text tells the steps apart:
// (3) when the send codec is refused, (4) when the start itself is.
bool startSend(MediaEngine& e, char* err) {
  MediaEngine::VoiceCodecInst c;
  e.getVoiceCodecInfo(2, &c, err);  // PCMU
  return e.startSendVoice(0, "127.0.0.1", 4000, &c, err);
}

TEST_F(MediaEngineTest, FailureCases) {
  using E = MediaEngine;
  const FailureCase cases[] = {
      {"reserve_before_init", {}, [](E& e, char* r) { int s; return e.getNextAvailableVoiceChannelId(&s, r); }, true,
       kNotInit, nullptr, true},
      {"release_before_init", {}, [](E& e, char* r) { return e.releaseVoiceChannel(0, r); }, true, kNotInit, nullptr,
       true},
      {"rec_payload_before_init", {}, rec, true, kNotInit, nullptr, true},
      {"srtp_before_init", {}, [](E& e, char* r) { return e.toggleVoiceSRTPSession(0, true, r, false); }, true,
       kNotInit, nullptr, true},
      {"transport_before_init", {},
       [](E& e, char* r) { return e.setExtVoiceTransport(0, 0, "127.0.0.1", 1, 2, -1, -1, r, 0); }, true, kNotInit,
       nullptr, true},
      {"aec_before_init", {}, [](E& e, char* r) { return e.setAcousticEchoCancellation(1, r); }, true, kNotInit,
       nullptr, true},
      {"no_channels_available", {},
       [](E& e, char* r) {
         int s;
         // Uses up the nine slots that calls may have, so the request after the loop is the one
         // that fails.
         for (int i = 0; i < 9; ++i) e.getNextAvailableVoiceChannelId(&s, r);
         return e.getNextAvailableVoiceChannelId(&s, r);
       },
       true, "no channels available!", nullptr},
      {"release_free_slot", {}, [](E& e, char* r) { return e.releaseVoiceChannel(3, r); }, true,
       "channel already released!", nullptr},
      {"release_slot_10", {}, [](E& e, char* r) { return e.releaseVoiceChannel(10, r); }, true, "invalid channel id",
       nullptr},
      {"release_slot_minus_1", {}, [](E& e, char* r) { return e.releaseVoiceChannel(-1, r); }, true,
       "invalid channel id", nullptr},
      {"release_call_without_slot", {}, [](E& e, char* r) { return e.releaseCall(-1, r); }, false, nullptr, nullptr},
      {"slot_10_in_use", {}, [](E& e, char*) { return e.isAudioChannelInUse(10) && e.getVoiceChannel(10) == -1; },
       true, nullptr, nullptr},
      {"codec_count_refused", {{"GetNofCodecs", 8001}},
       [](E& e, char* r) { int n; return e.getNumberOfVoiceCodecs(&n, r); }, true,
       "getNumberOfVoiceCodecs(): failed!", nullptr},
      {"codec_position_missing", {},
       [](E& e, char* r) { E::VoiceCodecInst c; return e.getVoiceCodecInfo(7, &c, r); }, true,
       "codec order not found! ", nullptr},
      {"codec_null", {}, [](E& e, char* r) { return e.getVoiceCodecInfo(0, nullptr, r); }, true,
       "getCodecInfo(): args to MediaEngine::getCodecInfo() cannot be null!", nullptr},
      {"rec_payload_refused", {{"SetRecPayloadType", 8011}}, rec, true, "error while setRecPayloadType()",
       kUnexpectedText},
      {"send_codec_auto_refused", {{"SetSendCodecAuto", 9001}},
       [](E& e, char* r) { return e.setSendVoiceCodecAuto(0, false, 0, 0, r); }, true, "error in setSendCodecAuto()",
       nullptr},
      {"send_codec_refused", {{"SetSendCodec", 9002}}, startSend, true, "startSend(): failed! (3)", kLimitedText},
      {"start_send_refused", {{"StartSend", 8005}}, startSend, true, "startSend(): failed! (4)", kUnexpectedText},
      {"stop_send_refused", {{"StopSend", 8002}}, [](E& e, char* r) { return e.stopSendVoice(0, r); }, true,
       "stopSend(): failed!", kUnexpectedText},
      {"start_playout_refused", {{"StartPlayout", 10003}}, [](E& e, char* r) { return e.startPlayoutVoice(0, r); },
       true, "startPlayout(): failed!", kHardwareText},
      {"stop_playout_refused", {{"StopPlayout", 8002}}, [](E& e, char* r) { return e.stopPlayoutVoice(0, r); }, true,
       "stopPlayout(): failed!", kUnexpectedText},
      {"playout_on_unknown_channel", {}, [](E& e, char* r) { return e.startPlayoutVoice(77, r); }, true, "", nullptr},
      {"transport_refused", {{"SetSendTransport", 8002}},
       [](E& e, char* r) { return e.setExtVoiceTransport(1, 0, "127.0.0.1", 1, 2, -1, -1, r, 0); }, true, "",
       kUnexpectedText},
      {"transport_variant_unknown", {},
       [](E& e, char* r) { return e.setExtVoiceTransport(2, 0, "127.0.0.1", 1, 2, -1, -1, r, 0); }, true,
       "invalid transport variant", nullptr},
      {"srtp_send_refused", {{"EnableSRTPSend", 8015}},
       [](E& e, char* r) { return e.toggleVoiceSRTPSession(0, true, r, false) && !e.isSrtpOn(0); }, true,
       "error while GIPSVE_EnableSRTPSend()", kUnexpectedText},
      {"srtp_receive_refused", {{"EnableSRTPReceive", 9003}},
       [](E& e, char* r) { return e.toggleVoiceSRTPSession(0, true, r, false) && !e.isSrtpOn(0); }, true,
       "error while GIPSVE_EnableSRTPReceive()", kLimitedText},
      {"srtp_without_keying_text", {},
       [](E& e, char* r) { return e.toggleVoiceSRTPSession(0, true, r, false); }, true,
       "error while GIPSVE_EnableSRTPSend()", kUnexpectedText, false, ""},
      {"srtp_slot_10", {}, [](E& e, char* r) { return e.toggleVoiceSRTPSession(10, true, r, false); }, true,
       "invalid channel id", nullptr},
      {"srtp_off_send_refused", {{"DisableSRTPSend", 8002}},
       [](E& e, char* r) { return e.toggleVoiceSRTPSession(0, false, r, false); }, true,
       "error while GIPSVE_DisableSRTPSend()", nullptr},
      {"srtp_off_receive_refused", {{"DisableSRTPReceive", 8002}},
       [](E& e, char* r) { return e.toggleVoiceSRTPSession(0, false, r, false); }, true,
       "error while GIPSVE_DisableSRTPReceive()", nullptr},
      {"release_call_srtp_off_refused", {{"DisableSRTPSend", 8002}},
       [](E& e, char* r) {
         int s;
         e.getNextAvailableVoiceChannelId(&s, r);
         // The release reports the SRTP failure but frees the slot all the same, so a caller must
         // not release it again because of the error.
         return e.releaseCall(s, r) && !e.isAudioChannelInUse(s);
       },
       true, "error while GIPSVE_DisableSRTPSend()", nullptr},
      {"aec_mode_minus_1", {}, [](E& e, char* r) { return e.setAcousticEchoCancellation(-1, r); }, true,
       "invalid aec mode!", nullptr},
      {"aec_mode_3", {}, [](E& e, char* r) { return e.setAcousticEchoCancellation(3, r); }, true, "invalid aec mode!",
       nullptr},
      {"aec_refused", {{"SetECStatus", 8003}}, [](E& e, char* r) { return e.setAcousticEchoCancellation(2, r); },
       true, "error while setAcousticEchoCancellation()", nullptr},
      {"aec_status_refused", {{"GetECStatus", 8003}},
       [](E& e, char* r) { int m = 5; return e.getAcousticEchoCancellationStatus(&m, r) && m == 0; }, true,
       "error while getAcousticEchoCancellationStatus()", nullptr},
      {"agc_refused", {{"SetAGCStatus", 8003}}, [](E& e, char* r) { return e.setAutomaticGainControl(true, r); }, true,
       "error while setAutomaticGainControl()", nullptr},
      {"agc_status_refused", {{"GetAGCStatus", 8003}},
       [](E& e, char* r) { bool on = true; return e.getAutomaticGainControlStatus(&on, r) && on; }, true,
       "error while getAutomaticGainControlStatus", nullptr},
      {"nr_refused", {{"SetNRStatus", 8003}}, [](E& e, char* r) { return e.setNoiseSuppression(true, 2, r); }, true,
       "error while setNoiseSuppression()", nullptr},
      {"nr_level_4", {},
       [](E& e, char* r) {
         const bool failed = e.setNoiseSuppression(true, 4, r);
         // A separate buffer for the follow-up query, so that it cannot overwrite the error text
         // the case checks. Level 4 is refused after suppression was switched on, which is why the
         // call fails and yet leaves suppression on.
         char scratch[E::kErrSize];
         bool on = false;
         e.getNoiseSuppressionStatus(&on, scratch);
         return failed && on;  // suppression stays on
       },
       true, "error while setNoiseSuppression() (2)", nullptr},
      {"nr_status_refused", {{"GetNRStatus", 8003}},
       [](E& e, char* r) { bool on = true; return e.getNoiseSuppressionStatus(&on, r) && on; }, true,
       "error while getNoiseSuppressionStatus", nullptr},
      {"vad_refused", {{"SetVADStatus", 8002}}, [](E& e, char* r) { return e.setVAD_CNG(0, 13, true, r); }, true,
       "error while setSilenceSuppression()", nullptr},
      {"vad_on_slot_10", {}, [](E& e, char* r) { return e.setVAD_CNG(10, 13, true, r); }, true,
       "error while setSilenceSuppression()", nullptr},
      {"cn_payload_refused", {{"SetSendCNPayloadType", 8003}},
       [](E& e, char* r) { return e.setVAD_CNG(0, 13, true, r); }, true, "failed to set cn payload type", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Init must be refused before make(), while the other refusals come after it; in the opposite
    // order one would have no effect and the others would disturb start-up.
    if (c.initFails) kit.refuse("Init", 8001);
    make(c.keyingText);
    for (const auto& [op, number] : c.refused) kit.refuse(op, number);
    // Start-up fires events too; what is counted below must come from the operation alone.
    events.clear();
    char text[MediaEngine::kErrSize];
    // Filled with a known character and terminated, so the two kinds of silence differ: a case
    // that expects "" needs the operation to write an empty text, while one with a null text needs
    // the whole buffer untouched.
    std::memset(text, 'x', sizeof(text));
    text[sizeof(text) - 1] = '\0';
    EXPECT_EQ(c.op(*engine, text), c.result);
    if (c.err) {
      EXPECT_STREQ(text, c.err);
    } else {
      EXPECT_EQ(std::string(text), std::string(sizeof(text) - 1, 'x'));
    }
    const auto media = events.media();
    if (c.event) {
      ASSERT_EQ(media.size(), 1u);
      EXPECT_EQ(media[0].text, c.event);
    } else {
      EXPECT_TRUE(media.empty());
    }
    // The engine goes before the refusals are lifted, and the kit is back to normal before the
    // next case. Allowing Init is harmless for cases that did not refuse it.
    engine.reset();
    for (const auto& [op, number] : c.refused) kit.allow(op);
    kit.allow("Init");
  }
}

// ------------------------------------------------- voice processing, SRTP

TEST_F(MediaEngineTest, VoiceProcessingSettingsReachTheKit) {
  make();
  EXPECT_FALSE(engine->setNoiseSuppression(false, 2, err)) << err;
  bool on = true;
  ASSERT_FALSE(engine->getNoiseSuppressionStatus(&on, err));
  EXPECT_FALSE(on);
  EXPECT_EQ(kit.calls("SetNRpolicy"), 2) << "start-up and this call: the level is set while off too";
  EXPECT_FALSE(engine->setAcousticEchoCancellation(2, err));
  int mode = 0;
  ASSERT_FALSE(engine->getAcousticEchoCancellationStatus(&mode, err));
  EXPECT_EQ(mode, 2);
  EXPECT_TRUE(engine->setAcousticEchoCancellation(3, err));
  ASSERT_FALSE(engine->getAcousticEchoCancellationStatus(&mode, err));
  EXPECT_EQ(mode, 2) << "a refused mode leaves the kit's as it was";
  // Taken as a baseline and not assumed to be zero, since start-up may have set the payload type
  // already.
  const int cnCalls = kit.calls("SetSendCNPayloadType");
  EXPECT_FALSE(engine->setVAD_CNG(0, 13, false, err)) << err;
  EXPECT_EQ(kit.calls("SetSendCNPayloadType"), cnCalls) << "switching off leaves the payload type alone";
  EXPECT_FALSE(engine->setVAD_CNG(0, 13, true, err)) << err;
  EXPECT_EQ(kit.calls("SetSendCNPayloadType"), cnCalls + 1);
}

// Switching on again with the same keying text keeps the kit's running sessions
// (a re-INVITE's answer does so); a new text starts new ones.
TEST_F(MediaEngineTest, SrtpSwitchingKeepsRunningSessionsAndTheFlag) {
  make();
  const int slot = reserve();
  EXPECT_FALSE(engine->toggleVoiceSRTPSession(slot, true, err, false)) << err;
  EXPECT_FALSE(engine->toggleVoiceSRTPSession(slot, true, err, false)) << err;
  EXPECT_EQ(kit.calls("EnableSRTPSend"), 1);
  EXPECT_EQ(kit.calls("EnableSRTPReceive"), 1);
  EXPECT_TRUE(engine->isSrtpOn(slot));
  // A text of exactly the minimum length is accepted, and it differs from the running one, so the
  // next switch-on must start new sessions.
  ASSERT_FALSE(engine->setSrtpKeyingText(std::string(MediaEngine::kMinSrtpKeyingText, 'n')));
  EXPECT_FALSE(engine->toggleVoiceSRTPSession(slot, true, err, false)) << err;
  EXPECT_EQ(kit.calls("EnableSRTPSend"), 2);
  EXPECT_EQ(kit.calls("EnableSRTPReceive"), 2);
  EXPECT_TRUE(engine->isSrtpOn(slot));
  EXPECT_FALSE(engine->releaseCall(slot, err)) << err;
  EXPECT_FALSE(engine->isSrtpOn(slot));
  EXPECT_FALSE(engine->isAudioChannelInUse(slot));
  EXPECT_FALSE(engine->toggleVoiceSRTPSession(slot, false, err, false)) << "already off: the kit still answers";
  // One call comes from releaseCall and one from the switch-off just above. The change of keying
  // text added none, so new sessions are started without switching the old ones off first.
  EXPECT_EQ(kit.calls("DisableSRTPSend"), 2);
  EXPECT_EQ(kit.calls("DisableSRTPReceive"), 2);
  // One character below the minimum is refused; the minimum itself passes.
  EXPECT_TRUE(engine->setSrtpKeyingText(std::string(MediaEngine::kMinSrtpKeyingText - 1, 'k')));
  EXPECT_FALSE(engine->setSrtpKeyingText(std::string(MediaEngine::kMinSrtpKeyingText, 'k')));
}

TEST_F(MediaEngineTest, WithoutAKeyingTextSettingSrtpTakesTheEngineProperty) {
  // The property belongs to the process and outlives this test. Clearing it in a destructor also
  // covers an early return from a failed ASSERT.
  struct Reset {
    ~Reset() {
      char e[MediaEngine::kErrSize];
      CKorvaneAPI::setPropertyValue(MediaEngine::kSrtpKeyingTextProperty, "", e);
    }
  } reset;
  make("");
  // Set after the engine was made and still used, so the property is read when SRTP is switched on
  // and not when the engine starts.
  ASSERT_FALSE(CKorvaneAPI::setPropertyValue(MediaEngine::kSrtpKeyingTextProperty, kKeyingText, err));
  EXPECT_FALSE(engine->toggleVoiceSRTPSession(0, true, err, false)) << err;
  EXPECT_TRUE(engine->isSrtpOn(0));
  ASSERT_FALSE(CKorvaneAPI::setPropertyValue(MediaEngine::kSrtpKeyingTextProperty, "short", err));
  // SRTP is running at this point, yet switching it on again reads the property anew and fails on
  // the short text.
  EXPECT_TRUE(engine->toggleVoiceSRTPSession(0, true, err, false));
  EXPECT_STREQ(err, "error while GIPSVE_EnableSRTPSend()");
}

// ------------------------------------------------------- receive routing

std::vector<char> rtpPacket(int payloadType, std::size_t payload = 160) {
  // Builds a minimal RTP packet: a 12-byte header and a silent-looking payload of zero bytes. 0x80
  // is version 2 with no padding, extension or extra sources; the sequence number is 1 and the
  // last SSRC byte 7. The default 160 bytes are 20 ms of PCMU.
  std::vector<char> p(12 + payload, 0);
  p[0] = static_cast<char>(0x80);
  p[1] = static_cast<char>(payloadType);
  p[3] = 1;
  p[11] = 7;
  return p;
}

TEST_F(MediaEngineTest, ReceivedPacketsAreRoutedByKindAndPlayingState) {
  auto video = std::make_unique<FakeVideo>();
  // Kept because make() takes ownership of the video half; the pointer is valid as long as the
  // engine lives.
  FakeVideo* v = video.get();
  make(kKeyingText, std::move(video));
  const int channel = engine->getVoiceChannel(reserve());

  auto voicePacket = rtpPacket(0);
  EXPECT_FALSE(engine->receivedVoiceRtpPacket(channel, voicePacket.data(), static_cast<int>(voicePacket.size()), 0))
      << "not playing: ignored, and that is success";
  EXPECT_EQ(kit.calls("ReceivedRTPPacket"), 0);

  ASSERT_FALSE(engine->startPlayoutVoice(channel, err)) << err;
  // The second argument is the video channel, with -1 for none, and the last one tells RTCP from
  // RTP.
  engine->receivedPacket(channel, -1, voicePacket.data(), static_cast<int>(voicePacket.size()), 0, false);
  EXPECT_EQ(kit.calls("ReceivedRTPPacket"), 1);
  EXPECT_EQ(kit.failures("ReceivedRTPPacket"), 0);
  EXPECT_GE(events.spkrEvents.load(), 1);

  auto videoPacket = rtpPacket(34);
  engine->receivedPacket(channel, -1, videoPacket.data(), static_cast<int>(videoPacket.size()), 0, false);
  EXPECT_TRUE(v->rtp.empty()) << "no video channel: dropped";
  EXPECT_EQ(kit.calls("ReceivedRTPPacket"), 1) << "and not given to voice";
  engine->receivedPacket(channel, 5, videoPacket.data(), static_cast<int>(videoPacket.size()), 0, false);
  EXPECT_EQ(v->rtp, std::vector<int>{5});

  char garbage[32];
  // A space is 0x20, so the version bits are 0 and not the 2 that RTP needs. The payload type bits
  // give 32 and not 34, so the fake does not claim the packet for video either.
  std::memset(garbage, ' ', sizeof(garbage));
  engine->receivedPacket(channel, 5, garbage, sizeof(garbage), 0, false);
  EXPECT_EQ(kit.calls("ReceivedRTPPacket"), 2) << "not RTP: counts as voice, the kit refuses it";
  EXPECT_EQ(kit.failures("ReceivedRTPPacket"), 1);

  // RTCP: a receiver report the voice kit takes never reaches video; one it refuses does.
  const char rr[] = {static_cast<char>(0x80), static_cast<char>(201), 0, 1, 0, 0, 0, 9};
  engine->receivedPacket(channel, 5, const_cast<char*>(rr), sizeof(rr), 0, true);
  EXPECT_EQ(kit.failures("ReceivedRTCPPacket"), 0);
  EXPECT_TRUE(v->rtcp.empty());
  // The refused packet is offered to voice first and then passed to video channel 5. Sent again
  // without a video channel, it ends with the refusal, and the video list does not grow.
  engine->receivedPacket(channel, 5, garbage, sizeof(garbage), 0, true);
  EXPECT_EQ(v->rtcp, std::vector<int>{5});
  engine->receivedPacket(channel, -1, garbage, sizeof(garbage), 0, true);
  EXPECT_EQ(v->rtcp, std::vector<int>{5});
  // A report from the far end's video source goes to video alone: voice would take it.
  const char videoRr[] = {static_cast<char>(0x80), static_cast<char>(201), 0, 1, 0, 0, 0, 0x55};
  engine->receivedPacket(channel, 5, const_cast<char*>(videoRr), sizeof(videoRr), 0, true);
  EXPECT_EQ(v->rtcp, (std::vector<int>{5, 5}));
  // The three calls are the first report and the two garbage packets.
  EXPECT_EQ(kit.calls("ReceivedRTCPPacket"), 3) << "voice never saw it";

  EXPECT_TRUE(engine->receivedVoiceRtpPacket(77, voicePacket.data(), static_cast<int>(voicePacket.size()), 0))
      << "a channel no slot holds";
  EXPECT_EQ(kit.calls("ReceivedRTPPacket"), 2);
}

// Packets keep arriving while other threads start, stop, reset and re-key the
// same slot and change the receive payload type; then the engine shuts down under
// the receive thread. Finishes within the deadline (no lock cycle) and, under the
// sanitizers, touches nothing freed.
TEST_F(MediaEngineTest, ReceivePathRacesSlotControlAndShutdown) {
  make();
  const int slot = reserve();
  const int channel = engine->getVoiceChannel(slot);
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::thread receiver([&] {
    auto packet = rtpPacket(0);
    uint16_t seq = 0;
    while (!stop) {
      // Counts up before use and is written high byte first. The 16-bit value simply wraps from
      // 65535 to 0, as RTP sequence numbers do.
      ++seq;
      packet[2] = static_cast<char>(seq >> 8);
      packet[3] = static_cast<char>(seq);
      engine->receivedPacket(channel, -1, packet.data(), static_cast<int>(packet.size()), 0, false);
      // Feeds the first 8 bytes of the same packet down the RTCP path. Its content does not matter
      // here; the point is that both receive paths run against the control thread.
      engine->receivedPacket(channel, -1, packet.data(), 8, 0, true);
      ++delivered;
    }
  });
  std::thread control([&] {
    char e[MediaEngine::kErrSize];
    MediaEngine::VoiceCodecInst pcmu;
    engine->getVoiceCodecInfo(2, &pcmu, e);
    for (int i = 0; i < 100 && !stop; ++i) {
      engine->startPlayoutVoice(channel, e);
      // Even rounds switch SRTP on and odd rounds switch it off, so the session changes while
      // packets arrive.
      engine->toggleVoiceSRTPSession(slot, i % 2 == 0, e, false);
      engine->setVoiceRecPayloadType(channel, &pcmu, e);
      engine->stopPlayoutVoice(channel, e);
      // Resets the slot in rounds 24, 49, 74 and 99. The channel number taken at the start stays
      // usable, because a reset slot gets the same number again.
      if (i % 25 == 24) engine->resetAudioChannel(slot);
    }
  });
  std::thread levels([&] {
    while (!stop) engine->fireSpkrAudioIntensityListeners(0);
  });
  // The control thread is done before the shutdown, so the shutdown races the receiver and the
  // level thread alone.
  control.join();
  ASSERT_TRUE(waitFor([&] { return delivered.load() > 100; }, 10s));
  engine->shutdown();
  // The engine is shut down but not destroyed, so the receiver may go on calling it. More than ten
  // further rounds show that it neither blocks nor crashes.
  const int before = delivered.load();
  ASSERT_TRUE(waitFor([&] { return delivered.load() > before + 10; }, 10s)) << "packets after shut-down are dropped";
  stop = true;
  receiver.join();
  levels.join();
}

// The SRTP flag is written by one thread while others read it (run under
// ThreadSanitizer, which reports a write under a shared lock).
TEST_F(MediaEngineTest, SrtpSwitchingRacesFlagReaders) {
  make();
  const int slot = reserve();
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        engine->isSrtpOn(slot);
        ++reads;
      }
    });
  }
  char e[MediaEngine::kErrSize];
  // Even rounds switch on and odd rounds off; the last is round 19, so the flag must read false at
  // the end.
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(engine->toggleVoiceSRTPSession(slot, i % 2 == 0, e, false)) << e;
  ASSERT_TRUE(waitFor([&] { return reads.load() > 20; }, 10s));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_FALSE(engine->isSrtpOn(slot));
}

// resetAudioChannel takes the transport lock before the slot lock. One thread
// holds the transport lock (the kit is slow to take a transport); a reset on
// another thread must wait for it without holding the slot lock, so readers of
// the slot go on meanwhile.
TEST_F(MediaEngineTest, ResetWaitsForTheTransportLockWithoutHoldingTheSlotLock) {
  make();
  const int slot = reserve();
  const int channel = engine->getVoiceChannel(slot);
  // Guards the four flags below, which the kit hooks and the threads use to tell each other how
  // far they have come.
  std::mutex m;
  std::condition_variable cv;
  bool transportHeld = false, releaseTransport = false, deleting = false, readerDone = false;
  // Runs inside the kit call on the attaching thread, while the engine holds its transport lock.
  // Waiting on the condition lets go of m, so the other threads can still set their flags. The 10
  // s limit keeps a failed run from hanging.
  kit.before("SetSendTransport", [&] {
    std::unique_lock<std::mutex> lock(m);
    transportHeld = true;
    cv.notify_all();
    cv.wait_for(lock, 10s, [&] { return releaseTransport; });
  });
  kit.before("DeleteChannel", [&] {
    std::lock_guard<std::mutex> lock(m);
    deleting = true;
    cv.notify_all();
  });
  auto rtp = udpSocket(), rtcp = udpSocket();
  std::thread attach([&] {
    char e[MediaEngine::kErrSize];
    engine->setExtVoiceTransport(0, channel, "127.0.0.1", localPort(rtp.fd), localPort(rtcp.fd), rtp.fd, rtcp.fd, e,
                                 0);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    // The reset must not start before the transport lock is known to be held, or it could win the
    // lock and prove nothing.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return transportHeld; }));
  }
  std::thread reset([&] { engine->resetAudioChannel(slot); });
  bool deletedWhileTransportHeld = false;
  {
    // A reset that took the slot lock first gets as far as deleting the channel.
    std::unique_lock<std::mutex> lock(m);
    // A correct run times out here, so half a second of waiting is expected and false is the good
    // result.
    deletedWhileTransportHeld = cv.wait_for(lock, 500ms, [&] { return deleting; });
  }
  std::thread reader([&] {
    // Asks for the slot's state before touching m, so readerDone is set only if the slot lock
    // could be had.
    engine->isPlaying(slot);
    std::lock_guard<std::mutex> lock(m);
    readerDone = true;
    cv.notify_all();
  });
  bool readerWentOn = false;
  {
    std::unique_lock<std::mutex> lock(m);
    // Shorter than the 10 s the hook waits, so a reader that is stuck is noticed while the
    // transport lock is still held. The release that follows happens either way, so the joins can
    // finish.
    readerWentOn = cv.wait_for(lock, 2s, [&] { return readerDone; });
    releaseTransport = true;
    cv.notify_all();
  }
  attach.join();
  reset.join();
  reader.join();
  // The hooks refer to local variables, while the kit belongs to the fixture and outlives them.
  // They are cleared before the engine goes, as taking it down deletes channels again.
  kit.before("SetSendTransport", nullptr);
  kit.before("DeleteChannel", nullptr);
  EXPECT_FALSE(deletedWhileTransportHeld);
  EXPECT_TRUE(readerWentOn) << "the reset held the slot lock while it waited for the transport lock";
  EXPECT_EQ(engine->getVoiceChannel(slot), slot);
  engine.reset();  // before the sockets close
}

TEST_F(MediaEngineTest, AVideoHalfThatCannotStartLeavesTheEngineUnusable) {
  auto video = std::make_unique<FakeVideo>();
  // Must be set before the move, after which the engine owns the object.
  video->mFailInit = true;
  make(kKeyingText, std::move(video));
  int slot;
  // The voice kit itself started without trouble; a failing video half is enough to make checked
  // voice operations refuse.
  EXPECT_TRUE(engine->getNextAvailableVoiceChannelId(&slot, err));
  EXPECT_STREQ(err, kNotInit);
}

TEST_F(MediaEngineTest, LinesCarryTheMediaTag) {
  // Begins capturing before the engine is made, and the engine is dropped before the lines are
  // read, so that start-up, transport and shutdown lines are included.
  testsupport::LogCapture log;
  make();
  auto rtp = udpSocket(), rtcp = udpSocket();
  ASSERT_FALSE(engine->setExtVoiceTransport(0, 0, "127.0.0.1", localPort(rtp.fd), localPort(rtcp.fd), rtp.fd, rtcp.fd,
                                            err, 0));
  engine.reset();
  std::set<std::string> files, tags;
  for (const auto& line : log.lines()) {
    // Keeps the lines logged by the media sources and skips those of other parts, whose tags may
    // differ.
    if (line.file.find("engine/media/") == std::string::npos) continue;
    files.insert(line.file.substr(line.file.rfind('/') + 1));
    tags.insert(line.subsystem);
  }
  // An exact set: all three sources must log something on this path, and another media source that
  // starts logging here has to be added.
  EXPECT_EQ(files, (std::set<std::string>{"MediaEngine.cpp", "MediaEngineCodecs.cpp", "MediaEngineExtTransport.cpp"}));
  EXPECT_EQ(tags, std::set<std::string>{"MEDIA"});
}

// The engine as the API object makes it: over the process-wide kit and its devices.
TEST(MediaEngineProcessKit, StartsOverTheProcessKitAndTerminatesIt) {
  EventListeners listeners(nullptr);
  char err[MediaEngine::kErrSize];
  {
    // No options are given, so the engine takes the process-wide kit. The inner scope destroys it
    // before the check at the end, which needs the kit to be terminated again.
    MediaEngine engine(&listeners, 0);
    int slot = -1;
    ASSERT_FALSE(engine.getNextAvailableVoiceChannelId(&slot, err)) << err;
    EXPECT_EQ(slot, 0);
    int count = 0, single = 0;
    engine.getVoiceRtpMap(count, nullptr, single);
    // The same seven rows that the fixture's kit gives.
    EXPECT_EQ(count, 7);
  }
  EXPECT_FALSE(mediakit::VoiceEngine::processEngine().initialized());
}

}  // namespace
}  // namespace korvane::mediatest
