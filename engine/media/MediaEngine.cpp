/*
 * Runs voice media on top of a voice kit, which is addressed through a fixed table of slots, each
 * owning one kit channel. Construction initialises the kit and init() creates the channels; a
 * caller then reserves a slot, attaches an external transport, starts playout and sending by kit
 * channel number, and gives the slot back at the end. Incoming packets are sorted into voice and
 * video, handed to the kit or the video engine, and accepted voice packets feed the call
 * statistics and the level events. Each slot has its own lock, the transports share one, and where
 * both are held the transport lock comes first. Operations that fill an err buffer mostly return
 * true on failure.
 */
#include "engine/media/MediaEngine.h"

#include <strings.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#define VELTO_SUBSYSTEM "MEDIA"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/core/EventListeners.h"
#include "engine/media/CallStatsMgr.h"
#include "engine/media/MediaEngineErr.h"
#include "engine/media/MediaEngineKit.h"
#include "engine/media/MediaKitVoice.h"
#include "engine/net/MediaReceiveEnd.h"

namespace korvane {

namespace {

using mediakit_form::toKit;

constexpr const char* kNotInitText = "cannot call function before calling init()";

void clearErr(char* err) { mediaerr::clear(err); }
void setErr(char* err, const char* text) { mediaerr::set(err, text); }

}  // namespace

// ------------------------------------------------------------------ life cycle

MediaEngine::MediaEngine(EventListeners* listeners, unsigned int uaSlot)
    : MediaEngine(listeners, uaSlot, MediaEngineOptions{}) {}

// A kit or video failure does not throw; it leaves mReady false, and from then on initializedEx()
// refuses the calls that check it. Without a kit in the options the engine uses the one shared by
// the process.
MediaEngine::MediaEngine(EventListeners* listeners, unsigned int uaSlot, MediaEngineOptions options)
    : mUaSlot(uaSlot),
      mKit(options.kit ? options.kit : &MediaKitVoice::processKit()),
      mListeners(listeners),
      mVideo(std::move(options.video)),
      mCname(std::move(options.cname)) {
  DebugLog(<< "MediaEngine(): [called]");
  // An empty keying text is a valid choice and passes silently; only a text that is present but
  // too short is logged.
  if (!options.srtpKeyingText.empty() && setSrtpKeyingText(options.srtpKeyingText)) {
    ErrLog(<< "MediaEngine(): SRTP keying text too short; SRTP stays unavailable");
  }
  // Set before the kit and video start, because their failures below can only turn it back to
  // false.
  mReady = true;
  mVoiceCallback = std::make_unique<CKVExtTransportCallbackVoice>(this, uaSlot);
  if (mKit->Init() == -1) {
    ErrLog(<< "MediaEngine(): gips voice init() failed with error code " << mKit->GetLastError());
    mReady = false;
  }
  // Video gets a callback instead of a copy of the text. The callback captures this, so the video
  // object must go before the engine does, which the destructor sees to.
  if (mVideo) mVideo->setSrtpKeyingSource([this] { return currentSrtpKeyingText(); });
  if (mVideo && mVideo->Initialize(mKit)) mReady = false;
  logVoiceEngineVersion();
  char scratch[kErrSize];
  init(scratch);
}

// The order matters: shutdown() still needs video and the kit, video goes before the kit it was
// initialised with is terminated, and the transports go only once the kit has ended.
MediaEngine::~MediaEngine() {
  DebugLog(<< "~MediaEngine(): [called]");
  shutdown();
  mVideo.reset();
  if (mKit->Terminate() != 0) {
    ErrLog(<< "~MediaEngine(): gips voice terminate() failed with error code " << mKit->GetLastError());
  }
  mReady = false;
  // The kit let go of every channel and transport; the transports go with the map.
  base::WriteLock lock(mTransportLock);
  // The transports were built with a plain pointer to mVoiceCallback, so they are destroyed before
  // it.
  mExtTransports.clear();
  mVoiceCallback.reset();
}

// A text shorter than kMinSrtpKeyingText is refused with true and the previous text stays in
// force; one of exactly that length is accepted.
bool MediaEngine::setSrtpKeyingText(const std::string& text) {
  if (text.size() < static_cast<std::size_t>(kMinSrtpKeyingText)) return true;
  base::Lock lock(mSettingsMutex);
  mSrtpKeyingText = text;
  return false;
}

// Creates the channels and then applies the defaults: the stored connection type, gain control on
// and echo cancellation mode 1. Echo cancellation is tried only when gain control succeeded, and
// the result returned is that of these two steps.
bool MediaEngine::init(char* err) {
  base::Lock lock(mInitMutex);
  clearErr(err);
  initChannels();
  // Must be set before the calls below, since the setters they reach go through initializedEx()
  // and would be refused.
  mInitialized = true;
  // Applies the type already stored, with a bit rate of 0, for its side effects: noise suppression
  // is set to match and the codecs are loaded.
  setConnectionType(static_cast<EnConnectionType>(getConnectionType()), 0, err);
  bool failed = setAutomaticGainControl(true, err);
  if (!failed) failed = setAcousticEchoCancellation(1, err);
  return failed;
}

// Stops at the first slot that returns -1; the slots after it are not touched.
bool MediaEngine::initChannels() {
  base::Lock lock(mInitChannelsMutex);
  DebugLog(<< "initChannels(): [called]");
  DebugLog(<< "initChannels(): gips channels init ...");
  for (int slot = 0; slot < kSlots; ++slot) {
    if (initChannel(slot) == -1) return true;
  }
  return false;
}

int MediaEngine::initChannel(int slot) {
  if (!validSlot(slot)) return -1;
  {
    base::WriteLock lock(mTransportLock);
    mExtTransports.erase(slot);
  }
  Slot& s = mSlots[static_cast<std::size_t>(slot)];
  base::WriteLock lock(s.lock);
  return setUpSlotLocked(slot, s);
}

// The caller holds the slot's write lock. All per-call state is reset, including the reservation,
// so a caller that wants to keep the slot reserved has to save and restore that flag, as
// resetAudioChannel() does. Returns -1 on failure.
int MediaEngine::setUpSlotLocked(int slot, Slot& s) {
  s.setUp = true;
  s.reserved = s.playing = s.muted = s.srtp = false;
  forgetSrtpKey(s);
  s.recording = 0;
  const int channel = mKit->CreateChannel();
  // Stored before the check, so a slot without a kit channel holds -1, the value
  // getVoiceChannelId() refuses to look up.
  s.voiceChannel = channel;
  if (channel == -1) {
    ErrLog(<< "initChannel: GIPSVE_CreateChannel " << slot << " failed ");
    ErrLog(<< "initChannel: gips error code: " << mKit->GetLastError());
    return -1;
  }
  // The name is copied out so that the settings mutex is not held across the kit calls that
  // follow.
  std::string cname;
  {
    base::Lock lock(mSettingsMutex);
    cname = mCname;
  }
  // The first failing call ends the chain, so the error code logged below belongs to that call.
  // 101 lies in RTP's dynamic payload range, 96 to 127, whose meaning the two ends have to agree
  // on outside RTP.
  if (mKit->EnableRTCP(channel, 1) == -1 || mKit->SetRTCPCNAME(channel, cname.c_str()) == -1 ||
      mKit->SetDTMFPayloadType(channel, 101) == -1) {
    ErrLog(<< "initChannel: gips error code: " << mKit->GetLastError());
    ErrLog(<< "initChannel: initChannels() " << slot << " failed ...");
    return -1;
  }
  // This setting takes no channel, so it is repeated with the same value for each slot; its result
  // is what the set-up returns.
  const int r = mKit->SetDTMFFeedbackStatus(1);
  if (r == -1) {
    ErrLog(<< "initChannel: gips error code: " << mKit->GetLastError());
    ErrLog(<< "initChannel: initChannels() " << slot << " failed ...");
  }
  return r;
}

// Returns true when the engine is usable, the reverse of the methods that call it, which is why
// they answer a false here with true. Both flags are needed: mReady says the kit and video
// started, mInitialized that the engine is between init() and shutdown().
bool MediaEngine::initializedEx(const std::string& prefix, char* err) {
  if (mReady && mInitialized) return true;
  setErr(err, kNotInitText);
  ErrLog(<< prefix << kNotInitText);
  return false;
}

void MediaEngine::logVoiceEngineVersion() {
  // Zeroed first, so the log line is an empty string if the kit writes nothing.
  char version[1024] = {};
  mKit->GetVersion(version, sizeof(version));
  DebugLog(<< version);
}

// ----------------------------------------------------------------------- slots

int MediaEngine::getVoiceChannel(int slot) {
  base::Lock lock(mGetVoiceChannelMutex);
  // -1 is returned for a slot number out of range, and is also what a slot without a kit channel
  // holds, so callers cannot tell the two apart.
  if (!validSlot(slot)) {
    ErrLog(<< " Invalid channel id: " << slot);
    return -1;
  }
  return mSlots[static_cast<std::size_t>(slot)].voiceChannel;
}

// The reverse of getVoiceChannel(): scans the slots for the one holding this kit channel. It locks
// each slot in turn, so callers look the slot up first and take its lock afterwards.
int MediaEngine::getVoiceChannelId(int channel) {
  base::Lock lock(mGetVoiceChannelIdMutex);
  if (channel < 0) return -1;  // "no channel" never matches a slot whose set-up failed
  for (int slot = 0; slot < kSlots; ++slot) {
    Slot& s = mSlots[static_cast<std::size_t>(slot)];
    base::ReadLock slotLock(s.lock);
    if (s.voiceChannel == channel) return slot;
  }
  return -1;
}

bool MediaEngine::getNextAvailableVoiceChannelId(int* slot, char* err) {
  clearErr(err);
  DebugLog(<< "getNextAvailableVoiceChannelId(): [called]");
  if (!initializedEx("getNextAvailableVoiceChannelId(): ", err)) return true;
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = mSlots[static_cast<std::size_t>(i)];
    base::WriteLock lock(s.lock);
    // The test and the reservation happen under one write lock, so two callers cannot get the same
    // slot. The lowest free number wins, and kLocalSoundSlot is passed over even when it is free.
    if (s.setUp && !s.reserved && i != kLocalSoundSlot) {
      s.reserved = true;
      if (slot) *slot = i;
      return false;
    }
  }
  setErr(err, "no channels available!");
  ErrLog(<< "getNextAvailableVoiceChannelId(): no channels available!");
  return true;
}

// Gives back only the reservation; the kit channel stays in place for the next owner. Releasing a
// slot that is not reserved is reported as a failure, which exposes a double release.
bool MediaEngine::releaseVoiceChannel(int slot, char* err) {
  clearErr(err);
  DebugLog(<< "releaseVoiceChannel(): [called] chan_id: " << slot);
  if (!validSlot(slot)) {
    setErr(err, "invalid channel id");
    ErrLog(<< "releaseVoiceChannel(): invalid channel id");
    return true;
  }
  if (!initializedEx("releaseVoiceChannel(): ", err)) return true;
  bool failed = false;
  Slot& s = mSlots[static_cast<std::size_t>(slot)];
  {
    base::WriteLock lock(s.lock);
    if (s.reserved) {
      DebugLog(<< "releaseVoiceChannel(): channel_id: " << slot << " released!");
      s.reserved = false;
    } else {
      setErr(err, "channel already released!");
      ErrLog(<< "releaseVoiceChannel(): channel already released!");
      failed = true;
    }
  }
  DebugLog(<< "releaseVoiceChannel(): [returning] err: " << failed);
  return failed;
}

bool MediaEngine::isAudioChannelInUse(int slot) {
  DebugLog(<< "isAudioChannelInUse(): [called] chan_id: " << slot);
  if (!validSlot(slot)) {
    ErrLog(<< "isAudioChannelInUse(): invalid channel id");
    // An invalid slot counts as in use, so that a caller looking for a free one does not pick it.
    return true;
  }
  if (!mReady || !mInitialized) return false;
  Slot& s = mSlots[static_cast<std::size_t>(slot)];
  base::ReadLock lock(s.lock);
  return s.reserved;
}

// Sets the reservation outright, whatever it was before, unlike getNextAvailableVoiceChannelId(),
// which takes only free slots. The slot must have been set up; after shutdown() it is refused.
bool MediaEngine::setAudioChannelInUse(int slot, bool inUse, char* err) {
  clearErr(err);
  DebugLog(<< "setAudioChannelInUse(): [called] chan_id: " << slot << " in_use: " << inUse);
  if (validSlot(slot)) {
    Slot& s = mSlots[static_cast<std::size_t>(slot)];
    base::WriteLock lock(s.lock);
    if (s.setUp) {
      s.reserved = inUse;
      return false;
    }
  }
  setErr(err, "invalid channel id");
  ErrLog(<< "setAudioChannelInUse(): invalid channel id");
  return true;
}

int MediaEngine::resetAudioChannel(int slot) {
  if (!validSlot(slot)) return -1;
  Slot& s = mSlots[static_cast<std::size_t>(slot)];
  // The transport lock before the slot lock, as everywhere: the old channel's
  // transport and the slot's entry go with the channel.
  base::WriteLock transportLock(mTransportLock);
  base::WriteLock lock(s.lock);
  // A slot that was never set up, or was shut down, has no channel to replace.
  if (!s.setUp) return -1;
  // Remembered because setUpSlotLocked() overwrites the slot's channel number, while the old one
  // is still needed as the key of its transport.
  const int old = s.voiceChannel;
  // The channel is deleted before its transport is destroyed, because the kit was given a
  // reference to that transport.
  mKit->DeleteChannel(old);
  mExtTransports.erase(old);
  mExtTransports.erase(slot);
  // A fresh channel, but the slot stays reserved: only its owner releases it
  // (a call when it is destroyed), else a later call could take the slot while
  // the owner still uses and finally releases it.
  const bool reserved = s.reserved;
  const int result = setUpSlotLocked(slot, s);
  s.reserved = reserved;
  return result;
}

bool MediaEngine::releaseCall(int slot, char* err) {
  // A negative slot means there is no voice channel to release, which is not an error.
  if (slot < 0) return false;
  DebugLog(<< "releasing ME voice channel id: " << slot);
  // SRTP off while the slot is still ours: once released, another call may
  // take it and switch SRTP on.
  char srtpErr[kErrSize] = {};
  const bool srtpFailed = toggleVoiceSRTPSession(slot, false, srtpErr, false);
  // A failed release is only logged, because err is then replaced by the SRTP text. The return
  // value follows the SRTP step alone.
  if (releaseVoiceChannel(slot, err)) ErrLog(<< err);
  setErr(err, srtpErr);
  if (srtpFailed) {
    ErrLog(<< err);
    return true;
  }
  return false;
}

// ------------------------------------------------------------ connection type

bool MediaEngine::setConnectionType(EnConnectionType type, unsigned long long bitsPerSecond, char* err) {
  base::Lock lock(mSetConnectionTypeMutex);
  DebugLog(<< "setConnectionType(): [called] with " << static_cast<int>(type));
  {
    // Held only for the new values and the noise setting. The block ends before the event fires,
    // so a listener can call getConnectionType(), which takes the same lock, without blocking on
    // it.
    base::WriteLock engineLock(mEngineLock);
    mConnectionType = type;
    // Keeps the low 32 bits: 1500000 is stored unchanged, while 4294968296, which is 2 to the
    // power of 32 plus 1000, would be stored as 1000.
    mConnectionBitRate = static_cast<unsigned int>(bitsPerSecond & 0xffffffffull);
    clearErr(err);
    // Types 1 to 3 turn noise suppression off. The slowest type, 0, and the failed test, -1, turn
    // it on with level 2.
    if (type >= 1 && type <= 3) {
      setNoiseSuppression(false, 0, err);
    } else {
      setNoiseSuppression(true, 2, err);
    }
  }
  // Fires before the codecs are loaded, so a listener sees the new type while the codec lists may
  // still be those of the old one.
  if (mListeners) mListeners->fireEventReceived(KORVCET_CONNECTION_TYPE_CHANGED, 0u);
  bool failed = loadGipsVoiceCodecs(err);
  // Video codecs are loaded only after the voice codecs succeeded; without video the voice result
  // stands.
  if (!failed && mVideo) failed = mVideo->LoadGipsCodecs(err);
  DebugLog(<< "setConnectionType(): [exiting] err: " << failed);
  return failed;
}

int MediaEngine::getConnectionType() {
  DebugLog(<< "getConnectionType(): [called]");
  base::ReadLock lock(mEngineLock);
  return mConnectionType;
}

// The rate last passed to setConnectionType(), cut to 32 bits. It is 0 after init(), which applies
// the type without a measured rate.
unsigned int MediaEngine::getConnectionBitRate() {
  DebugLog(<< "getConnectionBitRate(): [called]");
  base::ReadLock lock(mEngineLock);
  return mConnectionBitRate;
}

// Turns an error code into a text for the user by its range; the code itself goes only to the log.
// For example, 10050 gives the hardware text and 9050 the limited functionality text, while 10100
// falls outside both ranges and gives the general one.
void MediaEngine::fireMediaEngineError(int errorCode) {
  ErrLog(<< "fireMediaEngineError(): [called] error_code: " << errorCode);
  const char* text;
  if (errorCode >= 10000 && errorCode <= 10099) {
    text =
        "A required hardware (eg: sound card) or software (eg: sound card driver) on your computer is not "
        "functioning properly. Please check your settings and try again.";
  } else if (errorCode >= 9000 && errorCode <= 9099) {
    text = "Could not perform requestion operation due to limited functionality. Please contact support.";
  } else {
    text = "Could not perform requestion operation due an unexpected error. Please contact support.";
  }
  if (mListeners) mListeners->fireEventReceived(KORVME_ERROR, KORVMT_MEDIA_ENGINE, text);
}

// Safe to repeat: a second call finds mInitialized false and only empties the codec map again.
// Slots still reserved are stopped and released here, whoever owns them.
void MediaEngine::shutdown() {
  base::Lock lock(mShutdownMutex);
  base::WriteLock engineLock(mEngineLock);
  DebugLog(<< "shutdown(): [called]");
  if (mInitialized) {
    DebugLog(<< "shutdown(): gips channels cleanup ...");
    if (mVideo) mVideo->Shutdown();
    char scratch[kErrSize];
    for (int slot = 0; slot < kSlots; ++slot) {
      Slot& s = mSlots[static_cast<std::size_t>(slot)];
      // Sending and playout are stopped while the channel still exists and before this method
      // takes the slot's lock, because the stop calls take that lock themselves.
      if (isAudioChannelInUse(slot)) {
        stopSendVoice(s.voiceChannel, scratch);
        stopPlayoutVoice(s.voiceChannel, scratch);
        setAudioChannelInUse(slot, false, scratch);
      }
      {
        base::WriteLock slotLock(s.lock);
        // -1 marks a slot whose channel was never created. Storing -1 afterwards keeps
        // getVoiceChannelId() from matching a deleted channel.
        if (s.voiceChannel != -1) mKit->DeleteChannel(s.voiceChannel);
        s.voiceChannel = -1;
        s.playing = s.srtp = s.setUp = false;
        forgetSrtpKey(s);
      }
      // Taken only after the slot lock was released. Elsewhere the transport lock comes before a
      // slot lock, and nesting them the other way round here could deadlock.
      base::WriteLock transportLock(mTransportLock);
      mExtTransports.erase(slot);
    }
    // Cleared only after the loop, since the stop calls and isAudioChannelInUse() do nothing
    // useful once it is false.
    mInitialized = false;
  }
  emptyVoiceCodecMap();
  DebugLog(<< "shutdown(): [ returning ] ");
}

// ------------------------------------------------------ send, playout, transport

bool MediaEngine::kitFailure(const char* prefix, const char* text, char* err, bool fire) {
  // Read first, before another kit call can replace the code. The method always returns true, so
  // callers can return its result directly; fire decides whether listeners also get an event,
  // which the voice processing setters turn off.
  const int code = mKit->GetLastError();
  setErr(err, text);
  ErrLog(<< prefix << text);
  ErrLog(<< prefix << "gips error code: " << code);
  if (fire) fireMediaEngineError(code);
  return true;
}

bool MediaEngine::setExtVoiceTransport(int variant, int channel, std::string destAddr, unsigned short destRtpPort,
                                       unsigned short destRtcpPort, int rtpSocket, int rtcpSocket, char* err,
                                       unsigned int uaSlot) {
  base::Lock lock(mExtTransportMutex);
  DebugLog(<< "setExtVoiceTransport(): [called] channel: " << channel << " dest_addr: " << destAddr
           << " dest_rtp: " << destRtpPort << " dest_rtcp: " << destRtcpPort);
  DebugLog(<< "setExtVoiceTransport(): [called] rtp_conn: " << rtpSocket << " rtcp_conn: " << rtcpSocket);
  clearErr(err);
  if (!initializedEx("setExtVoiceTransport(): ", err)) return true;
  // Checked here because the plain int is cast to the enum below.
  if (variant != kMeExtTransportDatagram && variant != kMeExtTransportStream) {
    setErr(err, "invalid transport variant");
    ErrLog(<< "setExtVoiceTransport(): invalid transport variant " << variant);
    return true;
  }
  base::WriteLock transportLock(mTransportLock);
  if (mExtTransports.count(channel)) {
    DebugLog(<< "setExtVoiceTransport(): reclaim ext transport for channel: " << channel);
  }
  DebugLog(<< "setExtVoiceTransport(): create external transport for channel: " << channel);
  auto transport = std::make_unique<MediaEngineExtTransport>(static_cast<MeExtTransportVariant>(variant),
                                                             mVoiceCallback.get(), destAddr, destRtpPort,
                                                             destRtcpPort, rtpSocket, rtcpSocket, uaSlot);
  // The kit switches to the new transport while the old one is still alive in the map, so it is
  // not left with a destroyed object. If the kit refuses, the new transport is destroyed on return
  // and the old entry stays.
  if (mKit->SetSendTransport(channel, *transport) == -1) {
    const int code = mKit->GetLastError();
    ErrLog(<< "setExtVoiceTransport(): failed to set external transport" << code);
    fireMediaEngineError(code);
    return true;
  }
  mExtTransports[channel] = std::move(transport);  // the old one, no longer in the kit, goes
  // A new link may be lost in its turn, so the mark that silences repeated reports for this
  // channel is removed.
  forgetMediaLost(channel);
  DebugLog(<< "setExtVoiceTransport(): [exiting]");
  return false;
}

bool MediaEngine::clearExtVoiceTransport(int channel, char* err) {
  base::Lock lock(mExtTransportMutex);
  DebugLog(<< "clearExtVoiceTransport(): [called] channel: " << channel);
  clearErr(err);
  if (!initializedEx("clearExtVoiceTransport(): ", err)) return true;
  base::WriteLock transportLock(mTransportLock);
  // Nothing attached counts as success, so clearing twice does no harm.
  if (!mExtTransports.count(channel)) return false;
  // On failure the map entry is kept, because the kit may still send through that transport.
  if (mKit->ClearSendTransport(channel) == -1) {
    const int code = mKit->GetLastError();
    ErrLog(<< "clearExtVoiceTransport(): the kit kept the transport " << code);
    fireMediaEngineError(code);
    setErr(err, "failed to clear the external transport");
    return true;
  }
  mExtTransports.erase(channel);
  forgetMediaLost(channel);
  return false;
}

// The shared body of stopping to send and of starting and stopping playout; op is the kit method
// to call. playing says what happens to the slot's flag: 1 sets it, 0 clears it and -1 leaves it
// alone.
bool MediaEngine::startStop(const char* prefix, int channel, char* err, int (VoiceKit::*op)(int),
                            const char* failText, int playing) {
  clearErr(err);
  if (!initializedEx(prefix, err)) return true;
  const int slot = getVoiceChannelId(channel);
  if (slot == -1) {
    ErrLog(<< prefix << "invalid channel");
    return true;
  }
  Slot& s = mSlots[static_cast<std::size_t>(slot)];
  // Held over both the kit call and the flag, so receivedVoiceRtpPacket() cannot see a flag that
  // disagrees with the kit. When the kit call fails, the flag keeps its old value.
  base::WriteLock lock(s.lock);
  if ((mKit->*op)(channel) == -1) return kitFailure(prefix, failText, err);
  if (playing >= 0) s.playing = playing != 0;
  if (playing == 0 && s.recording != 0) {
    // The call's recording ends with its playout, without a notice.
    char scratch[kErrSize];
    if (stopRecordingLocked(slot, s, scratch, false)) ErrLog(<< prefix << scratch);
  }
  DebugLog(<< prefix << "[exiting]");
  return false;
}

bool MediaEngine::startSendVoice(int channel, const char* sendIp, long sendPort, VoiceCodecInst* codec, char* err) {
  base::Lock lock(mStartSendMutex);
  const char* prefix = "startSendVoice(): ";
  DebugLog(<< prefix << "[called] for channel: " << channel << " send ip: " << (sendIp ? sendIp : "")
           << " send port: " << sendPort);
  clearErr(err);
  if (!initializedEx(prefix, err)) return true;
  const int slot = getVoiceChannelId(channel);
  if (slot == -1) {
    ErrLog(<< prefix << "invalid channel");
    return true;
  }
  Slot& s = mSlots[static_cast<std::size_t>(slot)];
  base::WriteLock slotLock(s.lock);
  VoiceKitCodec rec;
  if (codec) rec = toKit(*codec);
  // The codec has to be set before sending starts. A null codec takes the same failure path, and
  // the short circuit keeps the unfilled record from the kit. The numbers in the two texts tell a
  // codec failure from a start failure.
  if (!codec || mKit->SetSendCodec(channel, &rec) == -1) return kitFailure(prefix, "startSend(): failed! (3)", err);
  if (mKit->StartSend(channel) == -1) return kitFailure(prefix, "startSend(): failed! (4)", err);
  DebugLog(<< prefix << "[exiting] " << false);
  return false;
}

bool MediaEngine::stopSendVoice(int channel, char* err) {
  base::Lock lock(mStopSendMutex);
  DebugLog(<< "stopSendVoice(): [called] for channel: " << channel);
  // Sending does not affect playout, hence -1: the playing flag stays and a running recording goes
  // on.
  return startStop("stopSendVoice(): ", channel, err, &VoiceKit::StopSend, "stopSend(): failed!", -1);
}

bool MediaEngine::startPlayoutVoice(int channel, char* err) {
  base::Lock lock(mStartPlayoutMutex);
  DebugLog(<< "startPlayoutVoice(): [called] for channel: " << channel);
  return startStop("startPlayoutVoice(): ", channel, err, &VoiceKit::StartPlayout, "startPlayout(): failed!", 1);
}

bool MediaEngine::stopPlayoutVoice(int channel, char* err) {
  base::Lock lock(mStopPlayoutMutex);
  DebugLog(<< "stopPlayoutVoice(): [called] for channel: " << channel);
  return startStop("stopPlayoutVoice(): ", channel, err, &VoiceKit::StopPlayout, "stopPlayout(): failed!", 0);
}

// Control packets are offered to video first when there is a video channel, and go to voice if
// video does not claim them. Other packets are split by determineMedia(). Empty packets are
// dropped, and failures are only logged since there is no caller to tell.
void MediaEngine::receivedPacket(int voiceChannel, int videoChannel, char* data, int length, unsigned int uaSlot,
                                 bool isRtcp, MediaOrigin origin) {
  if (!data || length <= 0) return;
  if (isRtcp) {
    if (videoChannel != -1 && mVideo && mVideo->IsVideoRtcpPacket(videoChannel, data, length)) {
      if (mVideo->ReceivedRtcpPacket(videoChannel, data, length)) {
        WarningLog(<< "MediaEngine::receivedPacket: receivedVideoRtcpPacket failed");
      }
      return;
    }
    if (!receivedVoiceRtcpPacket(voiceChannel, data, length, uaSlot)) return;
    WarningLog(<< "MediaEngine::receivedPacket: receivedRtcpPacket failed");
    // Voice refused the packet, so video gets a second chance even though it did not recognise it
    // as its own.
    if (videoChannel != -1 && (!mVideo || mVideo->ReceivedRtcpPacket(videoChannel, data, length))) {
      WarningLog(<< "MediaEngine::receivedPacket: receivedVideoRtcpPacket failed");
    }
    return;
  }
  if (!determineMedia(videoChannel, data, length, origin)) {
    if (receivedVoiceRtpPacket(voiceChannel, data, length, uaSlot)) {
      WarningLog(<< "MediaEngine::receivedPacket: receivedVoiceRtpPacket failed");
    }
    return;
  }
  if (videoChannel == -1) return;  // video with no video channel: dropped
  // mVideo needs no check here: determineMedia() returns true only when there is a video engine.
  if (mVideo->ReceivedRtpPacket(videoChannel, data, length)) {
    WarningLog(<< "MediaEngine::receivedPacket: receivedVideoRtpPacket failed");
  }
}

// True means video. Without a video engine every packet counts as voice. With a video channel the
// decision also uses that channel and the packet's origin; without one it rests on the packet
// alone.
bool MediaEngine::determineMedia(int videoChannel, const char* data, int length, MediaOrigin origin) {
  if (!mVideo || !data || length <= 0) return false;
  return videoChannel == -1 ? mVideo->IsVideoPacket(data, length)
                            : mVideo->IsVideoPacketOn(videoChannel, data, length, origin);
}

bool MediaEngine::receivedVoiceRtpPacket(int channel, const void* data, int length, unsigned int uaSlot) {
  const int slot = getVoiceChannelId(channel);
  if (slot == -1) {
    DebugLog(<< "receivedVoiceRtpPacket(): Channel: " << channel << ", no slot holds it; dropped");
    return true;
  }
  Slot& s = mSlots[static_cast<std::size_t>(slot)];
  {
    base::WriteLock lock(s.lock);
    // Packets can arrive before playout starts or after it stops. They are ignored and reported as
    // success, and they do not count in the statistics.
    if (!s.playing) {
      WarningLog(<< "receivedVoiceRtpPacket(): Channel: " << channel << ", packet while not playing ignored");
      return false;
    }
    if (mKit->ReceivedRTPPacket(channel, data, length) == -1) {
      ErrLog(<< "receivedVoiceRtpPacket failed!  GIPS error: " << mKit->GetLastError());
      return true;
    }
  }
  // The slot lock is already released, so the statistics and the listeners do not hold up other
  // users of the slot. The pointer is loaded once, so the value tested is the value used even if
  // another thread changes it.
  if (CKVCallStatsMgr* stats = mCallStats.load()) stats->Update(channel, false, false, length);
  fireSpkrAudioIntensityListeners(uaSlot);
  return false;
}

// Unlike voice RTP, control packets reach the kit whether or not the slot is playing, and they are
// not counted in the call statistics.
bool MediaEngine::receivedVoiceRtcpPacket(int channel, const void* data, int length, unsigned int uaSlot) {
  const int slot = getVoiceChannelId(channel);
  if (slot == -1) {
    DebugLog(<< "receivedVoiceRtcpPacket(): Channel: " << channel << ", no slot holds it; dropped");
    return true;
  }
  Slot& s = mSlots[static_cast<std::size_t>(slot)];
  {
    base::WriteLock lock(s.lock);
    if (mKit->ReceivedRTCPPacket(channel, data, length) == -1) {
      ErrLog(<< "receivedVoiceRtcpPacket failed! GIPS error: " << mKit->GetLastError());
      return true;
    }
  }
  fireSpkrAudioIntensityListeners(uaSlot);
  return false;
}

void MediaEngine::setStreamLinkFailureHandler(StreamLinkFailureHandler handler) {
  base::Lock lock(mSettingsMutex);
  mStreamLinkFailureHandler = std::move(handler);
}

bool MediaEngine::isStreamLinkFailed(int channel) {
  base::ReadLock lock(mTransportLock);
  auto it = mExtTransports.find(channel);
  // A channel without a transport has no link that could have failed, so the answer is false.
  return it != mExtTransports.end() && it->second->linkFailed();
}

void MediaEngine::onStreamLinkFailed(int channel, bool closed) {
  ErrLog(<< "onStreamLinkFailed(): stream link of channel " << channel << (closed ? " closed" : " failed")
         << "; its packets are dropped until the link is replaced");
  // A closed link is reported as lost media, at most once until the transport is replaced or
  // cleared; any other failure is fired as an engine error each time. The handler is called in
  // both cases.
  if (closed) {
    fireMediaLost(channel, mediaReceiveEndText(MediaReceiveEnd::kLinkClosed));
  } else {
    fireMediaEngineError(kStreamLinkFailedError);
  }
  callStreamLinkFailureHandler(channel, closed ? mediaReceiveEndText(MediaReceiveEnd::kLinkClosed) : "link failed");
}

void MediaEngine::callStreamLinkFailureHandler(int channel, const std::string& reason) {
  // Copied under the mutex and called without it, so the handler may itself call
  // setStreamLinkFailureHandler() without deadlocking.
  StreamLinkFailureHandler handler;
  {
    base::Lock lock(mSettingsMutex);
    handler = mStreamLinkFailureHandler;
  }
  if (handler) handler(channel, reason);
}

// fireMediaLost() returns true only for the first report on a channel, so a loss already reported
// through onStreamLinkFailed() does not call the handler again.
void MediaEngine::onMediaReceiveEnded(int voiceChannel, const std::string& reason) {
  ErrLog(<< "onMediaReceiveEnded(): media receive of channel " << voiceChannel << " ended: " << reason);
  // A channel on hold sends nothing that could find the link gone: the owner
  // hears of it from here too.
  if (fireMediaLost(voiceChannel, reason)) callStreamLinkFailureHandler(voiceChannel, reason);
}

bool MediaEngine::fireMediaLost(int voiceChannel, const std::string& reason) {
  {
    base::Lock lock(mLostMutex);
    // insert() reports whether the channel was new to the set, which makes the test and the mark
    // one step: of two threads reporting the same loss, one fires. The event itself goes out after
    // the mutex is released.
    if (!mLostReported.insert(voiceChannel).second) return false;
  }
  const std::string text = kMediaReceiveEndedText + reason;
  if (mListeners) mListeners->fireEventReceived(KORVME_ERROR, KORVMT_MEDIA_ENGINE, text.c_str());
  return true;
}

void MediaEngine::forgetMediaLost(int voiceChannel) {
  base::Lock lock(mLostMutex);
  mLostReported.erase(voiceChannel);
}

void MediaEngine::onSendPacketVoice(int channel, int bytes) {
  if (CKVCallStatsMgr* stats = mCallStats.load()) stats->Update(channel, true, false, bytes);
  // A sent packet carries no user-agent slot, so the engine's own is used, whereas the receive
  // path passes on the one it was given.
  fireMicAudioIntensityListeners(mUaSlot);
}

// Null switches the voice counting off. The store does not wait for a packet that has already
// loaded the old pointer, so the old manager must outlive such calls.
void MediaEngine::setCallStatsManager(CKVCallStatsMgr* manager) {
  mCallStats = manager;
  if (mVideo) mVideo->setCallStatsManager(manager);
}

// ---------------------------------------------------------------------- levels

namespace {
// Claims the next report when the last one is at least the interval ago; the
// packet paths call per packet, many times more often than a level changes.
bool levelReportDue(std::atomic<int64_t>& last) {
  // The steady clock does not jump when the system time is changed, so reports neither stall nor
  // bunch up.
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  int64_t previous = last.load(std::memory_order_relaxed);
  if (now - previous < MediaEngine::kLevelReportIntervalMs) return false;
  // If several threads find the report due at once, only the one that swaps the time they all read
  // gets true. The strong form is used because a spurious failure would lose the report. Relaxed
  // order is enough, as no other data depends on this value.
  return last.compare_exchange_strong(previous, now, std::memory_order_relaxed);
}
}  // namespace

void MediaEngine::fireSpkrAudioIntensityListeners(unsigned int uaSlot) {
  // Checked before the mutex, so packets between two reports pay only for an atomic load and a
  // clock read.
  if (!levelReportDue(mLastSpkrReportMs)) return;
  base::Lock lock(mSpkrMutex);
  if (mListeners) mListeners->fireSpkrEventReceived(mKit->GetOutputLevel(-1), 0, 9, uaSlot);
}

void MediaEngine::fireMicAudioIntensityListeners(unsigned int uaSlot) {
  // The microphone has its own time stamp, so a speaker report does not use up its turn.
  if (!levelReportDue(mLastMicReportMs)) return;
  base::Lock lock(mMicMutex);
  if (mListeners) mListeners->fireMicEventReceived(mKit->GetInputLevel(), 0, 9, uaSlot);
}

// ------------------------------------------------------------ voice processing

bool MediaEngine::setAcousticEchoCancellation(int mode, char* err) {
  base::Lock lock(mSetAecMutex);
  const char* prefix = "setAcousticEchoCancellation(): ";
  DebugLog(<< prefix << "[called] mode: " << mode);
  clearErr(err);
  if (!initializedEx(prefix, err)) return true;
  // Modes 0, 1 and 2 are accepted; anything else is refused before the kit is called.
  if (mode < 0 || mode > 2) {
    setErr(err, "invalid aec mode!");
    ErrLog(<< prefix << "invalid aec mode!");
    return true;
  }
  if (mKit->SetECStatus(mode) != 0) return kitFailure(prefix, "error while setAcousticEchoCancellation()", err, false);
  return false;
}

bool MediaEngine::getAcousticEchoCancellationStatus(int* mode, char* err) {
  base::Lock lock(mGetAecMutex);
  const char* prefix = "getAcousticEchoCancellationStatus(): ";
  DebugLog(<< prefix << "[called]");
  clearErr(err);
  if (!initializedEx(prefix, err)) return true;
  const int r = mKit->GetECStatus();
  if (r == -1) {
    // Unlike the other status getters, this one writes a value on a kit failure too: 0.
    if (mode) *mode = 0;
    return kitFailure(prefix, "error while getAcousticEchoCancellationStatus()", err, false);
  }
  if (mode) *mode = r;
  return false;
}

bool MediaEngine::setAutomaticGainControl(bool on, char* err) {
  base::Lock lock(mSetAgcMutex);
  const char* prefix = "setAutomaticGainControl(): ";
  DebugLog(<< prefix << "[called] onOff: " << on);
  clearErr(err);
  if (!initializedEx(prefix, err)) return true;
  if (mKit->SetAGCStatus(on ? 1 : 0) != 0) return kitFailure(prefix, "error while setAutomaticGainControl()", err, false);
  return false;
}

bool MediaEngine::getAutomaticGainControlStatus(bool* on, char* err) {
  base::Lock lock(mGetAgcMutex);
  const char* prefix = "getAutomaticGainControlStatus(): ";
  DebugLog(<< prefix << "[called]");
  clearErr(err);
  if (!initializedEx(prefix, err)) return true;
  const int r = mKit->GetAGCStatus();
  // -1 is the kit's error value, so it is tested before the conversion to bool, which would
  // otherwise read it as on. After a failure *on keeps the caller's value.
  if (r == -1) return kitFailure(prefix, "error while getAutomaticGainControlStatus", err, false);
  if (on) *on = r != 0;
  return false;
}

bool MediaEngine::setNoiseSuppression(bool on, int level, char* err) {
  base::Lock lock(mSetNrMutex);
  const char* prefix = "setNoiseSuppression(): ";
  DebugLog(<< prefix << "[called] with onoff: " << on << ", Level: " << level);
  clearErr(err);
  if (!initializedEx(prefix, err)) return true;
  // Two kit settings in turn: the switch first, then the level. If the second fails, the method
  // reports failure but the new switch state remains in force.
  if (mKit->SetNRStatus(on ? 1 : 0) != 0) return kitFailure(prefix, "error while setNoiseSuppression()", err, false);
  if (mKit->SetNRpolicy(level) != 0) return kitFailure(prefix, "error while setNoiseSuppression() (2)", err, false);
  return false;
}

bool MediaEngine::getNoiseSuppressionStatus(bool* on, char* err) {
  base::Lock lock(mGetNrMutex);
  const char* prefix = "getNoiseSuppressionStatus(): ";
  DebugLog(<< prefix << "[called]");
  clearErr(err);
  if (!initializedEx(prefix, err)) return true;
  const int r = mKit->GetNRStatus();
  if (r == -1) return kitFailure(prefix, "error while getNoiseSuppressionStatus", err, false);
  if (on) *on = r != 0;
  return false;
}

// Takes a slot number, not a kit channel, and translates it itself. The comfort noise payload type
// matters only when silence suppression is turned on; when it is turned off, cnPayloadType is
// ignored.
bool MediaEngine::setVAD_CNG(int slot, int cnPayloadType, bool on, char* err) {
  base::Lock lock(mVadMutex);
  const char* prefix = "setVAD_CNG(): ";
  DebugLog(<< prefix << "[called] with " << on << " pl: " << cnPayloadType << " channelId: " << slot);
  clearErr(err);
  if (!initializedEx(prefix, err)) return true;
  DebugLog(<< prefix << (on ? "turning silence suppress ON" : "turning silence suppress OFF"));
  const int channel = getVoiceChannel(slot);
  bool failed = false;
  if (mKit->SetVADStatus(channel, on, 1, false) != 0) {
    failed = kitFailure(prefix, "error while setSilenceSuppression()", err, false);
  } else if (on && mKit->SetSendCNPayloadType(channel, static_cast<int16_t>(cnPayloadType), 8000) != 0) {
    failed = kitFailure(prefix, "failed to set cn payload type", err, false);
  }
  DebugLog(<< prefix << "[returning] err: " << failed);
  return failed;
}

// ------------------------------------------------------------------ slot flags

bool MediaEngine::isPlaying(int slot) {
  if (!validSlot(slot)) return false;
  Slot& s = mSlots[static_cast<std::size_t>(slot)];
  base::ReadLock lock(s.lock);
  return s.playing;
}

// Reports the slot's flag, which a fresh channel set-up and shutdown() both clear; a slot number
// out of range gives false.
bool MediaEngine::isSrtpOn(int slot) {
  if (!validSlot(slot)) return false;
  Slot& s = mSlots[static_cast<std::size_t>(slot)];
  base::ReadLock lock(s.lock);
  return s.srtp;
}

}  // namespace korvane
