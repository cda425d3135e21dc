/*
 * Programs the media engine from an agreed pair of SDPs and then drives the one connection that
 * carries the media. start() and redirect() both set SRTP, comfort noise, payload numbers and the
 * telephone-event number before they touch the connection, and stop() takes this down and restores
 * the voice receive number. mLock guards mStarted: start() holds it for writing to its end, while
 * redirect() and most of stop() run without it and rely on the call to serialise them.
 * mRecPayloadChanged and mSavedRecCodec carry the renumbering from the mapping step to stop().
 */
#include "engine/calls/MediaStream.h"

#define VELTO_SUBSYSTEM "CALLS"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/net/Connection.h"

namespace korvane {

MediaStream::MediaStream(MediaEngine& engine, CallStateSdp& local, CallStateSdp& remote, bool secure, int voiceSlot,
                         int videoChannel, unsigned uaSlot, bool rendezvous, std::optional<PeerRendezvousParams> peer)
    : mSecure(secure),
      mUserAgentId(uaSlot),
      mLocalSdp(local),
      mRemoteSdp(&remote),
      mMediaEngine(engine),
      mVoiceChannelId(voiceSlot),
      mVideoChannelId(videoChannel),
      mRendezvous(rendezvous),
      mPeerRendezvousParams(std::move(peer)) {
  // Only logged: start() tests for the parameters as well and, when they are missing, runs the
  // stream without trying the LAN address.
  if (mRendezvous && !mPeerRendezvousParams) ErrLog(<< "MediaStream(): redezvousParams not specified!");
}

bool MediaStream::started() {
  base::ReadLock lock(mLock);
  return mStarted;
}

MediaVideoHalf* MediaStream::video() const { return mVideoChannelId >= 0 ? mMediaEngine.videoHalf() : nullptr; }

// Voice goes first, and video is toggled only if voice succeeded. The engine is called for an
// insecure stream too, with false.
bool MediaStream::toggleSrtp(const char* caller, char* err) {
  bool failed = mMediaEngine.toggleVoiceSRTPSession(mVoiceChannelId, mSecure, err, false);
  if (!failed && video()) failed = video()->ToggleSRTPSession(mVideoChannelId, mSecure, err);
  if (failed) ErrLog(<< caller << "(): error while toggleSRTPSession: " << err);
  return failed;
}

bool MediaStream::handleDtmfSupport(int channel, int payloadType, char* err) {
  const bool failed = mMediaEngine.setDtmfPayloadType(channel, payloadType, err);
  if (failed) ErrLog(<< "handleDtmfSupport(): " << err);
  return failed;
}

namespace {

// Name and rate must both match, because one codec name can be listed at several rates. The first
// match wins; -1 means the line does not have the codec.
int numberIn(const sip::SdpContents::Medium& medium, const char* name, int rate) {
  for (const auto& codec : medium.codecs()) {
    if (codecNameEquals(codec.getName(), name) && static_cast<int>(codec.getRate()) == rate) return codec.payloadType();
  }
  return -1;
}

// The result points into the SDP and is valid only while its media list stays unchanged. Null
// means no SDP or no such line.
const sip::SdpContents::Medium* mediumOf(CallStateSdp& sdp, const char* name) {
  if (!sdp.sdp()) return nullptr;
  for (const auto& medium : sdp.sdp()->session().media()) {
    if (medium.name() == name) return &medium;
  }
  return nullptr;
}

const sip::SdpContents::Medium* audioOf(CallStateSdp& sdp) { return mediumOf(sdp, "audio"); }

}  // namespace

// The chosen codec travels under the numbers the two SDPs gave it: the
// channel receives it under the number it was offered to us with (the
// peer's offer, or our own offer, which numbers dynamic codecs afresh) and
// sends it under the number the peer takes it with. The local number is kept
// for the restore at stop.
bool MediaStream::mapReceivePayload(CodecSelection& selection, char* err) {
  int receiveAs = -1;
  // The peer made the offer, so its numbers hold in both directions. Without a remapped dynamic
  // number there is nothing to change or to restore.
  if (mRemoteSdp->isOffered()) {
    if (!selection.mDynamicPayloadMapped) return false;
    receiveAs = selection.mediaEngineVoiceCodec()->plType;
  } else {
    const MediaEngine::VoiceCodecInst& chosen = selection.mVoiceCodec;
    // Our own offer was answered. If we offered a codec as 100, its initial number is 105 and the
    // peer answers with 98, then we send under 98, receive under 100, and stop() puts 105 back.
    const int answered = numberIn(selection.mVoiceMedium, chosen.plName, chosen.freq);
    if (answered >= 0 && answered != chosen.plType) {
      selection.mSendPayload = answered;
      selection.mVoiceCodec.plType = answered;
    }
    const sip::SdpContents::Medium* ours = audioOf(mLocalSdp);
    const int offered = ours ? numberIn(*ours, chosen.plName, chosen.freq) : -1;
    if (offered < 0 || offered == selection.mInitialPayload) return false;
    receiveAs = offered;
  }
  MediaEngine::voiceCodecCopy(&mSavedRecCodec, &selection.mVoiceCodec);
  mSavedRecCodec.plType = receiveAs;
  // Set before the engine call, so that stop() restores the number even if the call fails. After
  // the call the saved record is switched from the receive number to the initial one, which is
  // what stop() needs.
  mRecPayloadChanged = true;
  const bool failed =
      mMediaEngine.setVoiceRecPayloadType(mMediaEngine.getVoiceChannel(mVoiceChannelId), &mSavedRecCodec, err);
  mSavedRecCodec.plType = selection.mInitialPayload;
  return failed;
}

// Video goes out under the peer's number for the codec (the remote
// selection's record carries it) and comes in under the number our own SDP
// gave it, which a peer's offer chose; the call's voice numbers never reach
// the video channel, whatever it took video under for an earlier call.
bool MediaStream::mapVideoPayloads(CodecSelection& selection, bool always, char* err) {
  MediaVideoHalf* v = video();
  if (!v) return false;
  std::vector<int> voiceNumbers;
  if (const auto* ours = audioOf(mLocalSdp)) {
    for (const auto& codec : ours->codecs()) voiceNumbers.push_back(codec.payloadType());
  }
  // Done before the test for an agreed video codec, so that a voice-only call also replaces the
  // list an earlier call left on the channel.
  if (v->SetVoicePayloadTypes(mVideoChannelId, voiceNumbers, err)) return true;
  if (!selection.mHasVideoCodec) return false;
  CKVVideoCodec receive = selection.mVideoCodec;
  const auto* ours = mediumOf(mLocalSdp, "video");
  // receive is a copy, so the selection keeps the peer's number for sending. With 97 from the peer
  // and 120 in our SDP, we send under 97 and receive under 120; if our SDP does not list the
  // codec, the peer's number serves both ways.
  if (const auto* entry = ours ? findVideoCodecIn(*ours, receive.plName) : nullptr) receive.plType = entry->payloadType();
  // The channel takes that already (with no parameter sets since its release).
  if (!always && receive.plType == selection.mVideoTablePayload && receive.parameterSets.empty()) return false;
  return v->SetRecvPayloadType(mVideoChannelId, &receive, err);
}

bool MediaStream::start(bool& rendezvousAllowed, char* err) {
  // Held until the outcome is known, so started() and startVideo() wait rather than see a
  // half-started stream.
  base::WriteLock lock(mLock);
  clearCallErr(err);
  if (toggleSrtp("start", err)) return true;
  CallStateSdp& remote = *mRemoteSdp;
  if (mMediaEngine.setVAD_CNG(mVoiceChannelId, remote.comfortNoisePayloadValue(), remote.comfortNoiseSupported(), err))
    return true;
  if (mMediaEngine.setSendVoiceCodecAuto(mVoiceChannelId, remote.autoCodecSwitchSupported(), remote.iSacPayloadValue(),
                                         remote.speexPayloadValue(), err)) {
    return true;
  }
  CodecSelection* selection = remote.codecSelection();
  if (!selection) {
    setCallErr(err, "critical failure. codec selection is null");
    return true;
  }
  if (mapReceivePayload(*selection, err)) return true;
  if (mapVideoPayloads(*selection, false, err)) {
    ErrLog(<< "start(): " << err);
    return true;
  }
  const int channel = mMediaEngine.getVoiceChannel(mVoiceChannelId);
  // If the peer offered, its telephone-event number is set, and only when it listed one; if we
  // offered, our own number is set without looking at the answer.
  if (remote.isOffered()) {
    if (remote.rfc2833DtmfSupported() && handleDtmfSupport(channel, remote.rfc2833DtmfPayloadValue(), err)) return true;
  } else if (handleDtmfSupport(channel, mLocalSdp.rfc2833DtmfPayloadValue(), err)) {
    return true;
  }
  if (mLocalSdp.numberOfConnections() != 1) {
    setCallErr(err, "invalid number of offered connections in SDP!");
    return true;
  }
  // The SDP knows its connections only by the MediaConnection interface. The cast gives null for a
  // null entry as well as for another implementation.
  auto* connection = dynamic_cast<Connection*>(mLocalSdp.offeredConnections().front());
  if (!connection) {
    setCallErr(err, "offered connections null!");
    return true;
  }
  if (mLocalSdp.finalize(remote, err)) {
    ErrLog(<< "start(): failed to finalize offer_sdp: " << err);
    return true;
  }
  if (mRendezvous && mPeerRendezvousParams) {
    DebugLog(<< "start(): Rendezvous this stream");
    const auto port = static_cast<unsigned short>(mPeerRendezvousParams->port);
    // RTCP takes the port after RTP, so 40000 goes with 40001. If the move to the LAN address
    // fails, the stream goes on without it only when the caller allowed that, and the flag is
    // cleared to tell the caller so.
    if (connection->mutateIf(mPeerRendezvousParams->address, port, static_cast<unsigned short>(port + 1), err)) {
      WarningLog(<< "start(): connection mutate to redezvous failed " << err);
      if (!rendezvousAllowed) return true;
      DebugLog(<< "start(): instruct to avoid rendezvous");
      rendezvousAllowed = false;
    } else {
      mOnLan = true;
    }
  }
  if (connection->prepare(&mMediaEngine, mVoiceChannelId, mVideoChannelId, err, mUserAgentId)) return true;
  const bool failed = connection->startStream(err);
  // Kept even if startStream() failed, so that stop() can still stop and reset the connection.
  mConnection = connection;
  mStarted = !failed;
  return failed;
}

bool MediaStream::redirect(CallStateSdp& newRemote, char* err) {
  clearCallErr(err);
  // Moved first because mapReceivePayload() and videoAgreed() read the remote SDP through this
  // pointer. It stays on the new SDP even if a later step fails.
  mRemoteSdp = &newRemote;
  if (toggleSrtp("redirect", err)) return true;
  if (mMediaEngine.setVAD_CNG(mVoiceChannelId, newRemote.comfortNoisePayloadValue(),
                              newRemote.comfortNoiseSupported(), err)) {
    return true;
  }
  CodecSelection* selection = newRemote.codecSelection();
  if (!selection) {
    setCallErr(err, "critical failure. codec selection is null");
    return true;
  }
  if (mapReceivePayload(*selection, err)) return true;
  if (mapVideoPayloads(*selection, true, err)) {
    ErrLog(<< "redirect(): " << err);
    return true;
  }
  const int channel = mMediaEngine.getVoiceChannel(mVoiceChannelId);
  if (newRemote.isOffered()) {
    if (newRemote.rfc2833DtmfSupported() && handleDtmfSupport(channel, newRemote.rfc2833DtmfPayloadValue(), err))
      return true;
  } else if (handleDtmfSupport(channel, mLocalSdp.rfc2833DtmfPayloadValue(), err)) {
    return true;
  }
  if (!mConnection) {
    setCallErr(err, "no media streams to redirect");
    return true;
  }
  if (mOnLan && !newRemote.isOnRfc3264Hold()) {
    // The peer's SDP names its public address, which a LAN peer may not be
    // reachable on; the LAN address the stream went to still holds.
    CodecSelection lan = *selection;
    // The changes go into a copy, so the remote SDP's selection keeps its own address. The
    // parameters are present here, since mOnLan is set only after they were tested.
    lan.mConnectionAddress = mPeerRendezvousParams->address;
    lan.mRtpPort = static_cast<unsigned>(mPeerRendezvousParams->port);
    lan.mRtcpPort = static_cast<unsigned>(mPeerRendezvousParams->port + 1);
    if (lan.mVideoAddress != "0.0.0.0") lan.mVideoAddress.clear();
    return mConnection->redirectStream(lan, err);
  }
  return mConnection->redirectStream(*selection, err);
}

// Works through all the steps whatever fails: errors go to scratch and the log, and err is only
// cleared. The write lock waits for a running startVideo() or stopVideo() and is released before
// the engine is called.
bool MediaStream::stop(char* err) {
  clearCallErr(err);
  {
    base::WriteLock lock(mLock);
    mStarted = false;  // video cannot start on a stopped stream
  }
  const int channel = mMediaEngine.getVoiceChannel(mVoiceChannelId);
  char scratch[CodecTables::kErrSize];
  if (mMediaEngine.stopPlayoutVoice(channel, scratch))
    ErrLog(<< "stop(): Error while trying to stop listen to voice! (" << scratch);
  if (mMediaEngine.stopSendVoice(channel, scratch))
    ErrLog(<< "stop(): Error while trying to stop sending voice! (" << scratch);
  mMediaEngine.resetAudioChannel(mVoiceChannelId);
  // videoAgreed() also covers the null test for video().
  if (videoAgreed() && video()->StopPlayout(mVideoChannelId, scratch, true))
    ErrLog(<< "stop(): Error while trying to stop listen to video! (" << scratch);
  if (mConnection) {
    if (mConnection->stopStream(scratch)) ErrLog(<< "stop(): " << scratch);
  } else {
    DebugLog(<< "stop(): no media streams to stop");
  }
  // Without this the channel would keep the number of this call. Clearing the flag keeps a second
  // stop() from restoring again.
  if (mRecPayloadChanged) {
    DebugLog(<< "stop(): restore dyn_rec_payload to: " << mSavedRecCodec.plType);
    mMediaEngine.setVoiceRecPayloadType(mMediaEngine.getVoiceChannel(mVoiceChannelId), &mSavedRecCodec, scratch);
    mRecPayloadChanged = false;
  }
  if (mConnection && mConnection->reset(scratch)) ErrLog(<< "stop(): " << scratch);
  return false;
}

bool MediaStream::startVideo(char* err) {
  // A read lock is enough, as no member changes; it holds off stop(), which must first take the
  // lock for writing.
  base::ReadLock lock(mLock);
  clearCallErr(err);
  if (!mStarted) {
    setCallErr(err, "cannot start video before media stream has started");
    return true;
  }
  if (!mConnection) {
    setCallErr(err, "crtical error. could not find a connection in use for the active media stream.");
    return true;
  }
  return mConnection->startVideoStream(err);
}

// Asks the remote SDP followed now, so the answer can change with a redirect.
bool MediaStream::videoAgreed() const {
  CodecSelection* selection = mRemoteSdp->codecSelection();
  return video() && selection && selection->mHasVideoCodec;
}

bool MediaStream::stopVideo(char* err) {
  base::ReadLock lock(mLock);
  clearCallErr(err);
  // Nothing to stop counts as success here, whereas startVideo() reports a stream that is not
  // started as an error.
  if (!mStarted || !videoAgreed()) return false;
  return video()->StopPlayout(mVideoChannelId, err, true);
}

}  // namespace korvane
