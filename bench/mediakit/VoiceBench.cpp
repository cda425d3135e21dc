// Per-codec cost of one 20 ms packet on each road (encode + packetise + SRTP protect,
// SRTP unprotect + decode), and how many full-duplex channels one core keeps up with.
// "x_realtime" is seconds of audio handled per second of CPU; "channels" is the number
// of full-duplex channels one core sustains in real time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "mediakit/voice/AudioCodec.h"
#include "mediakit/voice/RtpPacket.h"
#include "mediakit/voice/SrtpSession.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/mediakit/VoiceTestSupport.h"

namespace mediakit {
namespace {

// The benchmarks take a codec as an index into this list. It is built once, on first use, and
// never changed, so an index handed out at registration still means the same codec when the
// benchmark runs, and references into it stay valid.
const std::vector<CodecInst>& audioCodecs() {
  static const std::vector<CodecInst> codecs = [] {
    std::vector<CodecInst> out;
    for (const auto& c : supportedCodecs()) {
      if (codecKind(c) == CodecKind::kAudio) out.push_back(c);
    }
    return out;
  }();
  return codecs;
}

// The two amplitudes add up to at most 15000, well inside int16_t, so the cast cannot overflow.
std::vector<int16_t> tone(int rate, std::size_t count) {
  std::vector<int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / rate) +
                                  3000 * std::sin(2 * M_PI * 1330.0 * static_cast<double>(i) / rate));
  }
  return out;
}

// Senders and receivers here all start from these same parameters; a receiver with others could
// not authenticate the packets.
const SrtpParams kSrtp{SrtpCipher::kAesCm128, 30, SrtpAuth::kHmacSha1, 20, 10, SrtpLevel::kBoth,
                       "abcdefghijklmnop01234567890123"};

// Encodes, packetises and protects packet `index` of a looping tone.
std::size_t makePacket(AudioEncoder& encoder, SrtpSession& srtp, const CodecInst& codec, const std::vector<int16_t>& pcm,
                       uint32_t index, uint8_t* out) {
  const auto samples = static_cast<std::size_t>(codec.packetSize);
  // Leaves a whole packet after the offset, so pcm must be longer than one packet. With 8000
  // samples and packets of 160 the divisor is 7840: index 48 starts at 7680, index 49 is back at
  // 0.
  const std::size_t offset = (index * samples) % (pcm.size() - samples);
  const int length = encoder.encode(pcm.data() + offset, samples, out + kRtpHeaderSize, kMaxPacketSize - kRtpHeaderSize);
  // The sequence number is the index cut to 16 bits, so it wraps after 65535, while the timestamp
  // moves on by one packet's samples each time.
  writeRtpHeader(out, false, static_cast<uint8_t>(codec.payloadType), static_cast<uint16_t>(index),
                 index * static_cast<uint32_t>(samples), 0x1234);
  std::size_t size = kRtpHeaderSize + static_cast<std::size_t>(length);
  // Protection works in place and updates size, so out needs kMaxTrailer bytes beyond
  // kMaxPacketSize.
  srtp.protectRtp(out, size);
  return size;
}

void BM_EncodePacketiseProtect(benchmark::State& state) {
  const CodecInst& codec = audioCodecs()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(codec.name + "/" + std::to_string(codec.clockRate));
  auto encoder = createEncoder(codec);
  SrtpSession srtp;
  srtp.start(SrtpSession::Direction::kSend, kSrtp);
  const auto pcm = tone(codec.clockRate, static_cast<std::size_t>(codec.clockRate));
  uint8_t packet[kMaxPacketSize + SrtpSession::kMaxTrailer];
  uint32_t index = 0;
  for (auto _ : state) {
    // The index keeps rising over the whole run, so the session sees consecutive packets as in a
    // real stream.
    benchmark::DoNotOptimize(makePacket(*encoder, srtp, codec, pcm, index++, packet));
  }
  // For example, 160 samples at 8000 Hz are 0.02 s of audio per iteration.
  const double audioSeconds = static_cast<double>(codec.packetSize) / codec.clockRate;
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * audioSeconds,
                                                    benchmark::Counter::kIsRate);
}

void BM_UnprotectDecode(benchmark::State& state) {
  const CodecInst& codec = audioCodecs()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(codec.name + "/" + std::to_string(codec.clockRate));
  // A minute of protected packets; the replay window forbids using one twice.
  auto encoder = createEncoder(codec);
  SrtpSession send;
  send.start(SrtpSession::Direction::kSend, kSrtp);
  const auto pcm = tone(codec.clockRate, static_cast<std::size_t>(codec.clockRate));
  std::vector<std::vector<uint8_t>> packets(3000);
  for (uint32_t i = 0; i < packets.size(); ++i) {
    packets[i].resize(kMaxPacketSize + SrtpSession::kMaxTrailer);
    // The buffer is first given its largest size, then cut to the length makePacket returns, which
    // keeps the bytes written.
    packets[i].resize(makePacket(*encoder, send, codec, pcm, i, packets[i].data()));
  }
  auto decoder = createDecoder(codec);
  auto receive = std::make_unique<SrtpSession>();
  receive->start(SrtpSession::Direction::kReceive, kSrtp);
  std::size_t next = 0;
  uint8_t buffer[kMaxPacketSize + SrtpSession::kMaxTrailer];
  int16_t out[1920];
  for (auto _ : state) {
    // Once all packets are used, a new session with no memory of their sequence numbers lets the
    // same ones be accepted again. The setup is kept off the clock, and the decoder carries on
    // with its state.
    if (next == packets.size()) {
      state.PauseTiming();
      receive = std::make_unique<SrtpSession>();
      receive->start(SrtpSession::Direction::kReceive, kSrtp);
      next = 0;
      state.ResumeTiming();
    }
    const auto& packet = packets[next++];
    // Unprotecting changes the bytes and the length in place, so it works on a copy; the stored
    // packet must stay protected for the next pass. The copy is part of the measured time.
    std::copy(packet.begin(), packet.end(), buffer);
    std::size_t length = packet.size();
    if (!receive->unprotectRtp(buffer, length)) state.SkipWithError("unprotect failed");
    RtpView view;
    parseRtp(buffer, length, view);
    benchmark::DoNotOptimize(decoder->decode(view.payload, view.payloadLength, out, 1920));
  }
  const double audioSeconds = static_cast<double>(codec.packetSize) / codec.clockRate;
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * audioSeconds,
                                                    benchmark::Counter::kIsRate);
}

// Two engines with a call between them, SRTP on, driven by hand: each iteration is
// 20 ms of microphone, network and speaker on both ends, i.e. two full-duplex
// channels' worth of work, device-rate resampling included.
void BM_FullDuplexChannels(benchmark::State& state) {
  const CodecInst& codec = audioCodecs()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(codec.name + "/" + std::to_string(codec.clockRate));
  VoiceEngine a({nullptr, false, 5000});
  VoiceEngine b({nullptr, false, 5000});
  a.init(nullptr);
  b.init(nullptr);
  int chA = -1, chB = -1;
  a.createChannel(chA);
  b.createChannel(chB);
  voicetest::DirectTransport toB(b, chB), toA(a, chA);
  // The transports are crossed: what one engine sends goes to the transport built on the other
  // engine's channel.
  a.setTransport(chA, &toB);
  b.setTransport(chB, &toA);
  // Both ends get the same codec and SRTP parameters in both directions, so each can read what the
  // other sends.
  for (auto [engine, ch] : {std::pair{&a, chA}, std::pair{&b, chB}}) {
    engine->setSendCodec(ch, codec);
    engine->enableSrtpSend(ch, kSrtp);
    engine->enableSrtpReceive(ch, kSrtp);
    engine->startPlayout(ch);
    engine->startSend(ch);
  }
  const auto mic = tone(kDeviceSampleRate, kDeviceSampleRate);
  int16_t speaker[kDeviceFrameSamples];
  std::size_t offset = 0;
  for (auto _ : state) {
    // Two 10 ms device frames make up the 20 ms of one iteration.
    for (int frame = 0; frame < 2; ++frame) {
      const int16_t* in = mic.data() + offset;
      // Wraps early enough that a full frame always remains after offset, as in makePacket.
      offset = (offset + kDeviceFrameSamples) % (mic.size() - kDeviceFrameSamples);
      // Both microphones go in before either speaker is filled, so a packet completed in this
      // frame is sent before the far end asks for playout.
      a.recordedData(in, kDeviceFrameSamples);
      b.recordedData(in, kDeviceFrameSamples);
      a.needPlayoutData(speaker, kDeviceFrameSamples);
      b.needPlayoutData(speaker, kDeviceFrameSamples);
    }
  }
  // One iteration is 20 ms on each of two channels, or 0.04 channel-seconds: 1000 iterations in a
  // second of CPU time mean 40 channels.
  state.counters["channels"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.020 * 2,
                                                  benchmark::Counter::kIsRate);
}

// Registers one run per entry of audioCodecs(), which keeps state.range(0) within the list. It is
// called while the benchmarks register, before main, so the list is built then.
void codecArgs(benchmark::internal::Benchmark* b) {
  for (std::size_t i = 0; i < audioCodecs().size(); ++i) b->Arg(static_cast<int64_t>(i));
}

BENCHMARK(BM_EncodePacketiseProtect)->Apply(codecArgs);
BENCHMARK(BM_UnprotectDecode)->Apply(codecArgs);
BENCHMARK(BM_FullDuplexChannels)->Apply(codecArgs);

}  // namespace
}  // namespace mediakit
