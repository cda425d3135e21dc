#pragma once

// Simulated calls through the jitter buffer: 20 ms packets of an 8 kHz stream
// arriving with no jitter, typical jitter (0-20 ms), heavy jitter (0-50 ms),
// hold-ups (every 2 s, 100 ms of packets held and then let go at once) or a
// jittery start (0-50 ms for the first second, none after), played out in
// 10 ms requests at a random phase. The player stretches and shortens packets
// by all the buffer lets it. Shared by the jitter bench and the
// jitter buffer's tests, so that both judge the same calls.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "mediakit/voice/JitterBuffer.h"

namespace mediakit::jittercalls {

constexpr int kRate = 8000;
constexpr uint32_t kPacket = 160;  // 20 ms
constexpr uint32_t kRequest = 80;  // 10 ms
constexpr int kCallSeconds = 20;

enum class Network { kNone, kTypical, kHeavy, kHoldUps, kJitteryStart };

struct Arrival {
  uint32_t at;  // samples since the first capture
  uint32_t seq;
};

inline std::vector<Arrival> arrivals(Network network, std::mt19937& random) {
  const uint32_t packets = kCallSeconds * kRate / kPacket;
  std::uniform_int_distribution<uint32_t> typical(0, 20 * 8), heavy(0, 50 * 8);
  std::vector<Arrival> out;
  for (uint32_t i = 0; i < packets; ++i) {
    const uint32_t sent = (i + 1) * kPacket;  // once its 20 ms are captured
    uint32_t at = sent;
    switch (network) {
      case Network::kNone: break;
      case Network::kTypical: at += typical(random); break;
      case Network::kHeavy: at += heavy(random); break;
      case Network::kJitteryStart:
        if (sent < static_cast<uint32_t>(kRate)) at += heavy(random);
        break;
      case Network::kHoldUps: {
        const uint32_t inCycle = sent % (2 * kRate);
        const uint32_t holdFrom = kRate, holdTo = kRate + 100 * 8;
        if (inCycle >= holdFrom && inCycle < holdTo) at += holdTo - inCycle;
        break;
      }
    }
    out.push_back({at, i});
  }
  std::stable_sort(out.begin(), out.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
  return out;
}

// Per call:
//   firstAudioMs     the sender's first captured sample to its playout
//   underrunMs       playout made up while the stream was playing (fill-in and
//                    concealment; nothing is lost, so all of it is lateness)
//   underruns        how often that began
//   laterUnderrunMs  10 ms requests with made-up playout after the first second
//   delayMs          mean capture-to-playout time of the packets
//   late             packets that came after their turn (never played)
struct CallFigures {
  double firstAudioMs = 0;
  double underrunMs = 0;
  double underruns = 0;
  double delayMs = 0;
  double laterUnderrunMs = 0;
  double late = 0;
};

// Plays `packets` (in arrival order) with the first request at `phase`.
inline CallFigures runArrivals(const std::vector<Arrival>& packets, uint32_t phase) {
  static const uint8_t payload[kPacket] = {};
  JitterBuffer jb(kRate);
  std::size_t nextArrival = 0;
  std::size_t carry = 0;
  bool started = false, inUnderrun = false;
  CallFigures f;
  double delaySum = 0;
  int decoded = 0;
  const uint32_t end = (kCallSeconds + 1) * kRate;
  for (uint32_t now = phase; now < end; now += kRequest) {
    for (; nextArrival < packets.size() && packets[nextArrival].at <= now; ++nextArrival) {
      const uint32_t seq = packets[nextArrival].seq;
      jb.insert({seq, seq * kPacket, 0, payload, sizeof(payload)}, packets[nextArrival].at);
    }
    if (carry >= kRequest) {
      carry -= kRequest;
      continue;
    }
    bool madeUp = false;
    while (carry < kRequest) {
      const auto step = jb.next(kRequest - carry);
      switch (step.kind) {
        case JitterBuffer::Kind::kDecode:
          if (!started) f.firstAudioMs = (now + carry) / 8.0;
          started = true;
          delaySum += (static_cast<double>(now) - step.packet.timestamp) / 8.0;
          ++decoded;
          // The caller stretches or shortens by all it may (a tone's period
          // fits any length).
          jb.played(step.packet.timestamp, kPacket, step.stretch, step.shorten);
          carry += kPacket - step.skip + step.stretch - step.shorten;
          break;
        case JitterBuffer::Kind::kSkip: break;
        case JitterBuffer::Kind::kUnderrun:
        case JitterBuffer::Kind::kConceal:
          madeUp = true;
          f.underrunMs += step.samples / 8.0;
          carry += step.samples;
          break;
        default: carry += step.samples; break;
      }
    }
    carry -= kRequest;
    if (madeUp && !inUnderrun) ++f.underruns;
    if (madeUp && now >= static_cast<uint32_t>(kRate)) f.laterUnderrunMs += kRequest / 8.0;
    inUnderrun = madeUp;
    if (nextArrival == packets.size() && jb.size() == 0) break;  // the stream is over
  }
  f.delayMs = decoded ? delaySum / decoded : 0;
  f.late = jb.latePackets();
  return f;
}

inline CallFigures runCall(Network network, std::mt19937& random) {
  const auto packets = arrivals(network, random);
  return runArrivals(packets, std::uniform_int_distribution<uint32_t>(0, kRequest - 1)(random));
}

}  // namespace mediakit::jittercalls
