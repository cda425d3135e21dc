/*
 * Puts the int-returning voice kit interface on top of mediakit::VoiceEngine. Calls translate
 * their arguments, forward them, and mostly turn the returned error code into 0 or -1 through
 * result(), which keeps the number for GetLastError. Outgoing packets travel the other way: the
 * engine calls an Adapter, which passes them to the VoiceKitTransport set for the channel. The
 * adapters live in mTransports under mTransportsMutex, and the engine holds bare pointers to them,
 * so it must let go of an adapter before that is freed.
 */
#include "engine/media/MediaKitVoice.h"

#include <cstring>
#include <string>
#include <system_error>

#include "base/Lock.h"
#include "mediakit/voice/VoiceEngine.h"

namespace korvane {

namespace {

// One per thread, so GetLastError must be called on the thread whose call failed. A success does
// not reset it: the value means something only right after a failure.
thread_local int tLastError = 0;

// 0, or -1 with the kit's number kept for GetLastError.
int result(std::error_code ec) {
  if (!ec) return 0;
  tLastError = ec.value();
  return -1;
}

// Lets the argument checks made in this class fail the same way as the engine's own errors, with a
// number for GetLastError.
int refuse(mediakit::VoiceError e) { return result(mediakit::make_error_code(e)); }

mediakit::CodecInst toKit(const VoiceKitCodec& c) {
  mediakit::CodecInst out;
  out.payloadType = c.pltype;
  // The length is bounded by the array, so a name that fills plname without a terminating zero is
  // still read within it.
  out.name.assign(c.plname, strnlen(c.plname, sizeof(c.plname)));
  out.clockRate = c.plfreq;
  out.packetSize = c.pacsize;
  out.channels = c.channels;
  out.rate = c.rate;
  return out;
}

// The plain numbers are cast to the engine's enums unchecked, so callers must use its numbering.
// keyLength is tested first because the cast to size_t below would turn a negative one into a huge
// limit.
bool srtpParams(int cipher, int keyLength, int authentication, int authKeyLength, int tagLength, int level,
                const unsigned char* key, mediakit::SrtpParams& out) {
  if (!key || keyLength <= 0) return false;
  out.cipher = static_cast<mediakit::SrtpCipher>(cipher);
  out.keyLength = keyLength;
  out.auth = static_cast<mediakit::SrtpAuth>(authentication);
  out.authKeyLength = authKeyLength;
  out.tagLength = tagLength;
  out.level = static_cast<mediakit::SrtpLevel>(level);
  // Never past the text's end: a short text stays short and the kit refuses it.
  const char* text = reinterpret_cast<const char*>(key);
  // With keyLength 30, a text of 40 characters gives its first 30 and one of 12 gives 12. Reading
  // stops at a zero byte, so the key has to be text, not raw bytes.
  out.key.assign(text, strnlen(text, static_cast<std::size_t>(keyLength)));
  return true;
}

}  // namespace

// Hands the kit's packets of one channel to the engine's transport.
class MediaKitVoice::Adapter : public mediakit::Transport {
 public:
  // Keeps only a reference, so the transport must live until it is replaced or cleared, or its
  // channel is deleted.
  explicit Adapter(VoiceKitTransport& to) : mTo(to) {}
  int sendRtp(int channel, const uint8_t* data, std::size_t length) override {
    // The transport's return value goes back to the engine unchanged.
    return mTo.SendPacket(channel, data, static_cast<int>(length));
  }
  int sendRtcp(int channel, const uint8_t* data, std::size_t length) override {
    return mTo.SendRTCPPacket(channel, data, static_cast<int>(length));
  }

 private:
  VoiceKitTransport& mTo;
};

MediaKitVoice::MediaKitVoice() : MediaKitVoice(mediakit::VoiceEngine::processEngine()) {}

MediaKitVoice::MediaKitVoice(mediakit::VoiceEngine& engine) : mEngine(engine) {}

MediaKitVoice::~MediaKitVoice() {
  // The kit must not keep pointers to adapters that go away with us.
  base::Lock lock(mTransportsMutex);
  // The destructor's body runs before the members are destroyed, so the adapters still exist while
  // the engine is told to drop them.
  for (auto& [channel, adapter] : mTransports) mEngine.setTransport(channel, nullptr);
}

// Built on the first call; C++ makes sure this happens once even when several threads arrive
// together.
MediaKitVoice& MediaKitVoice::processKit() {
  static MediaKitVoice* kit = new MediaKitVoice();  // never freed, like the process engine
  return *kit;
}

// Calling it again on an initialized engine succeeds and does nothing.
int MediaKitVoice::Init() {
  if (mEngine.initialized()) return 0;
  return result(mEngine.init());
}

int MediaKitVoice::Terminate() {
  base::Lock lock(mTransportsMutex);
  // The engine is shut down before the adapters are freed, as it may call them until then.
  const int r = result(mEngine.terminate());
  mTransports.clear();
  return r;
}

int MediaKitVoice::GetVersion(char* text, int size) {
  if (!text || size <= 0) return refuse(mediakit::VoiceError::kInvalidArgument);
  const std::string v = mEngine.version();
  // One byte is kept for the terminating zero: with size 8, a version of 12 characters is cut to
  // its first 7. A cut text still counts as success.
  const std::size_t n = std::min(v.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(text, v.data(), n);
  text[n] = '\0';
  return 0;
}

int MediaKitVoice::GetLastError() { return tLastError; }

// An error gives -1 but does not pass through result(), so GetLastError says nothing about it.
int MediaKitVoice::GetPlayoutDelayMs(int channel) {
  int delay = -1;
  return mEngine.playoutDelayMs(channel, delay) ? -1 : delay;
}

int MediaKitVoice::fromError(std::error_code ec) { return result(ec); }

int MediaKitVoice::CreateChannel() {
  int channel = -1;
  if (result(mEngine.createChannel(channel))) return -1;
  return channel;
}

// The lock spans both steps, so no SetSendTransport can store a new adapter for the channel
// between the delete and the erase.
int MediaKitVoice::DeleteChannel(int channel) {
  base::Lock lock(mTransportsMutex);
  const int r = result(mEngine.deleteChannel(channel));
  mTransports.erase(channel);  // the kit let go of it with the channel
  return r;
}

int MediaKitVoice::EnableRTCP(int channel, int on) { return result(mEngine.setRtcp(channel, on != 0)); }

int MediaKitVoice::SetRTCPCNAME(int channel, const char* cname) {
  if (!cname) return refuse(mediakit::VoiceError::kInvalidArgument);
  return result(mEngine.setRtcpCname(channel, cname));
}

int MediaKitVoice::SetDTMFPayloadType(int channel, int payloadType) {
  return result(mEngine.setDtmfPayloadType(channel, payloadType));
}

int MediaKitVoice::SetDTMFFeedbackStatus(int on) { return result(mEngine.setDtmfFeedback(on != 0)); }

int MediaKitVoice::SendDTMF(int channel, int event, bool inBand, bool, int length, int level) {
  // Direct local feedback is not offered; the engine never asks for it.
  return result(mEngine.sendDtmf(channel, event, inBand, length, level));
}

// Before Init this is -1 with an error number, not a count of 0.
int MediaKitVoice::GetNofCodecs() {
  if (!mEngine.initialized()) return refuse(mediakit::VoiceError::kNotInitialized);
  return static_cast<int>(mEngine.codecs().size());
}

int MediaKitVoice::GetCodec(int index, VoiceKitCodec* codec) {
  const auto codecs = mEngine.codecs();
  // The index is checked for being negative before the cast, which would otherwise make it a large
  // positive number.
  if (!codec || index < 0 || static_cast<std::size_t>(index) >= codecs.size()) {
    return refuse(mediakit::VoiceError::kInvalidArgument);
  }
  const auto& c = codecs[static_cast<std::size_t>(index)];
  *codec = VoiceKitCodec{};
  codec->pltype = c.payloadType;
  // Copies at most one byte less than the array holds; the reset above supplies the zero that ends
  // a longer name.
  std::strncpy(codec->plname, c.name.c_str(), sizeof(codec->plname) - 1);
  codec->plfreq = c.clockRate;
  codec->pacsize = c.packetSize;
  codec->channels = c.channels;
  codec->rate = c.rate;
  return 0;
}

int MediaKitVoice::SetRecPayloadType(int channel, const VoiceKitCodec* codec) {
  if (!codec) return refuse(mediakit::VoiceError::kInvalidArgument);
  return result(mEngine.setReceivePayloadType(channel, toKit(*codec)));
}

int MediaKitVoice::SetSendCodec(int channel, const VoiceKitCodec* codec) {
  if (!codec) return refuse(mediakit::VoiceError::kInvalidArgument);
  return result(mEngine.setSendCodec(channel, toKit(*codec)));
}

// The last two arguments belong to the interface and have no effect here.
int MediaKitVoice::SetSendCodecAuto(int channel, bool enable, int, int) {
  return result(mEngine.setSendCodecAuto(channel, enable));
}

int MediaKitVoice::StartSend(int channel) { return result(mEngine.startSend(channel)); }
int MediaKitVoice::StopSend(int channel) { return result(mEngine.stopSend(channel)); }
int MediaKitVoice::StartPlayout(int channel) { return result(mEngine.startPlayout(channel)); }
int MediaKitVoice::StopPlayout(int channel) { return result(mEngine.stopPlayout(channel)); }

// The order matters: the engine gets the new adapter first, and only then does the map take it and
// free the old one. If the engine refuses, the new adapter is freed on return and the map keeps
// the old one.
int MediaKitVoice::SetSendTransport(int channel, VoiceKitTransport& transport) {
  base::Lock lock(mTransportsMutex);
  auto adapter = std::make_unique<Adapter>(transport);
  if (result(mEngine.setTransport(channel, adapter.get()))) return -1;
  // The kit took the new one; the old adapter is no longer called.
  mTransports[channel] = std::move(adapter);
  return 0;
}

// On failure the adapter stays in the map, since the engine may still point to it. The wait for a
// send happens with mTransportsMutex held, so a transport that called back into these methods from
// its send could deadlock.
int MediaKitVoice::ClearSendTransport(int channel) {
  base::Lock lock(mTransportsMutex);
  // The channel waits out a send under way before it lets go of the adapter.
  if (result(mEngine.setTransport(channel, nullptr))) return -1;
  mTransports.erase(channel);
  return 0;
}

int MediaKitVoice::ReceivedRTPPacket(int channel, const void* data, int length) {
  // Length is checked here because, cast to size_t, -1 would become an enormous packet.
  if (!data || length <= 0) return refuse(mediakit::VoiceError::kInvalidPacket);
  return result(mEngine.receivedRtp(channel, data, static_cast<std::size_t>(length)));
}

int MediaKitVoice::ReceivedRTCPPacket(int channel, const void* data, int length) {
  if (!data || length <= 0) return refuse(mediakit::VoiceError::kInvalidPacket);
  return result(mEngine.receivedRtcp(channel, data, static_cast<std::size_t>(length)));
}

// Covers the sending direction only; receiving is switched on by its own call with its own copy of
// the parameters.
int MediaKitVoice::EnableSRTPSend(int channel, int cipher, int keyLength, int authentication, int authKeyLength,
                                  int tagLength, int level, const unsigned char* key) {
  mediakit::SrtpParams params;
  if (!srtpParams(cipher, keyLength, authentication, authKeyLength, tagLength, level, key, params)) {
    return refuse(mediakit::VoiceError::kInvalidArgument);
  }
  return result(mEngine.enableSrtpSend(channel, params));
}

int MediaKitVoice::EnableSRTPReceive(int channel, int cipher, int keyLength, int authentication, int authKeyLength,
                                     int tagLength, int level, const unsigned char* key) {
  mediakit::SrtpParams params;
  if (!srtpParams(cipher, keyLength, authentication, authKeyLength, tagLength, level, key, params)) {
    return refuse(mediakit::VoiceError::kInvalidArgument);
  }
  return result(mEngine.enableSrtpReceive(channel, params));
}

int MediaKitVoice::DisableSRTPSend(int channel) { return result(mEngine.disableSrtpSend(channel)); }
int MediaKitVoice::DisableSRTPReceive(int channel) { return result(mEngine.disableSrtpReceive(channel)); }

// The mode is passed on as a number, while gain control and noise suppression reduce theirs to on
// or off.
int MediaKitVoice::SetECStatus(int mode) { return result(mEngine.setEchoCancellation(mode)); }
int MediaKitVoice::GetECStatus() { return mEngine.echoCancellation(); }
int MediaKitVoice::SetAGCStatus(int on) { return result(mEngine.setGainControl(on != 0)); }
int MediaKitVoice::GetAGCStatus() { return mEngine.gainControl() ? 1 : 0; }
int MediaKitVoice::SetNRStatus(int on) { return result(mEngine.setNoiseSuppression(on != 0)); }
int MediaKitVoice::SetNRpolicy(int level) { return result(mEngine.setNoiseSuppressionLevel(level)); }
int MediaKitVoice::GetNRStatus() { return mEngine.noiseSuppression() ? 1 : 0; }

// Only the on/off switch reaches the engine; the other two settings are ignored.
int MediaKitVoice::SetVADStatus(int channel, bool on, int, bool) { return result(mEngine.setVad(channel, on)); }

int MediaKitVoice::SetSendCNPayloadType(int channel, int payloadType, int frequency) {
  return result(mEngine.setCnPayloadType(channel, payloadType, frequency));
}

int MediaKitVoice::GetInputLevel() { return mEngine.inputLevel(); }

// The channel is ignored: the engine has one output level, not one per channel.
int MediaKitVoice::GetOutputLevel(int) { return mEngine.outputLevel(); }

}  // namespace korvane
