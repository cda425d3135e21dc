// MediaKitVoice: devices and volumes, sound files, the call recording, the
// local conference and the RTCP statistics.
#include "engine/media/MediaKitVoice.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "mediakit/voice/VoiceEngine.h"

namespace korvane {

namespace {

using mediakit::VoiceError;

// Guards the casts to mediakit::FileFormat in PlayPCM and PlayPCMAsMicrophone: 0, 1 and 2 pass,
// while -1 or 3 ends in kInvalidArgument before the engine is asked. A new format needs this range
// widened.
bool knownFormat(int format) { return format >= 0 && format <= 2; }

}  // namespace

// The casts keep the bits, so 0xFFFFFFFF reaches the engine as device -1; which numbers are valid
// is left to the engine.
int MediaKitVoice::SetSoundDevices(unsigned int waveIn, unsigned int waveOut) {
  return fromError(mEngine.setSoundDevices(static_cast<int>(waveIn), static_cast<int>(waveOut)));
}

int MediaKitVoice::SetSoundDevicesByName(const char* inName, const char* outName) {
  // Both names are checked first because building a std::string from a null pointer is undefined.
  // An empty name is not null and goes on to the engine.
  if (!inName || !outName) return fromError(VoiceError::kInvalidArgument);
  return fromError(mEngine.setSoundDevices(std::string(inName), std::string(outName)));
}

int MediaKitVoice::CheckIfAudioIsAvailable(int checkPlay, int checkRec) {
  return fromError(mEngine.checkAudioAvailable(checkPlay != 0, checkRec != 0));
}

// Value and failure share the one int: -1 means the engine refused and fromError has kept its
// number for this thread, while 0 is an ordinary volume.
int MediaKitVoice::GetSpeakerVolume() {
  unsigned volume = 0;
  if (fromError(mEngine.speakerVolume(volume))) return -1;
  return static_cast<int>(volume);
}

int MediaKitVoice::SetSpeakerVolume(int volume) {
  // Refused before the cast, which would turn -1 into 4294967295. No upper limit is applied here.
  if (volume < 0) return fromError(VoiceError::kInvalidArgument);
  return fromError(mEngine.setSpeakerVolume(static_cast<unsigned>(volume)));
}

int MediaKitVoice::GetMicVolume() {
  unsigned volume = 0;
  if (fromError(mEngine.micVolume(volume))) return -1;
  return static_cast<int>(volume);
}

int MediaKitVoice::SetMicVolume(int volume) {
  if (volume < 0) return fromError(VoiceError::kInvalidArgument);
  return fromError(mEngine.setMicVolume(static_cast<unsigned>(volume)));
}

int MediaKitVoice::MuteMic(int channel, int mute) { return fromError(mEngine.setMicMute(channel, mute != 0)); }

float MediaKitVoice::GetChannelOutputVolumeScale(int channel) {
  float scale = -1.0f;
  if (fromError(mEngine.outputVolumeScale(channel, scale))) return -1.0f;
  return scale;
}

int MediaKitVoice::SetChannelOutputVolumeScale(int channel, float scale) {
  return fromError(mEngine.setOutputVolumeScale(channel, scale));
}

// sending() answers with a plain bool and so cannot report an unknown channel; looking the channel
// up first keeps -1 (unknown) apart from 0 (known, not sending).
int MediaKitVoice::GetSendStatus(int channel) {
  const auto channels = mEngine.channels();
  if (std::find(channels.begin(), channels.end(), channel) == channels.end()) {
    fromError(VoiceError::kInvalidChannel);
    return -1;
  }
  return mEngine.sending(channel) ? 1 : 0;
}

int MediaKitVoice::PlayPCM(int channel, const char* path, bool loop, int format, float scale) {
  if (!path || !knownFormat(format)) return fromError(VoiceError::kInvalidArgument);
  return fromError(mEngine.playFile(channel, path, static_cast<mediakit::FileFormat>(format), loop, scale));
}

int MediaKitVoice::StopPlayingFile(int channel) { return fromError(mEngine.stopPlayingFile(channel)); }

// Three answers: 1 playing, 0 not playing, -1 when the engine reported an error, so a caller must
// not use the result as a plain truth value.
int MediaKitVoice::IsPlayingFile(int channel) {
  bool playing = false;
  if (fromError(mEngine.isPlayingFile(channel, playing))) return -1;
  return playing ? 1 : 0;
}

int MediaKitVoice::PlayPCMAsMicrophone(int channel, const char* path, bool loop, bool mix, int format, float scale) {
  if (!path || !knownFormat(format)) return fromError(VoiceError::kInvalidArgument);
  return fromError(
      mEngine.playFileAsMicrophone(channel, path, static_cast<mediakit::FileFormat>(format), loop, mix, scale));
}

int MediaKitVoice::StopPlayingFileAsMicrophone(int channel) {
  return fromError(mEngine.stopPlayingFileAsMicrophone(channel));
}

int MediaKitVoice::IsPlayingFileAsMicrophone(int channel) {
  bool playing = false;
  if (fromError(mEngine.isPlayingFileAsMicrophone(channel, playing))) return -1;
  return playing ? 1 : 0;
}

int MediaKitVoice::StartRecordingCall(const char* path, const VoiceKitCodec* codec) {
  if (!path || !codec) return fromError(VoiceError::kInvalidArgument);
  // Only the name L16 is accepted, in either case: "l16" passes, and "L16x" fails because the
  // terminating null is compared too. Of the codec, only plfreq goes on to the engine.
  if (strncasecmp(codec->plname, "L16", sizeof(codec->plname)) != 0) return fromError(VoiceError::kCodecNotAvailable);
  return fromError(mEngine.startRecordingCall(path, codec->plfreq));
}

int MediaKitVoice::PauseRecordingCall(bool pause) { return fromError(mEngine.pauseRecordingCall(pause)); }

int MediaKitVoice::StopRecordingCall() { return fromError(mEngine.stopRecordingCall()); }

int MediaKitVoice::AddToConference(int channel, bool add) { return fromError(mEngine.addToConference(channel, add)); }

int MediaKitVoice::RTCPStat(int channel, VoiceKitCallStatistics* stats) {
  if (!stats) return fromError(VoiceError::kInvalidArgument);
  // Filled locally first, so a failed call leaves the caller's structure as it was.
  mediakit::ChannelStatistics s;
  if (fromError(mEngine.statistics(channel, s))) return -1;
  stats->fractionLost = s.fractionLost;
  stats->cumulativeLost = s.cumulativeLost;
  stats->extendedMax = s.extendedMax;
  stats->jitterSamples = s.jitter;
  stats->rttMs = s.rttMs;
  stats->bytesSent = s.bytesSent;
  stats->packetsSent = s.packetsSent;
  stats->bytesReceived = s.bytesReceived;
  stats->packetsReceived = s.packetsReceived;
  return 0;
}

}  // namespace korvane
