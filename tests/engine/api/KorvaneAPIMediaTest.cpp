// The engine object's media, device and video operations on a real engine
// object (its media engine over the process's voice kit, its video engine
// with the test-pattern camera).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/KorvaneAPI.h"
#include "engine/api/KorvaneAPIDataEncap.h"
#include "engine/media/AVEvents.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/VideoDeviceList.h"
#include "engine/media/VideoEngineGips.h"
#include "engine/net/InetConnectionType.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/TestPatternCamera.h"

namespace korvane {
namespace {

std::unique_ptr<CKorvaneAPI> makeEngine() { return std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1"); }

// A RIFF/WAVE file with the given format tag and one second of silence at 8 kHz,
// optionally with a chunk before the format chunk.
void writeWave(const std::string& path, uint16_t tag, bool chunkBeforeFormat = false) {
  auto u32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [](std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
  };
  const uint16_t bits = tag == 1 ? 16 : 8;
  const uint32_t rate = 8000, bytes = rate * bits / 8;
  std::string body = "WAVE";
  if (chunkBeforeFormat) {
    body += "LIST";
    u32(body, 5);
    body += "abcde";
    body.push_back('\0');  // pad to even
  }
  body += "fmt ";
  u32(body, 16);
  u16(body, tag);
  u16(body, 1);
  u32(body, rate);
  u32(body, rate * bits / 8);
  u16(body, bits / 8);
  u16(body, bits);
  body += "data";
  u32(body, bytes);
  body.append(bytes, tag == 1 ? '\0' : static_cast<char>(0xd5));
  std::string file = "RIFF";
  u32(file, static_cast<uint32_t>(body.size()));
  file += body;
  std::ofstream(path, std::ios::binary) << file;
}

TEST(KorvaneAPIMedia, NetworkQualityFollowsTheBandwidthTest) {
  auto api = makeEngine();
  char err[CKorvaneAPI::kErrSize];
  long quality = -7;

  // Before any test: the default class and no rate.
  EXPECT_FALSE(api->getNetworkQuality(&quality, err, false));
  EXPECT_EQ(quality, 50);
  EXPECT_STREQ(err, "");
  EXPECT_FALSE(api->getNetworkQuality(&quality, err, true));
  EXPECT_EQ(quality, 0);

  // Results as the bandwidth tester hands them to the media engine.
  InetConnectionType::Options options;
  options.mediaEngine = api->getMediaEngine();
  InetConnectionType tester(nullptr, "", "", "", "", options);
  struct Case {
    const char* name;
    EnConnectionType type;
    long bitsPerSecond;
    long percent;
    long raw;
  } cases[] = {
      {"dial-up", KORVBW_CONNTYPE_DIALUP_TO_64K, 60000, 25, 60000},
      {"fastest", KORVBW_CONNTYPE_1_5MBPS_TO_GREATER, 9000000, 100, 9000000},
      {"middle", KORVBW_CONNTYPE_768K_TO_1_5MBPS, 1000000, 75, 1000000},
      {"128 to 768k", KORVBW_CONNTYPE_128_TO_768K, 300000, 50, 300000},
      // A failed test: the default class with -1 bits per second, never 0 %.
      {"failed test", KORVBW_CONNTYPE_128_TO_768K, -1, 50, 0},
      {"failed class", static_cast<EnConnectionType>(-1), -1, 50, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tester.setConnectionType(c.type, c.bitsPerSecond);
    quality = -7;
    EXPECT_FALSE(api->getNetworkQuality(&quality, err, false));
    EXPECT_EQ(quality, c.percent);
    quality = -7;
    EXPECT_FALSE(api->getNetworkQuality(&quality, err, true));
    EXPECT_EQ(quality, c.raw);
  }
}

TEST(KorvaneAPIMedia, AudioOperationsRefusedWithoutMediaEngine) {
  CKorvaneAPI bare;  // the registry only: no slots, no media engine
  char err[CKorvaneAPI::kErrSize];
  int volume = 33;
  bool flag = true;
  int mode = 9;
  struct Case {
    const char* logName;
    std::function<bool()> call;
  } cases[] = {
      {"getVolume(): ", [&] { return bare.getVolume(KORV_AUDIO_DEVICE_SPEAKER, &volume, err); }},
      {"setVolume(): ", [&] { return bare.setVolume(KORV_AUDIO_DEVICE_MICROPHONE, 10, err); }},
      {"setSoundDevice(): ", [&] { return bare.setSoundDevice(0u, 0u, err); }},
      {"setSoundDevice(): ", [&] { return bare.setSoundDevice("null:", "null:", err); }},
      {"checkSoundCard(): ", [&] { return bare.checkSoundCard(1, 1, err); }},
      {"setAutomaticGainControl(): ", [&] { return bare.setAutomaticGainControl(true, err); }},
      {"getAutomaticGainControlStatus(): ", [&] { return bare.getAutomaticGainControlStatus(&flag, err); }},
      {"setAcousticEchoCancellation(): ", [&] { return bare.setAcousticEchoCancellation(1, err); }},
      {"getAcousticEchoCancellationStatus(): ", [&] { return bare.getAcousticEchoCancellationStatus(&mode, err); }},
      {"setNoiseSuppression(): ", [&] { return bare.setNoiseSuppression(true, 2, err); }},
      {"getNoiseSuppressionStatus(): ", [&] { return bare.getNoiseSuppressionStatus(&flag, err); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logName);
    std::strcpy(err, "stale");
    EXPECT_TRUE(c.call());
    EXPECT_EQ(std::string(err), "cannot call <" + std::string(c.logName) + "> before calling startSipUserAgent( ... )");
  }
  EXPECT_EQ(volume, 33);
  EXPECT_EQ(bare.getVideoEngine(), nullptr);
  long quality = 0;
  EXPECT_FALSE(bare.getNetworkQuality(&quality, err, false));
  EXPECT_EQ(quality, 50);
}

TEST(KorvaneAPIMedia, VolumesAndProcessingReachTheMediaEngine) {
  auto api = makeEngine();
  char err[CKorvaneAPI::kErrSize];
  ASSERT_FALSE(api->setSoundDevice("null:", "null:", err)) << err;

  // Speaker and microphone kept apart: device 0 the speaker, 1 the microphone.
  ASSERT_FALSE(api->setVolume(KORV_AUDIO_DEVICE_SPEAKER, 120, err)) << err;
  ASSERT_FALSE(api->setVolume(KORV_AUDIO_DEVICE_MICROPHONE, 40, err)) << err;
  int speaker = -1, mic = -1, direct = -1;
  ASSERT_FALSE(api->getVolume(KORV_AUDIO_DEVICE_SPEAKER, &speaker, err)) << err;
  ASSERT_FALSE(api->getVolume(KORV_AUDIO_DEVICE_MICROPHONE, &mic, err)) << err;
  EXPECT_EQ(speaker, 120);
  EXPECT_EQ(mic, 40);
  ASSERT_FALSE(api->getMediaEngine()->getMicVolume(&direct, err));
  EXPECT_EQ(direct, 40);

  ASSERT_FALSE(api->setAutomaticGainControl(false, err)) << err;
  bool on = true;
  ASSERT_FALSE(api->getAutomaticGainControlStatus(&on, err));
  EXPECT_FALSE(on);
  ASSERT_FALSE(api->setAcousticEchoCancellation(2, err)) << err;
  int mode = -1;
  ASSERT_FALSE(api->getAcousticEchoCancellationStatus(&mode, err));
  EXPECT_EQ(mode, 2);
  EXPECT_TRUE(api->setAcousticEchoCancellation(5, err));
  EXPECT_STREQ(err, "invalid aec mode!");
  ASSERT_FALSE(api->setNoiseSuppression(true, 3, err)) << err;
  on = false;
  ASSERT_FALSE(api->getNoiseSuppressionStatus(&on, err));
  EXPECT_TRUE(on);
}

TEST(KorvaneAPIMedia, ValidateWaveFile) {
  TempFolder dir;
  struct Case {
    const char* name;
    int tag;  // -1: not a wave file at all
    bool chunkFirst;
    bool valid;
  } cases[] = {
      {"pcm", 1, false, true},          {"alaw", 6, false, true},       {"mulaw", 7, false, true},
      {"pcm-after-list", 1, true, true}, {"float", 3, false, false},     {"gsm", 49, false, false},
      {"not-riff", -1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".wav");
    if (c.tag < 0) {
      std::ofstream(path) << "this is no wave file at all";
    } else {
      writeWave(path, static_cast<uint16_t>(c.tag), c.chunkFirst);
    }
    EXPECT_EQ(CKorvaneAPI::validateWaveFile(path.c_str()), c.valid);
  }
  // Cut short inside the header, missing, empty path, null.
  const std::string cut = dir / "cut.wav";
  std::ofstream(cut, std::ios::binary) << std::string("RIFF\x10\0\0\0WAVEfmt ", 16);
  EXPECT_FALSE(CKorvaneAPI::validateWaveFile(cut.c_str()));
  EXPECT_FALSE(CKorvaneAPI::validateWaveFile((dir / "missing.wav").c_str()));
  EXPECT_FALSE(CKorvaneAPI::validateWaveFile(""));
  EXPECT_FALSE(CKorvaneAPI::validateWaveFile(nullptr));
}

TEST(KorvaneAPIMedia, LocalSoundsNeedTheStartedAgentAndNoTone) {
  TempFolder dir;
  const std::string wave = dir / "tone.wav";
  const std::string notWave = dir / "text.wav";
  writeWave(wave, 1);
  std::ofstream(notWave) << "plain text";
  auto api = makeEngine();
  char err[CKorvaneAPI::kErrSize];
  ASSERT_FALSE(api->setSoundDevice("null:", "null:", err)) << err;
  const std::string notStarted = "cannot call this function before calling startSipUserAgent( ... )";

  // Not started: every one of them refuses, and says why.
  bool playing = true;
  EXPECT_TRUE(api->playWaveFileLocal(notWave.c_str(), false, err));
  EXPECT_STREQ(err, "wave file is invalid or uses an unsupported compression type") << "checked before the agent";
  EXPECT_TRUE(api->playWaveFileLocal(wave.c_str(), false, err));
  EXPECT_EQ(err, notStarted);
  EXPECT_TRUE(api->stopWaveFileLocal(wave.c_str(), err));
  EXPECT_EQ(err, notStarted);
  std::strcpy(err, "");
  EXPECT_TRUE(api->isPlayingWaveFileLocal(&playing, err));
  EXPECT_EQ(err, notStarted);
  std::strcpy(err, "");
  EXPECT_TRUE(api->playRingingTrigger(err));
  EXPECT_EQ(err, notStarted);

  // Started (the flag the start-up sets): the file plays on the local-sound slot.
  api->setSipUserAgentStarted(true, 0);
  ASSERT_FALSE(api->playWaveFileLocal(wave.c_str(), true, err)) << err;
  playing = false;
  ASSERT_FALSE(api->isPlayingWaveFileLocal(&playing, err)) << err;
  EXPECT_TRUE(playing);
  ASSERT_FALSE(api->stopWaveFileLocal(wave.c_str(), err)) << err;
  ASSERT_FALSE(api->isPlayingWaveFileLocal(&playing, err)) << err;
  EXPECT_FALSE(playing);
  EXPECT_FALSE(api->playRingingTrigger(err)) << "nothing rings: nothing to do";

  // While a call rings, local sounds keep out of the way.
  AVEvents* tones = api->slot(0)->mAvEvents;
  ASSERT_NE(tones, nullptr);
  ASSERT_FALSE(tones->playCallWaiting(err));
  EXPECT_TRUE(api->playWaveFileLocal(wave.c_str(), false, err));
  EXPECT_STREQ(err, "cannot play local file while AVEvent is in progress");
  EXPECT_TRUE(api->stopWaveFileLocal(wave.c_str(), err));
  EXPECT_STREQ(err, "cannot stop AVEvent while in progress");
  ASSERT_FALSE(tones->stopRinging(err));
  api->setSipUserAgentStarted(false, 0);
}

TEST(KorvaneAPIMedia, AutoAnswerPerSlot) {
  auto api = makeEngine();
  char err[CKorvaneAPI::kErrSize];
  for (unsigned i = 0; i < CKorvaneAPI::kSlots; ++i) EXPECT_FALSE(api->isAutoAnswer(i));
  EXPECT_FALSE(api->setAutoAnswer(true, err, 2));
  EXPECT_STREQ(err, "");
  for (unsigned i = 0; i < CKorvaneAPI::kSlots; ++i) EXPECT_EQ(api->isAutoAnswer(i), i == 2) << i;
  EXPECT_FALSE(api->setAutoAnswer(false, err, 2));
  EXPECT_FALSE(api->isAutoAnswer(2));
  EXPECT_TRUE(api->setAutoAnswer(true, err, 5));
  EXPECT_STREQ(err, "invalid user agent slot 5");
  EXPECT_FALSE(api->isAutoAnswer(5));
}

TEST(KorvaneAPIMedia, VoiceCodecMap) {
  auto api = makeEngine();
  int count = 0, single = 0;
  std::unique_ptr<VoiceCodec_t[]> codecs;
  EXPECT_EQ(api->getVoiceRtpMap(count, codecs, single), 0);
  ASSERT_GT(count, 1);
  ASSERT_TRUE(codecs);
  EXPECT_EQ(single, -1);
  const int pcmu = 0;
  EXPECT_EQ(api->enableSingleVoicePayloadType(pcmu), 0);
  EXPECT_EQ(api->getVoiceRtpMap(count, codecs, single), 0);
  EXPECT_EQ(single, pcmu);
  // The codec lookups now count only that payload type as enabled.
  char err[CKorvaneAPI::kErrSize];
  int looked = 0;
  for (int position = 0; position < 64; ++position) {
    MediaEngine::VoiceCodecInst codec;
    if (api->getMediaEngine()->getVoiceCodecInfo(position, &codec, err)) continue;
    ++looked;
    EXPECT_EQ(codec.disabled, codec.plType != pcmu) << codec.plName;
  }
  EXPECT_EQ(looked, count);
  api->enableSingleVoicePayloadType(-1);
}

TEST(KorvaneAPIMedia, VideoTargetDevicesAndPreview) {
  testsupport::TestPatternCamera camera;
  auto api = makeEngine();
  ASSERT_NE(api->getVideoEngine(), nullptr);
  int fr = 0, br = 0, maxBr = 0, w = 0, h = 0;
  ASSERT_FALSE(api->getVideoCodecParameters(fr, br, maxBr, w, h));
  EXPECT_EQ(std::vector<int>({fr, br, maxBr, w, h}), std::vector<int>({15, 500, 1000, 352, 288}));
  api->setVideoCodecParameters(0, 0, 0, 640, 480);
  api->getVideoCodecParameters(fr, br, maxBr, w, h);
  EXPECT_EQ(std::vector<int>({fr, br, maxBr, w, h}), std::vector<int>({15, 500, 1000, 640, 480}));
  api->setVideoCodecParameters(10, 0, 0, 0, 0);
  api->getVideoCodecParameters(fr, br, maxBr, w, h);
  EXPECT_EQ(std::vector<int>({fr, br, maxBr, w, h}), std::vector<int>({10, 500, 1000, 352, 288}));

  // A call's SRTP covers its video only while the switch is on (from the start).
  EXPECT_TRUE(api->getVideoEngine()->usingSrtp());
  api->setVideoUsingSRTP(false);
  EXPECT_FALSE(api->getVideoEngine()->usingSrtp());
  api->setVideoUsingSRTP(true);
  EXPECT_TRUE(api->getVideoEngine()->usingSrtp());

  // The chosen test pattern comes first in the kit's list.
  auto devices = api->getSupportedVideoDevices();
  ASSERT_FALSE(devices->empty());
  EXPECT_TRUE(api->hasSupportedVideoCaptureDevice());
  char name[128] = "";
  ASSERT_TRUE(api->getVideoCaptureDevice(0, name, sizeof name));
  EXPECT_TRUE(api->isVideoCaptureDeviceSupported(name));
  EXPECT_FALSE(api->isVideoCaptureDeviceSupported("no such camera"));
  EXPECT_FALSE(api->getVideoCaptureDevice(static_cast<int>(devices->size()), name, sizeof name));
  char small[4] = "";
  ASSERT_TRUE(api->getVideoCaptureDevice(0, small, sizeof small));
  EXPECT_EQ(std::strlen(small), 3u) << "cut to the buffer";

  char err[CKorvaneAPI::kErrSize];
  EXPECT_TRUE(api->setVideoCaptureDevice("no such camera", err));
  EXPECT_STRNE(err, "");
  std::snprintf(name, sizeof name, "%s", api->getSupportedVideoDevices()->begin()->first.c_str());
  EXPECT_FALSE(api->setVideoCaptureDevice(name, err)) << err;

  // Stored preferences replace the earlier ones.
  CaptureDevicePref_t prefs[] = {{"Camera B", 1, false}, {"Camera A", 2, true}};
  EXPECT_FALSE(api->setVideoCapturePrefs(prefs, 2, err));
  VideoDeviceList stored = api->getVideoEngine()->GetCaptureDevicePrefs();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.FindByName("Camera B")->preference, 1);
  EXPECT_TRUE(stored.FindByName("Camera A")->excluded);
  EXPECT_FALSE(api->setVideoCapturePrefs(prefs, 1, err));
  EXPECT_EQ(api->getVideoEngine()->GetCaptureDevicePrefs().size(), 1u);

  // The preview runs on the first device and stops with its device released.
  api->startLocalVideo();
  EXPECT_TRUE(api->getVideoEngine()->kit().running());
  EXPECT_FALSE(api->stopLocalVideo(err));
  EXPECT_FALSE(api->getVideoEngine()->kit().running());
  EXPECT_EQ(api->getVideoEngine()->kit().captureDeviceName(), "");
}

}  // namespace
}  // namespace korvane
