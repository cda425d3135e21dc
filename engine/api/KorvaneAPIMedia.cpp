// Media, device and video operations of the engine object: volumes, sound
// devices, voice processing, local sounds, auto-answer, network quality, the
// voice codec map, and the video devices, preview and target codec.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "engine/api/KorvaneAPI.h"

#define VELTO_SUBSYSTEM "TEST"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/api/KorvaneAPIDataEncap.h"
#include "engine/api/KorvaneAPIOperation.h"
#include "engine/calls/CallState.h"
#include "engine/calls/SipUserAgent.h"
#include "engine/media/AVEvents.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/VideoDeviceList.h"
#include "engine/media/VideoEngineGips.h"
#include "engine/xmpp/XMPPUserAgent.h"

namespace korvane {

namespace {

// Builds the value from single bytes, so neither the host's byte order nor the alignment of p
// matters: 10 00 00 00 (hex) gives 16. Each byte is widened to unsigned before its shift, because
// shifting a high top byte left by 24 as a signed int could overflow.
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// Returns true when the engine exists, the reverse of the operations' convention where true means
// failed, so callers must negate it. On failure the reason goes to the log, and to err when the
// caller gave a buffer.
bool CKorvaneAPI::isMediaEngineReady(const char* operation, char* err) {
  if (mMediaEngine) return true;
  if (err) std::snprintf(err, kErrSize, "cannot call <%s> before calling startSipUserAgent( ... )", operation);
  ErrLog(<< "isMediaEngineReady(): cannot call <" << operation << "> before calling startSipUserAgent( ... )");
  return false;
}


// ------------------------------------------------------------ volumes, devices

// The shape of the audio operations: own lock, err cleared, the readiness
// test under the operation's log name, then the media engine's result.
#define KORV_AUDIO_OPERATION(logName)                 \
  KORV_OPERATION_LOCK();                              \
  DebugLog(<< logName << "[called]");                 \
  clearErr(err);                                      \
  if (!isMediaEngineReady(logName, err)) return true; \
  MediaEngine& media = *mMediaEngine

// Treats a device other than the speaker as the microphone. When the media engine is missing, the
// macro returns true before anything is read.
bool CKorvaneAPI::getVolume(KORV_AUDIO_DEVICE device, int* volume, char* err, const char*, unsigned) {
  KORV_AUDIO_OPERATION("getVolume(): ");
  int value = 0;
  const bool failed = device == KORV_AUDIO_DEVICE_SPEAKER ? media.getSpeakerVolume(&value, err)
                                                          : media.getMicVolume(&value, err);
  // The result is written only after a successful read, so on failure the caller's variable keeps
  // its old value. A null volume just turns the call into a check that the level can be read.
  if (!failed && volume) *volume = value;
  return failed;
}

// The fallback differs from getVolume: here a value that is not the microphone sets the speaker.
// The range of volume is not checked at this level; the number goes to the media engine as given.
bool CKorvaneAPI::setVolume(KORV_AUDIO_DEVICE device, int volume, char* err, const char*, unsigned) {
  KORV_AUDIO_OPERATION("setVolume(): ");
  return device == KORV_AUDIO_DEVICE_MICROPHONE ? media.setMicVolume(volume, err)
                                                : media.setSpeakerVolume(volume, err);
}

bool CKorvaneAPI::setSoundDevice(const char* inName, const char* outName, char* err) {
  KORV_AUDIO_OPERATION("setSoundDevice(): ");
  return media.setSoundDevice(inName, outName, err);
}

// Selects by index instead of by name. The mutex belongs to the expansion inside this overload, so
// a call by index does not wait for a call by name still in progress.
bool CKorvaneAPI::setSoundDevice(unsigned inIndex, unsigned outIndex, char* err) {
  KORV_AUDIO_OPERATION("setSoundDevice(): ");
  return media.setSoundDevice(inIndex, outIndex, err);
}

bool CKorvaneAPI::checkSoundCard(int checkPlayout, int checkRecording, char* err) {
  KORV_AUDIO_OPERATION("checkSoundCard(): ");
  return media.checkSoundCard(checkPlayout, checkRecording, err);
}

bool CKorvaneAPI::setAutomaticGainControl(bool on, char* err, unsigned) {
  KORV_AUDIO_OPERATION("setAutomaticGainControl(): ");
  return media.setAutomaticGainControl(on, err);
}

// When the media engine is missing the macro returns before on is touched, so a caller must look
// at the returned flag before using the value. The other status getters work the same way.
bool CKorvaneAPI::getAutomaticGainControlStatus(bool* on, char* err, unsigned) {
  KORV_AUDIO_OPERATION("getAutomaticGainControlStatus(): ");
  return media.getAutomaticGainControlStatus(on, err);
}

bool CKorvaneAPI::setAcousticEchoCancellation(int mode, char* err, unsigned) {
  KORV_AUDIO_OPERATION("setAcousticEchoCancellation(): ");
  return media.setAcousticEchoCancellation(mode, err);
}

bool CKorvaneAPI::getAcousticEchoCancellationStatus(int* mode, char* err, unsigned) {
  KORV_AUDIO_OPERATION("getAcousticEchoCancellationStatus(): ");
  return media.getAcousticEchoCancellationStatus(mode, err);
}

bool CKorvaneAPI::setNoiseSuppression(bool on, int level, char* err, unsigned) {
  KORV_AUDIO_OPERATION("setNoiseSuppression(): ");
  return media.setNoiseSuppression(on, level, err);
}

bool CKorvaneAPI::getNoiseSuppressionStatus(bool* on, char* err, unsigned) {
  KORV_AUDIO_OPERATION("getNoiseSuppressionStatus(): ");
  return media.getNoiseSuppressionStatus(on, err);
}

#undef KORV_AUDIO_OPERATION

// ------------------------------------------------------------- local sounds

bool CKorvaneAPI::validateWaveFile(const char* path) {
  // A null or empty path is simply an invalid file. The result here is true for a usable file, not
  // for a failure, and playWaveFileLocal relies on that.
  if (!path || !*path) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The RIFF header is four bytes of "RIFF", a four-byte length and four bytes of "WAVE". The
  // length is skipped unchecked; only the two markers are compared.
  unsigned char header[12];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) return false;
  // Chunks until the format chunk; a bounded walk, so a file of chunk headers cannot keep us.
  for (int chunks = 0; chunks < 64; ++chunks) {
    // A chunk starts with a four-character id and a little-endian size that does not count these
    // eight bytes. Running out of file here, before a format chunk was met, makes the file
    // invalid.
    unsigned char chunk[8];
    if (!in.read(reinterpret_cast<char*>(chunk), sizeof chunk)) return false;
    const uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // A format chunk holds at least 16 bytes of basic fields. A shorter one is malformed, even
      // though the tag alone would fit in two.
      if (size < 16) return false;
      unsigned char format[2];
      if (!in.read(reinterpret_cast<char*>(format), sizeof format)) return false;
      // The codec tag is the first two bytes, low byte first: 07 00 gives 7, which is accepted as
      // mu-law, while 02 00 gives 2 and is refused.
      const unsigned tag = static_cast<unsigned>(format[0]) | static_cast<unsigned>(format[1]) << 8;
      return tag == 1 || tag == 6 || tag == 7;  // PCM, A-law, mu-law
    }
    // RIFF pads chunks to an even length without counting the pad byte, so a size of 5 moves on by
    // 6 and a size of 4 by 4. Widening before the addition keeps the largest 32-bit size from
    // wrapping to 0. A seek past the end shows up as a failed read on the next pass.
    in.seekg(static_cast<std::streamoff>(size) + (size & 1), std::ios::cur);
  }
  // Reached only when 64 chunks went by without a format chunk.
  return false;
}

// Checks the file before the engine's state, so a bad path is reported as such even when the SIP
// user agent is not running. On success the sound plays in kLocalSoundSlot, the slot the stop and
// status operations below also address.
bool CKorvaneAPI::playWaveFileLocal(const char* path, bool loop, char* err) {
  KORV_OPERATION_LOCK();
  DebugLog(<< "playWaveFileLocal(): [called]");
  if (!validateWaveFile(path))
    return refuse("playWaveFileLocal", err, "wave file is invalid or uses an unsupported compression type");
  if (!isSipUserAgentStarted(0) || !mMediaEngine) return refuse("playWaveFileLocal", err, kSipNotStarted);
  // Ringing and ring-back have precedence: a local file is refused while either is going on,
  // rather than being mixed with it or replacing it.
  if (mAvEvents && (mAvEvents->isRingBack() || mAvEvents->isRinging()))
    return refuse("playWaveFileLocal", err, "cannot play local file while AVEvent is in progress");
  return mMediaEngine->playWaveFileUsingGips(path, loop, err, MediaEngine::kLocalSoundSlot);
}

// Unlike playing, stopping does not validate the file, so a file deleted or changed since it was
// started can still be stopped.
bool CKorvaneAPI::stopWaveFileLocal(const char* path, char* err) {
  KORV_OPERATION_LOCK();
  DebugLog(<< "stopWaveFileLocal(): [called]");
  if (!isSipUserAgentStarted(0) || !mMediaEngine) return refuse("stopWaveFileLocal", err, kSipNotStarted);
  // The same gate as in playWaveFileLocal, so this operation does not reach the media engine while
  // a call is ringing.
  if (mAvEvents && (mAvEvents->isRingBack() || mAvEvents->isRinging()))
    return refuse("stopWaveFileLocal", err, "cannot stop AVEvent while in progress");
  // A null path is passed on as an empty string, so the media engine does not receive a null
  // pointer from here.
  return mMediaEngine->stopWaveFileUsingGips(path ? path : "", err, MediaEngine::kLocalSoundSlot);
}

bool CKorvaneAPI::isPlayingWaveFileLocal(bool* playing, char* err) {
  KORV_OPERATION_LOCK();
  DebugLog(<< "isPlayingWaveFileLocal(): [called]");
  if (!isSipUserAgentStarted(0) || !mMediaEngine) return refuse("isPlayingWaveFileLocal", err, kSipNotStarted);
  // The question is put to the voice channel of the local-sound slot, not to a path, so the answer
  // does not say which file is playing.
  const int channel = mMediaEngine->getVoiceChannel(MediaEngine::kLocalSoundSlot);
  return mMediaEngine->isPlayingFileOverChannel(channel, playing, err);
}

bool CKorvaneAPI::playRingingTrigger(char* err) {
  KORV_OPERATION_LOCK();
  DebugLog(<< "playRingingTrigger(): [called]");
  // This operation works through mAvEvents and not directly through the media engine, so that is
  // the object tested next to the started flag.
  if (!isSipUserAgentStarted(0) || !mAvEvents) return refuse("playRingingTrigger", err, kSipNotStarted);
  return mAvEvents->playRingingTrigger(err);
}

// ------------------------------------------------ auto-answer, network quality

bool CKorvaneAPI::setAutoAnswer(bool on, char* err, unsigned uaId) {
  clearErr(err);
  KorvaneAPIDataEncap* record = slot(uaId);
  // With no record, checkSlot is certain to fail as well; it is called for its error text and its
  // true result.
  if (!record) return checkSlot(uaId, err);
  DebugLog(<< "setAutoAnswer(): [called] " << on << " for UA " << uaId);
  // The flag is read and written through store and load, which is why neither this method nor
  // isAutoAnswer takes an operation lock.
  record->mAutoAnswer.store(on);
  return false;
}

// An invalid slot reads as auto-answer off, with no error to tell the two apart.
bool CKorvaneAPI::isAutoAnswer(unsigned uaId) {
  KorvaneAPIDataEncap* record = slot(uaId);
  return record && record->mAutoAnswer.load();
}

// Maps a connection class to a percentage in steps of 25: an in-range class with the value 2 gives
// (2 + 1) * 25 = 75.
long CKorvaneAPI::networkQualityPercent(int connectionType) {
  // A failed test leaves the default class behind it (see the bandwidth test):
  // a class outside the table reads as that default too, never as 0.
  if (connectionType < KORVBW_CONNTYPE_DIALUP_TO_64K || connectionType > KORVBW_CONNTYPE_1_5MBPS_TO_GREATER) {
    connectionType = KORVBW_CONNTYPE_128_TO_768K;
  }
  return static_cast<long>((connectionType + 1) * 25);
}

// Reports success in each case. The raw flag chooses between a bit rate and a percentage, and both
// are returned through the same quality argument, so the caller must remember which one was asked
// for.
bool CKorvaneAPI::getNetworkQuality(long* quality, char* err, bool raw) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  // These starting values are the answer when there is no media engine: 0 bit/s, or the percentage
  // of the default class, the same one an out-of-table class would read as.
  long value = raw ? 0 : networkQualityPercent(KORVBW_CONNTYPE_128_TO_768K);
  if (mMediaEngine) {
    if (raw) {
      // The media engine keeps 32 bits; a failed test's -1 comes back as all ones.
      const auto bits = static_cast<int32_t>(mMediaEngine->getConnectionBitRate());
      // All 32 bits set become -1 in the signed type and are reported as 0, while 64000 passes
      // unchanged.
      value = bits > 0 ? bits : 0;
    } else {
      value = networkQualityPercent(mMediaEngine->getConnectionType());
    }
  }
  if (quality) *quality = value;
  DebugLog(<< "getNetworkQuality(): [returning] " << value << (raw ? " bit/s" : " %"));
  return false;
}

// --------------------------------------------------------------- codec map

int CKorvaneAPI::getVoiceRtpMap(int& count, std::unique_ptr<VoiceCodec_t[]>& codecs, int& singlePayloadType,
                                unsigned) {
  // The outputs are reset first, so without a media engine the caller sees no codecs, a null array
  // and a payload type of -1 instead of leftovers from an earlier call.
  count = 0;
  singlePayloadType = -1;
  codecs.reset();
  if (!mMediaEngine) return 0;
  VoiceCodec_t* array = nullptr;
  mMediaEngine->getVoiceRtpMap(count, &array, singlePayloadType);
  // The array comes back as a raw pointer and is owned by the caller's unique_ptr from here on. It
  // is released with delete[], so the media engine must allocate it with new[] and must not keep
  // it.
  codecs.reset(array);
  return 0;
}

int CKorvaneAPI::enableSingleVoicePayloadType(int payloadType, unsigned) {
  // Without a media engine the request is dropped, not stored for later, and the result is still
  // 0.
  if (mMediaEngine) mMediaEngine->enableSingleVoicePayloadType(payloadType);
  return 0;
}

// -------------------------------------------------------------------- video

void CKorvaneAPI::startLocalVideo(const void*, const void*) {
  // Both arguments are ignored, and as there is no return value, a failure can be found only in
  // the log. A missing video engine is not even logged.
  CKVVideoEngine* video = getVideoEngine();
  if (!video) return;
  char scratch[kErrSize] = "";
  // A graph that is already running is stopped and its capture device released before device 0 is
  // chosen, so calling this twice restarts the preview.
  stopLocalVideo(scratch, 0);
  // This call returns true for success, while StartGraph below returns true for failure; the two
  // tests therefore have opposite senses.
  if (!video->SetCaptureDeviceAtIndex(0)) {
    ErrLog(<< "startLocalVideo(): no capture device at index 0");
    return;
  }
  if (video->StartGraph(scratch)) ErrLog(<< "startLocalVideo(): " << scratch);
}

// Returns false whatever happens, so a caller who cares must inspect err. With no video engine
// there is nothing to stop, and err stays empty.
bool CKorvaneAPI::stopLocalVideo(char* err, unsigned) {
  clearErr(err);
  CKVVideoEngine* video = getVideoEngine();
  if (!video) return false;
  char scratch[kErrSize] = "";
  if (video->StopGraph(scratch) && err) std::snprintf(err, kErrSize, "%s", scratch);
  // The device is released even if the graph failed to stop. The first error wins: the text from
  // StopGraph is kept, and the release error is written only into a buffer that is still empty.
  if (video->ReleaseCaptureDevice(scratch) && err && !*err) std::snprintf(err, kErrSize, "%s", scratch);
  return false;
}

// Here a missing video engine is a failure, unlike in stopLocalVideo, since the choice of device
// would be lost.
bool CKorvaneAPI::setVideoCaptureDevice(const char* name, char* err, unsigned) {
  clearErr(err);
  CKVVideoEngine* video = getVideoEngine();
  if (!video) {
    writeErr(err, "no video engine");
    return true;
  }
  return video->SetCaptureDevice(name ? name : "", err);
}

// True means a name was delivered, not that the call failed. The engine is asked only when there
// is a buffer of at least one byte to write into.
bool CKorvaneAPI::getVideoCaptureDevice(int index, char* name, int size, unsigned) {
  CKVVideoEngine* video = getVideoEngine();
  return video && name && size > 0 && video->GetCaptureDevice(index, name, size);
}

bool CKorvaneAPI::isVideoCaptureDeviceSupported(const char* name, unsigned) {
  CKVVideoEngine* video = getVideoEngine();
  return video && name && video->IsCaptureDeviceSupported(name);
}

// False covers both a missing engine and an engine without a usable device.
bool CKorvaneAPI::hasSupportedVideoCaptureDevice(unsigned) {
  CKVVideoEngine* video = getVideoEngine();
  return video && video->HasSupportedCaptureDevice();
}

// The returned pointer is not null even without a video engine; the list is then just empty.
// refreshVideoSupport dereferences the result without a test and depends on this.
std::unique_ptr<VideoDeviceList> CKorvaneAPI::getSupportedVideoDevices(unsigned) {
  auto list = std::make_unique<VideoDeviceList>();
  if (CKVVideoEngine* video = getVideoEngine()) *list = video->GetSupportedDevices(true);
  return list;
}

bool CKorvaneAPI::setVideoCapturePrefs(const CaptureDevicePref_t* prefs, int count, char* err, unsigned) {
  clearErr(err);
  CKVVideoEngine* video = getVideoEngine();
  if (!video) return false;
  VideoDeviceList list;
  // A null array or a count of zero or less leaves the list empty, and the empty list is still
  // passed on. The list is a local, so the engine must not hold on to its address after the call.
  if (prefs && count > 0) list.FromApiStruct(prefs, count);
  return video->SetCaptureDevicePrefs(&list);
}

// Without a video engine this returns true and leaves the five outputs as they were, so they are
// meaningful only after false.
bool CKorvaneAPI::getVideoCodecParameters(int& frameRate, int& bitRate, int& maxBitRate, int& width, int& height,
                                          unsigned) {
  CKVVideoEngine* video = getVideoEngine();
  if (!video) return true;
  video->GetTgtCodecParameters(frameRate, bitRate, maxBitRate, width, height);
  return false;
}

bool CKorvaneAPI::setVideoCodecParameters(int frameRate, int bitRate, int maxBitRate, int width, int height,
                                          unsigned) {
  CKVVideoEngine* video = getVideoEngine();
  if (!video) return true;
  video->SetTgtCodecParameters(frameRate, bitRate, maxBitRate, width, height);
  return false;
}

void CKorvaneAPI::setVideoUsingSRTP(bool on, unsigned) {
  // The setting is dropped when there is no video engine and has to be given again once one
  // exists.
  if (CKVVideoEngine* video = getVideoEngine()) video->setUsingSrtp(on);
}

// ------------------------------------------------- video capability in presence

bool CKorvaneAPI::setCanSendVideo(bool on, char* err, unsigned uaId) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  // A slot without an XMPP user agent changes nothing, yet the call still reports success.
  if (auto agent = xmppUserAgent(uaId)) agent->setCanSendVideo(on);
  return false;
}

bool CKorvaneAPI::canSendVideo(unsigned uaId) {
  KORV_OPERATION_LOCK();
  auto agent = xmppUserAgent(uaId);
  return agent && agent->canSendVideo();
}

// Derives the presence flag from the devices: one supported device or more turns sending on, an
// empty list turns it off. The result is that of setCanSendVideo, which also takes the lock and
// clears err.
bool CKorvaneAPI::refreshVideoSupport(char* err, unsigned uaId) {
  return setCanSendVideo(!getSupportedVideoDevices(uaId)->empty(), err, uaId);
}

// ------------------------------------------------------- connection-type test

bool CKorvaneAPI::testNetworkQuality(long* result, char* err) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  KorvaneAPIDataEncap* primary = slot(0);
  // The test runs through the agent of slot 0 only. Its pointer is taken just when the started
  // flag is set, so an agent that exists but is not started is refused like a missing one.
  SipUserAgent* agent = primary && isSipUserAgentStarted(0) ? primary->mSipUserAgent.get() : nullptr;
  if (!agent) return refuse("testNetworkQuality", err, "Primary SIP user agent == NULL");
  return agent->testConnectionType(result, err);
}

// ------------------------------------------------------------ video of a call

namespace {

// The call by its Call-ID, locked, or an empty hold with err holding `notFound`
// (the lookup's own text when none is given).
CallHold findCall(CKorvaneAPI& api, const char* callId, char* err, const char* notFound) {
  bool failed = false;
  char scratch[CKorvaneAPI::kErrSize] = {};
  // With a caller's text given, the lookup writes into scratch and its own wording is discarded;
  // otherwise it writes straight into err.
  CallHold hold = api.fetchCallState(callId, failed, notFound ? scratch : err);
  // A lookup can succeed and still give a hold without a call state. Both cases end in an empty
  // hold, so callers need only one test before they dereference callStateOf.
  if (failed || !callStateOf(hold)) {
    if (notFound) writeErr(err, notFound);
    return CallHold();
  }
  return hold;
}

}  // namespace

// Takes the negotiated codec and the call's video channel and starts sending on that channel. err
// is filled only when the call is not found; the later failures are logged and reported by the
// true result alone. The hold keeps the call locked until the method returns.
bool CKorvaneAPI::startRemoteVideo(const char* callId, char* err, unsigned) {
  clearErr(err);
  CallHold hold = findCall(*this, callId, err, "startRemoteVideo: - CallId not found.");
  if (!hold) return true;
  CallState& call = *callStateOf(hold);
  CKVVideoCodec codec;
  CKVVideoEngine* video = getVideoEngine();
  // A true result here means a codec was agreed, the reverse of the usual failure flag. A missing
  // video engine takes the same exit.
  if (!call.getNegotiatedVideoCodec(&codec, false) || !video) {
    ErrLog(<< "startRemoteVideo(): Negotiated video codec is invalid: <" << codec.plName << ">");
    return true;
  }
  char scratch[kErrSize] = {};
  const int channel = call.getMediaEngineVideoChannel(scratch);
  if (channel < 0) {
    ErrLog(<< "startRemoteVideo(): " << scratch);
    return true;
  }
  // A held call sends nothing: its video starts with the resume.
  if (call.sendingHeld()) {
    DebugLog(<< "startRemoteVideo(): the call is held; its video starts with the resume");
    // Only the wish is recorded, and the call counts as successful although nothing is sent yet.
    call.setVideoWanted(true);
    return false;
  }
  const bool failed = video->StartSend(channel, &codec, scratch);
  if (failed) {
    ErrLog(<< "startRemoteVideo(): " << scratch);
  } else {
    // Recorded after a successful start only, so a failed one leaves the wish as it was.
    call.setVideoWanted(true);
  }
  return failed;
}

// Checks in turn the slot, the started flag, the call and the agreed video, then leaves the work
// to the call itself. The lock covers the whole sequence.
bool CKorvaneAPI::startVideo(const char* captureDevice, int captureDeviceNumber, char* err, unsigned uaId,
                             const char* callId, unsigned long length) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  DebugLog(<< "startVideo(): [called] for UA " << uaId);
  try {
    if (checkSlot(uaId, err)) return true;
    if (!isSipUserAgentStarted(uaId)) return refuse("startVideo", err, "user agent not running to make this call");
    CallHold hold = findCall(*this, callId, err, "could not locate a call state to make this call");
    if (!hold) return true;
    CallState& call = *callStateOf(hold);
    bool supported = false;
    // The return value says whether the question could be answered; the answer itself is in
    // supported.
    if (call.isVideoSupported(supported, err)) return true;
    // A call without agreed video is not an error: the result is false and nothing has been
    // started, so success alone does not mean that video runs.
    if (!supported) {
      DebugLog(<< "startVideo(): no video agreed on this call");
      return false;
    }
    return call.startVideo(captureDevice, captureDeviceNumber, err, static_cast<unsigned>(length));
  } catch (...) {
    // Turns an exception into the normal failure result, so that none crosses the interface. The
    // call's hold was already released when the try block was left.
    ErrLog(<< "startVideo(): exception raised");
    writeErr(err, "exception raised");
    return true;
  }
}

bool CKorvaneAPI::stopRemoteVideo(const char* callId, char* err, unsigned) {
  clearErr(err);
  CallHold hold = findCall(*this, callId, err, nullptr);
  if (!hold) return true;
  // A resume after this must not start the video again.
  callStateOf(hold)->setVideoWanted(false);
  CKVVideoEngine* video = getVideoEngine();
  if (!video) return false;
  const int channel = callStateOf(hold)->getMediaEngineVideoChannel(err);
  // A negative channel is itself the failure, and the short circuit keeps StopPlayout from being
  // called with it.
  return channel < 0 || video->StopPlayout(channel, err, true);
}

bool CKorvaneAPI::setVideoPlaying(const char* callId, bool play, char* err, unsigned) {
  clearErr(err);
  // With no text of its own to give, this passes null, and the lookup's message reaches err.
  CallHold hold = findCall(*this, callId, err, nullptr);
  if (!hold) return true;
  return callStateOf(hold)->setVideoPlaying(play, err);
}

bool CKorvaneAPI::getVideoDimensions(const char* callId, int& width, int& height, char* err, unsigned) {
  clearErr(err);
  CallHold hold = findCall(*this, callId, err, nullptr);
  if (!hold) return true;
  CKVVideoEngine* video = getVideoEngine();
  // In stopRemoteVideo a missing engine counts as success; here it is a failure, because there are
  // no dimensions to return.
  if (!video) {
    writeErr(err, "no video engine");
    return true;
  }
  const int channel = callStateOf(hold)->getMediaEngineVideoChannel(err);
  return channel < 0 || video->GetVideoDimensions(channel, width, height, err);
}

// Fails only for an unknown call. There is no err argument, so the lookup and channel texts end in
// scratch.
bool CKorvaneAPI::getVideoIncomingRates(const char* callId, int& frameRate, int& bitRate, unsigned) {
  frameRate = 0;
  bitRate = 0;
  char scratch[kErrSize] = {};
  CallHold hold = findCall(*this, callId, scratch, nullptr);
  if (!hold) return true;
  CKVVideoEngine* video = getVideoEngine();
  const int channel = callStateOf(hold)->getMediaEngineVideoChannel(scratch);
  // Without an engine or a valid channel the rates stay at the zeros set above, and the call still
  // succeeds.
  if (video && channel >= 0) video->GetIncomingRates(channel, frameRate, bitRate);
  return false;
}

// Two answers are kept apart: the return value tells whether the call was found, and negotiated
// whether it has a video codec. The codec itself is fetched and thrown away.
bool CKorvaneAPI::hasNegotiatedVideo(const char* callId, bool* negotiated, char* err, unsigned) {
  clearErr(err);
  CallHold hold = findCall(*this, callId, err, "hasNegotiatedVideo: - CallId not found.");
  if (!hold) return true;
  CKVVideoCodec codec;
  const bool has = callStateOf(hold)->getNegotiatedVideoCodec(&codec, false);
  if (negotiated) *negotiated = has;
  return false;
}

}  // namespace korvane
