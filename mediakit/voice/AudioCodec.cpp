/*
 * Lists the voice codecs and wraps G.711, GSM, Speex and L16 behind the AudioEncoder and
 * AudioDecoder interfaces. A caller finds an entry by name and clock rate, then hands it to
 * createEncoder() or createDecoder(). Encoders take samples and return bytes, decoders take bytes
 * and return samples, and both answer -1 when the input or the room in the output does not suit.
 * GSM and Speex objects carry state from one frame to the next, so each stream needs its own
 * object, fed in order; G.711 and L16 keep none.
 */
#include "mediakit/voice/AudioCodec.h"

#include <gsm.h>
#include <speex/speex.h>
#include <strings.h>

#include <cstring>

#include "mediakit/voice/G711.h"
#include "mediakit/voice/SampleOps.h"

namespace mediakit {

namespace {

// Tied to the Speex bit rates in the codec table: 27800 wideband and 15000 narrowband are the
// rates of quality 8, so the two change together.
constexpr int kSpeexQuality = 8;
// The speexenc tool's default. The encoder's own start value (2) and below leave
// audible coding noise on wideband tones (about 16 dB more at 2, 26 dB at 1).
constexpr int kSpeexComplexity = 3;

// Function-local so other files' static initialisers may use it.
const std::vector<CodecInst>& codecTable() {
  // findCodec() hands out pointers into this vector, which stay valid because it is const and
  // lives as long as the program.
  static const std::vector<CodecInst> codecs = {
    {0, "PCMU", 8000, 160, 1, 64000},
    {8, "PCMA", 8000, 160, 1, 64000},
    {3, "GSM", 8000, 160, 1, 13200},
    {97, "speex", 16000, 320, 1, 27800},
    {98, "speex", 8000, 160, 1, 15000},
    {99, "L16", 16000, 320, 1, 256000},
    {101, "telephone-event", 8000, 160, 1, 0},
    {13, "CN", 8000, 160, 1, 0},
  };
  return codecs;
}

// Codec names in SDP ignore letter case, so "pcmu" must match "PCMU".
bool sameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

class G711Encoder : public AudioEncoder {
 public:
  explicit G711Encoder(bool ulaw) : mUlaw(ulaw) {}
  int encode(const int16_t* pcm, std::size_t samples, uint8_t* out, std::size_t capacity) override {
    // G.711 makes one byte of each sample, so the two counts compare directly. The converters are
    // given no output size, hence the check beforehand.
    if (samples > capacity) return -1;
    if (mUlaw) {
      g711::linearToUlaw(pcm, samples, out);
    } else {
      g711::linearToAlaw(pcm, samples, out);
    }
    return static_cast<int>(samples);
  }
  // 10 ms at 8000 Hz, the figure codecFrameSamples() also gives for PCMU and PCMA. encode() itself
  // takes other lengths too.
  std::size_t frameSamples() const override { return 80; }

 private:
  bool mUlaw;
};

class G711Decoder : public AudioDecoder {
 public:
  explicit G711Decoder(bool ulaw) : mUlaw(ulaw) {}
  int decode(const uint8_t* payload, std::size_t length, int16_t* out, std::size_t capacity) override {
    // One byte becomes one sample, so length is also the number of samples written.
    if (length == 0 || length > capacity) return -1;
    if (mUlaw) {
      g711::ulawToLinear(payload, length, out);
    } else {
      g711::alawToLinear(payload, length, out);
    }
    return static_cast<int>(length);
  }

 private:
  bool mUlaw;
};

constexpr std::size_t kGsmFrameSamples = 160;
// A full-rate frame of 160 samples lasts 20 ms, so 33 bytes make 50 * 33 * 8 = 13,200 bit/s, the
// rate in the table.
constexpr std::size_t kGsmFrameBytes = 33;

struct GsmDeleter {
  void operator()(gsm_state* g) const { gsm_destroy(g); }
};

class GsmEncoder : public AudioEncoder {
 public:
  GsmEncoder() : mGsm(gsm_create()) {}
  int encode(const int16_t* pcm, std::size_t samples, uint8_t* out, std::size_t capacity) override {
    // Only whole frames are coded, so callers should pass multiples of 160: 320 samples give two
    // frames and 66 bytes.
    const std::size_t frames = samples / kGsmFrameSamples;
    if (!mGsm || frames * kGsmFrameBytes > capacity) return -1;
    gsm_signal block[kGsmFrameSamples];
    for (std::size_t f = 0; f < frames; ++f) {
      // gsm_encode() takes a non-const pointer, so it gets a copy rather than the caller's const
      // samples.
      std::memcpy(block, pcm + f * kGsmFrameSamples, sizeof(block));
      gsm_encode(mGsm.get(), block, out + f * kGsmFrameBytes);
    }
    return static_cast<int>(frames * kGsmFrameBytes);
  }
  std::size_t frameSamples() const override { return kGsmFrameSamples; }

 private:
  std::unique_ptr<gsm_state, GsmDeleter> mGsm;
};

class GsmDecoder : public AudioDecoder {
 public:
  GsmDecoder() : mGsm(gsm_create()) {}
  int decode(const uint8_t* payload, std::size_t length, int16_t* out, std::size_t capacity) override {
    // The payload must be whole 33-byte frames; 66 bytes decode to 320 samples. A failed
    // gsm_create() also shows up here, as -1 from each call.
    if (!mGsm || length == 0 || length % kGsmFrameBytes != 0) return -1;
    const std::size_t frames = length / kGsmFrameBytes;
    if (frames * kGsmFrameSamples > capacity) return -1;
    for (std::size_t f = 0; f < frames; ++f) {
      gsm_byte frame[kGsmFrameBytes];
      std::memcpy(frame, payload + f * kGsmFrameBytes, kGsmFrameBytes);
      // libgsm refuses a frame without its signature bits. The whole payload then fails, though
      // earlier frames may already have been written to out.
      if (gsm_decode(mGsm.get(), frame, out + f * kGsmFrameSamples) != 0) return -1;
    }
    return static_cast<int>(frames * kGsmFrameSamples);
  }

 private:
  std::unique_ptr<gsm_state, GsmDeleter> mGsm;
};

class SpeexEncoder : public AudioEncoder {
 public:
  explicit SpeexEncoder(bool wideband) {
    mState = speex_encoder_init(speex_lib_get_mode(wideband ? SPEEX_MODEID_WB : SPEEX_MODEID_NB));
    int quality = kSpeexQuality;
    speex_encoder_ctl(mState, SPEEX_SET_QUALITY, &quality);
    int complexity = kSpeexComplexity;
    speex_encoder_ctl(mState, SPEEX_SET_COMPLEXITY, &complexity);
    // The library reports the frame size for the chosen mode: 160 samples narrowband, 320
    // wideband. The scratch buffer is sized from it, so this query must come first.
    speex_encoder_ctl(mState, SPEEX_GET_FRAME_SIZE, &mFrame);
    speex_bits_init(&mBits);
    mScratch.resize(static_cast<std::size_t>(mFrame));
  }
  ~SpeexEncoder() override {
    speex_bits_destroy(&mBits);
    speex_encoder_destroy(mState);
  }
  int encode(const int16_t* pcm, std::size_t samples, uint8_t* out, std::size_t capacity) override {
    const std::size_t frame = static_cast<std::size_t>(mFrame);
    // Empties only the bit buffer, so each call yields one self-contained packet; the coder's
    // history in mState carries on.
    speex_bits_reset(&mBits);
    // Frames are packed back to back in one packet: 640 wideband samples make two. Samples short
    // of a whole frame are not coded.
    for (std::size_t done = 0; done + frame <= samples; done += frame) {
      // The encoder may write into its input.
      std::memcpy(mScratch.data(), pcm + done, frame * sizeof(int16_t));
      speex_encode_int(mState, mScratch.data(), &mBits);
    }
    // speex_bits_write() would cut the data to the given size without an error, so a packet that
    // does not fit is refused first.
    if (static_cast<std::size_t>(speex_bits_nbytes(&mBits)) > capacity) return -1;
    return speex_bits_write(&mBits, reinterpret_cast<char*>(out), static_cast<int>(capacity));
  }
  std::size_t frameSamples() const override { return static_cast<std::size_t>(mFrame); }

 private:
  void* mState = nullptr;
  SpeexBits mBits{};
  int mFrame = 160;
  std::vector<spx_int16_t> mScratch;
};

class SpeexDecoder : public AudioDecoder {
 public:
  explicit SpeexDecoder(bool wideband) {
    mState = speex_decoder_init(speex_lib_get_mode(wideband ? SPEEX_MODEID_WB : SPEEX_MODEID_NB));
    int enhance = 1;
    // Turns on the decoder's perceptual enhancement, which works on the output alone and needs
    // nothing from the sender.
    speex_decoder_ctl(mState, SPEEX_SET_ENH, &enhance);
    speex_decoder_ctl(mState, SPEEX_GET_FRAME_SIZE, &mFrame);
    speex_bits_init(&mBits);
  }
  ~SpeexDecoder() override {
    speex_bits_destroy(&mBits);
    speex_decoder_destroy(mState);
  }
  int decode(const uint8_t* payload, std::size_t length, int16_t* out, std::size_t capacity) override {
    if (length == 0 || length > 1500) return -1;
    const std::size_t frame = static_cast<std::size_t>(mFrame);
    // Replaces the buffer's contents, so no bits of the previous packet remain. The payload does
    // not say how many frames it holds; the loop below finds out by decoding.
    speex_bits_read_from(&mBits, reinterpret_cast<const char*>(payload), static_cast<int>(length));
    std::size_t done = 0;
    // Trailing bits shorter than a byte are padding, not another frame.
    while (speex_bits_remaining(&mBits) >= 8) {
      if (done + frame > capacity) return -1;
      const int result = speex_decode_int(mState, &mBits, out + done);
      if (result == -1) break;  // terminator
      // A corrupt frame ends the packet but keeps what came before: if the second wideband frame
      // is bad, the result is 320. With no good frame it is -1.
      if (result != 0) return done == 0 ? -1 : static_cast<int>(done);
      done += frame;
    }
    // A payload holding nothing but a terminator counts as a failure too.
    return done == 0 ? -1 : static_cast<int>(done);
  }
  // Fills a gap left by lost packets. Null bits tell Speex that a frame is missing, and it
  // extrapolates from its state, which moves on as in a normal decode. Only whole frames can be
  // made: 320 samples take one call wideband, two narrowband.
  bool conceal(int16_t* out, std::size_t samples) override {
    const std::size_t frame = static_cast<std::size_t>(mFrame);
    if (samples % frame != 0) return false;
    for (std::size_t done = 0; done < samples; done += frame) {
      speex_decode_int(mState, nullptr, out + done);
    }
    return true;
  }

 private:
  void* mState = nullptr;
  SpeexBits mBits{};
  int mFrame = 160;
};

class L16Encoder : public AudioEncoder {
 public:
  int encode(const int16_t* pcm, std::size_t samples, uint8_t* out, std::size_t capacity) override {
    if (samples * 2 > capacity) return -1;
    // L16 travels in network byte order, two bytes a sample, so 160 samples fill 320 bytes.
    sampleops::toBigEndian(pcm, samples, out);
    return static_cast<int>(samples * 2);
  }
  // Samples are coded independently, so any count is a whole number of frames.
  std::size_t frameSamples() const override { return 1; }
};

class L16Decoder : public AudioDecoder {
 public:
  int decode(const uint8_t* payload, std::size_t length, int16_t* out, std::size_t capacity) override {
    // An odd length would end in half a sample.
    if (length == 0 || length % 2 != 0 || length / 2 > capacity) return -1;
    sampleops::fromBigEndian(payload, length / 2, out);
    return static_cast<int>(length / 2);
  }
};

}  // namespace

const std::vector<CodecInst>& supportedCodecs() { return codecTable(); }

// The name alone is not enough, as speex has a row for each clock: "SPEEX" at 8000 finds payload
// type 98. Returns nullptr when no row matches both.
const CodecInst* findCodec(const std::string& name, int clockRate) {
  for (const auto& codec : codecTable()) {
    if (sameName(name, codec.name.c_str()) && codec.clockRate == clockRate) return &codec;
  }
  return nullptr;
}

// Goes by name only; whatever is not one of the two special names counts as audio, listed in the
// table or not.
CodecKind codecKind(const CodecInst& codec) {
  if (sameName(codec.name, "telephone-event")) return CodecKind::kTelephoneEvent;
  if (sameName(codec.name, "CN")) return CodecKind::kComfortNoise;
  return CodecKind::kAudio;
}

// GSM and Speex give the codec's fixed frame, matching their encoders' frameSamples(). The others
// give 10 ms: 80 samples at 8000 Hz, 160 at 16000.
std::size_t codecFrameSamples(const CodecInst& codec) {
  if (sameName(codec.name, "GSM")) return kGsmFrameSamples;
  if (sameName(codec.name, "speex")) return codec.clockRate == 16000 ? 320 : 160;
  if (sameName(codec.name, "L16")) return static_cast<std::size_t>(codec.clockRate / 100);
  return static_cast<std::size_t>(codec.clockRate / 100);
}

// Returns nullptr for telephone-event and CN, which have no coder here; codecKind() tells them
// apart beforehand. The entry need not come from the table: L16 is also accepted at 8000 Hz, which
// has no row.
std::unique_ptr<AudioEncoder> createEncoder(const CodecInst& codec) {
  if (sameName(codec.name, "PCMU") && codec.clockRate == 8000) return std::make_unique<G711Encoder>(true);
  if (sameName(codec.name, "PCMA") && codec.clockRate == 8000) return std::make_unique<G711Encoder>(false);
  if (sameName(codec.name, "GSM") && codec.clockRate == 8000) return std::make_unique<GsmEncoder>();
  if (sameName(codec.name, "speex") && (codec.clockRate == 8000 || codec.clockRate == 16000)) {
    return std::make_unique<SpeexEncoder>(codec.clockRate == 16000);
  }
  if (sameName(codec.name, "L16") && (codec.clockRate == 8000 || codec.clockRate == 16000)) {
    return std::make_unique<L16Encoder>();
  }
  return nullptr;
}

// Accepts the same name and clock pairs as createEncoder(). Keep the two in step, or a codec could
// be sent but not received.
std::unique_ptr<AudioDecoder> createDecoder(const CodecInst& codec) {
  if (sameName(codec.name, "PCMU") && codec.clockRate == 8000) return std::make_unique<G711Decoder>(true);
  if (sameName(codec.name, "PCMA") && codec.clockRate == 8000) return std::make_unique<G711Decoder>(false);
  if (sameName(codec.name, "GSM") && codec.clockRate == 8000) return std::make_unique<GsmDecoder>();
  if (sameName(codec.name, "speex") && (codec.clockRate == 8000 || codec.clockRate == 16000)) {
    return std::make_unique<SpeexDecoder>(codec.clockRate == 16000);
  }
  if (sameName(codec.name, "L16") && (codec.clockRate == 8000 || codec.clockRate == 16000)) {
    return std::make_unique<L16Decoder>();
  }
  return nullptr;
}

}  // namespace mediakit
