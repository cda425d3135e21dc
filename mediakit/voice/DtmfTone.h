#pragma once

#include <cstddef>
#include <cstdint>

namespace mediakit {

// Telephone events of RFC 4733: 0-9 the digits, 10 '*', 11 '#', 12-15 A-D,
// 16 flash (no tone: out of band only).
inline constexpr int kDtmfFlash = 16;
inline constexpr int kMaxDtmfEvent = 16;

// The two frequencies (Hz) of an event's tone; false for an event without one.
bool dtmfFrequencies(int event, double& low, double& high);

// Makes the dual tone of one event at a fixed sample rate, in pieces of any
// size. Each of the two tones sits `attenuationDb` below a full-scale sine's
// power less 3 dB (0 dBm0 in the kit's scale). Not thread-safe; allocates nothing.
class DtmfToneGenerator {
 public:
  explicit DtmfToneGenerator(int sampleRate) : mRate(sampleRate) {}

  // Starts a tone of `samples` samples; false (and silent) for an event without one.
  bool start(int event, int attenuationDb, std::size_t samples);
  void stop() { mLeft = 0; }
  bool active() const { return mLeft > 0; }
  std::size_t remaining() const { return mLeft; }
  // Writes the next samples over out (mix: added, saturating); returns how
  // many came from the tone (the rest of out is left as it was).
  std::size_t render(int16_t* out, std::size_t count, bool mix = false);

 private:
  int mRate;
  double mLowStep = 0, mHighStep = 0;  // radians per sample
  double mLowPhase = 0, mHighPhase = 0;
  double mAmplitude = 0;
  std::size_t mLeft = 0;
};

}  // namespace mediakit

namespace mediakit {

// A telephone event as a channel received it: reported once when it begins and
// once when it ends (durationMs then set; 0 at the beginning).
struct TelephoneEvent {
  int event = 0;
  bool end = false;
  int volume = 0;      // dB below 0 dBm0, as sent
  int durationMs = 0;
};

}  // namespace mediakit
