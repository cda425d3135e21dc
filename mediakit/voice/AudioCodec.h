#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mediakit/voice/VoiceTypes.h"

namespace mediakit {

// Encoders and decoders of the audio codecs this kit offers. One instance serves
// one direction of one channel; not thread-safe (the channel's lock guards it).

class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;
  // Encodes one packet of `samples` samples at the codec's clock rate (a multiple
  // of frameSamples()). Returns the payload length, or -1 when it does not fit.
  virtual int encode(const int16_t* pcm, std::size_t samples, uint8_t* out, std::size_t capacity) = 0;
  virtual std::size_t frameSamples() const = 0;
};

class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;
  // Decodes one payload. Returns the samples written, or -1 for a payload the
  // codec cannot read (garbage, wrong length, more than `capacity` samples).
  virtual int decode(const uint8_t* payload, std::size_t length, int16_t* out, std::size_t capacity) = 0;
  // Makes up `samples` samples for a lost packet. False when the codec has no
  // concealment of its own (the caller then plays silence).
  virtual bool conceal(int16_t* /*out*/, std::size_t /*samples*/) { return false; }
};

enum class CodecKind { kAudio, kTelephoneEvent, kComfortNoise };

// The codecs of this kit in the order it lists them, with its default payload types.
const std::vector<CodecInst>& supportedCodecs();
// The kit's entry with this name (any case) and clock rate; nullptr when none.
const CodecInst* findCodec(const std::string& name, int clockRate);
CodecKind codecKind(const CodecInst& codec);
// Samples per codec frame; packet sizes are multiples of it.
std::size_t codecFrameSamples(const CodecInst& codec);

// nullptr for codecs that carry no audio (telephone-event, CN) or are unknown.
std::unique_ptr<AudioEncoder> createEncoder(const CodecInst& codec);
std::unique_ptr<AudioDecoder> createDecoder(const CodecInst& codec);

}  // namespace mediakit
