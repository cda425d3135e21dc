/*
 * Builds the local SDP of a call: an offer, an answer to the peer's offer, or a held offer that
 * needs no connection. For offers and answers, getSdp() borrows a connection, learns its public
 * address, numbers the codecs, lays out the media lines, parses the result and only then hands the
 * connection to the SDP. Until that hand-over, every way out has to release the connection. The
 * set of free dynamic payload numbers is refilled for each such build, so one StunSdpFactory must
 * not run two builds at once.
 */
#include "engine/calls/SdpFactory.h"

#include <cctype>
#include <random>
#include <vector>

#define VELTO_SUBSYSTEM "CALLS"
#include "base/Log.h"

namespace korvane {

namespace {

constexpr int kMaxPublicAddressAsks = 4;

// RTP leaves 96 to 127 to be assigned by the SDP. Numbers below have fixed meanings, so the
// numbering in getSdp() moves only numbers in this range to free ones.
bool isDynamic(int payloadType) { return payloadType >= 96 && payloadType <= 127; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = sip::asciiLower(c);
  return out;
}

uint64_t randomSessionId() {
  // One generator for each thread, so no lock is needed. The upper bound keeps the id within a
  // signed 32-bit number.
  thread_local std::mt19937 gen(std::random_device{}());
  return std::uniform_int_distribution<uint64_t>(0, 0x7fffffff)(gen);
}

// The table's alternative name of the telephone-event codec.
std::string voiceName(const char* name) {
  return codecNameEquals(name, "audio/telephone-event") ? std::string("telephone-event") : std::string(name);
}

// What our H.264 takes: single NAL units, STAP-A and FU-A, any profile
// libavcodec decodes; we send constrained baseline.
constexpr const char* kOurH264Fmtp = "profile-level-id=42e01f;packetization-mode=1";

// Checks the peer's value before it is copied into our SDP: 42e01f passes, while a shorter value
// or one with other characters does not.
bool isHexProfile(const std::string& v) {
  if (v.size() != 6) return false;
  for (char c : v) {
    // The cast matters because isxdigit() does not accept the negative value a plain char may
    // have.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The fmtp of a video codec we list: ours in an offer; in an answer the
// offer's profile and packetization mode for that entry (both must match it).
std::string videoFmtp(const CKVVideoCodec& rec, const sip::SdpContents::Codec* offered) {
  if (!codecNameEquals(rec.plName, "H264")) return {};
  if (!offered) return kOurH264Fmtp;
  std::string out;
  const std::string profile = fmtpParameter(*offered, "profile-level-id");
  if (isHexProfile(profile)) out = "profile-level-id=" + profile;  // anything else is not echoed
  // The separator is written only after a profile. Any mode but 1 is left out, and a codec with
  // neither parameter gets an empty fmtp.
  if (h264PacketizationMode(*offered) == 1) out += std::string(out.empty() ? "" : ";") + "packetization-mode=1";
  return out;
}

std::unique_ptr<CallStateSdp> nullSdp(std::unique_ptr<CallStateSdp> sdp, char* err) {
  if (!sdp) setCallErr(err, "offer SDP is null");
  return sdp;
}

}  // namespace

std::unique_ptr<CallStateSdp> SdpFactory::getOfferSdp(bool iceSupport, char* err) {
  clearCallErr(err);
  if (iceSupport) return nullSdp(IceSdpFactory().getOfferSdp(err), err);
  return nullSdp(StunSdpFactory(mTables, mPool).getOfferSdp(err), err);
}

std::unique_ptr<CallStateSdp> SdpFactory::getAnswerSdp(CallStateSdp& remote, bool iceSupport, char* err) {
  clearCallErr(err);
  if (iceSupport) return nullSdp(IceSdpFactory().getAnswerSdp(remote, err), err);
  return nullSdp(StunSdpFactory(mTables, mPool).getAnswerSdp(remote, err), err);
}

std::unique_ptr<CallStateSdp> SdpFactory::getHoldOfferSdp(char* err) {
  clearCallErr(err);
  return nullSdp(StunSdpFactory(mTables, mPool).getHoldOfferSdp(err), err);
}

std::unique_ptr<CallStateSdp> IceSdpFactory::getOfferSdp(char*) {
  DebugLog(<< "IceSdpFactory::getOfferSdp(): [called]");
  return nullptr;
}

std::unique_ptr<CallStateSdp> IceSdpFactory::getAnswerSdp(CallStateSdp&, char*) {
  DebugLog(<< "IceSdpFactory::getAnswerSdp(): [called]");
  return nullptr;
}

std::unique_ptr<CallStateSdp> StunSdpFactory::getOfferSdp(char* err) {
  auto sdp = getSdp(err, nullptr);
  // Fills in a general text only when getSdp() left none, so a more exact reason survives. err
  // must be cleared beforehand, as SdpFactory does.
  if (!sdp && err && !err[0]) setCallErr(err, "sdp created is null");
  return sdp;
}

std::unique_ptr<CallStateSdp> StunSdpFactory::getAnswerSdp(CallStateSdp& remote, char* err) {
  auto sdp = getSdp(err, &remote);
  if (!sdp && err && !err[0]) setCallErr(err, "sdp created is null");
  return sdp;
}

void StunSdpFactory::rebuildDynPayloadValues() {
  mFreeDynamic.clear();
  for (int p = 96; p <= 127; ++p) mFreeDynamic.insert(p);
}

// Takes the number out of the set, so it is handed out once in a build. -1 means that all 32 are
// gone, and callers must test for it.
int StunSdpFactory::getNextUnusedDynPayloadType() {
  if (mFreeDynamic.empty()) return -1;
  const int p = *mFreeDynamic.begin();
  mFreeDynamic.erase(mFreeDynamic.begin());
  return p;
}

// The key is the lower-case name and the rate, so Speex at 16000 becomes speex/16000. If an offer
// lists the same pair twice, the later number wins. The plural spelling of the event codec is
// folded into the one our table lookup uses.
StunSdpFactory::RemoteVoiceMap StunSdpFactory::getSelectedVoiceCodecsFromMedium(const sip::SdpContents::Medium& medium) {
  RemoteVoiceMap map;
  for (const auto& codec : medium.codecs()) {
    std::string name = codec.getName();
    if (codecNameEquals(name, "telephone-events")) name = "telephone-event";
    // Keyed by rate too: a peer offering speex at two rates keeps both.
    map[lower(name) + "/" + std::to_string(codec.getRate())] = RemoteCodec{codec.payloadType(), name, codec.getRate()};
  }
  return map;
}

const StunSdpFactory::RemoteCodec* StunSdpFactory::FindVoiceCodecByNameFreq(const RemoteVoiceMap& map,
                                                                            const std::string& name, unsigned rate) {
  auto it = map.find(lower(name) + "/" + std::to_string(rate));
  return it == map.end() ? nullptr : &it->second;
}

// Accepts null and only logs a failure, so clean-up paths can call it without tests and keep the
// reason already in err.
void StunSdpFactory::release(MediaConnection* c) {
  if (!c || !mPool) return;
  char scratch[CodecTables::kErrSize];
  if (mPool->releaseConnection(c, scratch)) ErrLog(<< "release(): " << scratch);
}

// True means failure. The address is emptied before each ask, so no fields of a failed one remain.
// tcpNeeded ends the retries early, because the caller then has to change to TCP.
bool StunSdpFactory::askPublicAddress(MediaConnection* c, MediaConnection::PublicAddress& address, bool forceRelay,
                                      char* err) {
  for (int ask = 0; ask < kMaxPublicAddressAsks; ++ask) {
    address = MediaConnection::PublicAddress{};
    if (!c->getPubliclyAddressableIpAddressPortPair(address, err, forceRelay)) return false;
    if (address.tcpNeeded) break;
    if (ask + 1 < kMaxPublicAddressAsks) {
      WarningLog(<< "getPubliclyAddressableIpAddressPortPair failed. retry " << ask + 1
                 << " getPubliclyAddressableIpAddressPortPair");
    }
  }
  return true;
}

// Tries UDP on its public address, then UDP over a relay if both sides are behind one NAT, then
// TCP. The caller owns what it gets and must release it or hand it to an SDP.
MediaConnection* StunSdpFactory::getConnection(MediaConnection::PublicAddress& address, CallStateSdp* remote,
                                               char* err) {
  if (!mPool) {
    ErrLog(<< "getConnection(): Critical Error ConnectionManager is null!");
    return nullptr;
  }
  MediaConnection* c = mPool->fetchUdpConnection(MediaConnectionPool::kMediaType, MediaConnectionPool::kReuseOrCreate, err);
  if (!c) return nullptr;
  if (!askPublicAddress(c, address, false, err)) {
    DebugLog(<< "getConnection(): got udp connection");
    // When making an offer there is no peer address to compare with, and a relayed address does
    // not depend on the NAT.
    if (!remote || address.overRelay) return c;
    CodecSelection* selection = remote->codecSelection();
    if (!selection) {
      setCallErr(err, "invalid offer sdp state");
      release(c);
      return nullptr;
    }
    // Without NAT the peer at our own address reaches us directly (one host, one LAN).
    if (!address.natted || selection->mConnectionAddress != address.address) return c;
    DebugLog(<< "getConnection(): both user-agents behind the same nat/realm");
    char scratch[CodecTables::kErrSize];
    // Called directly rather than through release(), because a failure here ends the attempt and
    // its reason goes to the caller.
    if (mPool->releaseConnection(c, scratch)) {
      setCallErr(err, scratch);
      return nullptr;
    }
    c = mPool->fetchUdpConnection(MediaConnectionPool::kMediaType, MediaConnectionPool::kReuseOrCreate, err);
    if (!c) return nullptr;
    if (!askPublicAddress(c, address, true, err)) {
      DebugLog(<< "getConnection(): got udp connection");
      return c;
    }
  }
  // Reached only when no public address was found for UDP, directly or over the relay. The address
  // is emptied again below so that the TCP connection does not inherit fields such as tcpNeeded.
  release(c);
  c = mPool->fetchTcpConnection(MediaConnectionPool::kMediaType, MediaConnectionPool::kReuseOrCreate, err);
  if (!c) return nullptr;
  DebugLog(<< "getConnection(): udp failed. try tcp");
  address = MediaConnection::PublicAddress{};
  if (!c->getPubliclyAddressableIpAddressPortPair(address, err, false)) {
    DebugLog(<< "getConnection(): got tcp connection");
    return c;
  }
  release(c);
  return nullptr;
}

// The address goes into the session's connection line, which covers the media lines that name none
// of their own; the held offer passes 0.0.0.0.
void StunSdpFactory::fillSession(sip::SdpContents& sdp, const std::string& address) {
  auto& s = sdp.session();
  s.version() = 0;
  s.origin() = sip::SdpContents::Origin(kOriginUser, randomSessionId(), 1, sip::SdpContents::AddrType::IP4, address);
  s.name() = kSessionName;
  s.connection() = sip::SdpContents::Connection(sip::SdpContents::AddrType::IP4, address);
  s.clearMedium();
}

std::unique_ptr<CallStateSdp> StunSdpFactory::getSdp(char* err, CallStateSdp* remote) {
  MediaConnection::PublicAddress address;
  MediaConnection* connection = getConnection(address, remote, err);
  if (!connection) return nullptr;
  // The way out for failures from here until the SDP takes the connection; a plain return would
  // leave the connection lent out.
  auto fail = [&]() -> std::unique_ptr<CallStateSdp> {
    release(connection);
    return nullptr;
  };

  CodecSelection* remoteSelection = nullptr;
  RemoteVoiceMap remoteVoice;
  if (remote) {
    remoteSelection = remote->codecSelection();
    if (!remoteSelection) {
      setCallErr(err, "invalid offer codec");
      return fail();
    }
    remoteVoice = getSelectedVoiceCodecsFromMedium(remoteSelection->mVoiceMedium);
  }
  int voiceCount = 0;
  int videoCount = 0;
  if (mTables.getNumberOfVoiceCodecs(&voiceCount, err) || mTables.getNumberOfVideoCodecs(&videoCount, err)) return fail();

  auto sdp = std::make_unique<CallStateSdp>(remote == nullptr);
  fillSession(*sdp->sdp(), address.address);

  rebuildDynPayloadValues();
  if (remoteSelection) {
    // The peer's numbers are reserved before any codec of ours is numbered, so that a number moved
    // to a free one cannot land on one the peer uses for something else.
    for (const auto& [key, codec] : remoteVoice) {
      if (isDynamic(codec.payloadType)) markDynPayloadValueAsUsed(codec.payloadType);
    }
    // Voice and video share the port pair: the peer's video numbers are taken too.
    for (const auto& codec : remoteSelection->mVideoMedium.codecs()) markDynPayloadValueAsUsed(codec.payloadType());
  }

  std::vector<sip::SdpContents::Codec> voiceList;
  bool walkFailed = false;
  for (int i = 0; i < voiceCount; ++i) {
    MediaEngine::VoiceCodecInst rec;
    char scratch[CodecTables::kErrSize];
    if (mTables.getVoiceCodecInfo(i, &rec, scratch)) {
      ErrLog(<< "getSdp(): " << scratch);
      walkFailed = true;
      break;
    }
    const std::string name = voiceName(rec.plName);
    int payload = rec.plType;
    bool remapped = false;
    bool matched = false;
    if (remote) {
      const RemoteCodec* peer = FindVoiceCodecByNameFreq(remoteVoice, name, static_cast<unsigned>(rec.freq));
      matched = peer != nullptr;
      // The answer keeps the offer's number for every dynamic codec it shares.
      if (peer && isDynamic(payload)) {
        payload = peer->payloadType;
        remapped = true;
      }
    }
    // If the peer offers a codec as 97 and our table has it as 105, the answer uses 97, although
    // that number is already reserved. Another codec whose table number is 97 moves to a free one.
    // In an offer the table's numbers stand unless two entries share one, and then the later
    // moves.
    if (isDynamic(payload)) {
      if (!isPayloadValueUsed(payload)) {
        markDynPayloadValueAsUsed(payload);
      } else if (!remapped) {
        payload = getNextUnusedDynPayloadType();
        if (payload < 0) {
          setCallErr(err, "out of unused dynamic payload values");
          walkFailed = true;
          break;
        }
      }
    }
    if (remapped) {
      bool out = false;
      // One number must stand for one codec in the line. The peer's choice for the current codec
      // wins, and an earlier entry with that number moves to a free one.
      for (auto& earlier : voiceList) {
        if (earlier.payloadType() != payload) continue;
        const int next = getNextUnusedDynPayloadType();
        if (next < 0) {
          out = true;
          break;
        }
        earlier.payloadType() = next;
      }
      if (out) {
        setCallErr(err, "out of unused dyn payload values");
        walkFailed = true;
        break;
      }
    }
    // Comes after the numbering, so a disabled or unshared codec still takes its dynamic number
    // out of the set.
    if (rec.disabled || (remote && !matched)) continue;
    voiceList.emplace_back(name, payload, static_cast<unsigned>(rec.freq));
  }

  sip::SdpContents::Medium audio("audio", address.rtpPort, 0, "RTP/AVP");
  for (const auto& codec : voiceList) audio.addCodec(codec);
  sip::SdpContents::Medium video("video", address.rtpPort, 0, "RTP/AVP");
  // After a broken voice walk the SDP keeps the voice codecs gathered so far and gets no video
  // line of ours.
  if (!walkFailed) {
    int added = 0;
    // added counts the codecs listed, not the entries looked at, so entries missing from the offer
    // do not use up the limit.
    for (int i = 0; i < videoCount && added < kVideoCodecsOffered; ++i) {
      CKVVideoCodec rec;
      char scratch[CodecTables::kErrSize];
      if (mTables.getVideoCodecInfo(i, &rec, scratch)) {
        ErrLog(<< "getSdp(): " << scratch);
        break;
      }
      int payload = rec.plType;
      const sip::SdpContents::Codec* offered = nullptr;
      if (remoteSelection) {
        // The answer holds only video codecs the offer had, under its numbers.
        offered = findVideoCodecIn(remoteSelection->mVideoMedium, rec.plName);
        if (!offered) continue;
        payload = offered->payloadType();
      }
      video.addCodec(sip::SdpContents::Codec(rec.plName, payload, 90000, videoFmtp(rec, offered)));
      ++added;
    }
  }
  const std::string rtcp = std::to_string(address.rtcpPort);
  // The RTCP port is stated because a NAT may map it to something other than the RTP port plus
  // one.
  audio.addAttribute("rtcp", rtcp);
  auto& session = sdp->sdp()->session();
  const bool wantVideo = remoteSelection ? remoteSelection->mHasVideoCodec : true;
  // A video line without formats is not valid SDP: it goes only with codecs.
  const bool withVideo = wantVideo && !video.codecs().empty();
  if (withVideo) video.addAttribute("rtcp", rtcp);
  if (!remoteSelection) {
    session.addMedium(audio);
    if (withVideo) session.addMedium(video);
  } else {
    // RFC 3264 6: one line for each of the offer's, in its order; those we do
    // not take are refused with port 0 and keep a format to stay valid.
    int index = 0;
    for (const auto& offered : remote->sdp()->session().media()) {
      if (index == remoteSelection->mVoiceMediumIndex) {
        session.addMedium(audio);
      } else if (index == remoteSelection->mVideoMediumIndex && withVideo) {
        session.addMedium(video);
      } else {
        sip::SdpContents::Medium refused(offered.name(), 0, 0, offered.protocol());
        if (!offered.getFormats().empty()) refused.addFormat(offered.getFormats().front());
        session.addMedium(refused);
      }
      ++index;
    }
  }
  if (sdp->parseSdp(mTables, err)) {
    ErrLog(<< "getSdp(): " << err);
    return fail();
  }
  // From here the SDP holds the connection and knows the pool it came from. No failure exit may
  // follow, because fail() would release a connection the SDP still has.
  sdp->setConnectionPool(mPool);
  sdp->offeredConnections({connection});
  DebugLog(<< "getSdp(): sdp constructed: " << sdp->sdp()->getBodyData());
  return sdp;
}

// Fetches no connection and no public address, so there is nothing to release on failure. The line
// is audio only and keeps the table's numbers, without the renumbering of getSdp().
std::unique_ptr<CallStateSdp> StunSdpFactory::getHoldOfferSdp(char* err) {
  int voiceCount = 0;
  if (mTables.getNumberOfVoiceCodecs(&voiceCount, err)) return nullptr;
  auto sdp = std::make_unique<CallStateSdp>(true);
  fillSession(*sdp->sdp(), "0.0.0.0");
  sip::SdpContents::Medium audio("audio", kHoldPort, 0, "RTP/AVP");
  for (int i = 0; i < voiceCount; ++i) {
    MediaEngine::VoiceCodecInst rec;
    char scratch[CodecTables::kErrSize];
    // An unreadable entry is skipped and the walk goes on, while getSdp() stops at the first one.
    if (mTables.getVoiceCodecInfo(i, &rec, scratch)) {
      ErrLog(<< "getHoldOfferSdp(): " << scratch);
      continue;
    }
    if (rec.disabled) continue;
    audio.addCodec(sip::SdpContents::Codec(voiceName(rec.plName), rec.plType, static_cast<unsigned>(rec.freq)));
  }
  sdp->sdp()->session().addMedium(audio);
  if (sdp->parseSdp(mTables, err)) {
    ErrLog(<< "getHoldOfferSdp(): " << err);
    return nullptr;
  }
  return sdp;
}

}  // namespace korvane
