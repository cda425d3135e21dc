#pragma once

#include <cstddef>

namespace korvane {

// One voice codec as the kit lists it and takes it (the kit's fixed record:
// names are at most 31 characters).
struct VoiceKitCodec {
  int pltype = -1;
  char plname[32] = {};
  int plfreq = 0;   // Hz
  int pacsize = 0;  // samples per packet
  int channels = 1;
  int rate = 0;     // bit/s
};

// The RTCP statistics of one channel, in the kit's fixed record.
struct VoiceKitCallStatistics {
  unsigned short fractionLost = 0;
  unsigned int cumulativeLost = 0;
  unsigned int extendedMax = 0;
  unsigned int jitterSamples = 0;
  int rttMs = 0;
  unsigned int bytesSent = 0;
  unsigned int packetsSent = 0;
  unsigned int bytesReceived = 0;
  unsigned int packetsReceived = 0;
};

// The outgoing road of one kit channel, implemented by the engine. The kit calls
// SendPacket from its send thread and SendRTCPPacket from its RTCP timer, with
// finished (and, when on, SRTP-protected) packets. Bytes sent, or -1. Must not
// call back into the kit.
class VoiceKitTransport {
 public:
  virtual ~VoiceKitTransport() = default;
  virtual int SendPacket(int channel, const void* data, int length) = 0;
  virtual int SendRTCPPacket(int channel, const void* data, int length) = 0;
};

// The voice half of the media kit as the media engine drives it: every operation
// returns an int, -1 (or, where noted, another non-zero value) on failure, with
// the reason in GetLastError() of the calling thread. MediaKitVoice binds it to
// our mediakit; tests put a decorator in between that refuses chosen operations.
// Thread-safe: any thread may call any operation.
class VoiceKit {
 public:
  virtual ~VoiceKit() = default;

  virtual int Init() = 0;
  virtual int Terminate() = 0;  // deletes every channel
  virtual int GetVersion(char* text, int size) = 0;
  virtual int GetLastError() = 0;
  // The voice channel's playout delay in ms, for lip synchronisation; -1 when unknown.
  virtual int GetPlayoutDelayMs(int /*channel*/) { return -1; }

  virtual int CreateChannel() = 0;  // the lowest free channel number, or -1
  virtual int DeleteChannel(int channel) = 0;
  virtual int EnableRTCP(int channel, int on) = 0;
  virtual int SetRTCPCNAME(int channel, const char* cname) = 0;
  virtual int SetDTMFPayloadType(int channel, int payloadType) = 0;
  virtual int SetDTMFFeedbackStatus(int on) = 0;
  // A telephone event 0-16 on a sending channel: in band (no flash) or as RFC
  // 2833/4733 packets; feedback plays it locally at once; length 100-400 ms;
  // level 0-36 dB below 0 dBm0.
  virtual int SendDTMF(int channel, int event, bool inBand, bool feedback, int length, int level) = 0;

  virtual int GetNofCodecs() = 0;
  virtual int GetCodec(int index, VoiceKitCodec* codec) = 0;
  virtual int SetRecPayloadType(int channel, const VoiceKitCodec* codec) = 0;
  virtual int SetSendCodec(int channel, const VoiceKitCodec* codec) = 0;
  virtual int SetSendCodecAuto(int channel, bool enable, int isacPayloadType, int speexPayloadType) = 0;

  virtual int StartSend(int channel) = 0;
  virtual int StopSend(int channel) = 0;
  virtual int StartPlayout(int channel) = 0;
  virtual int StopPlayout(int channel) = 0;

  // The transport is borrowed until replaced, cleared or the channel is deleted.
  virtual int SetSendTransport(int channel, VoiceKitTransport& transport) = 0;
  // The channel sends nothing more (no RTP, no RTCP reports) until given a transport;
  // returns once no send through the old one is under way.
  virtual int ClearSendTransport(int channel) = 0;
  virtual int ReceivedRTPPacket(int channel, const void* data, int length) = 0;
  virtual int ReceivedRTCPPacket(int channel, const void* data, int length) = 0;

  // SRTP of one direction. The arguments name the RTP protection; RTCP gets the
  // one RFC 4568 pairs with it (SRTCP always authenticated, 80-bit tag). The kit
  // reads keyLength octets of key (fewer when the text ends earlier, which it refuses).
  virtual int EnableSRTPSend(int channel, int cipher, int keyLength, int authentication, int authKeyLength,
                             int tagLength, int level, const unsigned char* key) = 0;
  virtual int EnableSRTPReceive(int channel, int cipher, int keyLength, int authentication, int authKeyLength,
                                int tagLength, int level, const unsigned char* key) = 0;
  virtual int DisableSRTPSend(int channel) = 0;
  virtual int DisableSRTPReceive(int channel) = 0;

  // Engine-wide voice processing.
  virtual int SetECStatus(int mode) = 0;  // 0 off, 1 on, 2 on in the second configuration
  virtual int GetECStatus() = 0;
  virtual int SetAGCStatus(int on) = 0;
  virtual int GetAGCStatus() = 0;
  virtual int SetNRStatus(int on) = 0;
  virtual int SetNRpolicy(int level) = 0;  // 0-3
  virtual int GetNRStatus() = 0;
  virtual int SetVADStatus(int channel, bool on, int mode, bool disableDTX) = 0;
  virtual int SetSendCNPayloadType(int channel, int payloadType, int frequency) = 0;

  // Levels 0-9 of the microphone and of the speaker mix.
  virtual int GetInputLevel() = 0;
  virtual int GetOutputLevel(int channel) = 0;

  // Sound devices and volumes. The index form takes positions in the kit's
  // device lists; CheckIfAudioIsAvailable asks for output (1, 0) or input (0, 1).
  virtual int SetSoundDevices(unsigned int waveIn, unsigned int waveOut) = 0;
  virtual int SetSoundDevicesByName(const char* inName, const char* outName) = 0;
  virtual int CheckIfAudioIsAvailable(int checkPlay, int checkRec) = 0;
  virtual int GetSpeakerVolume() = 0;  // 0-255, or -1
  virtual int SetSpeakerVolume(int volume) = 0;
  virtual int GetMicVolume() = 0;      // 0-255, or -1
  virtual int SetMicVolume(int volume) = 0;
  virtual int MuteMic(int channel, int mute) = 0;
  virtual float GetChannelOutputVolumeScale(int channel) = 0;  // -1.0 on failure
  virtual int SetChannelOutputVolumeScale(int channel, float scale) = 0;  // 0.0-2.0
  virtual int GetSendStatus(int channel) = 0;  // 1 sending, 0 not, -1 no such channel

  // Sound files (format 0 raw 16 kHz PCM16, 1 WAV, 2 iLBC, which this kit
  // refuses) played out on a channel, or into a channel's microphone (channel
  // -1: every channel's); the Is... calls answer 1, 0, or -1.
  virtual int PlayPCM(int channel, const char* path, bool loop, int format, float scale) = 0;
  virtual int StopPlayingFile(int channel) = 0;
  virtual int IsPlayingFile(int channel) = 0;
  virtual int PlayPCMAsMicrophone(int channel, const char* path, bool loop, bool mix, int format, float scale) = 0;
  virtual int StopPlayingFileAsMicrophone(int channel) = 0;
  virtual int IsPlayingFileAsMicrophone(int channel) = 0;
  // One recording of every call's both sides at a time, as 16-bit PCM WAV at
  // the codec's clock rate (8000 or 16000).
  virtual int StartRecordingCall(const char* path, const VoiceKitCodec* codec) = 0;
  virtual int PauseRecordingCall(bool pause) = 0;
  virtual int StopRecordingCall() = 0;

  // The local conference mix.
  virtual int AddToConference(int channel, bool add) = 0;
  virtual int RTCPStat(int channel, VoiceKitCallStatistics* stats) = 0;
};

}  // namespace korvane
