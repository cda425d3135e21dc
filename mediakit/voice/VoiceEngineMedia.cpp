// VoiceEngine: sound files, call recording and the local conference (VoiceMedia).
#include "mediakit/voice/VoiceEngine.h"

#include "mediakit/voice/VoiceChannel.h"
#include "mediakit/voice/VoiceMedia.h"

namespace mediakit {

std::error_code VoiceEngine::playFile(int channel, const std::string& path, FileFormat format, bool loop,
                                      float scale) {
  // A null find() covers both an engine that is not initialised and a number with no channel, so
  // initialized() is asked only to choose which of the two errors is reported.
  if (!find(channel)) return fail(initialized() ? VoiceError::kInvalidChannel : VoiceError::kNotInitialized);
  std::error_code ec;
  // The null player is the test for failure and ec only carries the reason. Opening comes before
  // mMedia is touched, so a file that cannot be opened leaves the one already playing on this
  // channel undisturbed.
  auto player = FilePlayer::open(path, format, scale, loop, ec);
  if (!player) return fail(ec);
  mMedia->playFile(channel, std::move(player));
  return {};
}

std::error_code VoiceEngine::stopPlayingFile(int channel) {
  if (!find(channel)) return fail(initialized() ? VoiceError::kInvalidChannel : VoiceError::kNotInitialized);
  mMedia->stopFile(channel);
  return {};
}

std::error_code VoiceEngine::isPlayingFile(int channel, bool& playing) const {
  if (!find(channel)) return fail(initialized() ? VoiceError::kInvalidChannel : VoiceError::kNotInitialized);
  // Written only once the channel is known; on an error the caller's variable keeps its old value.
  playing = mMedia->playingFile(channel);
  return {};
}

std::error_code VoiceEngine::playFileAsMicrophone(int channel, const std::string& path, FileFormat format, bool loop,
                                                  bool mix, float scale) {
  // Channel -1 means every sending channel, so there is nothing to look up and only initialisation
  // is required. On an initialised engine -1 passes, while a number without a channel makes find()
  // null and ends in kInvalidChannel; before init, -1 ends in kNotInitialized.
  if (channel == -1 ? !initialized() : !find(channel)) {
    return fail(initialized() ? VoiceError::kInvalidChannel : VoiceError::kNotInitialized);
  }
  std::error_code ec;
  auto player = FilePlayer::open(path, format, scale, loop, ec);
  if (!player) return fail(ec);
  mMedia->playFileAsMicrophone(channel, std::move(player), mix);
  return {};
}

std::error_code VoiceEngine::stopPlayingFileAsMicrophone(int channel) {
  if (channel == -1 ? !initialized() : !find(channel)) {
    return fail(initialized() ? VoiceError::kInvalidChannel : VoiceError::kNotInitialized);
  }
  mMedia->stopFileAsMicrophone(channel);
  return {};
}

std::error_code VoiceEngine::isPlayingFileAsMicrophone(int channel, bool& playing) const {
  if (channel == -1 ? !initialized() : !find(channel)) {
    return fail(initialized() ? VoiceError::kInvalidChannel : VoiceError::kNotInitialized);
  }
  playing = mMedia->playingFileAsMicrophone(channel);
  return {};
}

std::error_code VoiceEngine::startRecordingCall(const std::string& path, int sampleRate) {
  if (!initialized()) return fail(VoiceError::kNotInitialized);
  // The result goes through fail() even on success, here and in the pause and stop calls, so
  // fail() must hand a zero code back as success.
  return fail(mMedia->startRecording(path, sampleRate));
}

std::error_code VoiceEngine::pauseRecordingCall(bool pause) {
  if (!initialized()) return fail(VoiceError::kNotInitialized);
  return fail(mMedia->pauseRecording(pause));
}

std::error_code VoiceEngine::stopRecordingCall() {
  if (!initialized()) return fail(VoiceError::kNotInitialized);
  return fail(mMedia->stopRecording());
}

// Needs no initialized() check because mMedia is made with the engine, not by init().
bool VoiceEngine::recordingCall() const { return mMedia->recording(); }

std::error_code VoiceEngine::addToConference(int channel, bool add) {
  if (!find(channel)) return fail(initialized() ? VoiceError::kInvalidChannel : VoiceError::kNotInitialized);
  mMedia->setInConference(channel, add);
  return {};
}

// The number goes to mMedia without a find(), so an unknown channel yields a plain bool and no
// error for lastError().
bool VoiceEngine::inConference(int channel) const { return mMedia->inConference(channel); }

}  // namespace mediakit
