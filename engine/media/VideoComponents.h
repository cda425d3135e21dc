#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "engine/media/MediaObjectBase.h"
#include "mediakit/video/VideoChannel.h"
#include "mediakit/video/VideoEngine.h"

namespace korvane {

// One video codec of the engine's table, or a channel's send or receive codec.
struct CKVVideoCodec {
  std::string plName;
  int plType = 0;
  int bitRate = 0;     // kbit/s
  int maxBitRate = 0;  // kbit/s
  int frameRate = 0;
  int height = 0;
  int width = 0;
  int codecOption = 0;
  int codecSpecific = 0;
  int order = 0;
  bool codecFlag = false;
  int configParameterSize = 0;
  unsigned char configParameters[64] = {};
  // Receiving only: the sender's H.264 parameter sets given in its SDP, one
  // NAL unit each (checked by whoever read them); the decoder gets them first.
  std::vector<std::string> parameterSets;

  // False (and nothing changes) for more than 64 bytes.
  bool SetConfigParameters(int count, const unsigned char* bytes);
  // The kit's send codec; false when the kit has no codec of this name.
  bool ToKit(mediakit::VideoSendCodec& out) const;
  // Name, payload type, size and rates from the kit's send codec (bit rates stay
  // when the kit's are 0).
  void FromKit(const mediakit::VideoSendCodec& in);
};

// The last error number of the kit calls one object made, as the reporting base asks it.
class VideoKitLastError : public VideoKitErrorSource {
 public:
  int GetLastError() override { return mLast.load(); }
  void set(std::error_code ec) { mLast = ec.value(); }

 private:
  std::atomic<int> mLast{0};
};

class VideoChannelCallbacks;

// One channel of the kit's video engine, as a call reserves and drives it: its
// reservation, playing and SRTP state under its own recursive lock, and its kit
// calls, each failure reported through the media error base (the last error text
// and number of this channel). Booleans are true on failure, except ApiCreate,
// IsValid and the state getters.
class CKVVideoChannel : public CKVVideoObjectBase {
 public:
  CKVVideoChannel();
  ~CKVVideoChannel() override;
  CKVVideoChannel(const CKVVideoChannel&) = delete;
  CKVVideoChannel& operator=(const CKVVideoChannel&) = delete;

  // Makes the kit channel, RTCP on, every kit codec taken on receive. True on success.
  bool ApiCreate(mediakit::VideoEngine& kit);
  bool IsValid() const { return mId >= 0; }
  int GetID() const { return mId; }

  std::recursive_mutex& lock() { return mChannelLock; }
  mediakit::VideoChannel& kit() { return *mKit; }

  bool InUse();
  void SetInUse(bool inUse);
  bool IsPlaying();
  void SetIsPlaying(bool playing);
  bool IsEncrypted();
  int GetRecording();
  void SetRecording(int recording);
  int GetAudioChannel();
  // Whether the lip-sync delay is due for a fresh look (every kSyncIntervalUs); channel lock held.
  static constexpr uint64_t kSyncIntervalUs = 500'000;
  bool SyncDue(uint64_t nowUs);
  void SetIncomingFrameRate(int rate) { mIncomingFrameRate = rate; }
  void SetIncomingBitRate(int rate) { mIncomingBitRate = rate; }
  int GetIncomingFrameRate() const { return mIncomingFrameRate.load(); }
  int GetIncomingBitRate() const { return mIncomingBitRate.load(); }
  // The receive codec as the decoder found it (set through the channel callbacks).
  void SetReceiveCodec(int payloadType, const std::string& name, int width, int height);
  void getRecvDimensions(int& width, int& height);
  CKVVideoCodec receiveCodec();

  // Registers the kit's per-channel callbacks (incoming rates and codec); null removes them.
  bool SetCallback(VideoChannelCallbacks* callbacks);
  bool release();

  bool setAudioChannel(int voiceChannel);
  bool startRemoteSend();
  bool stopRemoteSend();
  bool startRemoteRender();
  bool stopRemoteRender();
  bool setSendCodec(const CKVVideoCodec& codec);
  bool getSendCodec(CKVVideoCodec& codec);
  bool setReceiveCodec(const CKVVideoCodec& codec);
  // The call's voice numbers (replacing the last call's); any thread.
  void setVoicePayloadTypes(const std::vector<int>& payloadTypes);
  bool isVoicePayloadType(int payloadType) const;
  bool startPlayOut();
  bool stopPlayOut();
  // AES-128 counter mode, no authentication, the first 30 octets of the keying text.
  // On again with the same text keeps the running sessions (their rollover counters
  // and SRTCP index): a re-INVITE's answer switches it on once more, and a restarted
  // session would no longer match the far end's.
  bool EnableSRTP(const std::string& keyingText);
  bool DisableSRTP();

 private:
  void forgetSrtpKey();  // wiped, not just dropped; channel lock held
  bool check(std::error_code ec, const char* name, const char* method, const int* warnings = nullptr,
             int warningCount = 0);

  VideoKitLastError mKitError;
  std::recursive_mutex mChannelLock;
  std::shared_ptr<mediakit::VideoChannel> mKit;  // set once by ApiCreate
  int mId = -1;                                  // set once by ApiCreate
  bool mInUse = false;                           // guarded by mChannelLock
  bool mIsPlaying = false;                       // guarded by mChannelLock
  bool mIsEncrypted = false;                     // guarded by mChannelLock
  std::string mSrtpKey;                          // guarded by mChannelLock: the text SRTP runs with
  int mRecording = 0;                            // guarded by mChannelLock
  int mVoiceChannel = -1;                        // guarded by mChannelLock
  uint64_t mLastSyncUs = 0;                      // guarded by mChannelLock
  bool mSynced = false;                          // guarded by mChannelLock
  std::atomic<int> mIncomingFrameRate{0};
  std::atomic<int> mIncomingBitRate{0};
  std::array<std::atomic<uint64_t>, 2> mVoicePayloadTypes{};  // one bit per payload type 0..127
  std::mutex mReceiveCodecLock;
  CKVVideoCodec mReceiveCodec;  // guarded by mReceiveCodecLock
};

// The engine's video channels by kit channel number; walks go in ascending number.
class CKVVideoChannels {
 public:
  // count < 0: up to the kit's maximum, stopping at the first refusal; otherwise
  // exactly count attempts. Returns the number of channels made.
  int Initialize(mediakit::VideoEngine& kit, int count);
  int AddNew(mediakit::VideoEngine& kit);  // the new id, or -1
  // Reserves the lowest free channel; false when every channel is in use.
  bool GetNextAvailableChannel(int* id);
  CKVVideoChannel* Find(int id) const;
  // Logs "<caller> invalid channel: <id>, Channel count: <n>" when asked and not found.
  bool IsValidChannel(int id, const std::string& caller, bool log) const;
  void LockAll();
  void UnlockAll();
  bool SetCallback(VideoChannelCallbacks* callbacks);
  void DeleteAll();
  int channelCount() const { return mChannelCount; }
  std::size_t size() const { return mChannels.size(); }
  auto begin() const { return mChannels.begin(); }
  auto end() const { return mChannels.end(); }

 private:
  std::map<int, std::unique_ptr<CKVVideoChannel>> mChannels;  // changed only at start-up and shut-down
  int mChannelCount = 0;
};

}  // namespace korvane
