/*
 * Wraps the kit's video channels: each wrapper drives one kit channel, and a pool creates the
 * wrappers and lends them out by an in-use flag that release() clears. Kit errors go through
 * check(), which stores the code where the base class reads it and tells fatal errors from
 * accepted ones. ApiCreate has to come first, since the send, render, codec and SRTP calls use the
 * kit channel without testing it. mChannelLock guards the channel's state and is taken again by
 * nested calls, so it must be recursive; the receive codec record has a lock of its own.
 */
#include "engine/media/VideoComponents.h"

#define VELTO_SUBSYSTEM "GENERAL"

#include <algorithm>
#include <cstring>

#include "base/Log.h"
#include "engine/media/VideoCallbacks.h"
#include "mediakit/video/VideoError.h"

namespace korvane {

using mediakit::VideoError;

bool CKVVideoCodec::SetConfigParameters(int count, const unsigned char* bytes) {
  // A refused call leaves the old bytes and size in place. memmove allows bytes to point into
  // configParameters itself.
  if (count < 0 || count > static_cast<int>(sizeof configParameters) || (count > 0 && !bytes)) return false;
  if (count > 0) std::memmove(configParameters, bytes, static_cast<std::size_t>(count));
  configParameterSize = count;
  return true;
}

bool CKVVideoCodec::ToKit(mediakit::VideoSendCodec& out) const {
  // The kit knows codecs by type, so the name is looked up first; an unknown name returns false
  // with out untouched.
  const auto* info = mediakit::findVideoCodec(plName);
  if (!info) return false;
  out.type = info->type;
  out.payloadType = plType;
  out.width = width;
  out.height = height;
  out.frameRate = frameRate;
  out.bitRateKbps = bitRate;
  return true;
}

// A type missing from the kit's table leaves plName as it was, and a kit bit rate of 0 likewise
// keeps the current bitRate.
void CKVVideoCodec::FromKit(const mediakit::VideoSendCodec& in) {
  for (const auto& info : mediakit::videoCodecs()) {
    if (info.type == in.type) plName = info.name;
  }
  plType = in.payloadType;
  width = in.width;
  height = in.height;
  frameRate = in.frameRate;
  if (in.bitRateKbps > 0) bitRate = in.bitRateKbps;
}

// ------------------------------------------------------------------ channel

CKVVideoChannel::CKVVideoChannel() : CKVVideoObjectBase(&mKitError) {}

CKVVideoChannel::~CKVVideoChannel() {
  if (mKit) mKit->setObserver(nullptr);
  forgetSrtpKey();
}

bool CKVVideoChannel::check(std::error_code ec, const char* name, const char* method, const int* warnings,
                            int warningCount) {
  if (!ec) return false;
  // Stored before HandleVideoError, which reads the number back through the pointer given to the
  // base. The result is true only for a fatal error: an accepted code is logged and yields false.
  mKitError.set(ec);
  bool failed = false;
  if (warnings) {
    HandleVideoError(name, method, failed, warnings, warningCount);
  } else {
    HandleVideoError(name, method, failed);
  }
  return failed;
}

// True means success here, the reverse of check(). False covers two cases: no kit channel, or a
// channel that refused a receive codec but has mKit and mId set. AddNew therefore goes by
// IsValid().
bool CKVVideoChannel::ApiCreate(mediakit::VideoEngine& kit) {
  const char* name = "CKVVideoChannel::APICreate(): ";
  std::error_code ec;
  const int id = kit.createChannel(ec);
  if (id < 0) {
    static const int kAccepted[] = {static_cast<int>(VideoError::kNoFreeChannel)};
    check(ec, name, "GIPSVideo_CreateChannel", kAccepted, 1);
    return false;  // accepted as a warning, yet no channel
  }
  mKit = kit.channel(id);
  mId = id;
  // RTCP runs on every kit channel; every codec the kit has is taken on receive: the far end picks.
  bool failed = false;
  for (const auto& info : mediakit::videoCodecs()) {
    if (check(mKit->setReceiveCodec(info.payloadType, info.type), name, "GIPSVideo_SetReceiveCodec")) failed = true;
  }
  return !failed;
}

bool CKVVideoChannel::InUse() {
  std::lock_guard lock(mChannelLock);
  return mInUse;
}

void CKVVideoChannel::SetInUse(bool inUse) {
  std::lock_guard lock(mChannelLock);
  mInUse = inUse;
}

bool CKVVideoChannel::IsPlaying() {
  std::lock_guard lock(mChannelLock);
  return mIsPlaying;
}

void CKVVideoChannel::SetIsPlaying(bool playing) {
  std::lock_guard lock(mChannelLock);
  mIsPlaying = playing;
}

bool CKVVideoChannel::IsEncrypted() {
  std::lock_guard lock(mChannelLock);
  return mIsEncrypted;
}

int CKVVideoChannel::GetRecording() {
  std::lock_guard lock(mChannelLock);
  return mRecording;
}

void CKVVideoChannel::SetRecording(int recording) {
  std::lock_guard lock(mChannelLock);
  mRecording = recording;
}

int CKVVideoChannel::GetAudioChannel() {
  std::lock_guard lock(mChannelLock);
  return mVoiceChannel;
}

bool CKVVideoChannel::SyncDue(uint64_t nowUs) {
  std::lock_guard lock(mChannelLock);
  // The first call after setAudioChannel is due at once; later ones only when kSyncIntervalUs has
  // passed since the last due one.
  if (mSynced && nowUs - mLastSyncUs < kSyncIntervalUs) return false;
  mSynced = true;
  mLastSyncUs = nowUs;
  return true;
}

// Only records the codec for getRecvDimensions and receiveCodec; the kit is told through
// setReceiveCodec, which differs in the first letter.
void CKVVideoChannel::SetReceiveCodec(int payloadType, const std::string& name, int width, int height) {
  std::lock_guard lock(mReceiveCodecLock);
  mReceiveCodec.plType = payloadType;
  mReceiveCodec.plName = name;
  mReceiveCodec.width = width;
  mReceiveCodec.height = height;
}

void CKVVideoChannel::getRecvDimensions(int& width, int& height) {
  std::lock_guard lock(mReceiveCodecLock);
  width = mReceiveCodec.width;
  height = mReceiveCodec.height;
}

CKVVideoCodec CKVVideoChannel::receiveCodec() {
  std::lock_guard lock(mReceiveCodecLock);
  return mReceiveCodec;
}

bool CKVVideoChannel::SetCallback(VideoChannelCallbacks* callbacks) {
  if (!mKit) return true;
  mKit->setObserver(callbacks);
  return false;
}

// InUse() takes the same lock, so nobody can claim the channel until the cleanup below is done.
// mIsEncrypted is left alone: the emptied key is what makes the next EnableSRTP set up both
// directions again. A second release reports an error and returns true.
bool CKVVideoChannel::release() {
  std::lock_guard lock(mChannelLock);
  if (!mInUse) {
    bool failed = false;
    HandleError("release", "channel already released!", failed, 0);
    return true;
  }
  mInUse = false;
  setVoicePayloadTypes({});  // the next call's voice may use other numbers
  if (mKit) mKit->clearReceiveParameterSets();  // nor are the next peer's parameter sets these
  forgetSrtpKey();           // the next call's SRTP starts new sessions, same key or not
  DebugLog(<< "CKVVideoChannel::release" << "channel_id: " << mId << " released!");
  return false;
}

bool CKVVideoChannel::setAudioChannel(int voiceChannel) {
  std::lock_guard lock(mChannelLock);
  if (voiceChannel < -1) {
    return check(VideoError::kInvalidArgument, "setAudioChannel", "GIPSVideo_SetAudioChannel");
  }
  mVoiceChannel = voiceChannel;
  mSynced = false;  // the new voice channel's delay is read with the next packet
  return false;
}

bool CKVVideoChannel::startRemoteSend() {
  std::lock_guard lock(mChannelLock);
  return check(mKit->startSend(), "startRemoteSend", "GIPSVideo_StartSend");
}

bool CKVVideoChannel::stopRemoteSend() {
  std::lock_guard lock(mChannelLock);
  static const int kAccepted[] = {static_cast<int>(VideoError::kNotSending)};
  return check(mKit->stopSend(), "stopRemoteSend", "GIPSVideo_StopSend", kAccepted, 1);
}

bool CKVVideoChannel::startRemoteRender() {
  std::lock_guard lock(mChannelLock);
  static const int kAccepted[] = {static_cast<int>(VideoError::kAlreadyRendering)};
  return check(mKit->startRender(), "startRemoteRender", "GIPSVideo_StartRender", kAccepted, 1);
}

bool CKVVideoChannel::stopRemoteRender() {
  std::lock_guard lock(mChannelLock);
  return check(mKit->stopRender(), "stopRemoteRender", "GIPSVideo_StopRender");
}

bool CKVVideoChannel::setSendCodec(const CKVVideoCodec& codec) {
  std::lock_guard lock(mChannelLock);
  mediakit::VideoSendCodec send;
  std::error_code ec = codec.ToKit(send) ? mKit->setSendCodec(send) : VideoError::kCodecNotAvailable;
  if (check(ec, "setSendCodec", "GIPSVideo_SetSendCodec")) {
    ErrLog(<< "setSendCodec" << "Codec plName: " << codec.plName);
    return true;
  }
  return false;
}

bool CKVVideoChannel::getSendCodec(CKVVideoCodec& codec) {
  std::lock_guard lock(mChannelLock);
  codec.FromKit(mKit->sendCodec());
  return false;
}

bool CKVVideoChannel::setReceiveCodec(const CKVVideoCodec& codec) {
  std::lock_guard lock(mChannelLock);
  const auto* info = mediakit::findVideoCodec(codec.plName);
  const std::error_code ec = info ? mKit->setReceiveCodec(codec.plType, info->type) : VideoError::kCodecNotAvailable;
  if (check(ec, "setReceiveCodec", "GIPSVideo_SetReceiveCodec")) return true;
  std::vector<std::vector<uint8_t>> units;
  for (const auto& set : codec.parameterSets) units.emplace_back(set.begin(), set.end());
  mKit->setReceiveParameterSets(codec.plType, units);
  return false;
}

void CKVVideoChannel::setVoicePayloadTypes(const std::vector<int>& payloadTypes) {
  std::array<uint64_t, 2> bits{};
  for (int p : payloadTypes) {
    if (p >= 0 && p < 128) bits[static_cast<std::size_t>(p / 64)] |= uint64_t{1} << (p % 64);
  }
  mVoicePayloadTypes[0].store(bits[0]);
  mVoicePayloadTypes[1].store(bits[1]);
}

bool CKVVideoChannel::isVoicePayloadType(int payloadType) const {
  if (payloadType < 0 || payloadType >= 128) return false;
  return (mVoicePayloadTypes[static_cast<std::size_t>(payloadType / 64)].load() >> (payloadType % 64)) & 1;
}

bool CKVVideoChannel::startPlayOut() {
  std::lock_guard lock(mChannelLock);
  if (mIsPlaying) {
    ErrLog(<< "CKVVideoChannel::startPlayOut()" << "Channel " << mId << " is already playing.  Check threading issues.");
    return false;
  }
  // If rendering starts and sending fails, mIsPlaying stays false while the render keeps running;
  // a retry gets past it because startRemoteRender accepts kAlreadyRendering.
  bool failed = startRemoteRender();
  if (!failed) failed = startRemoteSend();
  if (!failed) mIsPlaying = true;
  DebugLog(<< "CKVVideoChannel::startPlayOut()" << "Started playout for Channel " << mId);
  return failed;
}

bool CKVVideoChannel::stopPlayOut() {
  std::lock_guard lock(mChannelLock);
  DebugLog(<< "CKVVideoChannel::stopPlayOut() " << "called");
  bool failed = false;
  if (mIsPlaying) {
    failed = stopRemoteSend();
    if (!failed) failed = stopRemoteRender();
    mIsPlaying = false;
  }
  DebugLog(<< "CKVVideoChannel::stopPlayOut() " << "exited");
  return failed;
}

void CKVVideoChannel::forgetSrtpKey() {
  // clear() by itself resets the length and may leave the key's characters in the buffer, so they
  // are overwritten first.
  std::fill(mSrtpKey.begin(), mSrtpKey.end(), '\0');
  mSrtpKey.clear();
}

bool CKVVideoChannel::EnableSRTP(const std::string& keyingText) {
  std::lock_guard lock(mChannelLock);
  // The same key on running sessions returns without touching the kit. The flag alone would not
  // do: after release() mIsEncrypted can still be true while the key is empty.
  if (mIsEncrypted && !mSrtpKey.empty() && mSrtpKey == keyingText) {
    DebugLog(<< "EnableSRTP(): " << "SRTP already on with this key");
    return false;
  }
  forgetSrtpKey();  // a half-done switch below must not pass for running sessions next time
  mediakit::SrtpParams params;  // AES-128 counter mode, no authentication: what voice uses
  params.key = keyingText;
  // Checked before any kit call: 29 characters fail, 30 go on. The old key is already forgotten by
  // then, so a later call with it sets up both directions again.
  if (keyingText.size() < 30) return check(VideoError::kSrtpSetupFailed, "EnableSRTP(): ", "GIPSVideo_EnableSRTPSend");
  if (check(mKit->enableSrtpSend(params), "EnableSRTP(): ", "GIPSVideo_EnableSRTPSend")) return true;
  if (check(mKit->enableSrtpReceive(params), "EnableSRTP(): ", "GIPSVideo_EnableSRTPReceive")) return true;
  mIsEncrypted = true;
  mSrtpKey = keyingText;
  DebugLog(<< "EnableSRTP(): " << "SRTP enabled ...");
  return false;
}

bool CKVVideoChannel::DisableSRTP() {
  std::lock_guard lock(mChannelLock);
  mKit->disableSrtpSend();
  mKit->disableSrtpReceive();
  mIsEncrypted = false;
  forgetSrtpKey();
  DebugLog(<< "DisableSRTP(): " << "SRTP disabled.");
  return false;
}

// ------------------------------------------------------------------ channels

int CKVVideoChannels::Initialize(mediakit::VideoEngine& kit, int count) {
  // A negative count means as many as the kit gives, stopping at the first refusal. Otherwise
  // exactly count attempts are made and failures skipped: on an empty pool, asking for 4 when the
  // kit has room for 3 returns 3.
  if (count < 0) {
    for (int i = 0; i < mediakit::VideoEngine::kMaxChannels; ++i) {
      if (AddNew(kit) < 0) break;
    }
  } else {
    for (int i = 0; i < count; ++i) AddNew(kit);
  }
  mChannelCount = static_cast<int>(mChannels.size());
  DebugLog(<< "CKVVideoChannels::Initialize()" << "Created " << mChannelCount << " video channels");
  return mChannelCount;
}

int CKVVideoChannels::AddNew(mediakit::VideoEngine& kit) {
  auto channel = std::make_unique<CKVVideoChannel>();
  channel->ApiCreate(kit);
  if (!channel->IsValid()) return -1;
  const int id = channel->GetID();
  mChannels[id] = std::move(channel);
  return id;
}

bool CKVVideoChannels::GetNextAvailableChannel(int* id) {
  for (auto& [number, channel] : mChannels) {
    // Test and claim happen under one hold, so two threads cannot get the same channel. The
    // channel comes back into the choice through release().
    std::lock_guard lock(channel->lock());
    if (channel->InUse()) continue;
    channel->SetInUse(true);
    if (id) *id = number;
    return true;
  }
  DebugLog(<< "GetNextAvailableChannel(): " << "No video channels available.  Channel count: " << mChannels.size());
  return false;
}

// The map keeps ownership, so the pointer is good only until DeleteAll.
CKVVideoChannel* CKVVideoChannels::Find(int id) const {
  auto it = mChannels.find(id);
  return it == mChannels.end() ? nullptr : it->second.get();
}

bool CKVVideoChannels::IsValidChannel(int id, const std::string& caller, bool log) const {
  if (mChannels.count(id)) return true;
  if (log) ErrLog(<< caller << " invalid channel: " << id << ", Channel count: " << mChannels.size());
  return false;
}

// Locks are taken in map order, so two threads in LockAll cannot deadlock with each other. Pair it
// with UnlockAll on the same thread, with no channel added or deleted in between.
void CKVVideoChannels::LockAll() {
  for (auto& [id, channel] : mChannels) channel->lock().lock();
}

void CKVVideoChannels::UnlockAll() {
  for (auto& [id, channel] : mChannels) channel->lock().unlock();
}

bool CKVVideoChannels::SetCallback(VideoChannelCallbacks* callbacks) {
  for (auto& [id, channel] : mChannels) {
    // Stops at the first wrapper without a kit channel; those before it keep the new observer.
    if (channel->SetCallback(callbacks)) return true;
  }
  return false;
}

void CKVVideoChannels::DeleteAll() {
  // Each destructor calls setObserver(nullptr) on its kit channel, so this must run while those
  // channels still exist and with no channel lock held.
  mChannels.clear();
  mChannelCount = 0;
}

}  // namespace korvane
