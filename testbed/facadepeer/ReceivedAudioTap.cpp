#include "testbed/facadepeer/ReceivedAudioTap.h"

#include <algorithm>
#include <map>
#include <memory>

#include "mediakit/device/WavFile.h"
#include "mediakit/voice/AudioCodec.h"

namespace testbed {

namespace {

constexpr std::size_t kMaxSamples = 10 * 60 * 48000;  // ten minutes at the highest rate
constexpr std::size_t kMaxPackets = 10 * 60 * 100;    // ten minutes of 10 ms packets

// Through a temporary file: a reader never sees half of one.
bool writeReceivedWav(const std::string& path, int rate, const std::vector<int16_t>& samples) {
  std::error_code ec;
  auto output = mediakit::openAtomicFileOutput(path, ec);
  if (!output) return false;
  mediakit::WavWriter writer(std::move(output), static_cast<uint32_t>(rate));
  return writer.write(samples.data(), samples.size()) && writer.finish();
}

}  // namespace

ReceivedAudioTap::ReceivedAudioTap(mediakit::VoiceEngine& engine) : mEngine(engine) {
  mEngine.setReceivedAudioObserver(this);
}

ReceivedAudioTap::~ReceivedAudioTap() { mEngine.setReceivedAudioObserver(nullptr); }

void ReceivedAudioTap::start() {
  std::lock_guard lock(mMutex);
  mMark = mKept.size();
}

bool ReceivedAudioTap::stop(const std::string& path, std::string& result) {
  std::vector<mediakit::ReceivedAudioPacket> packets;
  std::size_t from = 0;
  {
    std::lock_guard lock(mMutex);
    if (mMark < mKept.size()) {
      // A channel number may serve call after call: its source tells them apart.
      const int channel = mKept[mMark].channel;
      const uint32_t ssrc = mKept[mMark].packet.ssrc;
      for (std::size_t i = 0; i < mKept.size(); ++i) {
        if (mKept[i].channel != channel || mKept[i].packet.ssrc != ssrc) continue;
        if (i < mMark) from = packets.size() + 1;
        packets.push_back(mKept[i].packet);
      }
    }
  }
  int rate = 8000;
  const std::vector<int16_t> samples = decode(packets, rate, kMaxSamples, from);
  if (!writeReceivedWav(path, rate, samples)) {
    result = "cannot write " + path;
    return false;
  }
  result = std::to_string(packets.size() - std::min(from, packets.size())) + " packets";
  return true;
}

void ReceivedAudioTap::onReceivedAudio(int channel, const mediakit::ReceivedAudioPacket& packet) {
  std::lock_guard lock(mMutex);
  if (mKept.size() >= kMaxPackets) {
    // The oldest half goes; a mark inside it moves to the first kept.
    const std::size_t half = mKept.size() / 2;
    mKept.erase(mKept.begin(), mKept.begin() + static_cast<std::ptrdiff_t>(half));
    mMark = mMark > half ? mMark - half : 0;
  }
  mKept.push_back({channel, packet});
}

std::vector<int16_t> ReceivedAudioTap::decode(const std::vector<mediakit::ReceivedAudioPacket>& packets, int& rate,
                                              std::size_t maxSamples, std::size_t from) {
  std::vector<int16_t> out;
  if (packets.empty()) return out;
  rate = packets.front().codec.clockRate;
  // Sequence numbers unwrapped step by step in arrival order; a repeat is dropped.
  struct Arrived {
    const mediakit::ReceivedAudioPacket* packet;
    bool kept;  // at or after `from`
  };
  std::map<int64_t, Arrived> bySequence;
  int64_t unwrapped = 0;
  uint16_t previousSequence = packets.front().sequence;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const mediakit::ReceivedAudioPacket& p = packets[i];
    if (p.codec.clockRate != rate) continue;
    unwrapped += static_cast<int16_t>(static_cast<uint16_t>(p.sequence - previousSequence));
    previousSequence = p.sequence;
    bySequence.emplace(unwrapped, Arrived{&p, i >= from});
  }
  std::map<int, std::unique_ptr<mediakit::AudioDecoder>> decoders;
  std::vector<int16_t> frame(4096);
  std::size_t previous = static_cast<std::size_t>(rate) / 50;  // 20 ms until a packet says otherwise
  int64_t expected = bySequence.begin()->first;
  bool keeping = false;  // from the first packet at or after `from`, in sequence order
  for (const auto& [sequence, arrived] : bySequence) {
    const mediakit::ReceivedAudioPacket& packet = *arrived.packet;
    if (!keeping && arrived.kept) {
      keeping = true;
      expected = sequence;  // what went before the mark is not filled in
    }
    for (; keeping && expected < sequence && out.size() < maxSamples; ++expected) out.insert(out.end(), previous, 0);
    expected = sequence + 1;
    auto& decoder = decoders[packet.codec.payloadType];
    if (!decoder) decoder = mediakit::createDecoder(packet.codec);
    const int n = decoder ? decoder->decode(packet.payload.data(), packet.payload.size(), frame.data(), frame.size()) : -1;
    if (n > 0) previous = static_cast<std::size_t>(n);
    if (!keeping) continue;
    if (n > 0) {
      out.insert(out.end(), frame.begin(), frame.begin() + n);
    } else {
      out.insert(out.end(), previous, 0);
    }
    if (out.size() >= maxSamples) break;
  }
  if (out.size() > maxSamples) out.resize(maxSamples);
  return out;
}

}  // namespace testbed
