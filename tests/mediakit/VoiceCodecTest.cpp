/*
 * Checks the voice codecs, the resampler, comfort noise and the voice detector on signals made in
 * the test, with no engine or network. Exact results are demanded where the coding is defined bit
 * by bit, as in G.711 and L16, or where a reference runs beside the code under test, as for the
 * resampler. Lossy codecs are judged on a tone that goes packet by packet through one encoder and
 * one decoder, whose state carries over; the start is skipped and the rest measured for pitch,
 * level or noise.
 */
#include <gtest/gtest.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <random>
#include <utility>

#include "mediakit/voice/AudioCodec.h"
#include "mediakit/voice/ComfortNoise.h"
#include "mediakit/voice/G711.h"
#include "mediakit/voice/Resampler.h"
#include "tests/mediakit/VoiceTestSupport.h"

namespace mediakit {
namespace {

using voicetest::dominantFrequency;
using voicetest::makeTone;
using voicetest::rms;

// Mu-law sends its codes with all bits inverted and A-law with every second bit inverted, so
// silence is not code 0: mu-law zero is 0xFF and A-law zero is 0x80 ^ 0x55 = 0xD5. Positive full
// scale in A-law is likewise 0xFF ^ 0x55 = 0xAA.
TEST(G711Test, KnownCodesAtZeroAndFullScale) {
  struct Case {
    const char* name;
    int16_t sample;
    uint8_t ulaw;
    uint8_t alaw;
  };
  const Case cases[] = {
      {"zero", 0, 0xFF, 0xD5},
      {"positive full scale", 32767, 0x80, 0xAA},
      {"negative full scale", -32768, 0x00, 0x2A},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(g711::linearToUlaw(c.sample), c.ulaw);
    EXPECT_EQ(g711::linearToAlaw(c.sample), c.alaw);
  }
}

TEST(G711Test, EveryCodeDecodesToAValueThatEncodesBackToIt) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const int16_t u = g711::ulawToLinear(static_cast<uint8_t>(code));
    // 0x7F and 0xFF are both zero in mu-law; everything else is one-to-one.
    if (code != 0x7F) {
      EXPECT_EQ(g711::linearToUlaw(u), code);
    }
    // A-law has no double zero: its smallest values are one positive and one negative, so all 256
    // codes are checked.
    const int16_t a = g711::alawToLinear(static_cast<uint8_t>(code));
    EXPECT_EQ(g711::linearToAlaw(a), code);
  }
}

TEST(G711Test, QuantisationErrorStaysWithinTheSegmentStep) {
  // The counter is an int because an int16_t could not go past 32767 to end the loop. All 65536
  // sample values are tried.
  for (int v = -32768; v <= 32767; ++v) {
    const auto s = static_cast<int16_t>(v);
    // The steps of both laws grow with the amplitude, so the bound does too: 16 near zero, and 16
    // + 2047 = 2063 at positive full scale.
    const int bound = 16 + std::abs(v) / 16;
    ASSERT_LE(std::abs(g711::ulawToLinear(g711::linearToUlaw(s)) - v), bound) << v;
    ASSERT_LE(std::abs(g711::alawToLinear(g711::linearToAlaw(s)) - v), bound) << v;
  }
}

// The codecs code whole packets at once; each sample must come out as the
// single-sample forms code it, in the right law.
TEST(G711Test, CodecsCodeEachSampleAsTheSingleSampleForms) {
  struct Case {
    const char* name;
    uint8_t (*encode)(int16_t);
    int16_t (*decode)(uint8_t);
  };
  const Case cases[] = {{"PCMU", g711::linearToUlaw, g711::ulawToLinear},
                        {"PCMA", g711::linearToAlaw, g711::alawToLinear}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CodecInst* codec = findCodec(c.name, 8000);
    ASSERT_NE(codec, nullptr);
    auto encoder = createEncoder(*codec);
    auto decoder = createDecoder(*codec);
    ASSERT_TRUE(encoder && decoder);
    constexpr std::size_t kPacket = 160;
    // Each packet takes the next 160 sample values. The last one starts at 32672 and holds 96 new
    // values; the min fills its other 64 places with 32767, where the cast would otherwise wrap to
    // negative samples.
    for (int first = -32768; first <= 32767; first += static_cast<int>(kPacket)) {
      int16_t pcm[kPacket];
      for (std::size_t i = 0; i < kPacket; ++i) pcm[i] = static_cast<int16_t>(std::min(first + static_cast<int>(i), 32767));
      uint8_t payload[kPacket];
      ASSERT_EQ(encoder->encode(pcm, kPacket, payload, sizeof(payload)), static_cast<int>(kPacket));
      for (std::size_t i = 0; i < kPacket; ++i) ASSERT_EQ(payload[i], c.encode(pcm[i])) << pcm[i];
    }
    uint8_t codes[256];
    // One packet holds each possible code once, which also makes it longer than the 160 samples
    // used for encoding.
    for (int code = 0; code < 256; ++code) codes[code] = static_cast<uint8_t>(code);
    int16_t decoded[256];
    ASSERT_EQ(decoder->decode(codes, sizeof(codes), decoded, std::size(decoded)), 256);
    for (int code = 0; code < 256; ++code) EXPECT_EQ(decoded[code], c.decode(static_cast<uint8_t>(code))) << code;
  }
}

TEST(L16Test, SamplesGoInNetworkByteOrder) {
  const CodecInst* codec = findCodec("L16", 16000);
  ASSERT_NE(codec, nullptr);
  auto encoder = createEncoder(*codec);
  auto decoder = createDecoder(*codec);
  ASSERT_TRUE(encoder && decoder);
  const int16_t pcm[] = {0x1234, -2, -32768, 32767, 0};
  // The most significant octet comes first: 0x1234 gives 0x12 0x34, and -2, which is 0xFFFE, gives
  // 0xFF 0xFE.
  const uint8_t expected[] = {0x12, 0x34, 0xFF, 0xFE, 0x80, 0x00, 0x7F, 0xFF, 0x00, 0x00};
  uint8_t payload[sizeof(expected)];
  // encode() returns octets, ten here, while decode() below returns samples, five.
  ASSERT_EQ(encoder->encode(pcm, std::size(pcm), payload, sizeof(payload)), static_cast<int>(sizeof(expected)));
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), payload));
  int16_t decoded[std::size(pcm)];
  ASSERT_EQ(decoder->decode(payload, sizeof(payload), decoded, std::size(decoded)), static_cast<int>(std::size(pcm)));
  EXPECT_TRUE(std::equal(std::begin(pcm), std::end(pcm), decoded));
}

// A channel clears its resamplers when it changes codec or source; a cleared
// one must give exactly what a new one gives, without an echo of what it saw.
TEST(ResamplerTest, ResetOneWorksAsANewOne) {
  // Covers conversion down and up, and equal rates, where there is nothing to convert.
  const std::pair<int, int> rates[] = {{48000, 8000}, {48000, 16000}, {8000, 48000}, {16000, 48000}, {8000, 8000}};
  for (const auto& [in, out] : rates) {
    SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
    const auto frame = static_cast<std::size_t>(in / 100);
    // Has another pitch and level than the tone that follows, so anything left in the filter after
    // reset() would make the two outputs differ.
    const auto before = makeTone(in, 1000.0, 0.8, frame * 7);
    const auto after = makeTone(in, 300.0, 0.5, frame * 20);
    Resampler used(in, out);
    Resampler fresh(in, out);
    // A frame is 10 ms, at most 480 samples at 48000 Hz, so 960 leaves room to spare at each rate
    // listed.
    int16_t scratch[960];
    for (std::size_t f = 0; f < 7; ++f) used.process(before.data() + f * frame, frame, scratch, std::size(scratch));
    used.reset();
    for (std::size_t f = 0; f < 20; ++f) {
      int16_t a[960];
      int16_t b[960];
      const std::size_t na = used.process(after.data() + f * frame, frame, a, std::size(a));
      const std::size_t nb = fresh.process(after.data() + f * frame, frame, b, std::size(b));
      ASSERT_EQ(na, nb) << "frame " << f;
      // Without this check two resamplers that give nothing would pass as equal.
      ASSERT_GT(na, 0u);
      ASSERT_TRUE(std::equal(a, a + na, b)) << "frame " << f;
    }
  }
}

// Silence after silence skips the filter; what comes out, and what follows the
// pause, must be exactly what speexdsp's own filtering gives.
TEST(ResamplerTest, PausesComeOutAsTheFilterWouldGiveThem) {
  // The last pair is not a whole-number ratio but 160 to 147, so the count of samples per frame is
  // compared as well as their values.
  const std::pair<int, int> rates[] = {{48000, 8000}, {48000, 16000}, {8000, 48000}, {16000, 48000}, {48000, 44100}};
  for (const auto& [in, out] : rates) {
    SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
    const auto frame = static_cast<std::size_t>(in / 100);
    // Tone, a pause shorter than the filter, tone, a long pause, tone.
    const int pattern[] = {1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1};
    const auto tone = makeTone(in, 700.0, 0.7, frame * std::size(pattern));
    int error = 0;
    // The reference needs the same settings as the resampler under test, one channel and quality
    // 4, since the outputs are compared sample by sample.
    SpeexResamplerState* plain = speex_resampler_init(1, static_cast<spx_uint32_t>(in), static_cast<spx_uint32_t>(out), 4, &error);
    ASSERT_NE(plain, nullptr);
    Resampler resampler(in, out);
    for (std::size_t f = 0; f < std::size(pattern); ++f) {
      std::vector<int16_t> input(frame, 0);
      if (pattern[f]) std::copy_n(tone.begin() + static_cast<std::ptrdiff_t>(f * frame), frame, input.begin());
      int16_t a[960];
      int16_t b[960];
      const std::size_t na = resampler.process(input.data(), frame, a, std::size(a));
      // The call reads and writes both lengths: on entry they are the samples offered and the room
      // for output, on return the samples used and made. They are therefore set anew for each
      // frame.
      spx_uint32_t inLength = static_cast<spx_uint32_t>(frame);
      spx_uint32_t nb = std::size(b);
      speex_resampler_process_int(plain, 0, input.data(), &inLength, b, &nb);
      ASSERT_EQ(na, nb) << "frame " << f;
      ASSERT_TRUE(std::equal(a, a + na, b)) << "frame " << f;
    }
    speex_resampler_destroy(plain);
  }
}

TEST(CodecListTest, OffersTheVoiceCodecsWithTheirPayloadTypes) {
  struct Case {
    const char* name;
    int clockRate;
    int payloadType;
    int packetSize;
  };
  // A voice packet is 20 ms long, and packetSize counts samples: 160 at 8000 Hz and 320 at 16000
  // Hz.
  const Case cases[] = {
      {"PCMU", 8000, 0, 160},    {"PCMA", 8000, 8, 160},  {"GSM", 8000, 3, 160},
      {"speex", 16000, 97, 320}, {"speex", 8000, 98, 160}, {"L16", 16000, 99, 320},
      {"telephone-event", 8000, 101, 160}, {"CN", 8000, 13, 160},
  };
  // Comparing the sizes makes an extra entry in the list fail, which the lookups below would not
  // notice.
  ASSERT_EQ(supportedCodecs().size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.clockRate));
    const CodecInst* codec = findCodec(c.name, c.clockRate);
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(codec->payloadType, c.payloadType);
    EXPECT_EQ(codec->packetSize, c.packetSize);
    EXPECT_EQ(codec->channels, 1);
  }
  EXPECT_NE(findCodec("pcmu", 8000), nullptr) << "names match in any case";
  EXPECT_EQ(findCodec("ISAC", 16000), nullptr);
  EXPECT_EQ(findCodec("iLBC", 8000), nullptr);
  // speex and CN are in the list, but not at these rates: name and clock rate have to match
  // together.
  EXPECT_EQ(findCodec("speex", 32000), nullptr);
  EXPECT_EQ(findCodec("CN", 16000), nullptr);
}

// minLevelRatio is the least allowed RMS of the output divided by that of the input; the lossy
// speech codecs get a lower one than G.711 and L16.
struct AudioCodecCase {
  const char* name;
  int clockRate;
  int fixedPayload;  // bytes per 20 ms, 0 when it varies
  double minLevelRatio;
};

class AudioCodecRoundTrip : public ::testing::TestWithParam<AudioCodecCase> {};

TEST_P(AudioCodecRoundTrip, ToneKeepsItsPitchAndLevel) {
  const auto& c = GetParam();
  const CodecInst* codec = findCodec(c.name, c.clockRate);
  ASSERT_NE(codec, nullptr);
  auto encoder = createEncoder(*codec);
  auto decoder = createDecoder(*codec);
  ASSERT_TRUE(encoder && decoder);
  const auto packet = static_cast<std::size_t>(codec->packetSize);
  const std::size_t packets = 50;
  // Fifty packets of 20 ms make one second of tone. It runs through the packet borders without a
  // break, so predictive codecs see a steady signal.
  const auto input = makeTone(c.clockRate, 700.0, 0.5, packet * packets);
  std::vector<int16_t> output;
  for (std::size_t p = 0; p < packets; ++p) {
    uint8_t payload[1500];
    const int length = encoder->encode(input.data() + p * packet, packet, payload, sizeof(payload));
    ASSERT_GT(length, 0);
    if (c.fixedPayload) {
      EXPECT_EQ(length, c.fixedPayload);
    }
    int16_t pcm[960];
    const int n = decoder->decode(payload, static_cast<std::size_t>(length), pcm, 960);
    ASSERT_EQ(n, static_cast<int>(packet));
    output.insert(output.end(), pcm, pcm + n);
  }
  // Skip the first 100 ms while predictive codecs settle.
  const std::size_t skip = static_cast<std::size_t>(c.clockRate / 10);
  const double freq = dominantFrequency(output.data() + skip, output.size() - skip, c.clockRate);
  EXPECT_NEAR(freq, 700.0, 6.0);
  // Both RMS values cover the same stretch. A codec's delay shifts the phase of a steady tone but
  // hardly changes its level, so the signals need no aligning.
  const double ratio = rms(output.data() + skip, output.size() - skip) / rms(input.data() + skip, input.size() - skip);
  EXPECT_GT(ratio, c.minLevelRatio);
  EXPECT_LT(ratio, 1.3);
}

// G.711 makes one octet per sample, 160 a packet; L16 makes two, 320 * 2 = 640; a GSM full-rate
// frame has 33. L16 loses nothing, hence its ratio of 0.999.
INSTANTIATE_TEST_SUITE_P(Codecs, AudioCodecRoundTrip,
                         ::testing::Values(AudioCodecCase{"PCMU", 8000, 160, 0.95},
                                           AudioCodecCase{"PCMA", 8000, 160, 0.95},
                                           AudioCodecCase{"GSM", 8000, 33, 0.6},
                                           AudioCodecCase{"speex", 8000, 0, 0.6},
                                           AudioCodecCase{"speex", 16000, 0, 0.6},
                                           AudioCodecCase{"L16", 16000, 640, 0.999}),
                         [](const auto& info) {
                           return std::string(info.param.name) + std::to_string(info.param.clockRate);
                         });

// Tone-to-noise ratio in dB: the least-squares fit of a sine at `freq` (any
// phase, so the codec's delay does not matter) against what is left over.
double toneToNoiseDb(const int16_t* s, std::size_t n, int rate, double freq) {
  // These are the sums for the two normal equations of the fit a * cos(w) + b * sin(w): the
  // products of cosine and sine with themselves and each other, then of the signal with both.
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 2 * M_PI * freq * static_cast<double>(i) / rate;
    const double c = std::cos(w), si = std::sin(w);
    cc += c * c, ss += si * si, cs += c * si, xc += s[i] * c, xs += s[i] * si;
  }
  // Solves the two equations by Cramer's rule. The determinant is zero for an empty stretch or
  // when the sine samples are all zero, so the caller has to pass enough samples at a frequency
  // between zero and half the rate.
  const double det = cc * ss - cs * cs;
  const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
  double tone = 0, noise = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 2 * M_PI * freq * static_cast<double>(i) / rate;
    const double fit = a * std::cos(w) + b * std::sin(w);
    tone += fit * fit;
    noise += (s[i] - fit) * (s[i] - fit);
  }
  // These are energies, hence 10 times the logarithm: a tone with 1000 times the energy of the
  // rest gives 30 dB. The floor of 1 avoids a division by zero when the fit is perfect.
  return 10 * std::log10(tone / std::max(noise, 1.0));
}

// Voice quality over encoder speed: at the library's lowest complexity Speex
// buries a plain tone in coding noise.
TEST(AudioCodecTest, SpeexKeepsATonesNoiseFarBelowIt) {
  struct Case {
    int clockRate;
    double freq;
    double minDb;
  };
  // The least ratio depends on rate and pitch, from 22 dB for 700 Hz at the lower rate to 33 dB
  // for 1000 Hz at the higher one.
  const Case cases[] = {{8000, 440, 25}, {8000, 700, 22}, {16000, 440, 28}, {16000, 1000, 33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.clockRate) + " Hz, " + std::to_string(static_cast<int>(c.freq)) + " Hz tone");
    const CodecInst* codec = findCodec("speex", c.clockRate);
    ASSERT_NE(codec, nullptr);
    auto encoder = createEncoder(*codec);
    auto decoder = createDecoder(*codec);
    const auto packet = static_cast<std::size_t>(codec->packetSize);
    const std::size_t packets = 100;
    const auto input = makeTone(c.clockRate, c.freq, 0.3, packet * packets);
    std::vector<int16_t> output;
    for (std::size_t p = 0; p < packets; ++p) {
      uint8_t payload[1500];
      const int length = encoder->encode(input.data() + p * packet, packet, payload, sizeof(payload));
      ASSERT_GT(length, 0);
      int16_t pcm[960];
      const int n = decoder->decode(payload, static_cast<std::size_t>(length), pcm, 960);
      ASSERT_EQ(n, static_cast<int>(packet));
      output.insert(output.end(), pcm, pcm + n);
    }
    // Leaves out the first 200 ms, 1600 samples at 8000 Hz, because one fit covers the whole
    // stretch and the codec's settling would count as noise.
    const std::size_t skip = static_cast<std::size_t>(c.clockRate / 5);
    const double db = toneToNoiseDb(output.data() + skip, output.size() - skip, c.clockRate, c.freq);
    EXPECT_GE(db, c.minDb);
  }
}

TEST(AudioCodecTest, GarbagePayloadsNeverOverrunTheOutput) {
  // The fixed seed gives the same payloads on each run, so a failure can be repeated.
  std::mt19937 random(11);
  for (const auto& codec : supportedCodecs()) {
    auto decoder = createDecoder(codec);
    // The list also has entries that may come without a decoder; there is nothing to feed for
    // those.
    if (!decoder) continue;
    SCOPED_TRACE(codec.name + "/" + std::to_string(codec.clockRate));
    for (int i = 0; i < 300; ++i) {
      // Lengths run from 1 to 400 octets, so an empty payload is not part of this test.
      std::vector<uint8_t> payload(1 + random() % 400);
      for (auto& b : payload) b = static_cast<uint8_t>(random());
      // The 16 samples behind the stated capacity hold a marker. A changed one shows a write past
      // the end even when the returned count looks right.
      std::vector<int16_t> out(960 + 16, 0x5A5A);
      const int n = decoder->decode(payload.data(), payload.size(), out.data(), 960);
      // This is an upper limit alone: the test lets a decoder refuse garbage with zero or a
      // negative result.
      ASSERT_LE(n, 960);
      for (std::size_t k = 960; k < out.size(); ++k) ASSERT_EQ(out[k], 0x5A5A) << "wrote past the capacity";
    }
  }
}

TEST(AudioCodecTest, OnlySpeexConcealsLostPackets) {
  // Room for the largest packet in the list, 320 samples at 16000 Hz.
  int16_t out[320];
  for (const auto& codec : supportedCodecs()) {
    auto decoder = createDecoder(codec);
    if (!decoder) continue;
    SCOPED_TRACE(codec.name + "/" + std::to_string(codec.clockRate));
    const bool expected = codec.name == "speex";
    // Each decoder is new and has decoded nothing yet, so the answer has to come from the codec
    // and not from earlier packets.
    EXPECT_EQ(decoder->conceal(out, static_cast<std::size_t>(codec.packetSize)), expected);
  }
}

TEST(ComfortNoiseTest, GeneratedNoiseHasTheAnnouncedLevel) {
  struct Case {
    const char* name;
    uint8_t level;
  };
  // Levels count decibels below overload, so a larger number means quieter noise: 60 is quiet and
  // 20 is loud.
  const Case cases[] = {{"quiet", 60}, {"medium", 40}, {"loud", 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComfortNoiseGenerator generator;
    ASSERT_TRUE(generator.update(&c.level, 1));
    // 8000 samples are enough to average out the randomness, so that the measured level can be
    // held to within 1 dB of the announced one.
    std::vector<int16_t> noise(8000);
    generator.generate(noise.data(), noise.size());
    EXPECT_NEAR(noiseLevelDbov(noise.data(), noise.size()), c.level, 1);
  }
  ComfortNoiseGenerator empty;
  // A payload without a level octet has to be refused.
  EXPECT_FALSE(empty.update(nullptr, 0));
}

TEST(VoiceActivityTest, ToneIsSpeechAndSilenceEndsAfterTheHangover) {
  VoiceActivityDetector vad;
  // The detector is fed blocks of 80 samples, 10 ms at 8000 Hz.
  const auto tone = makeTone(8000, 440, 0.3, 80);
  const std::vector<int16_t> silence(80, 0);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(vad.process(tone.data(), tone.size()));
  int speechBlocks = 0;
  // After the tone the detector goes on reporting speech for a while: 10 to 30 blocks, which is
  // 100 to 300 ms. Fifty silent blocks outlast that, so the one after them must count as silence.
  for (int i = 0; i < 50; ++i) speechBlocks += vad.process(silence.data(), silence.size()) ? 1 : 0;
  EXPECT_GE(speechBlocks, 10) << "word endings are kept";
  EXPECT_LE(speechBlocks, 30);
  EXPECT_FALSE(vad.process(silence.data(), silence.size()));
}

}  // namespace
}  // namespace mediakit
