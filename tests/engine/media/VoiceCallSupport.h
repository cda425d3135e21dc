#pragma once

// Pieces shared by the tests that run calls between media engines over
// loopback: one engine end over its own kit, codec lookup by name, and the
// thread that hands what arrives on a pair of UDP sockets to an engine.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/core/EventListeners.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/MediaKitVoice.h"
#include "engine/media/VideoEngineGips.h"
#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/video/CaptureDevice.h"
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
