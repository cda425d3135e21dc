// MediaEngine: sound files played into and out of voice channels, local
// sounds, and the call recording.
#include <cstring>
#include <optional>

#define VELTO_SUBSYSTEM "MEDIA"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/core/KorvaneUtilities.h"
#include "engine/core/MacPlaySoundController.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/MediaEngineErr.h"

namespace korvane {

namespace {

// Size of the stack buffers that receive a notice's path. Both users zero the buffer first and
// pass its sizeof, so changing this one number is enough.
constexpr int kNoticePathSize = 1024;
constexpr const char* kStartNotice = "recording_conversation";
constexpr const char* kStopNotice = "stop_recording_conversation";

// The kit's file format for a type, or -1 with the refusal's text in err.
int fileFormat(MediaEngine::EN_ME_FILETYPE type, const char* invalidText, char* err, const char* prefix) {
  // The cast hands the enum's number straight to the kit, so the PCM16 and WAV values must stay
  // equal to the kit's own format numbers. A value that matches no case, such as an integer cast
  // to the type, leaves the switch and is refused below with the caller's text.
  switch (type) {
    case MediaEngine::ME_FILE_PCM16:
    case MediaEngine::ME_FILE_WAV:
      return static_cast<int>(type);
    case MediaEngine::ME_FILE_ILBC:
      // No iLBC codec here: say so rather than let the kit fail on the file.
      mediaerr::set(err, "iLBC sound files cannot be played: no iLBC codec");
      ErrLog(<< prefix << "iLBC sound files cannot be played: no iLBC codec");
      return -1;
  }
  mediaerr::set(err, invalidText);
  ErrLog(<< prefix << invalidText);
  return -1;
}

}  // namespace

// The kit steps of the file operations, without the operations' own locks, so
// that the recording operations can use them under a slot lock.
namespace {

// Returns true on failure, like the operations that call it. Type and path are checked before the
// channel is touched, so a refused request leaves a file that is already playing alone. Once the
// checks pass, the old file is stopped first; if the kit then rejects the new one, the channel
// ends up playing neither. The caller provides whatever locking is needed.
bool playOut(VoiceKit& kit, int channel, const char* path, MediaEngine::EN_ME_FILETYPE type, float scale, bool loop,
             char* err) {
  const char* prefix = "playFileOverChannel(): ";
  const int format = fileFormat(type, "Invalid file type for playFileOverChannel()", err, prefix);
  if (format < 0) return true;
  if (!path) {
    mediaerr::set(err, "error while playFileOverChannel(), ");
    ErrLog(<< prefix << "no file");
    return true;
  }
  // One file per channel: the newest.
  if (kit.IsPlayingFile(channel) == 1) kit.StopPlayingFile(channel);
  // The kit takes the format before the scale, while the engine's own methods take type, scale and
  // loop in that order; keep this in mind when changing either signature.
  if (kit.PlayPCM(channel, path, loop, format, scale) != 0) {
    mediaerr::set(err, "error while playFileOverChannel(), ");
    ErrLog(<< prefix << "error while playFileOverChannel(), " << kit.GetLastError());
    return true;
  }
  return false;
}

// Stopping a channel that plays nothing is a success, so callers can use this to clear a channel
// without asking first. An answer other than 1 from the kit, its -1 for an error included, counts
// as nothing to stop.
bool stopOut(VoiceKit& kit, int channel, char* err) {
  if (kit.IsPlayingFile(channel) != 1) return false;
  if (kit.StopPlayingFile(channel) != 0) {
    mediaerr::set(err, "error while stopFileOverChannel()");
    ErrLog(<< "stopFileOverChannel(): error while stopFileOverChannel()");
    ErrLog(<< "stopFileOverChannel(): gips error code: " << kit.GetLastError());
    return true;
  }
  return false;
}

// The counterpart of playOut for the sending side: the file goes out as the channel's microphone
// signal, and the kit is given mix as well. The two directions are tracked separately, so a
// channel can have one file playing out and another going to the peer at the same time, as the
// recording notices do.
bool playAsMic(VoiceKit& kit, int channel, const char* path, MediaEngine::EN_ME_FILETYPE type, float scale,
               bool loop, bool mix, char* err) {
  const char* prefix = "playFileAsMicrophoneOverChannel(): ";
  const int format = fileFormat(type, "Invalid file type for playFileAsMicrophoneOverChannel()", err, prefix);
  if (format < 0) return true;
  if (!path) {
    mediaerr::set(err, "error while playFileAsMicrophoneOverChannel()");
    ErrLog(<< prefix << "no file");
    return true;
  }
  // One microphone file per channel. This comes after the type and path checks, so a bad request
  // does not silence the file now being sent.
  if (kit.IsPlayingFileAsMicrophone(channel) == 1) kit.StopPlayingFileAsMicrophone(channel);
  if (kit.PlayPCMAsMicrophone(channel, path, loop, mix, format, scale) != 0) {
    mediaerr::set(err, "error while playFileAsMicrophoneOverChannel()");
    ErrLog(<< prefix << "error while playFileAsMicrophoneOverChannel()");
    ErrLog(<< prefix << "gips error code: " << kit.GetLastError());
    return true;
  }
  return false;
}

// Same contract as stopOut, for the sending side: nothing playing is a success, and true means the
// kit refused to stop a file it said was playing.
bool stopAsMic(VoiceKit& kit, int channel, char* err) {
  if (kit.IsPlayingFileAsMicrophone(channel) != 1) return false;
  if (kit.StopPlayingFileAsMicrophone(channel) != 0) {
    mediaerr::set(err, "error while stopFileAsMicrophoneOverChannel()");
    ErrLog(<< "stopFileAsMicrophoneOverChannel(): error while stopFileAsMicrophoneOverChannel()");
    ErrLog(<< "stopFileAsMicrophoneOverChannel(): gips error code: " << kit.GetLastError());
    return true;
  }
  return false;
}

}  // namespace

// Returns true on failure, with the text in err. The mutex only keeps two of these calls apart:
// stopping and querying have mutexes of their own, and the recording operations reach playOut
// under a slot lock without taking this one.
bool MediaEngine::playFileOverChannel(int channel, const char* path, EN_ME_FILETYPE type, float scale, bool loop,
                                      char* err) {
  base::Lock lock(mPlayFileMutex);
  mediaerr::clear(err);
  if (!initializedEx("playFileOverChannel(): ", err)) return true;
  // The kit is dereferenced only after initializedEx has passed; keep that order in the other
  // operations too.
  return playOut(*mKit, channel, path, type, scale, loop, err);
}

bool MediaEngine::stopFileOverChannel(int channel, char* err) {
  base::Lock lock(mStopFileMutex);
  mediaerr::clear(err);
  if (!initializedEx("stopFileOverChannel(): ", err)) return true;
  return stopOut(*mKit, channel, err);
}

// The result is the error flag, not the answer: false means the query worked, and the answer is in
// *playing. On failure *playing is left as it was, so check the return value before reading it. A
// null playing is accepted.
bool MediaEngine::isPlayingFileOverChannel(int channel, bool* playing, char* err) {
  base::Lock lock(mIsPlayingFileMutex);
  mediaerr::clear(err);
  if (!initializedEx("isPlayingFileOverChannel(): ", err)) return true;
  const int r = mKit->IsPlayingFile(channel);
  // Unlike stopOut, this tells the kit's -1 apart from a plain no and reports it as a failure.
  if (r == -1) return kitFailure("isPlayingFileOverChannel(): ", "error while isPlayingFileOverChannel()", err, false);
  if (playing) *playing = r == 1;
  return false;
}

bool MediaEngine::playFileAsMicrophoneOverChannel(int channel, const char* path, EN_ME_FILETYPE type, float scale,
                                                  bool loop, bool mix, char* err) {
  base::Lock lock(mPlayMicFileMutex);
  DebugLog(<< "playFileAsMicrophoneOverChannel(): [called] for channel: " << channel);
  mediaerr::clear(err);
  if (!initializedEx("playFileAsMicrophoneOverChannel(): ", err)) return true;
  return playAsMic(*mKit, channel, path, type, scale, loop, mix, err);
}

bool MediaEngine::stopFileAsMicrophoneOverChannel(int channel, char* err) {
  base::Lock lock(mStopMicFileMutex);
  DebugLog(<< "stopFileAsMicrophoneOverChannel(): [called] for channel: " << channel);
  mediaerr::clear(err);
  if (!initializedEx("stopFileAsMicrophoneOverChannel(): ", err)) return true;
  return stopAsMic(*mKit, channel, err);
}

// Plays a WAV file at scale 1.0 on the voice channel of a slot. It takes a slot, not a kit channel
// as playFileOverChannel does, so the slot is checked before getVoiceChannel translates it.
bool MediaEngine::playWaveFileUsingGips(std::string path, bool loop, char* err, int slot) {
  base::Lock lock(mPlayWaveGipsMutex);
  DebugLog(<< "playWaveFileUsingGips(): [called] for file: " << path << " channel_id: " << slot);
  mediaerr::clear(err);
  if (!initializedEx("playWaveFileUsingGips(): ", err)) return true;
  if (!validSlot(slot)) {
    mediaerr::set(err, "invalid channel id");
    ErrLog(<< "playWaveFileUsingGips(): invalid channel id");
    return true;
  }
  const int channel = getVoiceChannel(slot);
  // The channel has to be playing out for the file to be heard, and without a call nothing else
  // may have started it.
  mKit->StartPlayout(channel);  // the slot's playing flag stays: no call plays here
  return playOut(*mKit, channel, path.c_str(), ME_FILE_WAV, 1.0f, loop, err);
}

// The path is ignored: whatever file the slot's channel is playing is stopped. Playout is ended
// before the file, and the return value reports only on stopping the file.
bool MediaEngine::stopWaveFileUsingGips(std::string, char* err, int slot) {
  base::Lock lock(mStopWaveGipsMutex);
  mediaerr::clear(err);
  if (!initializedEx("stopWaveFileUsingGips(): ", err)) return true;
  if (!validSlot(slot)) {
    mediaerr::set(err, "invalid channel id");
    ErrLog(<< "stopWaveFileUsingGips(): invalid channel id");
    return true;
  }
  const int channel = getVoiceChannel(slot);
  mKit->StopPlayout(channel);
  return stopOut(*mKit, channel, err);
}

// Plays through the system's sound function instead of a voice channel, so no slot or kit channel
// is involved. The engine must still be initialized, and that is checked before the mutex is
// taken.
bool MediaEngine::playWaveFile(std::string path, bool loop, char* err) {
  mediaerr::clear(err);
  if (!initializedEx("playWaveFile(): ", err)) return true;
  base::Lock lock(mPlayWaveMutex);
  if (!MacPlaySound(path.c_str(), loop)) {
    mediaerr::set(err, "playWaveFile(): PlaySound() failed ...");
    ErrLog(<< "playWaveFile(): PlaySound() failed ...");
    return true;
  }
  return false;
}

// Takes a path only to match playWaveFile; MacStopSound is not told which sound to stop.
bool MediaEngine::stopWaveFile(std::string, char* err) {
  mediaerr::clear(err);
  if (!initializedEx("stopWaveFile(): ", err)) return true;
  base::Lock lock(mStopWaveMutex);
  const bool failed = !MacStopSound();
  if (failed) {
    mediaerr::set(err, "stopWaveFile(): PlaySound() failed ...");
    ErrLog(<< "stopWaveFile(): PlaySound() failed ...");
  }
  DebugLog(<< "stopWaveFile(): [exiting] err: " << failed);
  return failed;
}

// ------------------------------------------------------------------ recording

bool MediaEngine::startRecordingVoiceChannel(int slot, const char* path, char* err, bool warnPeer) {
  const char* prefix = "startRecordingChannel(): ";
  DebugLog(<< prefix << "[called] file: " << (path ? path : "") << " chan_id: " << slot);
  mediaerr::clear(err);
  if (!initializedEx(prefix, err)) return true;
  if (!validSlot(slot)) {
    mediaerr::set(err, "invalid channel id");
    ErrLog(<< prefix << "invalid channel id");
    return true;
  }
  // A longer path is refused, never cut: a cut path names another file.
  if (!path || path[0] == '\0' || std::strlen(path) > static_cast<std::size_t>(kMaxRecordingPath)) {
    mediaerr::set(err, "recording path empty or too long");
    ErrLog(<< prefix << "recording path empty or too long");
    return true;
  }
  // The slot's write lock is held to the end of the method, through the notice and the kit calls,
  // so pause, stop and recordingState on this slot wait until the start has succeeded or failed.
  // mRecordingMutex is taken inside it. stopRecordingLocked nests them the same way; taking them
  // in the opposite order elsewhere could deadlock.
  Slot& s = mSlots[static_cast<std::size_t>(slot)];
  base::WriteLock slotLock(s.lock);
  {
    base::Lock recording(mRecordingMutex);
    if (mRecordingSlot != -1) {
      mediaerr::set(err, "a call is already being recorded");
      ErrLog(<< prefix << "a call is already being recorded (chan_id " << mRecordingSlot << ")");
      return true;
    }
    mRecordingSlot = slot;  // claimed: no second start gets past here meanwhile
  }
  // Gives the claim back; every failure after this point must call it, or later starts are refused
  // as already recording. It locks mRecordingMutex itself, so it must not be called while that
  // mutex is held.
  const auto release = [this] {
    base::Lock recording(mRecordingMutex);
    mRecordingSlot = -1;
  };
  const int channel = s.voiceChannel;
  if (warnPeer) {
    // Takes the error texts of steps whose failure does not matter, so that err holds only the
    // text of a failure that ends the start.
    char scratch[kErrSize];
    // Both directions are cleared first, so that no earlier file keeps playing alongside the
    // notice.
    stopAsMic(*mKit, channel, scratch);
    stopOut(*mKit, channel, scratch);
    char notice[kNoticePathSize] = {};
    GetPathForResource(notice, sizeof(notice), kStartNotice, "wav");
    // The peer's copy decides: if it cannot be started, the recording is not started either. The
    // local copy below is a courtesy, and its failure is ignored.
    if (playAsMic(*mKit, channel, notice, ME_FILE_WAV, 1.0f, false, false, err)) {
      release();
      return true;
    }
    playOut(*mKit, channel, notice, ME_FILE_WAV, 1.0f, false, scratch);
  }
  // Only the name and the rate are chosen here; the other fields keep the defaults of
  // VoiceKitCodec.
  VoiceKitCodec codec;
  std::strncpy(codec.plname, "L16", sizeof(codec.plname) - 1);
  codec.plfreq = 8000;
  DebugLog(<< prefix << "recoring as plname " << codec.plname);
  if (mKit->StartRecordingCall(path, &codec) != 0) {
    kitFailure(prefix, "error while startRecordingCall()", err, true);
    release();
    return true;
  }
  // The slot's recording state: 0 is not recording, 1 is recording, 2 is paused. It is set only
  // once the kit has accepted the recording, and pauseRecordingVoiceChannel moves it between 1 and
  // 2.
  s.recording = 1;
  return false;
}

// A toggle, despite the name: a running recording is paused and a paused one is resumed. Pass
// lockHeld as true only when the caller already holds this slot's write lock; otherwise it is
// taken here.
bool MediaEngine::pauseRecordingVoiceChannel(int slot, char* err, bool warnPeer, bool lockHeld) {
  const char* prefix = "pauseRecordingChannel(): ";
  mediaerr::clear(err);
  if (!validSlot(slot)) {
    mediaerr::set(err, "invalid channel id");
    ErrLog(<< prefix << "invalid channel id");
    return true;
  }
  Slot& s = mSlots[static_cast<std::size_t>(slot)];
  std::optional<base::WriteLock> slotLock;  // every return below lets go of it
  if (!lockHeld) slotLock.emplace(s.lock);
  // Logged after the lock is taken, because it reads the slot's state.
  DebugLog(<< prefix << "[called] chan_id: " << slot << " paused: " << (s.recording == 2) << " warn: " << warnPeer);
  if (!initializedEx(prefix, err)) return true;
  if (s.recording == 0) {
    ErrLog(<< prefix << "channel " << slot << " not in recording state");
    mediaerr::set(err, "channel not in recording state to pause/unpause");
    return true;
  }
  if (s.recording != 1 && s.recording != 2) {
    ErrLog(<< prefix << "invalid recording state!");
    return false;
  }
  // State 1 gives pause = true and ends in state 2; state 2 gives pause = false and ends in state
  // 1.
  const bool pause = s.recording == 1;
  if (mKit->PauseRecordingCall(pause) != 0) {
    // The state stays with what the kit does.
    return kitFailure(prefix, "error while pauseRecordingCall()", err, true);
  }
  s.recording = pause ? 2 : 1;
  return false;
}

// Checks the slot, takes its write lock unless the caller holds it, and leaves the work to
// stopRecordingLocked. The optional keeps the lock until that call has returned.
bool MediaEngine::stopRecordingVoiceChannel(int slot, char* err, bool warnPeer, bool lockHeld) {
  const char* prefix = "stopRecordingChannel(): ";
  DebugLog(<< prefix << "[called] chan_id: " << slot);
  mediaerr::clear(err);
  if (!initializedEx(prefix, err)) return true;
  if (!validSlot(slot)) {
    mediaerr::set(err, "invalid channel id");
    ErrLog(<< prefix << "invalid channel id");
    return true;
  }
  Slot& s = mSlots[static_cast<std::size_t>(slot)];
  std::optional<base::WriteLock> slotLock;
  if (!lockHeld) slotLock.emplace(s.lock);
  return stopRecordingLocked(slot, s, err, warnPeer);
}

// The caller must hold the slot's write lock and have checked the slot and the engine's
// initialization. mRecordingMutex is held only to compare and later to clear the owner, not during
// the kit calls. mRecordingSlot keeps naming this slot meanwhile, so a start on another slot is
// refused until the kit has been told to stop.
bool MediaEngine::stopRecordingLocked(int slot, Slot& s, char* err, bool warnPeer) {
  const char* prefix = "stopRecordingChannel(): ";
  {
    base::Lock recording(mRecordingMutex);
    if (mRecordingSlot != slot) {
      // Another slot's recording is not this slot's to stop.
      s.recording = 0;
      mediaerr::set(err, "channel not recording");
      ErrLog(<< prefix << "channel " << slot << " not recording");
      return true;
    }
  }
  const int channel = s.voiceChannel;
  char scratch[kErrSize];
  // This also cuts off a start notice that is still playing when a recording is stopped soon after
  // it began.
  stopAsMic(*mKit, channel, scratch);
  stopOut(*mKit, channel, scratch);
  if (warnPeer) {
    char notice[kNoticePathSize] = {};
    GetPathForResource(notice, sizeof(notice), kStopNotice, "wav");
    // Both copies report into scratch, so a notice that cannot be played never appears in err. The
    // local copy plays at full scale, the peer's at 0.8.
    playOut(*mKit, channel, notice, ME_FILE_WAV, 1.0f, false, scratch);
    // The recording ends whether or not the far end hears the notice.
    if (playAsMic(*mKit, channel, notice, ME_FILE_WAV, 0.8f, false, false, scratch)) {
      WarningLog(<< prefix << "stop notice not played to the peer: " << scratch);
    }
  }
  bool failed = false;
  if (mKit->StopRecordingCall() != 0) failed = kitFailure(prefix, "error while stopRecordingCall()", err, true);
  // The state and the claim are cleared even when the kit reported an error: the caller gets true,
  // but the slot no longer counts as recording and a new start is not turned away.
  s.recording = 0;
  base::Lock recording(mRecordingMutex);
  mRecordingSlot = -1;
  return failed;
}

// Returns 0, 1 or 2 as set by start, pause and stop. An invalid slot reads as 0, the same as one
// that is not recording. The read lock makes the call wait for a start or stop in progress on the
// slot, notice included.
int MediaEngine::recordingState(int slot) {
  if (!validSlot(slot)) return 0;
  Slot& s = mSlots[static_cast<std::size_t>(slot)];
  base::ReadLock lock(s.lock);
  return s.recording;
}

}  // namespace korvane
