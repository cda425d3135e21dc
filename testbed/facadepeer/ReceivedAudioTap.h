#pragma once

// What the peer's engine received of a call's audio, as a WAV file: each audio
// packet as it arrived, decoded in sequence order with a lost one as silence.
// A test judging a tone by it judges what the far end sent and the network
// carried, which a playout starved on a loaded machine cannot change.

#include <mutex>
#include <string>
#include <vector>

#include "mediakit/voice/VoiceEngine.h"

namespace testbed {

class ReceivedAudioTap final : public mediakit::ReceivedAudioObserver {
 public:
  explicit ReceivedAudioTap(mediakit::VoiceEngine& engine) : mEngine(engine) {}
  ~ReceivedAudioTap();
  ReceivedAudioTap(const ReceivedAudioTap&) = delete;
  ReceivedAudioTap& operator=(const ReceivedAudioTap&) = delete;

  // Forgets what came before and collects the packets of the first channel
  // heard from now on.
  void start();
  // Stops collecting and writes what came to `path` (16-bit mono PCM at the
  // first packet's clock rate); `result` says how many packets, or why not.
  bool stop(const std::string& path, std::string& result);

  void onReceivedAudio(int channel, const mediakit::ReceivedAudioPacket& packet) override;

  // The samples of `packets` in sequence order (first at 0, wrapping
  // sequence numbers unwrapped, repeats dropped, a gap as the previous
  // packet's length of silence), and their rate; only packets at the first
  // one's clock rate count. At most `maxSamples`.
  static std::vector<int16_t> decode(std::vector<mediakit::ReceivedAudioPacket> packets, int& rate,
                                     std::size_t maxSamples);

 private:
  mediakit::VoiceEngine& mEngine;
  std::mutex mMutex;
  int mChannel = -1;                                   // guarded by mMutex
  std::vector<mediakit::ReceivedAudioPacket> mPackets;  // guarded by mMutex
};

}  // namespace testbed
