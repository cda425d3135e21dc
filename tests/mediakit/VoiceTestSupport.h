#pragma once

// Tones, pitch measurement, a fake clock and a lossy in-memory network for the
// voice engine tests.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "mediakit/voice/RtpPacket.h"
#include "mediakit/voice/VoiceEngine.h"
#include "mediakit/voice/VoiceTypes.h"
#include "tests/support/ToneAnalysis.h"

namespace mediakit::voicetest {

using testsupport::dominantFrequency;
using testsupport::goertzelPower;
using testsupport::makeTone;
using testsupport::rms;

// Starts at a 2023 wall time, and its wall time is its own time.
class FakeClock : public base::ManualClock {
 public:
  FakeClock() : ManualClock(1700000000ull * 1000000ull, 0) {}
};

// Carries packets from one engine's channel to another's on the fake clock:
// drops a share of RTP, reorders some, delays everything, adds jitter to RTP.
class LossyLink : public Transport {
 public:
  struct Settings {
    double rtpDropRate = 0;
    double reorderRate = 0;   // a packet is held back behind the next one
    uint64_t delayMs = 0;     // each way
    uint64_t rtpJitterMs = 0; // extra 0..n ms on RTP
    uint32_t seed = 7;
  };
  LossyLink(FakeClock& clock, VoiceEngine& to, int toChannel, Settings settings)
      : mClock(clock), mTo(to), mToChannel(toChannel), mSettings(settings), mRandom(settings.seed) {}

  int sendRtp(int, const uint8_t* data, std::size_t length) override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mRtpSent;
    std::uniform_real_distribution<double> unit(0, 1);
    if (unit(mRandom) < mSettings.rtpDropRate) {
      ++mRtpDropped;
      return static_cast<int>(length);
    }
    uint64_t at = mClock.nowUs() + mSettings.delayMs * 1000;
    if (mSettings.rtpJitterMs) at += mRandom() % (mSettings.rtpJitterMs * 1000);
    if (unit(mRandom) < mSettings.reorderRate) at += 25000;  // after the next packet
    queue(at, false, data, length);
    return static_cast<int>(length);
  }
  int sendRtcp(int, const uint8_t* data, std::size_t length) override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mRtcpSent;
    queue(mClock.nowUs() + mSettings.delayMs * 1000, true, data, length);
    return static_cast<int>(length);
  }
  // Hands over everything due by now.
  void pump() {
    std::vector<Item> due;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      const uint64_t now = mClock.nowUs();
      while (!mQueue.empty() && mQueue.begin()->first.first <= now) {
        due.push_back(std::move(mQueue.begin()->second));
        mQueue.erase(mQueue.begin());
      }
    }
    for (auto& item : due) {
      if (item.rtcp) {
        mTo.receivedRtcp(mToChannel, item.bytes.data(), item.bytes.size());
      } else {
        mTo.receivedRtp(mToChannel, item.bytes.data(), item.bytes.size());
      }
    }
  }
  uint32_t rtpSent() const { return mRtpSent; }
  uint32_t rtpDropped() const { return mRtpDropped; }
  uint32_t rtcpSent() const { return mRtcpSent; }

 private:
  struct Item {
    bool rtcp;
    std::vector<uint8_t> bytes;
  };
  void queue(uint64_t at, bool rtcp, const uint8_t* data, std::size_t length) {
    mQueue.emplace(std::make_pair(at, mOrder++), Item{rtcp, std::vector<uint8_t>(data, data + length)});
  }

  FakeClock& mClock;
  VoiceEngine& mTo;
  int mToChannel;
  Settings mSettings;
  std::mt19937 mRandom;
  std::mutex mMutex;
  std::map<std::pair<uint64_t, uint64_t>, Item> mQueue;
  uint64_t mOrder = 0;
  uint32_t mRtpSent = 0, mRtpDropped = 0, mRtcpSent = 0;
};

// Keeps every RTP and RTCP packet a channel sends.
class CapturingTransport : public Transport {
 public:
  int sendRtp(int, const uint8_t* data, std::size_t length) override {
    std::lock_guard<std::mutex> lock(mMutex);
    rtp.emplace_back(data, data + length);
    return static_cast<int>(length);
  }
  int sendRtcp(int, const uint8_t* data, std::size_t length) override {
    std::lock_guard<std::mutex> lock(mMutex);
    rtcp.emplace_back(data, data + length);
    return static_cast<int>(length);
  }
  std::mutex mMutex;
  std::vector<std::vector<uint8_t>> rtp;
  std::vector<std::vector<uint8_t>> rtcp;
};

// Hands each packet straight to another engine's receive calls.
class DirectTransport : public Transport {
 public:
  DirectTransport(VoiceEngine& to, int channel) : mTo(to), mChannel(channel) {}
  int sendRtp(int, const uint8_t* data, std::size_t length) override {
    mTo.receivedRtp(mChannel, data, length);
    return static_cast<int>(length);
  }
  int sendRtcp(int, const uint8_t* data, std::size_t length) override {
    mTo.receivedRtcp(mChannel, data, length);
    return static_cast<int>(length);
  }

 private:
  VoiceEngine& mTo;
  int mChannel;
};

// One RTCP packet: the header with `count` and `type`, then the 32-bit words.
inline std::vector<uint8_t> rtcpPart(uint8_t type, uint8_t count, const std::vector<uint32_t>& words) {
  std::vector<uint8_t> p(4 + 4 * words.size());
  p[0] = static_cast<uint8_t>(0x80 | count);
  p[1] = type;
  writeU16(p.data() + 2, static_cast<uint16_t>(words.size()));
  for (std::size_t i = 0; i < words.size(); ++i) writeU32(p.data() + 4 + 4 * i, words[i]);
  return p;
}

}  // namespace mediakit::voicetest
