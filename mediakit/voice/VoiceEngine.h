#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/Mutex.h"
#include "base/RWMutex.h"
#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/voice/ChannelAudioHook.h"
#include "mediakit/voice/DtmfTone.h"
#include "mediakit/voice/FilePlayer.h"
#include "mediakit/voice/VoiceError.h"
#include "mediakit/voice/VoiceTypes.h"

namespace mediakit {

class VoiceChannel;
class SendQueue;
class SendThread;
class RtcpThread;
class RtcpSignal;
class VoiceMedia;
class AudioProcessing;

// Told of the telephone events a channel receives, on the thread that hands the
// packet in (VoiceEngine::receivedRtp), in arrival order. Must not call back
// into the engine.
class TelephoneEventObserver {
 public:
  virtual void onTelephoneEvent(int channel, const TelephoneEvent& event) = 0;

 protected:
  ~TelephoneEventObserver() = default;
};

// Told of each audio packet a channel accepts, as it arrives (see
// ReceivedAudioPacket), on the thread that hands it in: what a listener was
// sent, however starved its playout. Must not call back into the engine.
class ReceivedAudioObserver {
 public:
  virtual void onReceivedAudio(int channel, const ReceivedAudioPacket& packet) = 0;

 protected:
  ~ReceivedAudioObserver() = default;
};

struct VoiceEngineOptions {
  const Clock* clock = nullptr;     // nullptr: the system clock; borrowed, outlives the engine
  bool ownThreads = true;           // false: RTP goes out from recordedData, RTCP from runRtcpTimers
  uint64_t rtcpIntervalMs = 5000;   // RFC 3550's minimum for voice
};

// The voice engine: channels, codecs, RTP/RTCP, SRTP and the audio of the
// sound devices. Instantiable (tests run two in one process); the process-wide
// one is processEngine().
//
// Every call returns an error code whose value is the kit's error number
// (VoiceError); lastError() repeats the number of the calling thread's last failure.
//
// Threads: all calls are thread-safe. The kit's own threads: a send thread that
// hands finished RTP packets to each channel's Transport, and an RTCP timer
// thread (both only with ownThreads). The device module's audio thread calls
// recordedData/needPlayoutData. Lock order: mUpdateMutex -> mChannelsLock (read
// or write) -> a channel's lock; mDeviceMutex is never held with mChannelsLock,
// and the device module is never called with a lock its audio callbacks take.
// Transports must not call back into the engine.
class VoiceEngine : public AudioTransport {
 public:
  explicit VoiceEngine(VoiceEngineOptions options = {});
  ~VoiceEngine() override;
  VoiceEngine(const VoiceEngine&) = delete;
  VoiceEngine& operator=(const VoiceEngine&) = delete;

  // The process-wide engine, made on first use and never destroyed.
  static VoiceEngine& processEngine();

  // With a device module (owned from here on) the engine drives its audio;
  // without one (nullptr) the caller drives recordedData/needPlayoutData itself.
  // init() alone takes a module with every back end of this machine.
  std::error_code init();
  std::error_code init(std::unique_ptr<AudioDeviceModule> devices);
  std::error_code terminate();  // deletes every channel
  bool initialized() const;
  std::string version() const;
  int lastError() const;

  // Channels: the lowest free number from 0 up.
  std::error_code createChannel(int& channel);
  std::error_code deleteChannel(int channel);
  std::vector<int> channels() const;
  static constexpr int kMaxChannels = 32;

  // Codecs.
  std::vector<CodecInst> codecs() const;
  std::error_code setSendCodec(int channel, const CodecInst& codec);
  std::error_code sendCodec(int channel, CodecInst& codec) const;
  std::error_code setReceivePayloadType(int channel, const CodecInst& codec);
  // Automatic send-codec switching is not offered: only false is accepted.
  std::error_code setSendCodecAuto(int channel, bool enable);
  std::error_code setVad(int channel, bool on);
  std::error_code setCnPayloadType(int channel, int payloadType, int clockRate);
  std::error_code setDtmfPayloadType(int channel, int payloadType);
  std::error_code setDtmfFeedback(bool on);
  // Sends a telephone event (0-16, see DtmfTone.h) on a sending channel, after
  // those queued before it: in band as a dual tone in place of the microphone
  // (not the flash), or as RFC 4733 packets. lengthMs 100-400; attenuationDb
  // 0-36, how far below 0 dBm0 (a full-scale sine less 3 dB) each tone sits.
  // With DTMF feedback on, the tone also plays on the channel's own playout.
  std::error_code sendDtmf(int channel, int event, bool inBand, int lengthMs = 160, int attenuationDb = 10);
  // Borrowed until replaced (nullptr detaches); see TelephoneEventObserver.
  void setTelephoneEventObserver(TelephoneEventObserver* observer);
  // Borrowed until replaced (nullptr detaches); see ReceivedAudioObserver.
  void setReceivedAudioObserver(ReceivedAudioObserver* observer);

  // Processing of the microphone for every channel (AudioProcessing.h): echo
  // cancellation 0 off, 1 on, 2 on with a longer echo tail; gain control; noise
  // suppression with its level 0-3. Any time, initialised or not.
  std::error_code setEchoCancellation(int mode);
  int echoCancellation() const;
  std::error_code setGainControl(bool on);
  bool gainControl() const;
  std::error_code setNoiseSuppression(bool on);
  bool noiseSuppression() const;
  std::error_code setNoiseSuppressionLevel(int level);
  int noiseSuppressionLevel() const;

  // RTCP.
  std::error_code setRtcp(int channel, bool on);
  std::error_code setRtcpCname(int channel, const std::string& cname);
  std::error_code remoteCname(int channel, std::string& cname) const;
  std::error_code statistics(int channel, ChannelStatistics& stats) const;
  std::error_code playoutDelayMs(int channel, int& delayMs) const;

  // Send and playout.
  std::error_code startSend(int channel);
  std::error_code stopSend(int channel);
  std::error_code startPlayout(int channel);
  std::error_code stopPlayout(int channel);
  bool sending(int channel) const;
  bool playing(int channel) const;
  std::error_code setMicMute(int channel, bool mute);
  std::error_code micMuted(int channel, bool& mute) const;
  std::error_code setOutputVolumeScale(int channel, float scale);  // 0.0-2.0
  std::error_code outputVolumeScale(int channel, float& scale) const;
  // A tap on the channel's frames (nullptr detaches); see ChannelAudioHook.
  std::error_code setAudioHook(int channel, ChannelAudioHook* hook);

  // Sound files and call recording. A file plays to the speaker through a
  // channel only while the channel plays out, and into its microphone only
  // while it sends; a new file replaces the one playing on that road. Files are
  // read whole when they start (8030 unreadable, 8031 wrong format, 9002 iLBC,
  // 8003 a scale outside 0.0-1.0).
  std::error_code playFile(int channel, const std::string& path, FileFormat format, bool loop, float scale);
  std::error_code stopPlayingFile(int channel);
  std::error_code isPlayingFile(int channel, bool& playing) const;
  // channel -1: one file into every sending channel's microphone.
  std::error_code playFileAsMicrophone(int channel, const std::string& path, FileFormat format, bool loop, bool mix,
                                       float scale);
  std::error_code stopPlayingFileAsMicrophone(int channel);
  std::error_code isPlayingFileAsMicrophone(int channel, bool& playing) const;
  // One recording of both sides (microphone and speaker mix) at a time: a
  // second start fails with 8032. Stopping always ends it; 8034 says the file
  // could not be completed.
  std::error_code startRecordingCall(const std::string& path, int sampleRate);
  std::error_code pauseRecordingCall(bool pause);
  std::error_code stopRecordingCall();
  bool recordingCall() const;
  // The local conference: every member channel sends its microphone plus the
  // other members' far ends.
  std::error_code addToConference(int channel, bool add);
  bool inConference(int channel) const;

  // Network: the transport is borrowed until replaced (nullptr detaches) or
  // the channel is deleted.
  std::error_code setTransport(int channel, Transport* transport);
  std::error_code receivedRtp(int channel, const void* data, std::size_t length);
  std::error_code receivedRtcp(int channel, const void* data, std::size_t length);

  // SRTP, per direction.
  std::error_code enableSrtpSend(int channel, const SrtpParams& params);
  std::error_code enableSrtpReceive(int channel, const SrtpParams& params);
  std::error_code disableSrtpSend(int channel);
  std::error_code disableSrtpReceive(int channel);

  // Devices (hardware errors 10001-10099).
  std::error_code recordingDevices(std::vector<AudioDeviceInfo>& devices) const;
  std::error_code playoutDevices(std::vector<AudioDeviceInfo>& devices) const;
  std::error_code setSoundDevices(int recordingIndex, int playoutIndex);
  std::error_code setSoundDevices(const std::string& recordingName, const std::string& playoutName);
  std::error_code checkAudioAvailable(bool playout, bool recording);
  std::error_code setSpeakerVolume(unsigned volume);  // 0-255
  std::error_code speakerVolume(unsigned& volume) const;
  std::error_code setMicVolume(unsigned volume);
  std::error_code micVolume(unsigned& volume) const;
  int inputLevel() const;   // 0-9, of the microphone frames
  int outputLevel() const;  // 0-9, of the speaker mix

  // Runs the RTCP timers now (the RTCP thread does this every 20 ms while a
  // channel has a transport).
  void runRtcpTimers();
  bool hasTransportedChannel() const;
  // With ownThreads: true while the send and RTCP threads both sleep without a deadline.
  bool threadsIdle() const;

  // AudioTransport, from the device module's audio thread(s).
  void recordedData(const int16_t* samples, std::size_t count) override;
  void needPlayoutData(int16_t* samples, std::size_t count) override;

 private:
  std::shared_ptr<VoiceChannel> find(int channel) const;
  std::error_code fail(std::error_code ec) const;
  std::error_code updateDevices();

  const Clock& mClock;
  const VoiceEngineOptions mOptions;

  mutable base::RWMutex mChannelsLock;
  bool mInitialized = false;                                  // guarded by mChannelsLock
  std::map<int, std::shared_ptr<VoiceChannel>> mChannels;     // guarded by mChannelsLock
  bool mDtmfFeedback = true;                                  // guarded by mChannelsLock

  base::Mutex mUpdateMutex;  // serialises updateDevices; taken before the two below
  mutable base::Mutex mDeviceMutex;
  std::unique_ptr<AudioDeviceModule> mDevices;  // guarded by mDeviceMutex

  std::unique_ptr<SendQueue> mSendQueue;  // outlives the send thread that drains it
  std::unique_ptr<SendThread> mSendThread;
  std::unique_ptr<RtcpSignal> mRtcpSignal;  // outlives the RTCP thread that waits on it
  std::unique_ptr<RtcpThread> mRtcpThread;

  std::unique_ptr<VoiceMedia> mMedia;  // thread-safe itself; made with the engine
  std::unique_ptr<AudioProcessing> mProcessing;
  base::Mutex mObserverMutex;
  TelephoneEventObserver* mEventObserver = nullptr;  // guarded by mObserverMutex
  ReceivedAudioObserver* mAudioObserver = nullptr;   // guarded by mObserverMutex
  std::atomic<bool> mAudioObserved{false};           // keeps the mutex off the packet path

  class LevelMeter;
  std::unique_ptr<LevelMeter> mInputLevel;
  std::unique_ptr<LevelMeter> mOutputLevel;
};

}  // namespace mediakit
