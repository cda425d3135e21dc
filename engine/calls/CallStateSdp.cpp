/*
 * Turns one side's SDP into the codecs, ports and addresses the call's media will use. parseSdp()
 * loads our codec tables, walks the media in order and lets the two pick methods choose by our
 * table's ranking; the outcome is a CodecSelection plus payload numbers for telephone events,
 * comfort noise, iSAC and speex. finalize() comes after a successful parse and once exactly one
 * connection is left, and gives that connection the remote SDP's selection to send with. The
 * getters read the results under mLock. The free functions interpret single media and H.264 fmtp
 * values, and connections still held go back to their pool on destruction.
 */
#include "engine/calls/CallStateSdp.h"

#include <cstring>
#include <string_view>

#define VELTO_SUBSYSTEM "CALLS"
#include "base/Base64.h"
#include "base/Lock.h"
#include "base/Log.h"

namespace korvane {

namespace {
constexpr unsigned kVideoRate = 90000;  // every RTP video clock
// Real sequence and picture parameter sets are tens of bytes; a peer's SDP
// gets no say over how much we hand the decoder beyond this.
constexpr std::size_t kMaxParameterSetBytes = 1024;
constexpr std::size_t kMaxParameterSets = 32;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
}  // namespace

bool codecNameEquals(std::string_view a, std::string_view b) { return sip::caseInsensitiveEqual(a, b); }

bool isSecureProfile(std::string_view protocol) {
  // A four-character window finds SAVP wherever it stands: RTP/SAVP and UDP/TLS/RTP/SAVPF match,
  // RTP/AVP does not. Adding to i instead of subtracting from the unsigned size keeps protocols
  // shorter than four characters from wrapping round.
  for (std::size_t i = 0; i + 4 <= protocol.size(); ++i) {
    if (sip::caseInsensitiveEqual(protocol.substr(i, 4), "SAVP")) return true;
  }
  return false;
}

bool usableMedium(const sip::SdpContents::Medium& medium) {
  if (medium.port() == 0) return false;  // declined (RFC 3264 5.1, 6)
  if (isSecureProfile(medium.protocol())) {
    // Our SRTP is keyed by the engine itself, never by the peer's SDP keys:
    // we cannot meet a secure profile, and plain RTP to it would be heard by no one.
    DebugLog(<< "usableMedium(): " << medium.name() << " medium over " << medium.protocol() << " refused");
    return false;
  }
  return true;
}

// Returns the first match with spaces and tabs trimmed. An empty result stands for both a missing
// parameter and one without a value.
std::string fmtpParameter(const sip::SdpContents::Codec& codec, std::string_view name) {
  const std::string_view params = codec.parameters();
  size_t pos = 0;
  while (pos <= params.size()) {
    size_t end = params.find(';', pos);
    if (end == std::string_view::npos) end = params.size();
    std::string_view item = params.substr(pos, end - pos);
    // Split at the first equals sign only, so base64 padding stays in the value: x=ab== gives
    // ab==.
    const size_t eq = item.find('=');
    auto trim = [](std::string_view v) {
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      return v;
    };
    if (eq != std::string_view::npos && codecNameEquals(trim(item.substr(0, eq)), name)) {
      return std::string(trim(item.substr(eq + 1)));
    }
    pos = end + 1;
  }
  return {};
}

int h264PacketizationMode(const sip::SdpContents::Codec& codec) {
  const std::string mode = fmtpParameter(codec, "packetization-mode");
  // RFC 6184 makes 0 the mode when the parameter is missing. Below, a single digit is required: 1
  // gives 1, 10 gives -1, and findVideoCodecIn() passes over that entry.
  if (mode.empty()) return 0;
  if (mode.size() > 1 || mode[0] < '0' || mode[0] > '9') return -1;  // nothing we know
  return mode[0] - '0';
}

std::vector<std::string> h264ParameterSets(const sip::SdpContents::Codec& codec) {
  std::vector<std::string> sets;
  const std::string text = fmtpParameter(codec, "sprop-parameter-sets");
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view item = std::string_view(text).substr(pos, end - pos);
    // Moved on before the checks, so that each continue below goes to the next item and not to the
    // same one again.
    pos = end + 1;
    if (sets.size() == kMaxParameterSets) {
      WarningLog(<< "h264ParameterSets(): more than " << kMaxParameterSets << " parameter sets; the rest ignored");
      break;
    }
    // Checked in its encoded length first: an oversize unit is never decoded.
    if (item.empty() || item.size() > (kMaxParameterSetBytes + 2) / 3 * 4) {
      WarningLog(<< "h264ParameterSets(): parameter set of " << item.size() << " characters ignored");
      continue;
    }
    auto unit = base::base64Decode(item);
    if (!unit) {
      WarningLog(<< "h264ParameterSets(): parameter set that is not base64 ignored");
      continue;
    }
    // An empty unit gets 0x80, whose top bit makes the check below refuse it, so front() is not
    // called on nothing. For a real unit the low five bits are the type: 0x67 gives 7, a sequence
    // parameter set, and 0x68 gives 8, a picture parameter set.
    const auto header = unit->empty() ? 0x80 : static_cast<unsigned char>(unit->front());
    const int type = header & 0x1f;
    // The text check allows (1024 + 2) / 3 * 4 = 1368 characters, which can decode to 1026 bytes,
    // so the exact limit is tested again here.
    if (unit->size() < 2 || unit->size() > kMaxParameterSetBytes || (header & 0x80) ||
        (type != kNalSps && type != kNalPps)) {
      WarningLog(<< "h264ParameterSets(): NAL unit of type " << type << " and " << unit->size()
                 << " bytes ignored; only sequence and picture parameter sets are taken");
      continue;
    }
    sets.push_back(std::move(*unit));
  }
  return sets;
}

// For H.264 the same name may appear once per packetization mode. Mode 1 wins at once and the
// first mode 0 entry is kept in reserve: with 96 in mode 0 and 97 in mode 1 the result is 97.
// Other modes are never returned. The pointer leads into medium and lives no longer than it does.
const sip::SdpContents::Codec* findVideoCodecIn(const sip::SdpContents::Medium& medium, std::string_view name) {
  const bool h264 = codecNameEquals(name, "H264");
  const sip::SdpContents::Codec* found = nullptr;
  for (const auto& codec : medium.codecs()) {
    if (!codecNameEquals(codec.getName(), name) || codec.getRate() != kVideoRate) continue;
    if (!h264) return &codec;
    const int mode = h264PacketizationMode(codec);
    if (mode == 1) return &codec;
    if (mode == 0 && !found) found = &codec;
  }
  return found;
}

// Finds the number under which the medium lists our chosen voice codec, matching name and rate.
// With mInitialPayload 105 and the codec listed as 98, mSendPayload becomes 98. Outside 96 to 127,
// the dynamic range, the selection is left alone, because static numbers mean the same to both
// sides.
bool mapOfferedDynamicPayload(CodecSelection& selection) {
  const MediaEngine::VoiceCodecInst& chosen = selection.mVoiceCodec;
  if (selection.mInitialPayload < 96 || selection.mInitialPayload > 127) return false;
  for (const auto& codec : selection.mVoiceMedium.codecs()) {
    if (codecNameEquals(codec.getName(), chosen.plName) && static_cast<int>(codec.getRate()) == chosen.freq) {
      selection.mDynamicPayloadMapped = true;
      selection.mSendPayload = codec.payloadType();
      return true;
    }
  }
  return false;
}

CallStateSdp::CallStateSdp(bool offered)
    : mLock(std::make_unique<base::RWMutex>()), mSdp(std::make_unique<sip::SdpContents>()), mOffered(offered) {}

CallStateSdp::CallStateSdp(const sip::SdpContents& body, bool offered)
    : mLock(std::make_unique<base::RWMutex>()), mSdp(std::make_unique<sip::SdpContents>(body)), mOffered(offered) {}

CallStateSdp::~CallStateSdp() {
  if (!mPool) return;
  char err[kErrSize];
  for (MediaConnection* c : mConnections) {
    if (!c) continue;
    DebugLog(<< "~CallStateSdp(): releasing connection: " << c->id());
    if (mPool->releaseConnection(c, err)) ErrLog(<< "~CallStateSdp(): " << err);
  }
}

// Slots below index that were never set become null: index 2 on an empty list puts two nulls
// before it. A connection that is replaced is not released here.
void CallStateSdp::setConnection(unsigned index, MediaConnection* connection) {
  if (index >= mConnections.size()) mConnections.resize(index + 1, nullptr);
  mConnections[index] = connection;
}

bool CallStateSdp::parseSdp(CodecTables& tables, char* err) {
  base::WriteLock lock(*mLock);
  clearCallErr(err);
  if (mParsed) {
    setCallErr(err, "sdp cannot be parsed multiple times!");
    ErrLog(<< "parseSdp(): " << err);
    return false;
  }
  // A failed parse leaves mParsed false and may be repeated, so findings of an earlier try are
  // cleared first.
  mComfortNoiseSupported = mRfc2833Supported = mISacSupported = mSpeexSupported = false;
  mComfortNoisePayload = mRfc2833Payload = mISacPayload = mSpeexPayload = 0;

  int voiceCount = 0;
  int videoCount = 0;
  if (tables.getNumberOfVoiceCodecs(&voiceCount, err) || tables.getNumberOfVideoCodecs(&videoCount, err)) return true;
  std::vector<MediaEngine::VoiceCodecInst> voice(static_cast<size_t>(voiceCount > 0 ? voiceCount : 0));
  std::vector<CKVVideoCodec> video(static_cast<size_t>(videoCount > 0 ? videoCount : 0));
  mTelephoneEventCodec.reset();
  for (size_t i = 0; i < voice.size(); ++i) {
    if (tables.getVoiceCodecInfo(static_cast<int>(i), &voice[i], err)) return true;
    if (codecNameEquals(voice[i].plName, "telephone-event")) mTelephoneEventCodec = voice[i];
  }
  for (size_t i = 0; i < video.size(); ++i) {
    if (tables.getVideoCodecInfo(static_cast<int>(i), &video[i], err)) return true;
  }
  mCodecSelection.reset();

  const auto& session = mSdp->session();
  std::string voiceAddress = session.connection().getAddress();
  unsigned rtpPort = 0;
  unsigned rtcpPort = 0;
  int voiceChosen = -1;
  int videoChosen = -1;
  const sip::SdpContents::Medium* audioMedium = nullptr;
  const sip::SdpContents::Medium* videoMedium = nullptr;
  int voiceIndex = -1;
  int videoIndex = -1;
  int index = -1;
  // A later medium of a kind replaces an earlier one only when it yields a
  // codec: the codec, port, address and medium always come from one medium.
  for (const auto& medium : session.media()) {
    // Refused media are counted too, so the stored indexes are positions in the SDP: declined
    // audio first and usable audio second gives voice index 1.
    ++index;
    if (!usableMedium(medium)) continue;
    if (codecNameEquals(medium.name(), "audio")) {
      int chosen = -1;
      pickVoiceCodecToUse(medium, voice, &chosen);
      if (chosen < 0) continue;
      voiceChosen = chosen;
      rtpPort = static_cast<unsigned>(medium.port());
      const auto rtcp = medium.getValues("rtcp");
      if (rtcp.size() > 1) WarningLog(<< "parseSdp(): more than one rtcp port value received!");
      rtcpPort = rtcp.empty() ? rtpPort + 1 : static_cast<unsigned>(rtcp.front().convertInt());
      const auto connections = medium.getConnections();
      voiceAddress = connections.empty() ? std::string(session.connection().getAddress())
                                         : std::string(connections.front().getAddress());
      audioMedium = &medium;
      voiceIndex = index;
    } else if (codecNameEquals(medium.name(), "video")) {
      int chosen = -1;
      pickVideoCodecToUse(medium, video, &chosen);
      if (chosen < 0) continue;
      videoChosen = chosen;
      videoMedium = &medium;
      videoIndex = index;
    } else {
      ErrLog(<< "parseSdp(): unknown medium in SDP: " << medium.name());
    }
  }
  if (voiceChosen < 0 || !audioMedium) {
    setCallErr(err, "Cannot find common audio codec.");
    return true;
  }
  if (videoChosen < 0) WarningLog(<< "parseSdp(): Cannot find common video codec.");
  mCodecSelection = std::make_unique<CodecSelection>(
      voice[static_cast<size_t>(voiceChosen)], videoChosen >= 0 ? &video[static_cast<size_t>(videoChosen)] : nullptr,
      *audioMedium, videoMedium, voiceAddress, rtpPort, rtcpPort, mOffered);
  mCodecSelection->mVoiceMediumIndex = voiceIndex;
  mCodecSelection->mVideoMediumIndex = videoIndex;
  // Video travels under the number this SDP gives the codec: a peer numbers
  // its dynamic codecs as it likes.
  if (videoMedium) {
    const auto* entry = findVideoCodecIn(*videoMedium, mCodecSelection->mVideoCodec.plName);
    if (entry) mCodecSelection->mVideoCodec.plType = entry->payloadType();
    // A sender may give its parameter sets here only, never in band.
    if (entry && codecNameEquals(entry->getName(), "H264")) {
      mCodecSelection->mVideoCodec.parameterSets = h264ParameterSets(*entry);
    }
    const auto port = static_cast<unsigned>(videoMedium->port());
    const auto connections = videoMedium->getConnections();
    const std::string videoAddress = connections.empty() ? std::string(session.connection().getAddress())
                                                         : std::string(connections.front().getAddress());
    // Separate video ports and address are stored only where video differs from voice. With voice
    // at 5000 and no rtcp attribute, video at 5002 on the same address sets RTP 5002 and RTCP
    // 5003; video at 5000 on the same address sets nothing.
    const bool ownAddress = !videoAddress.empty() && videoAddress != voiceAddress;
    if (entry && (port != rtpPort || ownAddress) && port > 0 && port < 65536) {
      const auto rtcp = videoMedium->getValues("rtcp");
      mCodecSelection->mVideoRtpPort = port;
      const int given = rtcp.empty() ? 0 : rtcp.front().convertInt();
      mCodecSelection->mVideoRtcpPort = given > 0 && given < 65536 ? static_cast<unsigned>(given) : port + 1;
      if (ownAddress) mCodecSelection->mVideoAddress = videoAddress;
    }
  }
  mParsed = true;
  return false;
}

// One pass both notes the payload numbers of the special codecs and picks the voice codec. The
// lowest order in our table wins, not the peer's listing: with iSAC at order 1 and speex at 2, a
// peer listing speex first still gets iSAC. Name and rate must both match, and disabled entries
// are passed over. The result is in chosen, -1 if nothing fits; the return value is false on every
// path.
bool CallStateSdp::pickVoiceCodecToUse(const sip::SdpContents::Medium& medium,
                                       const std::vector<MediaEngine::VoiceCodecInst>& local, int* chosen) {
  const MediaEngine::VoiceCodecInst* best = nullptr;
  for (const auto& codec : medium.codecs()) {
    const std::string_view name = codec.getName();
    const int rate = static_cast<int>(codec.getRate());
    if (codecNameEquals(name, "telephone-event") || codecNameEquals(name, "telephone-events")) {
      mRfc2833Supported = true;
      mRfc2833Payload = codec.payloadType();
      if (mTelephoneEventCodec) mTelephoneEventCodec->plType = codec.payloadType();
    } else if (codecNameEquals(name, "CN")) {
      mComfortNoiseSupported = true;
      mComfortNoisePayload = codec.payloadType();
    } else if (codecNameEquals(name, "ISAC")) {
      mISacSupported = true;
      mISacPayload = codec.payloadType();
    } else if (codecNameEquals(name, "speex") && !mSpeexSupported) {
      for (const auto& rec : local) {
        // The rate has to match our table as well. Once one does, mSpeexSupported keeps later
        // speex entries from replacing the number.
        if (codecNameEquals(rec.plName, "speex") && rec.freq == rate) {
          mSpeexSupported = true;
          // The peer decodes speex under its own number: send it with that.
          mSpeexPayload = codec.payloadType();
          break;
        }
      }
    }
    // Events and comfort noise carry no voice: never the voice codec.
    if (codecNameEquals(name, "telephone-event") || codecNameEquals(name, "telephone-events") ||
        codecNameEquals(name, "CN")) {
      continue;
    }
    for (const auto& rec : local) {
      if (best && rec.order >= best->order) continue;
      if (rec.disabled) continue;
      if (codecNameEquals(rec.plName, name) && rec.freq == rate) best = &rec;
    }
  }
  *chosen = best ? static_cast<int>(best - local.data()) : -1;
  return false;
}

bool CallStateSdp::pickVideoCodecToUse(const sip::SdpContents::Medium& medium, const std::vector<CKVVideoCodec>& local,
                                       int* chosen) {
  const CKVVideoCodec* best = nullptr;
  for (const auto& rec : local) {
    if (best && rec.order >= best->order) continue;
    if (findVideoCodecIn(medium, rec.plName)) best = &rec;
  }
  *chosen = best ? static_cast<int>(best - local.data()) : -1;
  return false;
}

bool CallStateSdp::finalize(CallStateSdp& remote, char* err) {
  base::ReadLock lock(*mLock);
  clearCallErr(err);
  if (!mParsed) {
    setCallErr(err, "sdp has not been parsed to finalzie!");
    mFinalized = false;
    return true;
  }
  if (mConnections.size() != 1 || !mConnections.front()) {
    setCallErr(err, "too many connections in SDP to finalize! narrow first");
    mFinalized = false;
    return true;
  }
  mFinalized = true;
  CodecSelection* selection = remote.codecSelection();
  if (!selection) {
    setCallErr(err, "remote codec selected is not valid");
    return true;
  }
  // The remote's selection, not ours, sets the send codec: the peer's SDP says what it can receive
  // and under which numbers.
  return mConnections.front()->setSendCodec(*selection, err);
}

// The lock covers only the reading of the pointer. The object stays owned here; it is null until a
// parse succeeds, and after that parseSdp() no longer replaces it.
CodecSelection* CallStateSdp::codecSelection() {
  base::ReadLock lock(*mLock);
  return mCodecSelection.get();
}
bool CallStateSdp::rfc2833DtmfSupported() {
  base::ReadLock lock(*mLock);
  return mRfc2833Supported;
}
// 0 is also what stands here when the SDP had no telephone events, so ask rfc2833DtmfSupported()
// first; comfort noise works the same way.
int CallStateSdp::rfc2833DtmfPayloadValue() {
  base::ReadLock lock(*mLock);
  return mRfc2833Payload;
}
const MediaEngine::VoiceCodecInst* CallStateSdp::rfc2833DtmfMediaEngineCodec() {
  base::ReadLock lock(*mLock);
  return mTelephoneEventCodec ? &*mTelephoneEventCodec : nullptr;
}
bool CallStateSdp::comfortNoiseSupported() {
  base::ReadLock lock(*mLock);
  return mComfortNoiseSupported;
}
int CallStateSdp::comfortNoisePayloadValue() {
  base::ReadLock lock(*mLock);
  return mComfortNoisePayload;
}
// Speex counts only if its rate is in our table; for iSAC the name in the SDP is enough.
bool CallStateSdp::autoCodecSwitchSupported() {
  base::ReadLock lock(*mLock);
  return mISacSupported && mSpeexSupported;
}
int CallStateSdp::iSacPayloadValue() {
  base::ReadLock lock(*mLock);
  return mISacPayload;
}
int CallStateSdp::speexPayloadValue() {
  base::ReadLock lock(*mLock);
  return mSpeexPayload;
}
bool CallStateSdp::isParsed() {
  base::ReadLock lock(*mLock);
  return mParsed;
}
bool CallStateSdp::isFinalized() {
  base::ReadLock lock(*mLock);
  return mFinalized;
}

// A reader that returns true has failed to give a value, and then in-band tones count as
// supported, as they do without a reader. A value that was read must be exactly 1.
bool CallStateSdp::inBandDtmfSupported(const PropertyReader& properties) {
  base::ReadLock lock(*mLock);
  std::string value;
  if (!properties || properties(kInBandDtmfProperty, value)) return true;
  return value == "1";
}

bool CallStateSdp::isOnRfc3264Hold() {
  base::ReadLock lock(*mLock);
  return mCodecSelection && mCodecSelection->mConnectionAddress == "0.0.0.0";
}

}  // namespace korvane
