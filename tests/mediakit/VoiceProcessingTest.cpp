// Echo cancellation, noise suppression and gain control on the microphone road,
// and DTMF both ways: two engines driven by hand on a fake clock.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <utility>

#include "mediakit/voice/AudioCodec.h"
#include "mediakit/voice/RtpPacket.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/mediakit/VoiceTestSupport.h"
#include "tests/support/DtmfDetector.h"

namespace mediakit {
namespace {

using voicetest::CapturingTransport;
using voicetest::FakeClock;
using voicetest::goertzelPower;
using voicetest::LossyLink;
using voicetest::makeTone;
using voicetest::rms;

constexpr std::size_t kFrame = kDeviceFrameSamples;

std::error_code err(VoiceError e) { return make_error_code(e); }

double powerDb(const int16_t* s, std::size_t n) {
  const double r = rms(s, n);
  return 20 * std::log10(std::max(r, 1e-3));
}

// Speech-like: coloured noise in syllable-long bursts with short pauses.
class Talker {
 public:
  explicit Talker(uint32_t seed, double level) : mRandom(seed), mLevel(level) {}
  void fill(int16_t* out, std::size_t n) {
    std::normal_distribution<double> noise(0, 1);
    for (std::size_t i = 0; i < n; ++i, ++mSample) {
      mLow = 0.9 * mLow + noise(mRandom);
      const double syllable = std::sin(M_PI * static_cast<double>(mSample % 4000) / 4000.0);
      out[i] = static_cast<int16_t>(std::clamp(mLevel * 32767 * 0.25 * mLow * syllable, -32768.0, 32767.0));
    }
  }

 private:
  std::mt19937 mRandom;
  double mLevel;
  double mLow = 0;
  uint64_t mSample = 0;
};

// Engine a is the far end; engine b the near end, whose microphone picks up its
// own speaker (delayed and scaled: the echo) plus what `nearMic` adds. What a
// hears of b, and what b's speaker played, are kept.
class EchoRoom {
 public:
  EchoRoom(int echoDelayMs, double echoGain, const CodecInst& codec = *findCodec("L16", 16000))
      : a({&clock, false, 1000}), b({&clock, false, 1000}),
        mDelay(static_cast<std::size_t>(echoDelayMs) * kDeviceSampleRate / 1000), mGain(echoGain) {
    EXPECT_FALSE(a.init(nullptr));
    EXPECT_FALSE(b.init(nullptr));
    EXPECT_FALSE(a.createChannel(chA));
    EXPECT_FALSE(b.createChannel(chB));
    aToB = std::make_unique<LossyLink>(clock, b, chB, LossyLink::Settings{});
    bToA = std::make_unique<LossyLink>(clock, a, chA, LossyLink::Settings{});
    EXPECT_FALSE(a.setTransport(chA, aToB.get()));
    EXPECT_FALSE(b.setTransport(chB, bToA.get()));
    for (auto [engine, ch] : {std::pair{&a, chA}, std::pair{&b, chB}}) {
      EXPECT_FALSE(engine->setSendCodec(ch, codec));
      EXPECT_FALSE(engine->startPlayout(ch));
      EXPECT_FALSE(engine->startSend(ch));
    }
  }

  using Source = std::function<void(int16_t*, std::size_t)>;
  void run(int frames, const Source& farMic, const Source& nearMic) {
    for (int f = 0; f < frames; ++f) {
      clock.advanceMs(10);
      int16_t mic[kFrame] = {};
      if (farMic) farMic(mic, kFrame);
      a.recordedData(mic, kFrame);
      int16_t near[kFrame] = {};
      if (nearMic) nearMic(near, kFrame);
      for (std::size_t i = 0; i < kFrame; ++i) {
        const std::size_t k = mMicSamples + i;
        double v = near[i];
        if (k >= mDelay && k - mDelay < speakerB.size()) v += mGain * speakerB[k - mDelay];
        mic[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
      }
      mMicSamples += kFrame;
      b.recordedData(mic, kFrame);
      aToB->pump();
      bToA->pump();
      int16_t out[kFrame];
      a.needPlayoutData(out, kFrame);
      heardByA.insert(heardByA.end(), out, out + kFrame);
      // b's speaker device: it plays a frame a step from what it has asked for,
      // asking ahead for `speakerPrefill` frames when it starts.
      if (!speakerRunning) {
        speakerQueue.clear();
        speakerB.insert(speakerB.end(), kFrame, 0);
        continue;
      }
      for (int ask = std::max(1, std::exchange(speakerPrefill, 0)); ask > 0; --ask) {
        b.needPlayoutData(out, kFrame);
        speakerQueue.emplace_back(out, out + kFrame);
      }
      speakerB.insert(speakerB.end(), speakerQueue.front().begin(), speakerQueue.front().end());
      speakerQueue.pop_front();
    }
  }

  FakeClock clock;
  VoiceEngine a;
  VoiceEngine b;
  int chA = -1;
  int chB = -1;
  std::unique_ptr<LossyLink> aToB;
  std::unique_ptr<LossyLink> bToA;
  std::vector<int16_t> heardByA;
  std::vector<int16_t> speakerB;  // as it sounded in the room, a frame per step
  bool speakerRunning = true;
  int speakerPrefill = 0;
  std::deque<std::vector<int16_t>> speakerQueue;

 private:
  std::size_t mDelay;
  double mGain;
  std::size_t mMicSamples = 0;
};

struct EchoFigures {
  double echoDb = 0;       // what a hears of its own voice, in the last seconds
  double nearToneDb = 0;   // b's own 500 Hz voice as a hears it, during double talk
};

// 8 s of far-end talk echoed at b, then 2 s of both talking (b: a 500 Hz tone).
EchoFigures runEcho(int echoMode, int delayMs, double gain) {
  EchoRoom room(delayMs, gain);
  EXPECT_FALSE(room.b.setEchoCancellation(echoMode));
  Talker far(11, 0.5);
  room.run(800, [&](int16_t* s, std::size_t n) { far.fill(s, n); }, nullptr);
  EchoFigures out;
  const std::size_t lastSeconds = 300 * kFrame;
  out.echoDb = powerDb(room.heardByA.data() + room.heardByA.size() - lastSeconds, lastSeconds);
  std::size_t phase = 0;
  room.run(200, [&](int16_t* s, std::size_t n) { far.fill(s, n); },
           [&](int16_t* s, std::size_t n) {
             const auto tone = makeTone(kDeviceSampleRate, 500, 0.2, n, phase);
             phase += n;
             std::copy(tone.begin(), tone.end(), s);
           });
  const std::size_t span = 150 * kFrame;
  const int16_t* tail = room.heardByA.data() + room.heardByA.size() - span;
  out.nearToneDb = 10 * std::log10(goertzelPower(tail, span, kDeviceSampleRate, 500) + 1);
  return out;
}

TEST(VoiceProcessingTest, EchoCancellerRemovesTheFarEndsVoiceFromTheMicrophone) {
  struct Case {
    const char* name;
    int mode;
    int delayMs;
    double gain;
    bool cancels;
  };
  const Case cases[] = {
      {"mode 1, 40 ms room, half the level", 1, 40, 0.5, true},
      {"mode 1, 120 ms room, full level", 1, 120, 1.0, true},
      {"mode 1, 300 ms room: beyond its echo tail", 1, 300, 0.5, false},
      {"mode 2, 300 ms room", 2, 300, 0.5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EchoFigures off = runEcho(0, c.delayMs, c.gain);
    const EchoFigures on = runEcho(c.mode, c.delayMs, c.gain);
    const double erle = off.echoDb - on.echoDb;
    std::printf("[ figures  ] %s: echo %.1f dB off, %.1f dB on: ERLE %.1f dB; near-end tone %.1f dB off, %.1f dB on\n",
                c.name, off.echoDb, on.echoDb, erle, off.nearToneDb, on.nearToneDb);
    if (c.cancels) {
      EXPECT_GE(erle, 15.0);
    } else {
      EXPECT_LT(erle, 5.0);
    }
    // The near end still gets through while both talk.
    EXPECT_GE(on.nearToneDb, off.nearToneDb - 10.0);
  }
}

// The far end's 1 kHz tone in what b sent, in 100 ms windows over the 1.5 s after
// the call started and over the 1.5 s after b resumed it from a hold (its speaker
// stopped, its microphone muted), in dB. b's speaker asks 40 ms ahead whenever it
// starts, at the call's start and at the resume alike.
struct ToneBack {
  std::vector<double> afterStart;
  std::vector<double> afterResume;
};

ToneBack toneBack(int echoMode) {
  EchoRoom room(60, 0.5);
  EXPECT_FALSE(room.b.setEchoCancellation(echoMode));
  std::size_t phase = 0;
  const auto tone = [&](int16_t* s, std::size_t n) {
    const auto t = makeTone(kDeviceSampleRate, 1000, 0.3, n, phase);
    phase += n;
    std::copy(t.begin(), t.end(), s);
  };
  const auto windows = [&](std::size_t from) {
    std::vector<double> out;
    const std::size_t window = 10 * kFrame;
    for (std::size_t at = from; at + window <= from + 150 * kFrame; at += window) {
      out.push_back(10 * std::log10(goertzelPower(room.heardByA.data() + at, window, kDeviceSampleRate, 1000) + 1));
    }
    return out;
  };
  room.speakerPrefill = 4;
  room.run(500, tone, nullptr);
  EXPECT_FALSE(room.b.setMicMute(room.chB, true));
  EXPECT_FALSE(room.b.stopPlayout(room.chB));
  room.speakerRunning = false;
  room.run(200, tone, nullptr);
  EXPECT_FALSE(room.b.setMicMute(room.chB, false));
  EXPECT_FALSE(room.b.startPlayout(room.chB));
  room.speakerRunning = true;
  room.speakerPrefill = 4;
  const std::size_t resumed = room.heardByA.size();
  room.run(150, tone, nullptr);
  return {windows(0), windows(resumed)};
}

// The canceller's hold on the echo path does not suffer from a pause in the call:
// after the resume the far end's tone comes back no louder than after the call's start.
TEST(VoiceProcessingTest, TheFarEndsToneStaysOutAfterAResume) {
  const ToneBack off = toneBack(0);
  const ToneBack on = toneBack(1);
  ASSERT_EQ(on.afterResume.size(), 15u);
  double startSum = 0, resumeSum = 0;
  for (std::size_t w = 0; w < on.afterResume.size(); ++w) {
    std::printf("[ figures  ] %.1f-%.1f s: far-end tone sent back without cancelling %.1f dB; with: %.1f dB after "
                "the start, %.1f dB after the resume\n",
                0.1 * static_cast<double>(w), 0.1 * static_cast<double>(w + 1), off.afterResume[w], on.afterStart[w],
                on.afterResume[w]);
    startSum += std::pow(10.0, on.afterStart[w] / 10);
    resumeSum += std::pow(10.0, on.afterResume[w] / 10);
    // From 0.3 s on the canceller holds the echo well down, after the start as after the resume.
    if (w >= 3) {
      EXPECT_LE(on.afterStart[w], off.afterResume[w] - 40.0) << "after the start, window " << w;
      EXPECT_LE(on.afterResume[w], off.afterResume[w] - 40.0) << "after the resume, window " << w;
    }
  }
  EXPECT_LE(10 * std::log10(resumeSum), 10 * std::log10(startSum) + 3.0) << "more of the tone came back after the resume";
}

// What a hears of b's microphone noise floor (white noise at -40 dBFS), in dB.
double heardNoiseDb(bool suppress, int level) {
  EchoRoom room(40, 0.0);
  EXPECT_FALSE(room.b.setNoiseSuppressionLevel(level));
  EXPECT_FALSE(room.b.setNoiseSuppression(suppress));
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0, 32767 * 0.01);
  room.run(500, nullptr, [&](int16_t* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(noise(random));
  });
  const std::size_t last = 200 * kFrame;
  return powerDb(room.heardByA.data() + room.heardByA.size() - last, last);
}

TEST(VoiceProcessingTest, NoiseSuppressionLowersTheNoiseFloorByItsLevel) {
  const double off = heardNoiseDb(false, 3);
  double previous = off;
  for (int level = 0; level <= 3; ++level) {
    SCOPED_TRACE(level);
    const double on = heardNoiseDb(true, level);
    std::printf("[ figures  ] noise floor %.1f dB off, %.1f dB with suppression level %d: %.1f dB lower\n", off, on,
                level, off - on);
    EXPECT_GE(off - on, 6.0);
    EXPECT_LE(on, previous + 0.5);  // each level at least as strong as the one before
    previous = on;
  }
}

TEST(VoiceProcessingTest, GainControlRaisesAQuietTalker) {
  auto heard = [](bool agc) {
    EchoRoom room(40, 0.0);
    EXPECT_FALSE(room.b.setGainControl(agc));
    Talker quiet(3, 0.02);
    room.run(600, nullptr, [&](int16_t* s, std::size_t n) { quiet.fill(s, n); });
    const std::size_t last = 200 * kFrame;
    return powerDb(room.heardByA.data() + room.heardByA.size() - last, last);
  };
  const double off = heard(false);
  const double on = heard(true);
  std::printf("[ figures  ] quiet talker %.1f dB without gain control, %.1f dB with\n", off, on);
  EXPECT_GE(on - off, 6.0);
}

TEST(VoiceProcessingTest, SettingsAreCheckedAndReadBack) {
  VoiceEngine engine({nullptr, false, 5000});
  EXPECT_EQ(engine.setEchoCancellation(3), err(VoiceError::kInvalidArgument));
  EXPECT_EQ(engine.setEchoCancellation(-1), err(VoiceError::kInvalidArgument));
  EXPECT_EQ(engine.echoCancellation(), 0);
  EXPECT_FALSE(engine.setEchoCancellation(2));
  EXPECT_EQ(engine.echoCancellation(), 2);
  EXPECT_EQ(engine.setNoiseSuppressionLevel(4), err(VoiceError::kInvalidArgument));
  EXPECT_FALSE(engine.setNoiseSuppressionLevel(2));
  EXPECT_FALSE(engine.noiseSuppression());
  EXPECT_EQ(engine.noiseSuppressionLevel(), 2);
  EXPECT_FALSE(engine.setNoiseSuppression(true));
  EXPECT_FALSE(engine.setGainControl(true));
  EXPECT_TRUE(engine.noiseSuppression());
  EXPECT_TRUE(engine.gainControl());
  EXPECT_FALSE(engine.setEchoCancellation(0));
  EXPECT_FALSE(engine.setGainControl(false));
  EXPECT_FALSE(engine.setNoiseSuppression(false));
}

// ---------------------------------------------------------------------- DTMF

class EventLog : public TelephoneEventObserver {
 public:
  void onTelephoneEvent(int channel, const TelephoneEvent& event) override {
    std::lock_guard<std::mutex> lock(mMutex);
    events.push_back(event);
    channels.push_back(channel);
  }
  // The events whose beginning was told, as keypad text.
  std::string begun() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::string out;
    for (const auto& e : events) {
      if (!e.end) out += "0123456789*#ABCDF"[e.event];
    }
    return out;
  }
  std::mutex mMutex;
  std::vector<TelephoneEvent> events;
  std::vector<int> channels;
};

int eventNumber(char key) { return static_cast<int>(std::string("0123456789*#ABCDF").find(key)); }

struct DtmfCase {
  const char* name;
  CodecInst codec;
};

class DtmfThroughTwoEngines : public ::testing::TestWithParam<DtmfCase> {};

TEST_P(DtmfThroughTwoEngines, EventsArriveInOrderEachOnceWithTheirLength) {
  EchoRoom room(40, 0.0, GetParam().codec);
  EventLog log;
  room.b.setTelephoneEventObserver(&log);
  const std::string digits = "159#*0ADF";
  // Durations run on the audio's clock, which the receiver learns from the audio.
  room.run(20, nullptr, nullptr);
  for (char d : digits) ASSERT_FALSE(room.a.sendDtmf(room.chA, eventNumber(d), false)) << d;
  room.run(300, nullptr, nullptr);
  EXPECT_EQ(log.begun(), digits);
  int ends = 0;
  for (const auto& e : log.events) {
    if (!e.end) continue;
    ++ends;
    EXPECT_NEAR(e.durationMs, 160, 20);
    EXPECT_EQ(e.volume, 10);
  }
  EXPECT_EQ(ends, static_cast<int>(digits.size()));
  // The audio around them is not taken for lost.
  ChannelStatistics stats;
  ASSERT_FALSE(room.b.statistics(room.chB, stats));
  EXPECT_EQ(stats.cumulativeLost, 0u);
}

TEST_P(DtmfThroughTwoEngines, InBandDigitsAreHeardAsTones) {
  EchoRoom room(40, 0.0, GetParam().codec);
  const std::string digits = "147*2580369#ABCD";
  for (char d : digits) ASSERT_FALSE(room.b.sendDtmf(room.chB, eventNumber(d), true)) << d;
  room.run(450, nullptr, nullptr);
  EXPECT_EQ(testsupport::detectDtmf(room.heardByA, kDeviceSampleRate), digits);
}

class AudioLog : public ReceivedAudioObserver {
 public:
  void onReceivedAudio(int channel, const ReceivedAudioPacket& packet) override {
    std::lock_guard<std::mutex> lock(mMutex);
    packets.push_back(packet);
    channels.push_back(channel);
  }
  std::mutex mMutex;
  std::vector<ReceivedAudioPacket> packets;
  std::vector<int> channels;
};

TEST_P(DtmfThroughTwoEngines, TheReceivedAudioHoldsTheDigitsWhenThePlayoutStarves) {
  EchoRoom room(40, 0.0, GetParam().codec);
  room.speakerRunning = false;  // b's playout never asks: its jitter buffer overflows
  AudioLog log;
  room.b.setReceivedAudioObserver(&log);
  const std::string digits = "159#*0";
  for (char d : digits) ASSERT_FALSE(room.a.sendDtmf(room.chA, eventNumber(d), true)) << d;
  ASSERT_FALSE(room.a.sendDtmf(room.chA, eventNumber('7'), false));  // an event is no audio
  room.run(300, nullptr, nullptr);
  ASSERT_FALSE(log.packets.empty());
  auto decoder = createDecoder(GetParam().codec);
  std::vector<int16_t> heard;
  int gaps = 0;
  for (std::size_t i = 0; i < log.packets.size(); ++i) {
    const ReceivedAudioPacket& p = log.packets[i];
    EXPECT_EQ(log.channels[i], room.chB);
    EXPECT_EQ(p.codec.payloadType, GetParam().codec.payloadType);
    const auto step = static_cast<uint16_t>(p.sequence - (i > 0 ? log.packets[i - 1].sequence : p.sequence - 1));
    EXPECT_GE(step, 1);
    gaps += step > 1;
    int16_t frame[1024];
    const int n = decoder->decode(p.payload.data(), p.payload.size(), frame, std::size(frame));
    ASSERT_GT(n, 0);
    heard.insert(heard.end(), frame, frame + n);
  }
  EXPECT_EQ(gaps, 1);  // the event's packets, and only they, are left out
  EXPECT_EQ(testsupport::detectDtmf(heard, GetParam().codec.clockRate), digits);
  room.b.setReceivedAudioObserver(nullptr);
  const std::size_t told = log.packets.size();
  room.run(20, nullptr, nullptr);
  EXPECT_EQ(log.packets.size(), told);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DtmfThroughTwoEngines,
                         ::testing::Values(DtmfCase{"PCMU", *findCodec("PCMU", 8000)},
                                           DtmfCase{"speex16k", *findCodec("speex", 16000)},
                                           DtmfCase{"GSM", *findCodec("GSM", 8000)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DtmfTest, TelephoneEventPacketsFollowRfc4733) {
  FakeClock clock;
  CapturingTransport capture;
  VoiceEngine engine({&clock, false, 5000});
  ASSERT_FALSE(engine.init(nullptr));
  int ch = -1;
  ASSERT_FALSE(engine.createChannel(ch));
  ASSERT_FALSE(engine.setTransport(ch, &capture));
  ASSERT_FALSE(engine.setDtmfPayloadType(ch, 110));
  ASSERT_FALSE(engine.startSend(ch));
  ASSERT_FALSE(engine.sendDtmf(ch, 11, false, 100, 7));
  const auto tone = makeTone(kDeviceSampleRate, 440, 0.3, kFrame);
  for (int f = 0; f < 30; ++f) engine.recordedData(tone.data(), kFrame);
  std::vector<RtpView> events;
  std::vector<std::vector<uint8_t>> packets = capture.rtp;
  uint16_t lastSeq = 0;
  bool first = true;
  for (const auto& p : packets) {
    RtpView v;
    ASSERT_TRUE(parseRtp(p.data(), p.size(), v));
    if (!first) {
      EXPECT_EQ(v.sequence, static_cast<uint16_t>(lastSeq + 1));  // one numbering for audio and events
    }
    first = false;
    lastSeq = v.sequence;
    if (v.payloadType == 110) events.push_back(v);
  }
  // 100 ms in 20 ms packets: five updates, the last sent three times.
  ASSERT_EQ(events.size(), 7u);
  uint32_t previous = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    const RtpView& e = events[i];
    ASSERT_EQ(e.payloadLength, 4u);
    EXPECT_EQ(e.payload[0], 11);
    EXPECT_EQ(e.marker, i == 0);
    EXPECT_EQ(e.timestamp, events[0].timestamp);
    EXPECT_EQ(e.payload[1] & 0x3f, 7);
    EXPECT_EQ((e.payload[1] & 0x80) != 0, i >= 4);
    const uint32_t duration = (e.payload[2] << 8) | e.payload[3];
    EXPECT_GE(duration, previous);
    previous = duration;
  }
  EXPECT_EQ(previous, 800u);
  // Audio resumes after the event's span, on the same clock.
  RtpView after;
  ASSERT_TRUE(parseRtp(packets.back().data(), packets.back().size(), after));
  EXPECT_EQ(after.payloadType, 0);
}

TEST(DtmfTest, RefusalsCarryTheirNumbers) {
  FakeClock clock;
  CapturingTransport capture;
  VoiceEngine engine({&clock, false, 5000});
  ASSERT_FALSE(engine.init(nullptr));
  int ch = -1;
  ASSERT_FALSE(engine.createChannel(ch));
  ASSERT_FALSE(engine.setTransport(ch, &capture));
  EXPECT_EQ(engine.sendDtmf(ch, 1, false), err(VoiceError::kNotSending));
  ASSERT_FALSE(engine.startSend(ch));
  struct Case {
    const char* name;
    int event;
    bool inBand;
    int lengthMs;
    int attenuation;
    VoiceError expected;
  };
  const Case cases[] = {
      {"event above flash", 17, false, 160, 10, VoiceError::kInvalidArgument},
      {"negative event", -1, false, 160, 10, VoiceError::kInvalidArgument},
      {"flash has no tone", 16, true, 160, 10, VoiceError::kInvalidArgument},
      {"too short", 1, false, 99, 10, VoiceError::kInvalidArgument},
      {"too long", 1, true, 401, 10, VoiceError::kInvalidArgument},
      {"too quiet", 1, false, 160, 37, VoiceError::kInvalidArgument},
      {"flash out of band", 16, false, 160, 10, VoiceError::kOk},
      {"the longest, loudest", 15, true, 400, 0, VoiceError::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine.sendDtmf(ch, c.event, c.inBand, c.lengthMs, c.attenuation).value(), static_cast<int>(c.expected));
  }
  EXPECT_EQ(engine.sendDtmf(ch + 5, 1, false), err(VoiceError::kInvalidChannel));
  int queued = 2;
  while (!engine.sendDtmf(ch, 1, false)) ++queued;
  EXPECT_EQ(queued, 16);
  EXPECT_EQ(engine.lastError(), static_cast<int>(VoiceError::kDtmfQueueFull));
}

TEST(DtmfTest, FeedbackPlaysTheToneToTheSendersOwnSpeaker) {
  for (bool feedback : {true, false}) {
    SCOPED_TRACE(feedback);
    EchoRoom room(40, 0.0);
    ASSERT_FALSE(room.a.setDtmfFeedback(feedback));
    ASSERT_FALSE(room.b.sendDtmf(room.chB, 5, false));  // b's feedback stays on, a hears no tone from it
    ASSERT_FALSE(room.a.sendDtmf(room.chA, 8, false));
    room.run(60, nullptr, nullptr);
    EXPECT_EQ(testsupport::detectDtmf(room.heardByA, kDeviceSampleRate), feedback ? "8" : "");
  }
}

}  // namespace
}  // namespace mediakit
