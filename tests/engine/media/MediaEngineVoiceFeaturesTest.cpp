// The media engine's devices, volumes, mute, level reports, sound files, call
// recording and local conference: the engine's rules against a kit that
// refuses chosen operations, and calls between engines with file: devices on
// 127.0.0.1 whose sound is checked at the far end.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>

#include "engine/core/EventListeners.h"
#include "engine/media/CallStatsMgr.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/MediaKitVoice.h"
#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/device/WavFile.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/engine/media/FaultyKit.h"
#include "tests/engine/media/MediaTestSupport.h"
#include "tests/engine/media/VoiceCallSupport.h"
#include "tests/mediakit/DeviceTestSupport.h"
#include "tests/mediakit/PrivatePulseServer.h"

namespace korvane::mediatest {
namespace {

namespace fs = std::filesystem;
constexpr int kRate = mediakit::kDeviceSampleRate;

// A folder of the test's own, removed afterwards.
struct Folder {
  Folder() {
    path = fs::temp_directory_path() /
           ("velto-media-features-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  std::string tone(const std::string& name, double freq) const {
    const std::string file = (path / name).string();
    const auto samples = makeTone(kRate, freq, 0.4, kRate);  // whole cycles: the looping file is seamless
    std::error_code ec;
    mediakit::WavWriter writer(mediakit::openAtomicFileOutput(file, ec), kRate);
    EXPECT_TRUE(writer.write(samples.data(), samples.size()));
    EXPECT_TRUE(writer.finish());
    return file;
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
  fs::path path;
};

std::vector<int16_t> readWav(const std::string& path, uint32_t* rate = nullptr) {
  std::error_code ec;
  auto reader = mediakit::WavReader::open(path, ec);
  EXPECT_TRUE(reader) << path << ": " << ec.message();
  if (!reader) return {};
  if (rate) *rate = reader->format().sampleRate;
  std::vector<int16_t> out(reader->frameCount());
  out.resize(reader->readMono(out.data(), out.size()));
  return out;
}

// Amplitude of the tone at freq over the loudest stretch of s.
double bestToneLevel(const std::vector<int16_t>& s, int rate, double freq) {
  const std::size_t window = static_cast<std::size_t>(rate) / 4;
  double best = 0;
  for (std::size_t at = 0; at + window <= s.size(); at += window / 2) {
    best = std::max(best, 2 * std::sqrt(goertzelPower(s.data() + at, window, rate, freq)) / window);
  }
  return best;
}

// One engine with its own kit and file: or null: devices; calls are legs.
struct Station {
  mediakit::VoiceEngine voice{{nullptr, true, 500}};
  MediaKitVoice binding{voice};
  FaultyKit kit{binding};
  EventListeners listeners{nullptr};
  RecordingListener events;
  std::unique_ptr<MediaEngine> engine;
  char err[MediaEngine::kErrSize] = {};

  void setUp(const std::string& mic, const std::string& speaker) {
    ASSERT_FALSE(voice.init(mediakit::AudioDeviceModule::create()));
    ASSERT_FALSE(voice.setSoundDevices(mic, speaker));
    ASSERT_FALSE(listeners.addMediaStateEventListener(&events, err));
    MediaEngineOptions options;
    options.kit = &kit;
    engine = std::make_unique<MediaEngine>(&listeners, 0, std::move(options));
  }
};

// The frequency that carries the most of the loudest stretch of s.
double loudestFrequency(const std::vector<int16_t>& s, int rate) {
  const std::size_t window = static_cast<std::size_t>(rate) / 4;
  std::size_t loudest = 0;
  double best = 0;
  for (std::size_t at = 0; at + window <= s.size(); at += window / 2) {
    const double level = testsupport::rms(s.data() + at, window);
    if (level > best) best = level, loudest = at;
  }
  return s.size() < window ? 0 : dominantFrequency(s.data() + loudest, window, rate);
}

// PCMU's rate: the audio a leg received, as it was sent.
constexpr int kPcmuRate = 8000;

// One call's media at one station: a slot, UDP sockets, the receive thread and
// what it received.
struct Leg {
  Station* station = nullptr;
  int slot = -1;
  int channel = -1;
  Fd rtp = udpSocket(), rtcp = udpSocket();
  std::atomic<bool> stop{false};
  std::thread reader;
  ReceivedAudio received;

  ~Leg() { stopReader(); }
  void stopReader() {
    stop = true;
    if (reader.joinable()) reader.join();
  }
  void open(Station& s) {
    station = &s;
    ASSERT_FALSE(s.engine->getNextAvailableVoiceChannelId(&slot, s.err)) << s.err;
    channel = s.engine->getVoiceChannel(slot);
  }
  // Sends to the far leg, plays what comes, and sends the microphone with PCMU.
  void start(Leg& far) {
    MediaEngine& e = *station->engine;
    char* err = station->err;
    ASSERT_FALSE(e.setExtVoiceTransport(kMeExtTransportDatagram, channel, "127.0.0.1", localPort(far.rtp.fd),
                                        localPort(far.rtcp.fd), rtp.fd, rtcp.fd, err, 0))
        << err;
    ASSERT_FALSE(e.startPlayoutVoice(channel, err)) << err;
    reader = udpReceiver(e, channel, rtp.fd, rtcp.fd, stop,
                         [this](const uint8_t* data, std::size_t length) { received.add(data, length); });
    MediaEngine::VoiceCodecInst codec = codecNamed(e, "PCMU");
    ASSERT_STREQ(codec.plName, "PCMU");
    ASSERT_FALSE(e.startSendVoice(channel, "127.0.0.1", 0, &codec, err)) << err;
  }
  uint32_t packetsReceived() {
    mediakit::ChannelStatistics s;
    station->voice.statistics(channel, s);
    return s.packetsReceived;
  }
  uint32_t packetsSent() {
    mediakit::ChannelStatistics s;
    station->voice.statistics(channel, s);
    return s.packetsSent;
  }
};

void call(Leg& a, Leg& b) {
  ASSERT_NO_FATAL_FAILURE(a.start(b));
  ASSERT_NO_FATAL_FAILURE(b.start(a));
}

// ------------------------------------------------------------ engine rules

class VoiceFeatures : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(station.setUp("null:", "null:")); }
  MediaEngine& engine() { return *station.engine; }
  Station station;
  char* err = station.err;
};

TEST_F(VoiceFeatures, DeviceSwitchRestartsEachCallOnlyInTheDirectionsItRan) {
  Leg live, held, farLive, farHeld;
  Station far;
  ASSERT_NO_FATAL_FAILURE(far.setUp("null:", "null:"));
  live.open(station);
  held.open(station);
  farLive.open(far);
  farHeld.open(far);
  ASSERT_NO_FATAL_FAILURE(call(live, farLive));
  ASSERT_NO_FATAL_FAILURE(call(held, farHeld));
  ASSERT_FALSE(engine().stopSendVoice(held.channel, err)) << err;  // on hold: only plays out

  for (bool byName : {true, false}) {
    station.kit.resetCounts();
    const bool failed = byName ? engine().setSoundDevice("null:", "null:", err) : engine().setSoundDevice(0u, 0u, err);
    if (byName) {
      EXPECT_FALSE(failed) << err;
    }
    EXPECT_TRUE(station.voice.sending(live.channel)) << byName;
    EXPECT_TRUE(station.voice.playing(live.channel));
    EXPECT_FALSE(station.voice.sending(held.channel)) << "a held call must not start sending the microphone";
    EXPECT_TRUE(station.voice.playing(held.channel));
    EXPECT_TRUE(engine().isPlaying(held.slot));
    EXPECT_EQ(station.kit.calls("StartSend"), 1);
    EXPECT_EQ(station.kit.calls("StartPlayout"), 2);
  }
  // A refused switch still restarts what ran, and says so.
  station.kit.refuse("SetSoundDevicesByName", 10002);
  EXPECT_TRUE(engine().setSoundDevice("null:", "nowhere", err));
  EXPECT_STREQ(err, "setSoundDevice failed!");
  EXPECT_TRUE(station.voice.sending(live.channel));
  EXPECT_FALSE(station.voice.sending(held.channel));
  for (Leg* l : {&live, &held, &farLive, &farHeld}) l->stopReader();
  far.engine.reset();
  station.engine.reset();
}

TEST_F(VoiceFeatures, ARefusedMuteIsAFailureAndNeverShownAsMuted) {
  const int slot = [&] {
    int s = -1;
    EXPECT_FALSE(engine().getNextAvailableVoiceChannelId(&s, err));
    return s;
  }();
  const int channel = engine().getVoiceChannel(slot);
  station.kit.refuse("MuteMic", 8002);
  EXPECT_TRUE(engine().muteVoiceChannel(channel, true, err));
  EXPECT_STRNE(err, "");
  EXPECT_FALSE(engine().isVoiceChannelMuted(channel, err));
  bool kitMuted = true;
  ASSERT_FALSE(station.voice.micMuted(channel, kitMuted));
  EXPECT_FALSE(kitMuted);
  station.kit.allow("MuteMic");
  EXPECT_FALSE(engine().muteVoiceChannel(channel, true, err)) << err;
  EXPECT_TRUE(engine().isVoiceChannelMuted(channel, err));
  ASSERT_FALSE(station.voice.micMuted(channel, kitMuted));
  EXPECT_TRUE(kitMuted);
  EXPECT_TRUE(engine().muteVoiceChannel(99, true, err)) << "no slot holds channel 99";
  EXPECT_FALSE(engine().isVoiceChannelMuted(99, err));
}

TEST_F(VoiceFeatures, VolumesAndTheSoundCardCheck) {
  int volume = -1;
  EXPECT_FALSE(engine().setSpeakerVolume(120, err)) << err;
  EXPECT_FALSE(engine().getSpeakerVolume(&volume, err));
  EXPECT_EQ(volume, 120);
  EXPECT_TRUE(engine().setMicVolume(300, err));
  EXPECT_STREQ(err, "setMicVolume failed!");
  station.kit.refuse("GetMicVolume", 10006);
  EXPECT_TRUE(engine().getMicVolume(&volume, err));
  EXPECT_EQ(volume, 0);
  EXPECT_STREQ(err, "getMicVolume failed!");

  float scale = 0;
  EXPECT_TRUE(engine().getVolumeScaleForCall(99, &scale, err));
  EXPECT_STREQ(err, "failed to get volume scale");
  EXPECT_EQ(scale, -1.0f);
  const int channel = engine().getVoiceChannel(0);
  EXPECT_TRUE(engine().setVolumeScaleForCall(channel, 2.5f, err));
  EXPECT_STREQ(err, "failed to set volume scale");
  ASSERT_FALSE(engine().setVolumeScaleForCall(channel, 1.5f, err)) << err;
  ASSERT_FALSE(engine().getVolumeScaleForCall(channel, &scale, err)) << err;
  EXPECT_EQ(scale, 1.5f);

  struct Case {
    const char* name;
    bool outputFails, inputFails;
    int play, rec;
    const char* text;
    int event, type;
  } cases[] = {
      {"both work", false, false, 1, 1, "", KORVME_DEVICES_READY, KORVMT_AUDIO_DEVICE},
      {"nothing asked", true, true, 0, 0, "", KORVME_DEVICES_READY, KORVMT_AUDIO_DEVICE},
      {"no output", true, false, 1, 1, "No audio output devices are currently available.", 5, KORVMT_AUDIO_OUTPUT},
      {"no input", false, true, 1, 1, "No audio input devices are currently available.", 5, KORVMT_AUDIO_INPUT},
      {"no input, output asked only", false, true, 1, 0, "", KORVME_DEVICES_READY, KORVMT_AUDIO_DEVICE},
      {"neither", true, true, 1, 1, "No audio input/output devices are currently available.", 5, KORVMT_AUDIO_DEVICE},
  };
  for (const auto& c : cases) {
    // The decorator decides a refusal before its hook runs: set the first
    // question's answer now, and let the hook set the second one's.
    const auto answer = [&](bool fails) {
      if (fails) {
        station.kit.refuse("CheckIfAudioIsAvailable", 10005);
      } else {
        station.kit.allow("CheckIfAudioIsAvailable");
      }
    };
    answer(c.play != 0 ? c.outputFails : c.inputFails);
    station.kit.before("CheckIfAudioIsAvailable", [&, c] { answer(c.inputFails); });
    station.events.clear();
    EXPECT_EQ(engine().checkSoundCard(c.play, c.rec, err), c.text[0] != '\0') << c.name;
    EXPECT_STREQ(err, c.text) << c.name;
    const auto media = station.events.media();
    ASSERT_EQ(media.size(), 1u) << c.name;
    EXPECT_EQ(media[0].event, c.event) << c.name;
    EXPECT_EQ(media[0].type, c.type) << c.name;
  }
  station.kit.before("CheckIfAudioIsAvailable", nullptr);
}

TEST_F(VoiceFeatures, LevelReportsComeAtMostTenTimesASecond) {
  RecordingListener levels;
  ASSERT_FALSE(station.listeners.addAudioIntensityListener(&levels, err));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 2000; ++i) {
    engine().fireMicAudioIntensityListeners(0);
    engine().fireSpkrAudioIntensityListeners(0);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int allowed = 1 + static_cast<int>(seconds * 1000 / MediaEngine::kLevelReportIntervalMs);
  EXPECT_GE(levels.micEvents.load(), 1);
  EXPECT_LE(levels.micEvents.load(), allowed) << "over " << seconds << " s";
  EXPECT_GE(levels.spkrEvents.load(), 1);
  EXPECT_LE(levels.spkrEvents.load(), allowed);
}

TEST_F(VoiceFeatures, FilesOfTypesTheKitCannotPlayAreRefusedClearly) {
  Folder folder;
  const std::string tone = folder.tone("tone.wav", 700);
  const int channel = engine().getVoiceChannel(0);
  struct Case {
    const char* name;
    int type;
    const char* text;
  } cases[] = {
      {"iLBC", MediaEngine::ME_FILE_ILBC, "iLBC sound files cannot be played: no iLBC codec"},
      {"unknown", 3, "Invalid file type for playFileOverChannel()"},
  };
  for (const auto& c : cases) {
    station.kit.resetCounts();
    EXPECT_TRUE(engine().playFileOverChannel(channel, tone.c_str(), static_cast<MediaEngine::EN_ME_FILETYPE>(c.type),
                                             1.0f, false, err))
        << c.name;
    EXPECT_STREQ(err, c.text) << c.name;
    EXPECT_TRUE(engine().playFileAsMicrophoneOverChannel(channel, tone.c_str(),
                                                         static_cast<MediaEngine::EN_ME_FILETYPE>(c.type), 1.0f,
                                                         false, false, err))
        << c.name;
    EXPECT_EQ(station.kit.calls("PlayPCM") + station.kit.calls("PlayPCMAsMicrophone"), 0) << c.name;
  }
  bool playing = true;
  ASSERT_FALSE(engine().playFileOverChannel(channel, tone.c_str(), MediaEngine::ME_FILE_WAV, 1.0f, true, err)) << err;
  ASSERT_FALSE(engine().isPlayingFileOverChannel(channel, &playing, err));
  EXPECT_TRUE(playing);
  ASSERT_FALSE(engine().stopFileOverChannel(channel, err));
  ASSERT_FALSE(engine().isPlayingFileOverChannel(channel, &playing, err));
  EXPECT_FALSE(playing);
  EXPECT_FALSE(engine().stopFileOverChannel(channel, err)) << "nothing to stop is no failure";
  EXPECT_TRUE(engine().playFileOverChannel(channel, folder.file("missing.wav").c_str(), MediaEngine::ME_FILE_WAV, 1.0f,
                                           false, err));
  EXPECT_STREQ(err, "error while playFileOverChannel(), ");
}

TEST_F(VoiceFeatures, RecordingRules) {
  Folder folder;
  int a = -1, b = -1;
  ASSERT_FALSE(engine().getNextAvailableVoiceChannelId(&a, err));
  ASSERT_FALSE(engine().getNextAvailableVoiceChannelId(&b, err));

  // A path over the limit is refused, not cut to another file's name.
  const std::string longPath = folder.file(std::string(MediaEngine::kMaxRecordingPath, 'x') + ".wav");
  EXPECT_TRUE(engine().startRecordingVoiceChannel(a, longPath.c_str(), err, false));
  EXPECT_EQ(engine().recordingState(a), 0);
  EXPECT_TRUE(fs::is_empty(folder.path));

  // One recording at a time.
  ASSERT_FALSE(engine().startRecordingVoiceChannel(a, folder.file("a.wav").c_str(), err, true)) << err;
  EXPECT_EQ(engine().recordingState(a), 1);
  EXPECT_TRUE(engine().startRecordingVoiceChannel(b, folder.file("b.wav").c_str(), err, false));
  EXPECT_STREQ(err, "a call is already being recorded");
  EXPECT_TRUE(engine().stopRecordingVoiceChannel(b, err, false, false)) << "b's stop is not a's";
  EXPECT_EQ(engine().recordingState(a), 1);

  // Pause and resume; a pause without a recording lets go of the slot lock.
  ASSERT_FALSE(engine().pauseRecordingVoiceChannel(a, err, false, false)) << err;
  EXPECT_EQ(engine().recordingState(a), 2);
  ASSERT_FALSE(engine().pauseRecordingVoiceChannel(a, err, false, false)) << err;
  EXPECT_EQ(engine().recordingState(a), 1);
  EXPECT_TRUE(engine().pauseRecordingVoiceChannel(b, err, false, false));
  EXPECT_STREQ(err, "channel not in recording state to pause/unpause");
  auto other = std::async(std::launch::async, [&] {
    char e[MediaEngine::kErrSize];
    return engine().setAudioChannelInUse(b, true, e);  // takes b's slot lock
  });
  ASSERT_EQ(other.wait_for(5s), std::future_status::ready) << "the slot lock was left held";

  // The stop ends the recording even when its notice cannot reach the peer.
  station.kit.refuse("PlayPCMAsMicrophone", 8030);
  EXPECT_FALSE(engine().stopRecordingVoiceChannel(a, err, true, false)) << err;
  EXPECT_EQ(engine().recordingState(a), 0);
  EXPECT_FALSE(station.voice.recordingCall());
  EXPECT_TRUE(fs::exists(folder.file("a.wav")));
  // And a start whose notice cannot reach the peer does not start.
  EXPECT_TRUE(engine().startRecordingVoiceChannel(b, folder.file("b.wav").c_str(), err, true));
  EXPECT_EQ(engine().recordingState(b), 0);
  station.kit.allow("PlayPCMAsMicrophone");
  ASSERT_FALSE(engine().startRecordingVoiceChannel(b, folder.file("b.wav").c_str(), err, false)) << err;
  // A recording ends with its call's playout.
  ASSERT_FALSE(engine().startPlayoutVoice(engine().getVoiceChannel(b), err)) << err;
  ASSERT_FALSE(engine().stopPlayoutVoice(engine().getVoiceChannel(b), err)) << err;
  EXPECT_EQ(engine().recordingState(b), 0);
  EXPECT_FALSE(station.voice.recordingCall());
}

TEST_F(VoiceFeatures, ConferenceSlotsAndStatistics) {
  EXPECT_TRUE(engine().addToVoiceConference(10, true, err));
  EXPECT_STREQ(err, "invalid channel id");
  EXPECT_TRUE(engine().addToVoiceConference(-1, true, err));
  ASSERT_FALSE(engine().addToVoiceConference(2, true, err)) << err;
  EXPECT_TRUE(station.voice.inConference(engine().getVoiceChannel(2)));
  ASSERT_FALSE(engine().addToVoiceConference(2, false, err)) << err;
  EXPECT_FALSE(station.voice.inConference(engine().getVoiceChannel(2)));
  station.kit.refuse("AddToConference", 8002);
  EXPECT_TRUE(engine().addToVoiceConference(2, true, err));
  EXPECT_STREQ(err, "failed to create conference");

  CallStatistics stats;
  stats.packetsSent = 77;
  EXPECT_TRUE(engine().getCallStatistics(99, &stats, err));
  EXPECT_STREQ(err, "failed to fire call-stats");
  EXPECT_EQ(stats.packetsSent, 77u) << "left as it was";
  ASSERT_FALSE(engine().getCallStatistics(engine().getVoiceChannel(0), &stats, err)) << err;
  EXPECT_EQ(stats.packetsSent, 0u);
  EXPECT_FLOAT_EQ(stats.mos, -1.0f);
}

// ------------------------------------------------- calls with file: devices

TEST(VoiceFeatureCalls, AFilePlayedAsTheMicrophoneIsHeardAtTheFarEnd) {
  Folder folder;
  const std::string tone = folder.tone("announce.wav", 700);
  const std::string heard = folder.file("heard.wav");
  Station tx, rx;
  ASSERT_NO_FATAL_FAILURE(tx.setUp("null:", "null:"));
  ASSERT_NO_FATAL_FAILURE(rx.setUp("null:", "file:" + heard));
  Leg a, b;
  a.open(tx);
  b.open(rx);
  ASSERT_FALSE(tx.engine->playFileAsMicrophoneOverChannel(a.channel, tone.c_str(), MediaEngine::ME_FILE_WAV, 1.0f, true,
                                                         false, tx.err))
      << tx.err;
  ASSERT_NO_FATAL_FAILURE(call(a, b));
  ASSERT_TRUE(waitFor([&] { return b.packetsReceived() >= 60; }, 10s));
  a.stopReader();
  b.stopReader();
  ASSERT_FALSE(rx.engine->stopPlayoutVoice(b.channel, rx.err)) << rx.err;  // finishes the speaker file
  // What b received is the file, as a sent it.
  const auto sent = b.received.decoded();
  EXPECT_GT(bestToneLevel(sent, kPcmuRate, 700), 4000);
  EXPECT_NEAR(loudestFrequency(sent, kPcmuRate), 700, 8);
  // And b's speaker played it: a playout starved on a busy machine leaves gaps
  // and concealment, never another tone.
  const auto samples = readWav(heard);
  EXPECT_GT(bestToneLevel(samples, kRate, 700), 1000);
  EXPECT_NEAR(loudestFrequency(samples, kRate), 700, 8);
  tx.engine.reset();
  rx.engine.reset();
}

TEST(VoiceFeatureCalls, ARecordingHoldsBothSides) {
  Folder folder;
  Station near, far;
  ASSERT_NO_FATAL_FAILURE(near.setUp("file:" + folder.tone("near.wav", 600), "null:"));
  ASSERT_NO_FATAL_FAILURE(far.setUp("file:" + folder.tone("far.wav", 1400), "null:"));
  Leg a, b;
  a.open(near);
  b.open(far);
  ASSERT_NO_FATAL_FAILURE(call(a, b));
  const std::string recording = folder.file("call.wav");
  ASSERT_FALSE(near.engine->startRecordingVoiceChannel(a.slot, recording.c_str(), near.err, false)) << near.err;
  const uint32_t from = a.packetsReceived();
  ASSERT_TRUE(waitFor([&] { return a.packetsReceived() >= from + 75; }, 10s));
  ASSERT_FALSE(near.engine->stopRecordingVoiceChannel(a.slot, near.err, false, false)) << near.err;
  a.stopReader();
  b.stopReader();
  uint32_t rate = 0;
  const auto samples = readWav(recording, &rate);
  EXPECT_EQ(rate, 8000u);
  EXPECT_GT(samples.size(), 8000u);
  EXPECT_GT(bestToneLevel(samples, 8000, 600), 3000) << "our microphone";
  EXPECT_GT(bestToneLevel(samples, 8000, 1400), 3000) << "the far end";
  near.engine.reset();
  far.engine.reset();
}

// A hub calls two far ends and joins both calls in its conference: each far end
// hears the other one as well as the hub.
TEST(VoiceFeatureCalls, AThreePartyConferenceMixesTheTwoFarEnds) {
  Folder folder;
  Station hub, left, right;
  ASSERT_NO_FATAL_FAILURE(hub.setUp("file:" + folder.tone("hub.wav", 500), "null:"));
  ASSERT_NO_FATAL_FAILURE(left.setUp("file:" + folder.tone("l.wav", 700), "null:"));
  ASSERT_NO_FATAL_FAILURE(right.setUp("file:" + folder.tone("r.wav", 1300), "null:"));
  Leg hubLeft, hubRight, leftLeg, rightLeg;
  hubLeft.open(hub);
  hubRight.open(hub);
  leftLeg.open(left);
  rightLeg.open(right);
  // No speaker here feeds a microphone, and an echo canceller that hears a
  // steady tone at both ends for long keeps some of the far one: off.
  for (Station* s : {&hub, &left, &right}) ASSERT_FALSE(s->engine->setAcousticEchoCancellation(0, s->err)) << s->err;
  ASSERT_FALSE(hub.engine->addToVoiceConference(hubLeft.slot, true, hub.err)) << hub.err;
  ASSERT_FALSE(hub.engine->addToVoiceConference(hubRight.slot, true, hub.err)) << hub.err;
  ASSERT_NO_FATAL_FAILURE(call(hubLeft, leftLeg));
  ASSERT_NO_FATAL_FAILURE(call(hubRight, rightLeg));
  ASSERT_TRUE(waitFor([&] { return leftLeg.packetsReceived() >= 100 && rightLeg.packetsReceived() >= 100; }, 10s));
  for (Leg* l : {&hubLeft, &hubRight, &leftLeg, &rightLeg}) l->stopReader();
  // The hub mixes: what each far end received from it.
  const auto l = leftLeg.received.decoded(), r = rightLeg.received.decoded();
  EXPECT_GT(bestToneLevel(l, kPcmuRate, 500), 3000) << "left hears the hub";
  EXPECT_GT(bestToneLevel(l, kPcmuRate, 1300), 3000) << "left hears right";
  EXPECT_GT(bestToneLevel(r, kPcmuRate, 500), 3000) << "right hears the hub";
  EXPECT_GT(bestToneLevel(r, kPcmuRate, 700), 3000) << "right hears left";
  EXPECT_LT(bestToneLevel(l, kPcmuRate, 700), 500) << "left does not hear itself";
  EXPECT_LT(bestToneLevel(r, kPcmuRate, 1300), 500) << "right does not hear itself";
  hub.engine.reset();
  left.engine.reset();
  right.engine.reset();
}

// The call-statistics monitor sees a call's voice flows start, stop when the far
// end stops sending, and start again, from the packets the engine counts.
TEST(VoiceFeatureCalls, FlowEventsFollowTheMediaOfACall) {
  struct States : KorvaneSessionStateEventListener {
    bool fireEventReceived(KORV_SESSION_STATE event, const char* callId, const char*, unsigned) override {
      std::lock_guard<std::mutex> lock(mutex);
      if (callId && std::string(callId) == "flow-call") seen.push_back(event);
      return true;
    }
    int count(KORV_SESSION_STATE e) {
      std::lock_guard<std::mutex> lock(mutex);
      return static_cast<int>(std::count(seen.begin(), seen.end(), e));
    }
    std::mutex mutex;
    std::vector<int> seen;
  } states;
  Station near, far;
  ASSERT_NO_FATAL_FAILURE(near.setUp("null:", "null:"));
  ASSERT_NO_FATAL_FAILURE(far.setUp("null:", "null:"));
  ASSERT_FALSE(near.listeners.addSessionStateEventListener(&states, near.err));
  CKVCallStatsMgr stats(&near.listeners);
  near.engine->setCallStatsManager(&stats);
  Leg a, b;
  a.open(near);
  b.open(far);
  ASSERT_FALSE(stats.Register("flow-call", 0, a.channel, -1));
  ASSERT_NO_FATAL_FAILURE(call(a, b));
  EXPECT_TRUE(waitFor([&] {
    return states.count(KORVSS_AUDIO_RECV_RTP_STARTED) == 1 && states.count(KORVSS_AUDIO_SEND_RTP_STARTED) == 1;
  }, 5s));
  ASSERT_FALSE(far.engine->stopSendVoice(b.channel, far.err)) << far.err;
  EXPECT_TRUE(waitFor([&] { return states.count(KORVSS_AUDIO_RECV_RTP_STOPPED) == 1; }, 6s));
  EXPECT_EQ(states.count(KORVSS_AUDIO_SEND_RTP_STOPPED), 0) << "we still send";
  MediaEngine::VoiceCodecInst codec;
  for (int p = 0; !far.engine->getVoiceCodecInfo(p, &codec, far.err); ++p) {
    if (std::string(codec.plName) == "PCMU") break;
  }
  ASSERT_FALSE(far.engine->startSendVoice(b.channel, "127.0.0.1", 0, &codec, far.err)) << far.err;
  EXPECT_TRUE(waitFor([&] { return states.count(KORVSS_AUDIO_RECV_RTP_STARTED) == 2; }, 5s));
  ASSERT_FALSE(stats.Unregister("flow-call", true, true));
  ASSERT_FALSE(stats.UploadCallStatsToServer("flow-call"));
  EXPECT_EQ(stats.statsMap().at("A2_StartRecvd"), "2");
  a.stopReader();
  b.stopReader();
  near.engine->setCallStatsManager(nullptr);
  near.engine.reset();
  far.engine.reset();
}

// A PulseAudio server with two null sinks: a live call moves from one to the
// other and a held call stays held. The switch also takes the second sink's
// monitor as the microphone, so the live call sends back what that sink plays:
// the far end hears its own tone only once the call plays there. (One sound
// server connection per process: TSan cannot see libpulse order two.)
TEST(VoiceFeatureCalls, ADeviceSwitchMovesALiveCallToTheOtherSinkAndLeavesAHeldCallHeld) {
  if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0) GTEST_SKIP() << "pulseaudio is not installed";
  Folder folder;
  mediakit::test::PrivatePulseServer server(folder.path.string(), {"velto_sink_a", "velto_sink_b"});
  mediakit::test::ScopedPulseServerVariable variable(server.address());
  if (!server.start()) GTEST_SKIP() << "no PulseAudio server of the test's own could be started";

  Station near, far, held;
  ASSERT_NO_FATAL_FAILURE(near.setUp("null:", "velto_sink_a"));
  ASSERT_NO_FATAL_FAILURE(far.setUp("file:" + folder.tone("far.wav", 900), "null:"));
  ASSERT_NO_FATAL_FAILURE(held.setUp("file:" + folder.tone("held.wav", 1300), "null:"));
  Leg live, liveFar, hold, holdFar;
  live.open(near);
  hold.open(near);
  liveFar.open(far);
  holdFar.open(held);
  ASSERT_NO_FATAL_FAILURE(call(live, liveFar));
  ASSERT_NO_FATAL_FAILURE(call(hold, holdFar));
  ASSERT_FALSE(near.engine->stopSendVoice(hold.channel, near.err)) << near.err;  // on hold: only plays out
  const uint32_t heldAt = hold.packetsSent();
  ASSERT_TRUE(waitFor([&] { return live.packetsReceived() >= 25; }, 10s));

  // The monitor is a perfect echo of the speaker: the echo canceller would take it out.
  ASSERT_FALSE(near.engine->setAcousticEchoCancellation(0, near.err)) << near.err;
  ASSERT_FALSE(near.engine->setNoiseSuppression(false, 0, near.err)) << near.err;
  ASSERT_FALSE(near.engine->setAutomaticGainControl(false, near.err)) << near.err;
  ASSERT_FALSE(near.engine->setSoundDevice("velto_sink_b.monitor", "velto_sink_b", near.err)) << near.err;
  EXPECT_FALSE(near.voice.sending(hold.channel)) << "the held call stays held";
  EXPECT_TRUE(near.voice.playing(hold.channel));
  EXPECT_TRUE(near.voice.sending(live.channel));
  // An idle null sink holds its first playout back for a while: wait until its
  // monitor carries sound, then for a second of it at the far end.
  EXPECT_TRUE(waitFor([&] { return near.voice.inputLevel() >= 5; }, 15s)) << "the second sink's monitor stays quiet";
  const uint32_t farAt = liveFar.packetsReceived();
  ASSERT_TRUE(waitFor([&] { return liveFar.packetsReceived() >= farAt + 150; }, 20s));
  EXPECT_EQ(hold.packetsSent(), heldAt) << "nothing was sent from the held call";
  EXPECT_LE(holdFar.received.span(), heldAt);

  for (Leg* l : {&live, &liveFar, &hold, &holdFar}) l->stopReader();
  // What the far end received: silence before the switch (our microphone was
  // null:), then its own tone back from the second sink's monitor, beside the
  // held call's. Three seconds of it: on a busy machine the sink's playout and
  // its monitor come with gaps, so the level asked of the best stretch is under
  // a tenth of the tone's own (silence gives none).
  const auto heard = liveFar.received.decoded();
  ASSERT_GE(heard.size(), static_cast<std::size_t>(kPcmuRate));
  EXPECT_GT(bestToneLevel(heard, kPcmuRate, 900), 1000) << "the second sink plays the live call";
  near.engine.reset();
  far.engine.reset();
  held.engine.reset();
}

}  // namespace
}  // namespace korvane::mediatest
