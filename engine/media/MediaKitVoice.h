#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <system_error>

#include "base/Mutex.h"
#include "engine/media/VoiceKit.h"

namespace mediakit {
class VoiceEngine;
}

namespace korvane {

// The engine's voice kit over our mediakit::VoiceEngine (borrowed; the process
// engine by default). Kit error numbers are mediakit's VoiceError values.
//
// Echo cancellation, gain control and noise suppression are mediakit's
// processing of the microphone (mediakit/voice/AudioProcessing.h).
//
// Threads: any. mTransportsMutex guards the transport adapters; it is taken
// around the kit calls that attach or drop them, never while the kit sends.
class MediaKitVoice : public VoiceKit {
 public:
  MediaKitVoice();  // over mediakit::VoiceEngine::processEngine()
  explicit MediaKitVoice(mediakit::VoiceEngine& engine);
  ~MediaKitVoice() override;
  MediaKitVoice(const MediaKitVoice&) = delete;
  MediaKitVoice& operator=(const MediaKitVoice&) = delete;

  // The kit the process engine uses, made on first use and never freed.
  static MediaKitVoice& processKit();

  mediakit::VoiceEngine& engine() { return mEngine; }

  int Init() override;
  int Terminate() override;
  int GetVersion(char* text, int size) override;
  int GetLastError() override;
  int GetPlayoutDelayMs(int channel) override;

  int CreateChannel() override;
  int DeleteChannel(int channel) override;
  int EnableRTCP(int channel, int on) override;
  int SetRTCPCNAME(int channel, const char* cname) override;
  int SetDTMFPayloadType(int channel, int payloadType) override;
  int SetDTMFFeedbackStatus(int on) override;
  int SendDTMF(int channel, int event, bool inBand, bool feedback, int length, int level) override;

  int GetNofCodecs() override;
  int GetCodec(int index, VoiceKitCodec* codec) override;
  int SetRecPayloadType(int channel, const VoiceKitCodec* codec) override;
  int SetSendCodec(int channel, const VoiceKitCodec* codec) override;
  int SetSendCodecAuto(int channel, bool enable, int isacPayloadType, int speexPayloadType) override;

  int StartSend(int channel) override;
  int StopSend(int channel) override;
  int StartPlayout(int channel) override;
  int StopPlayout(int channel) override;

  int SetSendTransport(int channel, VoiceKitTransport& transport) override;
  int ClearSendTransport(int channel) override;
  int ReceivedRTPPacket(int channel, const void* data, int length) override;
  int ReceivedRTCPPacket(int channel, const void* data, int length) override;

  int EnableSRTPSend(int channel, int cipher, int keyLength, int authentication, int authKeyLength, int tagLength,
                     int level, const unsigned char* key) override;
  int EnableSRTPReceive(int channel, int cipher, int keyLength, int authentication, int authKeyLength, int tagLength,
                        int level, const unsigned char* key) override;
  int DisableSRTPSend(int channel) override;
  int DisableSRTPReceive(int channel) override;

  int SetECStatus(int mode) override;
  int GetECStatus() override;
  int SetAGCStatus(int on) override;
  int GetAGCStatus() override;
  int SetNRStatus(int on) override;
  int SetNRpolicy(int level) override;
  int GetNRStatus() override;
  int SetVADStatus(int channel, bool on, int mode, bool disableDTX) override;
  int SetSendCNPayloadType(int channel, int payloadType, int frequency) override;

  int GetInputLevel() override;
  int GetOutputLevel(int channel) override;

  // Devices, volumes, files, recording, conference, statistics (MediaKitVoiceMedia.cpp).
  int SetSoundDevices(unsigned int waveIn, unsigned int waveOut) override;
  int SetSoundDevicesByName(const char* inName, const char* outName) override;
  int CheckIfAudioIsAvailable(int checkPlay, int checkRec) override;
  int GetSpeakerVolume() override;
  int SetSpeakerVolume(int volume) override;
  int GetMicVolume() override;
  int SetMicVolume(int volume) override;
  int MuteMic(int channel, int mute) override;
  float GetChannelOutputVolumeScale(int channel) override;
  int SetChannelOutputVolumeScale(int channel, float scale) override;
  int GetSendStatus(int channel) override;
  int PlayPCM(int channel, const char* path, bool loop, int format, float scale) override;
  int StopPlayingFile(int channel) override;
  int IsPlayingFile(int channel) override;
  int PlayPCMAsMicrophone(int channel, const char* path, bool loop, bool mix, int format, float scale) override;
  int StopPlayingFileAsMicrophone(int channel) override;
  int IsPlayingFileAsMicrophone(int channel) override;
  int StartRecordingCall(const char* path, const VoiceKitCodec* codec) override;
  int PauseRecordingCall(bool pause) override;
  int StopRecordingCall() override;
  int AddToConference(int channel, bool add) override;
  int RTCPStat(int channel, VoiceKitCallStatistics* stats) override;

 private:
  class Adapter;
  // 0, or -1 with the error's number kept for GetLastError of this thread.
  static int fromError(std::error_code ec);

  mediakit::VoiceEngine& mEngine;
  base::Mutex mTransportsMutex;
  std::map<int, std::unique_ptr<Adapter>> mTransports;  // guarded by mTransportsMutex
};

}  // namespace korvane
