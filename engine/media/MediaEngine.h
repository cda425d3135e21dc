#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/Mutex.h"
#include "base/RWMutex.h"
#include "engine/media/CallStatistics.h"
#include "engine/media/EnConnectionType.h"
#include "engine/media/MediaEngineExtTransport.h"
#include "engine/media/MediaVideoHalf.h"
#include "engine/media/VoiceKit.h"

namespace korvane {

class CKVCallStatsMgr;
class EventListeners;
struct VoiceCodec_t;

// A DTMF digit as its RFC 2833 event number. Of type int, so that any number a
// caller passes is a value sendDTMF can refuse rather than undefined behaviour.
enum KORV_DTMF : int {
  KORV_DTMF_0 = 0,
  KORV_DTMF_1 = 1,
  KORV_DTMF_2 = 2,
  KORV_DTMF_3 = 3,
  KORV_DTMF_4 = 4,
  KORV_DTMF_5 = 5,
  KORV_DTMF_6 = 6,
  KORV_DTMF_7 = 7,
  KORV_DTMF_8 = 8,
  KORV_DTMF_9 = 9,
  KORV_DTMF_STAR = 10,
  KORV_DTMF_POUND = 11,
  KORV_DTMF_A = 12,
  KORV_DTMF_B = 13,
  KORV_DTMF_C = 14,
  KORV_DTMF_D = 15,
  KORV_DTMF_FLASH = 16,
};

struct MediaEngineOptions {
  VoiceKit* kit = nullptr;  // borrowed, outlives the engine; nullptr: MediaKitVoice::processKit()
  std::string cname = "korvane";           // RTCP CNAME of every voice channel
  std::string srtpKeyingText;              // SRTP keying text of every call; see setSrtpKeyingText
  std::unique_ptr<MediaVideoHalf> video;   // owned; nullptr: no video
};

// The voice half of the media kit for the whole engine: ten voice channel slots
// (slot 9 plays local sounds and is never handed to a call), the codec table,
// send and playout, external transports, SRTP, voice processing, media errors.
// The engine API object makes one and keeps it until it is destroyed.
//
// Booleans are true on failure, except initializedEx and isAudioChannelInUse.
// `err` is a caller's buffer of kErrSize characters, cleared on entry unless an
// operation says otherwise.
//
// Threads: any, including the kit's send and RTCP threads (through the transport
// callback) and the media receive threads (receivedPacket). Lock order: an
// operation's own mutex, then mEngineLock or mTransportLock, then slot locks
// (one at a time, or all ten in slot order). A thread holding slot locks only
// calls operations told so (toggleVoiceSRTPSession with lockHeld). Listeners are
// fired on the calling thread.
class MediaEngine {
 public:
  static constexpr int kErrSize = 256;
  static constexpr int kSlots = 10;
  static constexpr int kLocalSoundSlot = 9;
  static constexpr int kMinSrtpKeyingText = 30;
  static constexpr const char* kSrtpKeyingTextProperty = "media::srtp::key";

  // One voice codec of the table.
  struct VoiceCodecInst {
    int plType = -1;
    char plName[64] = {};
    int freq = 0;
    int packetSize = 0;
    int channels = 0;
    int rate = 0;
    int order = 0;      // index in the preference table
    bool disabled = false;
  };

  MediaEngine(EventListeners* listeners, unsigned int uaSlot);
  MediaEngine(EventListeners* listeners, unsigned int uaSlot, MediaEngineOptions options);
  ~MediaEngine();
  MediaEngine(const MediaEngine&) = delete;
  MediaEngine& operator=(const MediaEngine&) = delete;

  // Settings. The keying text must hold at least kMinSrtpKeyingText characters
  // (true otherwise); it is never logged. Without one, switching SRTP on reads
  // the engine property kSrtpKeyingTextProperty each time.
  bool setSrtpKeyingText(const std::string& text);
  // A usable keying text is set or provisioned (SRTP can be switched on).
  bool hasSrtpKeyingText();

  // Start-up, slots, connection type, errors, shut-down.
  bool init(char* err);
  bool initChannels();
  int initChannel(int slot);
  bool initializedEx(const std::string& prefix, char* err);
  void logVoiceEngineVersion();
  int getVoiceChannel(int slot);
  int getVoiceChannelId(int channel);
  bool getNextAvailableVoiceChannelId(int* slot, char* err);
  bool releaseVoiceChannel(int slot, char* err);
  bool isAudioChannelInUse(int slot);
  bool setAudioChannelInUse(int slot, bool inUse, char* err);
  // A fresh kit channel for the slot, its flags cleared except the reservation:
  // that stays with the slot's owner, who releases it once.
  int resetAudioChannel(int slot);
  // A call's own release of its slot when it is destroyed: SRTP off, then free.
  bool releaseCall(int slot, char* err);
  bool setConnectionType(EnConnectionType type, unsigned long long bitsPerSecond, char* err);
  int getConnectionType();
  unsigned int getConnectionBitRate();
  void fireMediaEngineError(int errorCode);
  void shutdown();

  // Codec table.
  bool loadGipsVoiceCodecs(char* err);
  void emptyVoiceCodecMap();  // caller holds the engine write lock
  bool getNumberOfVoiceCodecs(int* count, char* err);
  bool getVoiceCodecInfo(int position, VoiceCodecInst* codec, char* err);
  // A new array the caller frees with delete[]; always 0.
  int getVoiceRtpMap(int& count, VoiceCodec_t** codecs, int& singlePayloadType);
  int enableSingleVoicePayloadType(int payloadType);
  static void voiceCodecCopy(VoiceCodecInst* to, const VoiceCodecInst* from);
  bool setVoiceRecPayloadType(int channel, VoiceCodecInst* codec, char* err);
  bool setSendVoiceCodecAuto(int slot, bool enable, int isacPayloadType, int speexPayloadType, char* err);

  // Send, playout and transport. Channels here are voice channels, not slots.
  bool setExtVoiceTransport(int variant, int channel, std::string destAddr, unsigned short destRtpPort,
                            unsigned short destRtcpPort, int rtpSocket, int rtcpSocket, char* err, unsigned int uaSlot);
  // The channel lets go of its external transport and the sockets it sends on:
  // nothing more goes out for it (RTCP reports included) until a new one is set.
  bool clearExtVoiceTransport(int channel, char* err);
  bool startSendVoice(int channel, const char* sendIp, long sendPort, VoiceCodecInst* codec, char* err);
  bool stopSendVoice(int channel, char* err);
  bool startPlayoutVoice(int channel, char* err);
  bool stopPlayoutVoice(int channel, char* err);
  // Stream links. A channel's stream link that failed (a frame went out in part,
  // or the link broke) drops every later packet until the owner of the link
  // replaces the transport (setExtVoiceTransport with a new link) or ends the
  // call. The engine logs the failure, fires the media error event and calls the
  // handler once per failure, on the kit's send thread (or, for a loss the
  // receive thread saw first, on that thread) with the reason ("link closed",
  // "link failed", "read failed", ...): the handler must hand the decision to
  // another thread, never call back into the engine there.
  // Thread-safe. A frame cut short fires kStreamLinkFailedError; a link the far
  // end closed is a lost connection (see onMediaReceiveEnded).
  using StreamLinkFailureHandler = std::function<void(int channel, const std::string& reason)>;
  void setStreamLinkFailureHandler(StreamLinkFailureHandler handler);
  bool isStreamLinkFailed(int channel);
  void onStreamLinkFailed(int channel, bool closed);  // from the transport callback
  static constexpr int kStreamLinkFailedError = 8006;  // the kit's "transport failed" number

  // A media transport's receive thread ended without being asked to (its link
  // closed or failed): logs it and fires the media error event with the reason.
  // Called on that thread, holding no lock of the engine. A channel's lost
  // connection is fired once, by whichever side saw it first (the receive thread
  // or a send on the closed link), until the channel gets a new transport.
  void onMediaReceiveEnded(int voiceChannel, const std::string& reason);
  static constexpr const char* kMediaReceiveEndedText = "The call's media connection was lost: ";

  // `origin`: the peer's stream the packet came from; it settles a payload
  // number the call uses for voice and video alike.
  void receivedPacket(int voiceChannel, int videoChannel, char* data, int length, unsigned int uaSlot, bool isRtcp,
                      MediaOrigin origin = MediaOrigin::kUnknown);
  bool determineMedia(int videoChannel, const char* data, int length, MediaOrigin origin = MediaOrigin::kUnknown);
  bool receivedVoiceRtpPacket(int channel, const void* data, int length, unsigned int uaSlot);
  bool receivedVoiceRtcpPacket(int channel, const void* data, int length, unsigned int uaSlot);
  void onSendPacketVoice(int channel, int bytes);
  // Where every voice RTP packet sent and received is counted for the call
  // statistics (borrowed, outlives the engine or is cleared first; null: none).
  void setCallStatsManager(CKVCallStatsMgr* manager);
  // The video half given in the options, or null; it lives as long as the engine.
  MediaVideoHalf* videoHalf() const { return mVideo.get(); }

  // SRTP of a slot's channel, both directions. Takes the slot's write lock, or,
  // with lockHeld, relies on the caller holding it (and skips its own mutex).
  // Switching it on again with the same keying text keeps the running sessions
  // (their rollover counters and SRTCP index): a re-INVITE's answer switches it
  // on once more, and a restarted session would no longer match the far end's.
  bool toggleVoiceSRTPSession(int slot, bool enable, char* err, bool lockHeld);

  // Levels, as audio-intensity events (0 to 9).
  void fireSpkrAudioIntensityListeners(unsigned int uaSlot);
  void fireMicAudioIntensityListeners(unsigned int uaSlot);

  // Voice processing.
  bool setAcousticEchoCancellation(int mode, char* err);
  bool getAcousticEchoCancellationStatus(int* mode, char* err);
  bool setAutomaticGainControl(bool on, char* err);
  bool getAutomaticGainControlStatus(bool* on, char* err);
  bool setNoiseSuppression(bool on, int level, char* err);
  bool getNoiseSuppressionStatus(bool* on, char* err);
  bool setVAD_CNG(int slot, int cnPayloadType, bool on, char* err);

  // Sound devices and volumes (MediaEngineDevices.cpp). A device switch stops
  // every live slot, switches, and restarts each slot in the directions it was
  // running; SRTP stays on throughout.
  bool setSoundDevice(unsigned int waveIn, unsigned int waveOut, char* err);
  bool setSoundDevice(const char* inName, const char* outName, char* err);
  bool _setSoundDevice(bool byIndex, unsigned int waveIn, unsigned int waveOut, const char* inName,
                       const char* outName, char* err);
  bool checkSoundCard(int checkPlay, int checkRec, char* err);
  bool getSpeakerVolume(int* volume, char* err);
  bool setSpeakerVolume(int volume, char* err);
  bool getMicVolume(int* volume, char* err);
  bool setMicVolume(int volume, char* err);
  // A mute the kit refuses is a failure and leaves the muted flag as it was.
  bool muteVoiceChannel(int channel, bool mute, char* err);
  bool isVoiceChannelMuted(int channel, char* err);
  bool getVolumeScaleForCall(int channel, float* scale, char* err);
  bool setVolumeScaleForCall(int channel, float scale, char* err);
  // The level reporters fire at most once per kLevelReportIntervalMs each.
  static constexpr int kLevelReportIntervalMs = 100;

  // Sound files and call recording (MediaEngineFiles.cpp).
  enum EN_ME_FILETYPE { ME_FILE_PCM16 = 0, ME_FILE_WAV = 1, ME_FILE_ILBC = 2 };
  static constexpr int kMaxRecordingPath = 255;
  bool playFileOverChannel(int channel, const char* path, EN_ME_FILETYPE type, float scale, bool loop, char* err);
  bool stopFileOverChannel(int channel, char* err);
  bool isPlayingFileOverChannel(int channel, bool* playing, char* err);
  bool playFileAsMicrophoneOverChannel(int channel, const char* path, EN_ME_FILETYPE type, float scale, bool loop,
                                       bool mix, char* err);
  bool stopFileAsMicrophoneOverChannel(int channel, char* err);
  bool playWaveFileUsingGips(std::string path, bool loop, char* err, int slot);
  bool stopWaveFileUsingGips(std::string path, char* err, int slot);
  bool playWaveFile(std::string path, bool loop, char* err);
  bool stopWaveFile(std::string path, char* err);
  // One call recording at a time (a second start fails). A stop always ends
  // the recording, even when its notice cannot play.
  bool startRecordingVoiceChannel(int slot, const char* path, char* err, bool warnPeer);
  bool pauseRecordingVoiceChannel(int slot, char* err, bool warnPeer, bool lockHeld);
  bool stopRecordingVoiceChannel(int slot, char* err, bool warnPeer, bool lockHeld);
  int recordingState(int slot);  // 0 none, 1 recording, 2 paused

  // Local conference and statistics (MediaEngineConference.cpp).
  bool addToVoiceConference(int slot, bool add, char* err);
  bool getCallStatistics(int channel, CallStatistics* stats, char* err);

  // DTMF (MediaEngineDtmf.cpp). Channels are voice channels. A digit outside
  // KORV_DTMF is refused, never sent as another digit.
  bool sendDTMF(int channel, KORV_DTMF digit, bool inBand, char* err);
  bool setDtmfPayloadType(int channel, int payloadType, char* err);

  // Slot flags, read under the slot lock (false for a slot outside 0 to 9).
  bool isPlaying(int slot);
  bool isSrtpOn(int slot);
  VoiceKit& kit() { return *mKit; }

 private:
  struct Slot {
    std::atomic<int> voiceChannel{-1};
    bool reserved = false;
    bool playing = false;
    bool muted = false;
    bool srtp = false;
    std::string srtpKey;  // the keying text SRTP runs with while srtp is on
    int recording = 0;  // 0 none, 1 recording, 2 paused
    bool setUp = false;  // initChannel reached the slot; cleared by shutdown
    // Lives as long as the engine, so neither a late packet nor an operation on
    // a slot whose set-up never ran meets a missing or freed lock. Guards every
    // field above except voiceChannel, which changes only under it.
    base::RWMutex lock;
  };

  static void forgetSrtpKey(Slot& s);  // wiped, not just dropped
  static std::string srtpKeyingTextProperty();
  // The lost-connection event for the channel, unless it was fired already
  // (then false).
  bool fireMediaLost(int voiceChannel, const std::string& reason);
  void callStreamLinkFailureHandler(int channel, const std::string& reason);
  // The channel has a new transport (or none): its next loss is news again.
  void forgetMediaLost(int voiceChannel);
  std::string currentSrtpKeyingText();  // the set text, else the property's
  // The recording stop with the slot's write lock held; see stopRecordingVoiceChannel.
  bool stopRecordingLocked(int slot, Slot& s, char* err, bool warnPeer);
  // The voice channel a file operation addresses: -1 (every channel) only when allowed.
  bool fileChannelOk(int channel, bool allowAll);
  // Makes the slot's kit channel and clears its flags; caller holds the slot's write lock.
  int setUpSlotLocked(int slot, Slot& s);
  static bool validSlot(int slot) { return slot >= 0 && slot < kSlots; }
  // Fills err with text, logs it and the kit's number, fires the media error.
  bool kitFailure(const char* prefix, const char* text, char* err, bool fire = true);
  bool startStop(const char* prefix, int channel, char* err, int (VoiceKit::*op)(int), const char* failText,
                 int playing);

  base::RWMutex mEngineLock;
  std::atomic<bool> mReady{false};
  std::atomic<bool> mInitialized{false};
  int mConnectionType = KORVBW_CONNTYPE_128_TO_768K;  // guarded by mEngineLock
  unsigned int mConnectionBitRate = 0;                // guarded by mEngineLock
  std::map<int, std::unique_ptr<MediaEngineExtTransport>> mExtTransports;  // guarded by mTransportLock
  base::RWMutex mTransportLock;
  const unsigned int mUaSlot;
  VoiceKit* mKit;               // not owned
  EventListeners* mListeners;   // not owned
  std::array<Slot, kSlots> mSlots;
  std::map<int, std::unique_ptr<VoiceCodecInst>> mVoiceCodecs;  // guarded by mEngineLock
  std::unique_ptr<CKVExtTransportCallbackVoice> mVoiceCallback;
  std::unique_ptr<MediaVideoHalf> mVideo;
  int mSinglePayloadType = -1;  // guarded by mEngineLock

  base::Mutex mSettingsMutex;
  std::string mCname;
  std::string mSrtpKeyingText;  // guarded by mSettingsMutex
  StreamLinkFailureHandler mStreamLinkFailureHandler;  // guarded by mSettingsMutex
  // Channels whose lost connection was fired; a leaf lock, held for nothing else.
  base::Mutex mLostMutex;
  std::set<int> mLostReported;  // guarded by mLostMutex

  // Each operation's own lock: serialises calls of that operation only.
  base::Mutex mInitMutex, mInitChannelsMutex, mGetVoiceChannelMutex, mGetVoiceChannelIdMutex,
      mSetConnectionTypeMutex, mShutdownMutex, mLoadCodecsMutex, mNumberOfCodecsMutex, mCodecInfoMutex,
      mSendCodecAutoMutex, mExtTransportMutex, mStartSendMutex, mStopSendMutex, mStartPlayoutMutex,
      mStopPlayoutMutex, mSrtpMutex, mSpkrMutex, mMicMutex, mSetAecMutex, mGetAecMutex, mSetAgcMutex, mGetAgcMutex,
      mSetNrMutex, mGetNrMutex, mVadMutex;
  base::Mutex mCheckSoundCardMutex, mSpeakerVolumeMutex, mSetSpeakerVolumeMutex, mMicVolumeMutex,
      mSetMicVolumeMutex, mMuteMutex, mVolumeScaleMutex, mSetVolumeScaleMutex, mPlayFileMutex, mStopFileMutex,
      mIsPlayingFileMutex, mPlayMicFileMutex, mStopMicFileMutex, mPlayWaveGipsMutex, mStopWaveGipsMutex,
      mPlayWaveMutex, mStopWaveMutex, mCallStatsMutex;
  // The slot whose recording the kit runs (-1: none); a leaf lock, taken under a slot lock.
  base::Mutex mRecordingMutex;
  int mRecordingSlot = -1;  // guarded by mRecordingMutex
  // Level reporters: the last report's time (monotonic ms), one per reporter.
  std::atomic<int64_t> mLastSpkrReportMs{-1000000};
  std::atomic<int64_t> mLastMicReportMs{-1000000};
  std::atomic<CKVCallStatsMgr*> mCallStats{nullptr};
  base::Mutex mSendDtmfMutex, mDtmfPayloadTypeMutex;
};

// One element of getVoiceRtpMap's array: the fields of VoiceCodecInst.
struct VoiceCodec_t {
  int plType;
  char plName[64];
  int freq;
  int packetSize;
  int channels;
  int rate;
  int order;
  bool disabled;
};

}  // namespace korvane
