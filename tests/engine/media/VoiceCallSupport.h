#pragma once

// Pieces shared by the tests that run calls between media engines over
// loopback: one engine end over its own kit, codec lookup by name, the thread
// that hands what arrives on a pair of UDP sockets to an engine, and the audio
// an end received, as sent.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/EventListeners.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/MediaKitVoice.h"
#include "engine/media/VideoEngineGips.h"
#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/video/CaptureDevice.h"
#include "mediakit/voice/G711.h"
#include "mediakit/voice/RtpPacket.h"
#include "mediakit/voice/SrtpSession.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/engine/media/FaultyKit.h"
#include "tests/engine/media/MediaTestSupport.h"

namespace korvane::mediatest {

inline MediaEngine::VoiceCodecInst codecNamed(MediaEngine& engine, const char* name) {
  char err[MediaEngine::kErrSize];
  MediaEngine::VoiceCodecInst c;
  for (int position = 0; !engine.getVoiceCodecInfo(position, &c, err); ++position) {
    if (std::string(c.plName) == name) return c;
  }
  ADD_FAILURE() << "no codec " << name;
  return c;
}

// The far end's RTP as it arrived, kept from the receiving thread: the PCMU
// payloads by sequence number, and how far the stream got. Decoded in sequence
// order, it is the audio that was sent, whatever a playout starved on a loaded
// machine made of it. RTCP that shares the path is left out; with decryptWith,
// each packet is first unprotected as the receiving end does.
class ReceivedAudio {
 public:
  void decryptWith(const mediakit::SrtpParams& params) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSrtp.emplace();
    EXPECT_FALSE(mSrtp->start(mediakit::SrtpSession::Direction::kReceive, params));
  }
  void add(const uint8_t* data, std::size_t length) {
    if (length >= 2 && data[1] >= 192 && data[1] <= 223) return;  // RTCP's packet types (RFC 5761)
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<uint8_t> packet(data, data + length);
    if (mSrtp && !mSrtp->unprotectRtp(packet.data(), length)) return;
    mediakit::RtpView rtp;
    if (!mediakit::parseRtp(packet.data(), length, rtp)) return;
    if (!mFirst) mFirst = rtp.sequence;
    const uint16_t offset = static_cast<uint16_t>(rtp.sequence - *mFirst);
    mSpan = std::max<uint32_t>(mSpan, offset + 1u);
    if (rtp.payloadType == 0) mPcmu[offset].assign(rtp.payload, rtp.payload + rtp.payloadLength);
  }
  // Packets from the first one received to the latest, lost ones included.
  uint32_t span() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSpan;
  }
  // PCMU packets received.
  std::size_t packets() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPcmu.size();
  }
  // At 8000 Hz.
  std::vector<int16_t> decoded() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<int16_t> pcm;
    for (const auto& [offset, payload] : mPcmu) {
      for (uint8_t code : payload) pcm.push_back(mediakit::g711::ulawToLinear(code));
    }
    return pcm;
  }

 private:
  std::mutex mMutex;
  std::optional<mediakit::SrtpSession> mSrtp;
  std::optional<uint16_t> mFirst;
  uint32_t mSpan = 0;
  std::map<uint16_t, std::vector<uint8_t>> mPcmu;
};

// Feeds `engine` what arrives on the RTP and RTCP sockets until `stop` is set;
// `tap`, when given, sees each RTP packet first (on the receiving thread).
inline std::thread udpReceiver(MediaEngine& engine, int channel, int rtpFd, int rtcpFd, const std::atomic<bool>& stop,
                               std::function<void(const uint8_t*, std::size_t)> tap = {}) {
  return std::thread([&engine, channel, rtpFd, rtcpFd, &stop, tap = std::move(tap)] {
    char buffer[2048];
    while (!stop) {
      pollfd fds[2] = {{rtpFd, POLLIN, 0}, {rtcpFd, POLLIN, 0}};
      if (::poll(fds, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof(buffer), 0);
        if (n > 0 && i == 0 && tap) tap(reinterpret_cast<const uint8_t*>(buffer), static_cast<std::size_t>(n));
        if (n > 0) engine.receivedPacket(channel, -1, buffer, static_cast<int>(n), 0, i == 1);
      }
    }
  });
}

// A video half whose camera is the test pattern, its events to `listeners`
// (a VoiceEnd's video, shown or sent).
inline std::unique_ptr<CKVVideoEngine> testPatternVideo(EventListeners& listeners) {
  auto video = std::make_unique<CKVVideoEngine>(
      0, mediakit::VideoEngineOptions{nullptr, true, std::make_shared<mediakit::DefaultDeviceSource>(true, nullptr)});
  video->setEventListeners(&listeners);
  return video;
}

// One end of a call: a kit with file: or null: devices, a media engine over it
// (with the video half given, its codecs loaded) whose media-state events are
// recorded, and one reserved voice slot.
struct VoiceEnd {
  mediakit::VoiceEngine voice{{nullptr, true, 500}};
  MediaKitVoice binding{voice};
  FaultyKit kit{binding};
  EventListeners listeners{nullptr};
  RecordingListener events;
  std::unique_ptr<MediaEngine> engine;
  int slot = -1;
  int channel = -1;
  char err[MediaEngine::kErrSize] = {};

  void open(const std::string& mic, const std::string& speaker, const char* srtpKeyingText,
            std::unique_ptr<MediaVideoHalf> video = nullptr) {
    ASSERT_FALSE(voice.init(mediakit::AudioDeviceModule::create()));
    ASSERT_FALSE(voice.setSoundDevices(mic, speaker));
    ASSERT_FALSE(listeners.addMediaStateEventListener(&events, err));
    MediaEngineOptions options;
    options.kit = &kit;
    options.srtpKeyingText = srtpKeyingText;
    options.video = std::move(video);
    engine = std::make_unique<MediaEngine>(&listeners, 0, std::move(options));
    if (engine->videoHalf()) {
      ASSERT_FALSE(engine->videoHalf()->LoadGipsCodecs(err)) << err;
    }
    ASSERT_FALSE(engine->getNextAvailableVoiceChannelId(&slot, err)) << err;
    channel = engine->getVoiceChannel(slot);
    ASSERT_GE(channel, 0);
  }
  mediakit::ChannelStatistics stats() {
    mediakit::ChannelStatistics s;
    voice.statistics(channel, s);
    return s;
  }
};

}  // namespace korvane::mediatest
