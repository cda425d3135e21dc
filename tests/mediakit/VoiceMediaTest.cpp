// Sound files into and out of channels, the call recording of both sides and
// the local conference, on engines driven by hand on a fake clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mediakit/device/WavFile.h"
#include "mediakit/voice/AudioCodec.h"
#include "mediakit/voice/FilePlayer.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/mediakit/DeviceTestSupport.h"
#include "tests/mediakit/VoiceTestSupport.h"

namespace mediakit {
namespace {

using voicetest::FakeClock;
using voicetest::goertzelPower;
using voicetest::LossyLink;
using voicetest::makeTone;

// The fake clock moves 10 ms per frame, and 100 frames make one second at the 16 kHz device rate,
// so a frame is 160 samples. Window positions written as multiples of kFrame can therefore be read
// as time: kFrame * 60 is 0.6 s in.
constexpr std::size_t kFrame = kDeviceFrameSamples;

// Wraps the enum as a std::error_code, so that case tables can hold it next to a default "no
// error" value and EXPECT_EQ can compare it directly with what the engine returns.
std::error_code err(VoiceError e) { return make_error_code(e); }

// Amplitude (in sample units) of the tone at freq in s.
double toneLevel(const std::vector<int16_t>& s, std::size_t from, std::size_t n, int rate, double freq) {
  // A window that runs past the end gives 0. Checks for a high level then fail as they should, but
  // checks for a low level would pass, so keep their windows within the samples collected.
  if (from + n > s.size()) return 0;
  // A sine of amplitude A over n samples has a spectral magnitude of about A * n / 2 at its own
  // frequency, hence the square root of the power, times 2, divided by n. The result does not
  // depend on the window length, so one threshold serves windows of different sizes.
  return 2 * std::sqrt(goertzelPower(s.data() + from, n, rate, freq)) / static_cast<double>(n);
}

// Writes a tone of the given length into the test's temporary directory and returns the path. The
// sample count is rate * seconds, so 8000 Hz for 0.5 s gives 4000 samples.
std::string wavFile(const test::TempDir& dir, const std::string& name, double freq, uint32_t rate, double seconds) {
  return dir.write(name, test::wavBytes({1, 1, rate, 16, false},
                                        test::tone(freq, rate, 0.4, static_cast<std::size_t>(rate * seconds))));
}

// One engine on the shared fake clock; its microphone plays a tone (or silence)
// and its speaker output is kept.
struct Party {
  // A std::error_code is true when it holds an error, so EXPECT_FALSE means the call succeeded;
  // the whole file uses this idiom. EXPECT rather than ASSERT is needed here because fatal gtest
  // assertions return from the function and cannot be used in a constructor.
  explicit Party(FakeClock& clock) : engine({&clock, false, 1000}) { EXPECT_FALSE(engine.init(nullptr)); }
  VoiceEngine engine;
  double micFreq = 0;
  // Samples of microphone signal produced so far. Passing it to makeTone lets each frame continue
  // the sine where the last one ended; starting at 0 every frame could put a jump at frame borders
  // and spread energy into other frequencies.
  std::size_t phase = 0;
  // Grows by one frame per step of Calls::run and is never cleared, so an index into it counts
  // from the first run, not the latest one.
  std::vector<int16_t> heard;
};

// Parties joined by links of one channel each, stepped 10 ms at a time.
class Calls {
 public:
  // Each party sits behind a unique_ptr, so the returned reference, and the engine references held
  // by links, stay valid when the vector grows as more parties are added.
  Party& add() {
    parties.push_back(std::make_unique<Party>(clock));
    return *parties.back();
  }
  // A channel on each side, sending PCMU and playing; returns the two channels.
  std::pair<int, int> connect(Party& a, Party& b) {
    // Both channels must exist before the links are made, since each link is given the engine and
    // channel it delivers to. This function returns a value, so it has to use EXPECT rather than
    // ASSERT.
    int chA = -1, chB = -1;
    EXPECT_FALSE(a.engine.createChannel(chA));
    EXPECT_FALSE(b.engine.createChannel(chB));
    // The link is the transport of a's channel but delivers to b's; the second link does the
    // reverse.
    links.push_back(std::make_unique<LossyLink>(clock, b.engine, chB, LossyLink::Settings{}));
    EXPECT_FALSE(a.engine.setTransport(chA, links.back().get()));
    links.push_back(std::make_unique<LossyLink>(clock, a.engine, chA, LossyLink::Settings{}));
    EXPECT_FALSE(b.engine.setTransport(chB, links.back().get()));
    for (auto [party, ch] : {std::pair{&a, chA}, std::pair{&b, chB}}) {
      // PCMU runs at 8 kHz and so carries nothing above 4 kHz. Tones chosen for a call have to
      // stay below that to be heard at the far end.
      EXPECT_FALSE(party->engine.setSendCodec(ch, *findCodec("PCMU", 8000)));
      EXPECT_FALSE(party->engine.startPlayout(ch));
      EXPECT_FALSE(party->engine.startSend(ch));
    }
    return {chA, chB};
  }
  void run(int frames) {
    for (int i = 0; i < frames; ++i) {
      // Time moves once per step, before any engine works, so all parties handle the same frame at
      // the same time.
      clock.advanceMs(10);
      for (auto& p : parties) {
        // A silent party still delivers a frame of zeros, so its engine is driven at the same pace
        // as the others.
        const auto mic = p->micFreq > 0 ? makeTone(kDeviceSampleRate, p->micFreq, 0.3, kFrame, p->phase)
                                        : std::vector<int16_t>(kFrame, 0);
        p->phase += kFrame;
        p->engine.recordedData(mic.data(), mic.size());
      }
      // Pumping between the two loops lets packets sent in this step arrive before any party asks
      // for playout. All microphones go first, so the order in which parties were added gives none
      // of them an advantage.
      for (auto& link : links) link->pump();
      for (auto& p : parties) {
        int16_t out[kFrame];
        p->engine.needPlayoutData(out, kFrame);
        p->heard.insert(p->heard.end(), out, out + kFrame);
      }
    }
  }

  // Declared first and so destroyed last: the engines and the links were both given this clock.
  FakeClock clock;
  // Links outlive the parties whose channels send through them.
  std::vector<std::unique_ptr<LossyLink>> links;
  std::vector<std::unique_ptr<Party>> parties;
};

TEST(FilePlayerTest, OpensOnlyWhatItCanPlay) {
  test::TempDir dir;
  const std::string wav = wavFile(dir, "tone.wav", 500, 8000, 0.5);
  const std::string notWav = dir.write("text.wav", "this is not a sound file at all");
  const std::string raw = dir.write("raw.pcm", std::string(3200, '\0'));
  struct Case {
    const char* name;
    std::string path;
    FileFormat format;
    float scale;
    std::error_code expected;
  } cases[] = {
      {"wav", wav, FileFormat::kWav, 1.0f, {}},
      {"raw pcm16", raw, FileFormat::kPcm16, 0.5f, {}},
      {"missing file", dir.file("none.wav"), FileFormat::kWav, 1.0f, err(VoiceError::kFileOpenFailed)},
      {"not a wav file", notWav, FileFormat::kWav, 1.0f, err(VoiceError::kFileFormat)},
      {"ilbc: no such codec here", wav, FileFormat::kIlbc, 1.0f, err(VoiceError::kCodecNotAvailable)},
      {"unknown format number", wav, static_cast<FileFormat>(3), 1.0f, err(VoiceError::kInvalidArgument)},
      {"scale above 1", wav, FileFormat::kWav, 1.5f, err(VoiceError::kInvalidArgument)},
      {"negative scale", wav, FileFormat::kWav, -0.1f, err(VoiceError::kInvalidArgument)},
  };
  for (const auto& c : cases) {
    // Made anew for each case so that no earlier error carries over. Success must leave it equal
    // to a default error_code.
    std::error_code ec;
    auto player = FilePlayer::open(c.path, c.format, c.scale, false, ec);
    EXPECT_EQ(ec, c.expected) << c.name << ": " << ec.message();
    EXPECT_EQ(player != nullptr, !c.expected) << c.name;
  }
}

TEST(FilePlayerTest, PlaysAtTheDeviceRateAndEndsOrLoops) {
  test::TempDir dir;
  // Half a second of 500 Hz at 8 kHz comes out as 8000 samples at 16 kHz.
  const std::string wav = wavFile(dir, "tone.wav", 500, 8000, 0.5);
  for (bool loop : {false, true}) {
    std::error_code ec;
    auto player = FilePlayer::open(wav, FileFormat::kWav, 1.0f, loop, ec);
    ASSERT_TRUE(player) << ec.message();
    // 4000 samples at 8 kHz double to 8000 at 16 kHz; the tolerance of 40 leaves room for the rate
    // conversion.
    EXPECT_NEAR(static_cast<double>(player->samples()), 8000, 40);
    std::vector<int16_t> out;
    for (int i = 0; i < 100; ++i) {  // one second
      int16_t frame[kFrame];
      player->read(frame, kFrame, false);
      out.insert(out.end(), frame, frame + kFrame);
    }
    // Samples 1000 to 5000 lie well inside the first pass of about 8000, so this check holds with
    // and without looping.
    EXPECT_NEAR(voicetest::dominantFrequency(out.data() + 1000, 4000, kDeviceSampleRate), 500, 4) << loop;
    EXPECT_EQ(player->finished(), !loop);
    // Starts 1000 samples after the file's end, and reaches 15000 of the 16000 read. Only a second
    // pass can put sound here.
    const double late = voicetest::rms(out.data() + 9000, 6000);
    if (loop) {
      EXPECT_GT(late, 5000) << "a looping file starts again";
    } else {
      EXPECT_EQ(late, 0) << "a finished file is silent";
    }
  }
}

// What a channel's microphone file sends replaces the microphone, or joins it
// when mixed; a file played out on a channel joins what the far end says.
TEST(VoiceMediaTest, FilesGoToTheFarEndAndToTheLocalSpeaker) {
  test::TempDir dir;
  const std::string file700 = wavFile(dir, "a.wav", 700, 16000, 1.0);
  const std::string file1900 = wavFile(dir, "b.wav", 1900, 8000, 1.0);
  struct Case {
    const char* name;
    int micChannel;  // 0: the call's channel, -1: every channel
    bool mix;
  } cases[] = {{"replacing the microphone", 0, false}, {"mixed with the microphone", 0, true},
               {"one file for every channel", -1, false}};
  // The three tones differ, so one recording of b's speaker shows each source apart: 700 Hz is a's
  // file, 1100 Hz a's microphone and 1900 Hz the file b plays locally.
  for (const auto& c : cases) {
    Calls calls;
    Party& a = calls.add();
    Party& b = calls.add();
    a.micFreq = 1100;
    auto [chA, chB] = calls.connect(a, b);
    // Looping is needed because the file lasts 1 s and the run 1.5 s.
    ASSERT_FALSE(a.engine.playFileAsMicrophone(c.micChannel == 0 ? chA : -1, file700, FileFormat::kWav, true, c.mix,
                                               1.0f));
    ASSERT_FALSE(b.engine.playFile(chB, file1900, FileFormat::kWav, true, 1.0f));
    calls.run(150);
    bool playing = false;
    ASSERT_FALSE(a.engine.isPlayingFileAsMicrophone(c.micChannel == 0 ? chA : -1, playing));
    EXPECT_TRUE(playing) << c.name;
    // Skips the first 0.6 s, while the call settles, and measures 0.8 s, ending at frame 140 of
    // 150. That window holds whole cycles of each tone, such as 560 at 700 Hz, so they don't leak
    // into one another.
    const std::size_t from = kFrame * 60, n = kFrame * 80;
    EXPECT_GT(toneLevel(b.heard, from, n, kDeviceSampleRate, 700), 3000) << c.name;
    const double mic = toneLevel(b.heard, from, n, kDeviceSampleRate, 1100);
    if (c.mix) {
      EXPECT_GT(mic, 3000) << c.name;
    } else {
      EXPECT_LT(mic, 300) << c.name;
    }
    EXPECT_GT(toneLevel(b.heard, from, n, kDeviceSampleRate, 1900), 3000) << c.name << ": the local file";
    // Stopped files leave the far end's microphone alone.
    ASSERT_FALSE(a.engine.stopPlayingFileAsMicrophone(c.micChannel == 0 ? chA : -1));
    ASSERT_FALSE(b.engine.stopPlayingFile(chB));
    calls.run(100);
    // The files stopped at frame 150. Measuring from frame 200 leaves half a second for audio
    // already under way to drain, and the window ends at 240 of the 250 frames heard.
    EXPECT_LT(toneLevel(b.heard, kFrame * 200, kFrame * 40, kDeviceSampleRate, 700), 300) << c.name;
    EXPECT_LT(toneLevel(b.heard, kFrame * 200, kFrame * 40, kDeviceSampleRate, 1900), 300) << c.name;
    EXPECT_GT(toneLevel(b.heard, kFrame * 200, kFrame * 40, kDeviceSampleRate, 1100), 3000) << c.name;
  }
}

TEST(VoiceMediaTest, RecordingHoldsBothSidesAndOnlyOneRuns) {
  test::TempDir dir;
  Calls calls;
  Party& a = calls.add();
  Party& b = calls.add();
  a.micFreq = 700;
  b.micFreq = 1500;
  calls.connect(a, b);
  const std::string path = dir.file("call.wav");
  ASSERT_FALSE(b.engine.startRecordingCall(path, 8000));
  // The refused second start must leave the first recording running, which the next check and the
  // file read back below confirm.
  EXPECT_EQ(b.engine.startRecordingCall(dir.file("second.wav"), 8000), err(VoiceError::kRecordingActive));
  EXPECT_TRUE(b.engine.recordingCall());
  calls.run(100);
  ASSERT_FALSE(b.engine.stopRecordingCall());
  EXPECT_FALSE(b.engine.recordingCall());
  EXPECT_EQ(b.engine.stopRecordingCall(), err(VoiceError::kNotRecording));
  EXPECT_EQ(b.engine.pauseRecordingCall(true), err(VoiceError::kNotRecording));
  // Tried after the stop, because an active recording would give kRecordingActive instead of the
  // file error.
  EXPECT_EQ(b.engine.startRecordingCall(dir.file("no/such/folder.wav"), 8000), err(VoiceError::kFileOpenFailed));

  std::error_code ec;
  auto reader = WavReader::open(path, ec);
  ASSERT_TRUE(reader) << ec.message();
  EXPECT_EQ(reader->format().sampleRate, 8000u);
  std::vector<int16_t> recorded(reader->frameCount());
  // Trims the buffer to the samples actually read, so the length check below counts real audio
  // rather than the header's frame count.
  recorded.resize(reader->readMono(recorded.data(), recorded.size()));
  EXPECT_NEAR(static_cast<double>(recorded.size()), 8000, 200) << "one second at 8 kHz";
  // Samples 4000 to 7200 are 0.5 s to 0.9 s at 8 kHz: past the start of the call, and still inside
  // the shortest length accepted above, 7800.
  EXPECT_GT(toneLevel(recorded, 4000, 3200, 8000, 700), 3000) << "the far end";
  EXPECT_GT(toneLevel(recorded, 4000, 3200, 8000, 1500), 3000) << "the microphone";
}

TEST(VoiceMediaTest, PausedRecordingSkipsThePause) {
  test::TempDir dir;
  Calls calls;
  // No channel is connected: the recording has to advance on the device frames alone.
  Party& a = calls.add();
  a.micFreq = 700;
  const std::string path = dir.file("call.wav");
  ASSERT_FALSE(a.engine.startRecordingCall(path, 16000));
  calls.run(50);
  ASSERT_FALSE(a.engine.pauseRecordingCall(true));
  calls.run(100);
  ASSERT_FALSE(a.engine.pauseRecordingCall(false));
  calls.run(50);
  ASSERT_FALSE(a.engine.stopRecordingCall());
  std::error_code ec;
  auto reader = WavReader::open(path, ec);
  ASSERT_TRUE(reader) << ec.message();
  // 50 + 50 recorded frames of 160 samples make 16000; had the 100 paused frames been written as
  // silence, there would be 32000.
  EXPECT_NEAR(static_cast<double>(reader->frameCount()), 16000, 400) << "the second in between is left out";
}

// A hub with a call to each of two far ends: in the conference each far end
// hears the other; out of it, only the hub.
TEST(VoiceMediaTest, ConferenceMixesTheFarEndsIntoEachOthersCall) {
  // The run without a conference is the control: it shows that left and right hear each other
  // because of addToConference, not merely because they share a hub.
  for (bool conference : {true, false}) {
    Calls calls;
    Party& hub = calls.add();
    Party& left = calls.add();
    Party& right = calls.add();
    hub.micFreq = 500;
    left.micFreq = 700;
    right.micFreq = 1300;
    // The hub's own channel comes first in the pair, and that is the number addToConference needs;
    // each call to connect gives the hub another channel.
    auto [hubToLeft, leftCh] = calls.connect(hub, left);
    auto [hubToRight, rightCh] = calls.connect(hub, right);
    (void)leftCh;
    (void)rightCh;
    if (conference) {
      ASSERT_FALSE(hub.engine.addToConference(hubToLeft, true));
      ASSERT_FALSE(hub.engine.addToConference(hubToRight, true));
      EXPECT_TRUE(hub.engine.inConference(hubToLeft));
    }
    calls.run(150);
    const std::size_t from = kFrame * 70, n = kFrame * 70;
    const auto level = [&](Party& p, double f) { return toneLevel(p.heard, from, n, kDeviceSampleRate, f); };
    EXPECT_GT(level(left, 500), 3000) << "the hub's microphone";
    EXPECT_GT(level(right, 500), 3000);
    // The hub's speaker plays both of its channels whether or not they are in the conference.
    EXPECT_GT(level(hub, 700), 3000);
    EXPECT_GT(level(hub, 1300), 3000);
    if (conference) {
      EXPECT_GT(level(left, 1300), 3000) << "left hears right";
      EXPECT_GT(level(right, 700), 3000) << "right hears left";
      EXPECT_LT(level(left, 700), 300) << "nobody hears their own voice back";
    } else {
      EXPECT_LT(level(left, 1300), 300);
      EXPECT_LT(level(right, 700), 300);
    }
  }
  FakeClock clock;
  VoiceEngine engine({&clock, false, 1000});
  ASSERT_FALSE(engine.init(nullptr));
  // This engine has created no channels, so any channel number is unknown to it.
  EXPECT_EQ(engine.addToConference(3, true), err(VoiceError::kInvalidChannel));
}

}  // namespace
}  // namespace mediakit
