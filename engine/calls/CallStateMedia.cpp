// A call's media operations: channels, mute, hold and resume (with the
// peer asked by re-INVITE), merge, wave files, recording, DTMF, video and
// statistics.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#define VELTO_SUBSYSTEM "CALLS"
#include "base/Log.h"
#include "engine/core/EventListeners.h"
#include "engine/calls/CallState.h"
#include "engine/media/CallStatsMgr.h"
#include "engine/net/Connection.h"
#include "sip/dum/InviteSession.h"

namespace korvane {

// Reserves at most one engine slot per call: once an id is stored, later calls return it whatever
// reserve says. With reserve false nothing is created, and a negative result means the call has no
// voice channel yet. A failure leaves mVoiceChannelId as it was, so a later call can try again.
int CallState::getMediaEngineVoiceChannelId(bool reserve, char* err) {
  if (mVoiceChannelId >= 0 || !reserve) return mVoiceChannelId;
  if (!mServices.mediaEngine) {
    setCallErr(err, "media engine not set");
    return -1;
  }
  DebugLog(<< "getMediaEngineVoiceChannelId(): create channel ...");
  int slot = -1;
  if (mServices.mediaEngine->getNextAvailableVoiceChannelId(&slot, err)) {
    ErrLog(<< "getMediaEngineVoiceChannelId(): " << err);
    return -1;
  }
  mVoiceChannelId = slot;
  return mVoiceChannelId;
}

int CallState::getMediaEngineVideoChannel(char* err) {
  if (mVideoChannelId >= 0) return mVideoChannelId;
  if (!mServices.videoEngine) {
    setCallErr(err, "video engine not set");
    return -1;
  }
  int channel = -1;
  if (mServices.videoEngine->GetNextAvailableChannel(&channel, err)) {
    ErrLog(<< "getMediaEngineVideoChannel(): " << err);
    return -1;
  }
  // Lip sync: the video channel follows the call's voice channel.
  if (mVoiceChannelId >= 0 && mServices.videoEngine->SetAudioChannel(channel, kitChannel(), err))
    ErrLog(<< "getMediaEngineVideoChannel(): " << err);
  // Reached even when the lip sync link failed, which is only logged. Since a stored id returns at
  // the top, the link is tried only in the call that creates the video channel, so the voice
  // channel has to be reserved before it.
  mVideoChannelId = channel;
  return mVideoChannelId;
}

// Turns the call's slot into the channel number that the engine's mute, playout, volume and
// statistics calls take, or -1 without an engine or a slot. Conference, recording and local wave
// file calls take the slot itself, so the two numbers must not be swapped.
int CallState::kitChannel() {
  return mServices.mediaEngine && mVoiceChannelId >= 0 ? mServices.mediaEngine->getVoiceChannel(mVoiceChannelId) : -1;
}

bool CallState::isVoiceCallMuted(char* err) {
  clearCallErr(err);
  if (mVoiceChannelId < 0) {
    setCallErr(err, "invalid channle id!");
    return false;
  }
  return mServices.mediaEngine->isVoiceChannelMuted(kitChannel(), err);
}

bool CallState::muteVoiceCall(bool mute, char* err) {
  clearCallErr(err);
  if (mVoiceChannelId < 0) {
    setCallErr(err, "invalid channle id!");
    return true;
  }
  if (mServices.mediaEngine->muteVoiceChannel(kitChannel(), mute, err)) return true;
  if (!mInviteMsg) {
    setCallErr(err, "invalid call state");
    return true;
  }
  fire(mute ? KORVSS_MUTED : KORVSS_UNMUTED, mInviteMsg.get());
  return false;
}

bool CallState::isVoiceCallOnHold() {
  std::lock_guard<RegisteredCall> guard(*this);
  return mOnHold;
}

// The media side of hold and resume. The call counts as held only once the
// media change worked.
bool CallState::applyLocalHold(bool on, const char* holdMusicFile, bool stopPlayout, char* err) {
  if (mVoiceChannelId < 0) {
    setCallErr(err, "invalid channel id");
    return true;
  }
  MediaEngine& engine = *mServices.mediaEngine;
  const int channel = kitChannel();
  char scratch[kErrSize] = {};
  if (on) {
    engine.muteVoiceChannel(channel, true, scratch);
    if (stopPlayout && engine.stopPlayoutVoice(channel, err)) return true;
    if (holdMusicFile && *holdMusicFile &&
        engine.playFileAsMicrophoneOverChannel(channel, holdMusicFile, MediaEngine::ME_FILE_WAV, 0.8f, true, false,
                                               scratch)) {
      setCallErr(err, "error while playing hold music");
      return true;
    }
  } else {
    engine.muteVoiceChannel(channel, false, scratch);
    engine.startPlayoutVoice(channel, scratch);
    if (engine.stopFileAsMicrophoneOverChannel(channel, scratch)) {
      setCallErr(err, "error while stopping hold music");
      return true;
    }
  }
  mOnHold = on;
  if (!mInviteMsg) {
    setCallErr(err, "invalid call state");
    return true;
  }
  fire(on ? KORVSS_ON_HOLD : KORVSS_OFF_HOLD, mInviteMsg.get());
  return false;
}

// Our last SDP again, one version on: inactive for hold (sendonly when music
// plays to the peer), sendrecv to resume. One re-INVITE at a time: what is
// asked for while ours is out goes once it completes.
bool CallState::sendHoldOffer(bool on, bool withMusic, char* err) {
  sip::InviteSessionHandle session = mSessionHandle;
  if (!session || !session->isConnected() || !mLocalSdp || !mLocalSdp->sdp()) return false;
  // Our sending follows the wish at once and does not wait for the peer's answer. Hold without
  // music gives true and stops it; hold with music gives false, since the music itself has to be
  // sent; resume gives false too.
  mHoldStopsSending = on && !withMusic;
  updateSending();
  const HoldOffer wanted{on, withMusic};
  if (mHoldOffer) {
    DebugLog(<< "sendHoldOffer(): our re-INVITE is out; this one follows it");
    // Only the latest wish is kept. If a hold is out and resume, hold and resume are asked for in
    // turn, just the last resume waits.
    mNextHoldOffer = wanted;
    return false;
  }
  sendReinviteOffer(wanted);
  (void)err;
  return false;
}

void CallState::sendReinviteOffer(const HoldOffer& wanted) {
  sip::InviteSessionHandle session = mSessionHandle;
  if (!session || !session->isConnected()) return;
  sip::SdpContents offer = session->getLocalSdp();
  if (offer.session().media().empty() && mLocalSdp && mLocalSdp->sdp()) offer = *mLocalSdp->sdp();
  // RFC 3264 requires a changed description to carry a higher origin version; a peer may take one
  // with the old number for the SDP it already has.
  ++offer.session().origin().getVersion();
  using Direction = sip::SdpContents::Direction;
  const Direction direction =
      !wanted.on ? Direction::SendRecv : wanted.withMusic ? Direction::SendOnly : Direction::Inactive;
  // Every medium gets the same direction, so video is held and resumed together with voice.
  for (auto& medium : offer.session().media()) medium.setDirection(direction);
  // Marks our offer as out before it is handed over. Until localOfferAnswered() or
  // localOfferRejected() clears the mark, sendHoldOffer() and refreshTarget() queue instead of
  // sending.
  mHoldOffer = wanted;
  session->provideOffer(offer);
}

// Called once our offer has completed and mHoldOffer is empty. Both waiting values are taken out
// before anything is sent, so neither can act twice. A wish equal to what was agreed is dropped:
// if a hold was answered and the waiting wish is hold again, no re-INVITE goes out, unless a
// refresh was asked for.
void CallState::sendNextHoldOffer() {
  std::optional<HoldOffer> next = std::move(mNextHoldOffer);
  mNextHoldOffer.reset();
  const bool refresh = std::exchange(mRefreshNext, false);
  if (next && (*next != mAgreedHold || refresh)) sendReinviteOffer(*next);
}

// Repeats the agreed hold state in a new re-INVITE, so the link is refreshed without a change of
// direction. Returns true when the re-INVITE was sent or queued, false when the call does not
// belong to dum, is not connected or has no SDP to repeat.
bool CallState::refreshTarget(const sip::DialogUsageManager* dum) {
  std::lock_guard<RegisteredCall> guard(*this);
  if (dum != mDum || mState != CallState_CONNECTED) return false;
  sip::InviteSessionHandle session = mSessionHandle;
  if (!session || !session->isConnected() || !mLocalSdp || !mLocalSdp->sdp()) return false;
  if (mHoldOffer) {
    // Ours is out (perhaps lost with the old link): the refresh follows it.
    if (!mNextHoldOffer) mNextHoldOffer = mAgreedHold;
    // The flag makes sendNextHoldOffer() send even if the waiting wish equals mAgreedHold. A hold
    // change already waiting is kept and serves as the refresh too.
    mRefreshNext = true;
    return true;
  }
  DebugLog(<< "refreshTarget(): re-INVITE over the new link, call_id: " << getCallId());
  sendReinviteOffer(mAgreedHold);
  return true;
}

// Sending stops while either side holds and restarts only when neither does. If we hold without
// music while the peer holds as well, our resume alone changes nothing, because mPeerHolds still
// asks for the stop. Before the stream has started the method returns without recording anything,
// so only a later call can apply the wish.
void CallState::updateSending() {
  if (!mServices.mediaEngine || mVoiceChannelId < 0 || !mMediaStream || !mMediaStream->started()) return;
  const bool stop = mHoldStopsSending || mPeerHolds;
  if (stop == mSendStopped) return;
  char scratch[kErrSize] = {};
  const int channel = kitChannel();
  if (stop) {
    if (mServices.mediaEngine->stopSendVoice(channel, scratch)) ErrLog(<< "updateSending(): " << scratch);
    if (mVideoWanted && mMediaStream->stopVideo(scratch)) ErrLog(<< "updateSending(): " << scratch);
  } else {
    if (mServices.mediaEngine->kit().StartSend(channel) == -1)
      ErrLog(<< "updateSending(): the channel did not start sending again");
    if (mVideoWanted && mMediaStream->startVideo(scratch)) ErrLog(<< "updateSending(): " << scratch);
  }
  // Recorded even if an engine call failed: the failure is logged, and the next attempt comes with
  // the next change between sending and not sending.
  mSendStopped = stop;
}

bool CallState::setVoiceCallOnHold(bool on, char* err, const char* holdMusicFile, bool stopPlayout) {
  clearCallErr(err);
  std::lock_guard<RegisteredCall> guard(*this);
  if (applyLocalHold(on, holdMusicFile, stopPlayout, err)) return true;
  // The same null-or-empty test that applyLocalHold() uses to start the music, so the offered
  // direction fits what is played: sendonly with a file, inactive without one.
  return sendHoldOffer(on, holdMusicFile && *holdMusicFile, err);
}

bool CallState::localOfferAnswered(const sip::SipMessage&, const sip::SdpContents&, char* err) {
  clearCallErr(err);
  std::lock_guard<RegisteredCall> guard(*this);
  if (mHoldOffer) mAgreedHold = *mHoldOffer;
  // Cleared before the next offer goes, because sendReinviteOffer() sets mHoldOffer anew and a
  // reset after it would wipe that mark.
  mHoldOffer.reset();
  sendNextHoldOffer();
  return false;
}

bool CallState::localOfferRejected(const sip::SipMessage* msg, char* err) {
  clearCallErr(err);
  std::lock_guard<RegisteredCall> guard(*this);
  if (!mHoldOffer) return false;
  const bool wasHold = mHoldOffer->on;
  mHoldOffer.reset();
  WarningLog(<< "localOfferRejected(): the peer refused our " << (wasHold ? "hold" : "resume") << " re-INVITE");
  fire(KORVSS_REINVITE_FAILED, msg ? msg : mInviteMsg.get());
  // The peer did not agree to the hold: the call is not held, and a hold
  // asked for meanwhile is not asked again.
  if (wasHold) {
    if (mNextHoldOffer && mNextHoldOffer->on) mNextHoldOffer.reset();
    mHoldStopsSending = false;
    updateSending();
    // Undoes the local hold, which also fires the off-hold event, so listeners see the call live
    // again. A refused resume needs no such step: mOnHold went false when the resume was asked
    // for.
    if (mOnHold && applyLocalHold(false, nullptr, true, err)) return true;
  }
  sendNextHoldOffer();
  return false;
}

bool CallState::mergeVoiceCall(int otherSlot, char* err) {
  clearCallErr(err);
  if (otherSlot == mVoiceChannelId) {
    setCallErr(err, "invalid channel id. cannot merge with self!");
    return true;
  }
  if (otherSlot < 0 || mVoiceChannelId < 0) {
    ErrLog(<< "mergeVoiceCall(): invalid channel id. self: " << mVoiceChannelId << " remote: " << otherSlot);
    setCallErr(err, "invalid channel id.");
    return true;
  }
  return mServices.mediaEngine->addToVoiceConference(otherSlot, true, err);
}

// The file goes into this call's send path and to the local speaker on this
// call's channel; stop ends both on the same channel.
bool CallState::mixAudioWithCall(bool start, const char* waveFile, char* err, float scale) {
  clearCallErr(err);
  MediaEngine* engine = mServices.mediaEngine;
  char scratch[kErrSize] = {};
  if (start) {
    if (mVoiceChannelId < 0 || !waveFile) {
      ErrLog(<< "mixAudioWithCall(): invalid channel id");
      setCallErr(err, "error while playing file");
      return true;
    }
    if (engine->playFileAsMicrophoneOverChannel(kitChannel(), waveFile, MediaEngine::ME_FILE_WAV, scale, false, true,
                                                scratch)) {
      ErrLog(<< "mixAudioWithCall(): " << scratch);
      setCallErr(err, "error while playing file");
      return true;
    }
    // The send path is already playing the file, so the flag stays set even if local playback
    // below fails; a stop call is then still needed to end the file towards the peer.
    mMixingFile = true;
    DebugLog(<< "mixAudioWithCall(): play file locally");
    if (engine->playWaveFileUsingGips(waveFile, false, scratch, mVoiceChannelId)) {
      ErrLog(<< "mixAudioWithCall(): " << scratch);
      setCallErr(err, "error while playing file");
      return true;
    }
    return false;
  }
  DebugLog(<< "mixAudioWithCall(): stop playing locally");
  if (mVoiceChannelId < 0) {
    setCallErr(err, "invalid channel id");
    return true;
  }
  // Both stops are made before either result is looked at, so a failure on the local side does not
  // leave the file running towards the peer.
  const bool localFailed = engine->stopWaveFileUsingGips(waveFile ? waveFile : "", scratch, mVoiceChannelId);
  const bool sendFailed = engine->stopFileAsMicrophoneOverChannel(kitChannel(), scratch);
  mMixingFile = false;
  // The call's playout was stopped with the local file: a live call hears the peer again.
  if (mMediaStream && !mOnHold) engine->startPlayoutVoice(kitChannel(), scratch);
  if (localFailed || sendFailed) {
    setCallErr(err, "error while playing file (2)");
    return true;
  }
  return false;
}

bool CallState::startRecordingVoiceCall(const char* path, char* err, bool warnPeer) {
  clearCallErr(err);
  if (mVoiceChannelId < 0) {
    setCallErr(err, "invalid channle id!");
    return true;
  }
  return mServices.mediaEngine->startRecordingVoiceChannel(mVoiceChannelId, path, err, warnPeer);
}

bool CallState::stopRecordingVoiceCall(char* err, bool warnPeer) {
  clearCallErr(err);
  if (mVoiceChannelId < 0) {
    setCallErr(err, "invalid channle id!");
    return true;
  }
  return mServices.mediaEngine->stopRecordingVoiceChannel(mVoiceChannelId, err, warnPeer, false);
}

bool CallState::pauseRecordingVoiceCall(char* err, bool warnPeer) {
  clearCallErr(err);
  if (mVoiceChannelId < 0) {
    setCallErr(err, "invalid channle id!");
    return true;
  }
  return mServices.mediaEngine->pauseRecordingVoiceChannel(mVoiceChannelId, err, warnPeer, false);
}

// Method 0 sends in band and method 1 out of band, both without asking what the peer supports.
// Method 2 decides from the remote SDP: telephone events if the peer listed them, otherwise in
// band if the property allows it, otherwise an error. For a peer without telephone events, a
// property value of 1 gives in band and 0 gives the error.
bool CallState::sendDTMF(KORV_DTMF digit, int method, char* err) {
  clearCallErr(err);
  if (mVoiceChannelId < 0) {
    setCallErr(err, "invalid channle id!");
    return true;
  }
  if (!mRemoteSdp) {
    setCallErr(err, "invalid answer sdp");
    return true;
  }
  bool inBand = false;
  switch (method) {
    case 0:
      DebugLog(<< "sendDTMF(): dtmf sent inband");
      inBand = true;
      break;
    case 1:
      DebugLog(<< "sendDTMF(): dtmf sent oob/rfc-2833");
      break;
    case 2:
      if (mRemoteSdp->rfc2833DtmfSupported()) {
        inBand = false;
      } else if (mRemoteSdp->inBandDtmfSupported(
                     [this](const std::string& k, std::string& v) { return readProperty(k, v); })) {
        inBand = true;
      } else {
        setCallErr(err, "in-band dtmf not supported");
        return true;
      }
      break;
    default:
      // Nothing was sent: the caller must not believe it was.
      setCallErr(err, "invalid dtmf method");
      return true;
  }
  return mServices.mediaEngine->sendDTMF(kitChannel(), digit, inBand, err);
}

bool CallState::getVolumeScaleForCall(float* scale, char* err) {
  clearCallErr(err);
  if (mVoiceChannelId < 0) {
    setCallErr(err, "invalid channle id!");
    return true;
  }
  return mServices.mediaEngine->getVolumeScaleForCall(kitChannel(), scale, err);
}

bool CallState::setVolumeScaleForCall(float scale, char* err) {
  clearCallErr(err);
  if (mVoiceChannelId < 0) {
    setCallErr(err, "invalid channle id!");
    return true;
  }
  return mServices.mediaEngine->setVolumeScaleForCall(kitChannel(), scale, err);
}

bool CallState::getVoiceCallStatistics(CallStatistics* stats, char* err) {
  clearCallErr(err);
  if (mVoiceChannelId < 0) {
    setCallErr(err, "invalid channel id!");
    return true;
  }
  return mServices.mediaEngine->getCallStatistics(kitChannel(), stats, err);
}

// The two halves are independent: a missing voice channel still lets video be read, and the result
// reports the voice half only. In that case stats->voice keeps what the caller put there, so it
// should come in zeroed.
bool CallState::getCallStatistics(KVCallStats_t* stats, char* err) {
  clearCallErr(err);
  bool failed = false;
  if (mVoiceChannelId < 0) {
    setCallErr(err, "invalid channel id!");
    failed = true;
  } else {
    failed = mServices.mediaEngine->getCallStatistics(kitChannel(), &stats->voice, err);
  }
  char scratch[kErrSize] = {};
  if (mServices.videoEngine) mServices.videoEngine->GetCallStats(mVideoChannelId, &stats->video, scratch);
  return failed;
}

// Here true means success, unlike in muteVoiceCall() or sendDTMF(). local picks our SDP, otherwise
// the peer's; before that SDP has been parsed there is no selection, and codec is left untouched.
bool CallState::getNegotiatedVoiceCodec(MediaEngine::VoiceCodecInst* codec, bool local) {
  CallStateSdp* sdp = local ? mLocalSdp.get() : mRemoteSdp.get();
  CodecSelection* selection = sdp ? sdp->codecSelection() : nullptr;
  if (!selection) return false;
  MediaEngine::voiceCodecCopy(codec, selection->mediaEngineVoiceCodec());
  return true;
}

bool CallState::getNegotiatedVideoCodec(CKVVideoCodec* codec, bool local) {
  CallStateSdp* sdp = local ? mLocalSdp.get() : mRemoteSdp.get();
  CodecSelection* selection = sdp ? sdp->codecSelection() : nullptr;
  if (!selection || !selection->mHasVideoCodec) return false;
  *codec = *selection->mediaEngineVideoCodec();
  return true;
}

// The answer is in supported; the return value is the failure flag and is false on every path.
// Both sides need a video codec: an offer with video answered by voice alone gives false.
bool CallState::isVideoSupported(bool& supported, char* err) {
  clearCallErr(err);
  auto hasVideo = [](CallStateSdp* sdp) {
    return sdp && sdp->codecSelection() && sdp->codecSelection()->mHasVideoCodec;
  };
  supported = hasVideo(mLocalSdp.get()) && hasVideo(mRemoteSdp.get());
  return false;
}

bool CallState::startVideo(const char*, int, char* err, unsigned) {
  clearCallErr(err);
  if (!mMediaStream) {
    setCallErr(err, "media stream not initialized.");
    return true;
  }
  // A held call's video starts with the resume.
  if (!mSendStopped && mMediaStream->startVideo(err)) return true;
  // Set after a successful start or when a hold put the start off; updateSending() then starts the
  // video on resume. A failed start leaves it as it was.
  mVideoWanted = true;
  return false;
}

bool CallState::setVideoPlaying(bool playing, char* err) {
  clearCallErr(err);
  if (!mServices.videoEngine) {
    setCallErr(err, "video engine not set");
    return true;
  }
  return mServices.videoEngine->SetChannelPlaying(mVideoChannelId, playing, err);
}

void CallState::gatherStats() {
  if (!mServices.callStats) return;
  CallStatistics voice{};
  CallStatistics video{};
  char scratch[kErrSize] = {};
  if (getVoiceCallStatistics(&voice, scratch)) voice = CallStatistics{};
  if (mServices.videoEngine) mServices.videoEngine->GetCallStats(mVideoChannelId, &video, scratch);
  const std::string callId = getCallId();
  mServices.callStats->SetCallStatsAudio(callId.c_str(), &voice);
  mServices.callStats->SetCallStatsVideo(callId.c_str(), &video);
}

void CallState::updateCallStats() {
  if (!mServices.callStats) return;
  std::string transport = "none";  // no stream: the answer held the call (RFC 3264)
  if (mMediaStream && mMediaStream->connection()) {
    const int protocol = mMediaStream->connection()->protocol();
    if (protocol == 0) {
      transport = "UDP";
    } else if (protocol == 1) {
      transport = "ZAV";
    } else {
      // A 32-bit int takes at most 11 characters, so with the 6 of the prefix and the terminator
      // no more than 18 of the 32 bytes are used. Protocol 7 gives unk - 7.
      char text[32];
      std::snprintf(text, sizeof text, "unk - %d", protocol);
      transport = text;
    }
  }
  MediaEngine::VoiceCodecInst local{};
  MediaEngine::VoiceCodecInst remote{};
  CKVVideoCodec localVideo{};
  CKVVideoCodec remoteVideo{};
  const std::string localVoice = getNegotiatedVoiceCodec(&local, true) ? local.plName : "";
  const std::string remoteVoice = getNegotiatedVoiceCodec(&remote, false) ? remote.plName : "";
  const std::string localV = getNegotiatedVideoCodec(&localVideo, true) ? localVideo.plName : "";
  const std::string remoteV = getNegotiatedVideoCodec(&remoteVideo, false) ? remoteVideo.plName : "";
  mServices.callStats->SetCallSetUp(getCallId().c_str(), transport.c_str(), localVoice.c_str(), remoteVoice.c_str(),
                                    localV.c_str(), remoteV.c_str());
}

}  // namespace korvane
