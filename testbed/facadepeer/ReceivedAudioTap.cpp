#include "testbed/facadepeer/ReceivedAudioTap.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>

#include "mediakit/voice/AudioCodec.h"

namespace testbed {

namespace {

constexpr std::size_t kMaxSamples = 10 * 60 * 48000;  // ten minutes at the highest rate
constexpr std::size_t kMaxPackets = 10 * 60 * 100;    // ten minutes of 10 ms packets

void appendLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

bool writeReceivedWav(const std::string& path, int rate, const std::vector<int16_t>& samples) {
  std::string wav = "RIFF";
  const auto bytes = static_cast<uint32_t>(samples.size() * 2);
  appendLittleEndian(wav, 36 + bytes, 4);
  wav += "WAVEfmt ";
  appendLittleEndian(wav, 16, 4);
  appendLittleEndian(wav, 1, 2);  // PCM
  appendLittleEndian(wav, 1, 2);  // mono
  appendLittleEndian(wav, static_cast<uint32_t>(rate), 4);
  appendLittleEndian(wav, static_cast<uint32_t>(rate) * 2, 4);
  appendLittleEndian(wav, 2, 2);
  appendLittleEndian(wav, 16, 2);
  wav += "data";
  appendLittleEndian(wav, bytes, 4);
  for (int16_t s : samples) appendLittleEndian(wav, static_cast<uint16_t>(s), 2);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << wav;
  return static_cast<bool>(out.flush());
}

}  // namespace

ReceivedAudioTap::~ReceivedAudioTap() { mEngine.setReceivedAudioObserver(nullptr); }

void ReceivedAudioTap::start() {
  {
    std::lock_guard lock(mMutex);
    mChannel = -1;
    mPackets.clear();
  }
  mEngine.setReceivedAudioObserver(this);
}

bool ReceivedAudioTap::stop(const std::string& path, std::string& result) {
  mEngine.setReceivedAudioObserver(nullptr);
  std::vector<mediakit::ReceivedAudioPacket> packets;
  {
    std::lock_guard lock(mMutex);
    packets.swap(mPackets);
  }
  const std::size_t count = packets.size();
  int rate = 8000;
  const std::vector<int16_t> samples = decode(std::move(packets), rate, kMaxSamples);
  if (!writeReceivedWav(path, rate, samples)) {
    result = "cannot write " + path;
    return false;
  }
  result = std::to_string(count) + " packets";
  return true;
}

void ReceivedAudioTap::onReceivedAudio(int channel, const mediakit::ReceivedAudioPacket& packet) {
  std::lock_guard lock(mMutex);
  if (mChannel == -1) mChannel = channel;
  if (channel != mChannel || mPackets.size() >= kMaxPackets) return;
  mPackets.push_back(packet);
}

std::vector<int16_t> ReceivedAudioTap::decode(std::vector<mediakit::ReceivedAudioPacket> packets, int& rate,
                                              std::size_t maxSamples) {
  std::vector<int16_t> out;
  if (packets.empty()) return out;
  rate = packets.front().codec.clockRate;
  // Sequence numbers unwrapped step by step in arrival order; a repeat is dropped.
  std::map<int64_t, const mediakit::ReceivedAudioPacket*> bySequence;
  int64_t unwrapped = 0;
  uint16_t previousSequence = packets.front().sequence;
  for (const mediakit::ReceivedAudioPacket& p : packets) {
    if (p.codec.clockRate != rate) continue;
    unwrapped += static_cast<int16_t>(static_cast<uint16_t>(p.sequence - previousSequence));
    previousSequence = p.sequence;
    bySequence.emplace(unwrapped, &p);
  }
  std::map<int, std::unique_ptr<mediakit::AudioDecoder>> decoders;
  std::vector<int16_t> frame(4096);
  std::size_t previous = static_cast<std::size_t>(rate) / 50;  // 20 ms until a packet says otherwise
  int64_t expected = bySequence.begin()->first;
  for (const auto& [sequence, packet] : bySequence) {
    for (; expected < sequence && out.size() < maxSamples; ++expected) out.insert(out.end(), previous, 0);
    expected = sequence + 1;
    auto& decoder = decoders[packet->codec.payloadType];
    if (!decoder) decoder = mediakit::createDecoder(packet->codec);
    const int n = decoder ? decoder->decode(packet->payload.data(), packet->payload.size(), frame.data(), frame.size()) : -1;
    if (n > 0) {
      previous = static_cast<std::size_t>(n);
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
