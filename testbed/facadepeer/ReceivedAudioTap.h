#pragma once

// What the peer's engine received of a call's audio, as a WAV file: each audio
// packet as it arrived, decoded in sequence order with a lost one as silence.
// A test judging a tone by it judges what the far end sent and the network
// carried, which a playout starved on a loaded machine cannot change.
//
// Every packet is kept from the peer's start, and a stretch is decoded from
// its channel's first packet on: a codec with memory (Speex) decoding from the
// middle of a stream is out of step with the sender's encoder and may make
// its own noise.

#include <mutex>
#include <string>
#include <vector>

#include "mediakit/voice/VoiceEngine.h"

namespace testbed {

class ReceivedAudioTap final : public mediakit::ReceivedAudioObserver {
 public:
  // Told of the engine's packets until destroyed.
  explicit ReceivedAudioTap(mediakit::VoiceEngine& engine);
  ~ReceivedAudioTap();
  ReceivedAudioTap(const ReceivedAudioTap&) = delete;
  ReceivedAudioTap& operator=(const ReceivedAudioTap&) = delete;

  // Marks where the stretch to write begins.
  void start();
  // Writes the stretch since start() of the first channel heard in it to
  // `path` (16-bit mono PCM at the first packet's clock rate); `result` says
  // how many packets, or why not.
  bool stop(const std::string& path, std::string& result);

  void onReceivedAudio(int channel, const mediakit::ReceivedAudioPacket& packet) override;

  // The samples of `packets` in sequence order (first at 0, wrapping
  // sequence numbers unwrapped, repeats dropped, a gap as the previous
  // packet's length of silence), and their rate; only packets at the first
  // one's clock rate count. Those before `from` (an index into `packets`)
  // are decoded but not kept. At most `maxSamples`.
  static std::vector<int16_t> decode(const std::vector<mediakit::ReceivedAudioPacket>& packets, int& rate,
                                     std::size_t maxSamples, std::size_t from = 0);

 private:
  struct Kept {
    int channel;
    mediakit::ReceivedAudioPacket packet;
  };
  mediakit::VoiceEngine& mEngine;
  std::mutex mMutex;
  std::vector<Kept> mKept;  // guarded by mMutex
  std::size_t mMark = 0;    // guarded by mMutex
};

}  // namespace testbed
