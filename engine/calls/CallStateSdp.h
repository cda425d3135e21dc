#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/RWMutex.h"
#include "engine/calls/CodecSelection.h"
#include "engine/calls/CodecTables.h"
#include "engine/calls/MediaConnection.h"
#include "sip/stack/SdpContents.h"

namespace korvane {

// Reads an engine property; true when it cannot be read.
using PropertyReader = std::function<bool(const std::string& key, std::string& value)>;

// One side of a call's session description: the body, what parsing it against
// the local codec tables found (codec choice, telephone-event, CN, iSAC and
// speex payloads) and the media connections this side offered in it. The
// connections are lent by a pool and go back to it when the object goes.
//
// Locking: parseSdp takes the write lock; the getters, finalize,
// isOnRfc3264Hold and inBandDtmfSupported take the read lock. The body and the
// connection list are the owner's to serialise (the call holds its own lock).
class CallStateSdp {
 public:
  static constexpr int kErrSize = CodecTables::kErrSize;
  static constexpr const char* kInBandDtmfProperty = "audio::event::dtmf_ib";

  explicit CallStateSdp(bool offered);
  CallStateSdp(const sip::SdpContents& body, bool offered);
  ~CallStateSdp();
  CallStateSdp(const CallStateSdp&) = delete;
  CallStateSdp& operator=(const CallStateSdp&) = delete;

  // Parses once against `tables`; a second call is no failure and changes nothing.
  bool parseSdp(CodecTables& tables, char* err);
  // Hands the remote side's selection to this side's single connection.
  bool finalize(CallStateSdp& remote, char* err);

  CodecSelection* codecSelection();
  bool rfc2833DtmfSupported();
  int rfc2833DtmfPayloadValue();
  const MediaEngine::VoiceCodecInst* rfc2833DtmfMediaEngineCodec();
  bool comfortNoiseSupported();
  int comfortNoisePayloadValue();
  bool autoCodecSwitchSupported();
  int iSacPayloadValue();
  int speexPayloadValue();
  bool inBandDtmfSupported(const PropertyReader& properties);
  bool isOnRfc3264Hold();
  bool isParsed();
  bool isFinalized();

  // Connections: lent by `pool`, which takes them back at destruction.
  void setConnectionPool(MediaConnectionPool* pool) { mPool = pool; }
  unsigned numberOfConnections() const { return static_cast<unsigned>(mConnections.size()); }
  const std::vector<MediaConnection*>& offeredConnections() const { return mConnections; }
  void offeredConnections(std::vector<MediaConnection*> connections) { mConnections = std::move(connections); }
  void setConnection(unsigned index, MediaConnection* connection);

  sip::SdpContents* sdp() { return mSdp.get(); }
  bool isOffered() const { return mOffered; }

 private:
  bool pickVoiceCodecToUse(const sip::SdpContents::Medium& medium,
                           const std::vector<MediaEngine::VoiceCodecInst>& local, int* chosen);
  bool pickVideoCodecToUse(const sip::SdpContents::Medium& medium, const std::vector<CKVVideoCodec>& local,
                           int* chosen);

  std::unique_ptr<base::RWMutex> mLock;
  bool mFinalized = false;
  bool mComfortNoiseSupported = false;
  int mComfortNoisePayload = 0;
  bool mRfc2833Supported = false;
  int mRfc2833Payload = 0;
  std::optional<MediaEngine::VoiceCodecInst> mTelephoneEventCodec;
  bool mISacSupported = false;
  int mISacPayload = 0;
  bool mSpeexSupported = false;
  int mSpeexPayload = 0;
  bool mParsed = false;
  std::unique_ptr<sip::SdpContents> mSdp;
  std::vector<MediaConnection*> mConnections;  // lent by mPool
  MediaConnectionPool* mPool = nullptr;
  std::unique_ptr<CodecSelection> mCodecSelection;
  const bool mOffered;
};

// Whether a media protocol is a secure RTP profile (RTP/SAVP, RTP/SAVPF,
// UDP/TLS/RTP/SAVP...).
bool isSecureProfile(std::string_view protocol);
// Whether a medium can carry our media: not declined (port 0) and not over a
// secure profile, which we cannot meet (our SRTP keys are the engine's own).
bool usableMedium(const sip::SdpContents::Medium& medium);

// Whether two codec names are equal, ignoring case.
bool codecNameEquals(std::string_view a, std::string_view b);

// One fmtp parameter of a codec ("" when absent); the name ignores case.
std::string fmtpParameter(const sip::SdpContents::Codec& codec, std::string_view name);
// The RFC 6184 packetization mode of an H.264 entry: 0 when not given.
int h264PacketizationMode(const sip::SdpContents::Codec& codec);
// The sender's H.264 parameter sets from an entry's sprop-parameter-sets
// (base64 NAL units separated by commas), each unit's bytes. A unit that is
// not valid base64, is empty or too long, or is no sequence or picture
// parameter set is left out with a log line; so are units past the 32nd.
std::vector<std::string> h264ParameterSets(const sip::SdpContents::Codec& codec);
// The entry of a video medium that carries the named codec for us: the name
// (ignoring case) at 90000 Hz; for H.264 packetization mode 0 or 1 only (we do
// not interleave), an entry with mode 1 before one without. Null: none.
const sip::SdpContents::Codec* findVideoCodecIn(const sip::SdpContents::Medium& medium, std::string_view name);

// When the chosen voice codec has a dynamic number and the offer (the
// selection's voice medium) lists it by name and rate, sends it under the
// offer's number. True when it mapped.
bool mapOfferedDynamicPayload(CodecSelection& selection);

}  // namespace korvane
