#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/RWMutex.h"
#include "engine/media/CallStatistics.h"
#include "engine/media/MediaEngineExtTransport.h"
#include "engine/media/MediaObjectBase.h"
#include "engine/media/MediaVideoHalf.h"
#include "engine/media/VideoCallbacks.h"
#include "engine/media/VideoComponents.h"
#include "engine/media/VideoDeviceList.h"
#include "mediakit/video/VideoEngine.h"

namespace korvane {

class CKVCallStatsMgr;
class EventListeners;

// The engine's one wrapper of the kit's video half: up to four video channels that
// calls reserve, the video codec table and target send parameters, the external
// transport of each channel (the call's voice sockets), SRTP with the voice
// keying text, the renderers that hand decoded frames with their size and channel
// to the render-frame listener, and the capture device the user chose.
//
// Booleans are true on failure, except InitializedEx and IsVideoPacket; `err` is
// a caller's buffer of kErrSize characters. Thread-safe. Locks: an operation's own
// mutex, then a channel's lock; mCodecLock and mTransportLock are taken alone.
class CKVVideoEngine : public CKVVideoObjectBase, public MediaVideoHalf {
 public:
  static constexpr std::size_t kErrSize = 256;
  static constexpr int s_nExpectedPayloadCnt = 5;

  explicit CKVVideoEngine(unsigned int unused, mediakit::VideoEngineOptions kitOptions = {});
  ~CKVVideoEngine() override;

  void setEventListeners(EventListeners* listeners) { mEventListeners = listeners; }
  void setCallStatsManager(CKVCallStatsMgr* manager) override { mCallStats = manager; }
  // Must hold at least 30 characters: the first 30 are the AES-128 master key and salt.
  bool setSrtpKeyingText(const std::string& text);
  // Asked when no text was set (the media engine's text or property).
  void setSrtpKeyingSource(std::function<std::string()> source) override;

  // MediaVideoHalf.
  bool Initialize(VoiceKit* voice) override;
  void Shutdown() override;
  bool LoadGipsCodecs(char* err) override;
  bool IsVideoPacket(const char* data, int length) override;
  bool IsVideoPacketOn(int channel, const char* data, int length, MediaOrigin origin) override;
  bool SetVoicePayloadTypes(int channel, const std::vector<int>& payloadTypes, char* err) override;
  bool ReceivedRtpPacket(int channel, const char* data, int length) override;
  bool ReceivedRtcpPacket(int channel, const char* data, int length) override;
  bool IsVideoRtcpPacket(int channel, const char* data, int length) override;

  bool InitializedEx(const char* prefix, char* err) const;
  void LogVersion();
  bool GetNumberOfCodecs(int& count, char* err) override;
  bool GetCodecInfo(int order, CKVVideoCodec* codec, bool* flag, char* err) override;
  void SetTgtCodecParameters(int frameRate, int bitRate, int maxBitRate, int width, int height);
  void GetTgtCodecParameters(int& frameRate, int& bitRate, int& maxBitRate, int& width, int& height) const;

  bool GetNextAvailableChannel(int* channel, char* err);
  // Ties the video channel to the call's voice channel, for lip synchronisation.
  bool SetAudioChannel(int videoChannel, int voiceChannel, char* err);
  bool SetExtTransport(MeExtTransportVariant variant, int channel, const char* address, unsigned short rtpPort,
                       unsigned short rtcpPort, int rtpSocket, int rtcpSocket, char* err,
                       unsigned int uaSlot) override;
  // The call's sockets are going back to the pool: the channel's reports must not follow.
  bool ClearExtTransport(int channel, char* err) override;
  // Switching a channel's SRTP on does nothing while the SRTP switch is off
  // (switching off always goes through).
  bool ToggleSRTPSession(int channel, bool on, char* err) override;
  // Whether a call's SRTP decision protects its video too; on from the start.
  void setUsingSrtp(bool on) { mUsingSrtp = on; }
  bool usingSrtp() const { return mUsingSrtp; }
  bool StartSend(int channel, CKVVideoCodec* codec, char* err) override;
  bool StopRemoteSend(int channel, char* err) override;
  bool SetChannelPlaying(int channel, bool playing, char* err);
  // Stops every playing channel, changes the receive codec, starts them again;
  // paused channels stay paused.
  bool SetRecvPayloadType(int channel, CKVVideoCodec* codec, char* err) override;
  bool StopPlayout(int channel, char* err, bool stopGraph) override;
  bool ReleaseChannel(int channel, char* err);
  bool ReleaseCall(int channel, char* err);
  bool GetVideoDimensions(int channel, int& width, int& height, char* err);
  // From the kit's channel callbacks; both always true, as the callers expect.
  bool SetIncomingRates(int channel, int frameRate, int bitRate);
  bool GetIncomingRates(int channel, int& frameRate, int& bitRate);
  void SetIncomingCodec(int channel, int payloadType, int width, int height);
  bool GetCallStats(int channel, CallStatistics* stats, char* err);

  // The local preview: a running graph captures from the selected device.
  bool StartGraph(char* err);
  bool StopGraph(char* err);

  // Capture devices, listed afresh each time. The user's choice (by index, name or
  // stored preference) stays across calls: StartSend keeps it.
  VideoDeviceList GetSupportedDevices(bool withCapabilities);
  VideoDeviceList GetCaptureDevices() { return GetSupportedDevices(true); }
  void IterateCaptureDevices();
  bool IsCaptureDeviceSupported(const char* name);
  bool HasSupportedCaptureDevice();
  // True when the kit has a device at that index; its name goes into the buffer.
  bool GetCaptureDevice(int index, char* name, int size);
  // True on success (not a failure flag); a negative index or one the kit does
  // not have selects nothing and gives false.
  bool SetCaptureDeviceAtIndex(int index);
  // By name: up to five attempts 200 ms apart, one for a device the kit does not
  // list. An empty or absent name takes the stored preferences; selecting nothing
  // is a failure.
  bool SetCaptureDevice(const char* name, char* err);
  bool SetCaptureDevice(const std::string& name, int* kitError);
  bool SetPreferredCaptureDevice(std::string& name, char* err, int* kitError);
  bool ReleaseCaptureDevice(char* err);
  bool SetCaptureDevicePrefs(const VideoDeviceList* prefs);
  VideoDeviceList GetCaptureDevicePrefs() const;
  // Pause between attempts of a named device (tests shorten it).
  void setCaptureRetryPause(std::chrono::milliseconds pause) { mCaptureRetryPause = pause; }

  // Lowers every playing channel's send size to 128 by 96 (the load alarm's remedy);
  // the target parameters stay, so the next call sends at the target size again.
  void HandleHighCpu();
  VideoCallback& videoCallback() { return *mVideoCallback; }

  void FireMediaEngineError(int code);
  int GetChannelCount() const;
  CKVVideoChannel* channel(int channel) const { return mChannels.Find(channel); }
  // Received packets dropped because no video channel has that number.
  long unknownChannelPackets() const { return mUnknownChannelPackets.load(); }
  mediakit::VideoEngine& kit() { return *mKit; }

 private:
  class Renderer;
  class TransportBridge;

  CKVVideoChannel* find(int channel, const char* prefix) const;
  bool startGraphLocked(char* err);  // mGraphLock held
  void stopGraphLocked();            // mGraphLock held
  void fail(char* err, const std::string& text, int code);
  void channelFailed(CKVVideoChannel& c, char* err);
  void EmptyCodecMap();  // mCodecLock held for writing
  void syncWithVoice(CKVVideoChannel& c);  // channel lock held
  void Terminate();
  std::string srtpKeyingText();

  VideoKitLastError mKitError;
  std::atomic<VoiceKit*> mVoiceKit{nullptr};  // the voice half bound at Initialize; outlives us
  const base::Clock& mClock;
  std::unique_ptr<mediakit::VideoEngine> mKit;
  std::unique_ptr<VideoCallback> mVideoCallback;
  std::unique_ptr<VideoChannelCallbacks> mChannelCallbacks;
  std::atomic<bool> mInitialized{false};
  std::atomic<EventListeners*> mEventListeners{nullptr};  // borrowed; may be set after Initialize
  std::atomic<CKVCallStatsMgr*> mCallStats{nullptr};
  std::unique_ptr<Renderer> mLocalRenderer;
  std::unique_ptr<Renderer> mRemoteRenderer;
  CKVVideoChannels mChannels;  // made at Initialize; kept until destruction (late packets find them)

  mutable base::RWMutex mCodecLock;
  std::map<int, CKVVideoCodec> mCodecs;                    // guarded by mCodecLock
  std::array<int, s_nExpectedPayloadCnt> mPayloadTypes{};  // guarded by mCodecLock
  static const std::array<const char*, s_nExpectedPayloadCnt> kCodecNames;

  mutable std::mutex mSettingsLock;
  CKVVideoCodec mTargetCodec;                              // guarded by mSettingsLock
  std::string mSrtpKeyingText;                             // guarded by mSettingsLock
  std::function<std::string()> mSrtpKeyingSource;         // guarded by mSettingsLock
  VideoDeviceList mCapturePrefs;                           // guarded by mSettingsLock
  std::string mChosenDevice;                               // guarded by mSettingsLock: the user's choice
  std::chrono::milliseconds mCaptureRetryPause{200};
  std::atomic<bool> mUsingSrtp{true};

  base::RWMutex mTransportLock;
  std::map<int, std::unique_ptr<MediaEngineExtTransport>> mExtTransports;  // guarded by mTransportLock
  std::map<int, std::unique_ptr<TransportBridge>> mBridges;               // guarded by mTransportLock
  std::unique_ptr<CKVExtTransportCallback> mTransportCallback;

  std::mutex mGraphLock;
  int mGraphUsers = 0;       // guarded by mGraphLock: the preview and each sending channel
  bool mPreviewOn = false;   // guarded by mGraphLock
  std::set<int> mGraphHolders;  // guarded by mGraphLock: channels counted in mGraphUsers

  std::mutex mOperationLock;  // the codec load and the send start and stop
  mutable std::mutex mErrorLock;
  std::string mErrorText;     // guarded by mErrorLock: the last failure's text
  std::atomic<long> mUnknownChannelPackets{0};
};

}  // namespace korvane
