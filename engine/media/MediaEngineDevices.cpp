// MediaEngine: sound devices, volumes, the sound-card check, mute and the
// per-call volume scale.
#include <array>
#include <optional>
#include <vector>

#define VELTO_SUBSYSTEM "MEDIA"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/core/EventListeners.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/MediaEngineErr.h"

namespace korvane {

namespace {

constexpr const char* kDevicePrefix = "setSoundDevice(): ";

}  // namespace

// Selects devices by index; the names are passed as null because they are ignored in this mode.
bool MediaEngine::setSoundDevice(unsigned int waveIn, unsigned int waveOut, char* err) {
  return _setSoundDevice(true, waveIn, waveOut, nullptr, nullptr, err);
}

bool MediaEngine::setSoundDevice(const char* inName, const char* outName, char* err) {
  return _setSoundDevice(false, 0, 0, inName, outName, err);
}

// Shared body of both overloads. It locks the slots, records and stops what is running, switches
// the devices, then restarts exactly what was recorded. Only the result of the switch decides the
// return value; stop and start errors are logged.
bool MediaEngine::_setSoundDevice(bool byIndex, unsigned int waveIn, unsigned int waveOut, const char* inName,
                                  const char* outName, char* err) {
  mediaerr::clear(err);
  DebugLog(<< kDevicePrefix << "[called]");
  if (!initializedEx(kDevicePrefix, err)) return true;
  if (!byIndex && (!inName || !outName)) {
    mediaerr::set(err, "setSoundDevice failed!");
    ErrLog(<< kDevicePrefix << "no device name");
    return true;
  }
  // Every slot lock, in slot order: no packet reaches the kit while the devices change.
  std::array<std::optional<base::WriteLock>, kSlots> locks;
  // The optional lets each lock be constructed in the loop. They stay held until the method
  // returns, so the restart is covered as well as the switch.
  for (int slot = 0; slot < kSlots; ++slot) locks[static_cast<std::size_t>(slot)].emplace(mSlots[static_cast<std::size_t>(slot)].lock);

  // Each slot restarts in the directions it was running: a held call that only
  // played out must not start sending the microphone. SRTP stays on: the kit
  // keeps a channel's SRTP across a stop and start, and switching it off and on
  // again could leave the call in clear if the second step failed.
  struct Live {
    int slot;
    int channel;
    // Taken from the kit's own send status, while playing comes from the slot's flag.
    bool sending;
    bool playing;
  };
  std::vector<Live> live;
  for (int slot = 0; slot < kSlots; ++slot) {
    Slot& s = mSlots[static_cast<std::size_t>(slot)];
    const int channel = s.voiceChannel;
    if (!s.setUp || channel < 0) continue;
    // Any answer other than 1, including an error, counts as not sending, so in doubt the
    // microphone is not started again afterwards.
    const bool sending = mKit->GetSendStatus(channel) == 1;
    if (!sending && !s.playing) continue;
    // Recorded before the stops below, so a channel whose stop fails is still started again later.
    live.push_back({slot, channel, sending, s.playing});
    if (sending && mKit->StopSend(channel) == -1) {
      ErrLog(<< kDevicePrefix << "GIPSVE_StopSend error: " << mKit->GetLastError());
    }
    if (s.playing && mKit->StopPlayout(channel) == -1) {
      ErrLog(<< kDevicePrefix << "GIPSVE_StopPlayout error: " << mKit->GetLastError());
    }
  }
  // The local-sound slot's file stops with the old devices and is not resumed.
  {
    Slot& s = mSlots[kLocalSoundSlot];
    const int channel = s.voiceChannel;
    if (s.setUp && channel >= 0) {
      mKit->StopPlayout(channel);
      if (mKit->IsPlayingFile(channel) == 1 && mKit->StopPlayingFile(channel) != 0) {
        ErrLog(<< kDevicePrefix << "stopWaveFileUsingGips: error while stopFileOverChannel()");
      }
    }
  }

  int r;
  if (byIndex) {
    DebugLog(<< kDevicePrefix << "GIPSVE_SetSoundDevices: waveIn: " << waveIn << " waveOut: " << waveOut);
    r = mKit->SetSoundDevices(waveIn, waveOut);
  } else {
    DebugLog(<< kDevicePrefix << "GIPSVE_SetSoundDevices: waveIn: " << inName << " waveOut: " << outName);
    r = mKit->SetSoundDevicesByName(inName, outName);
  }
  const bool failed = r == -1;
  if (failed) {
    mediaerr::set(err, "setSoundDevice failed!");
    ErrLog(<< kDevicePrefix << "setSoundDevice failed!");
    ErrLog(<< kDevicePrefix << "GIPSVE_SetSoundDevices error: " << mKit->GetLastError());
  }
  // Runs whether or not the switch worked, so a refused device does not leave the calls stopped. A
  // held call recorded with sending false and playing true gets StartPlayout only.
  for (const Live& l : live) {
    if (l.sending && mKit->StartSend(l.channel) == -1) {
      ErrLog(<< kDevicePrefix << "GIPSVE_StartSend error: " << mKit->GetLastError());
    }
    if (l.playing && mKit->StartPlayout(l.channel) == -1) {
      ErrLog(<< kDevicePrefix << "GIPSVE_StartPlayout error: " << mKit->GetLastError());
    }
  }
  DebugLog(<< kDevicePrefix << "[exiting]");
  return failed;
}

// Asks the kit about output and input separately, then tells both the caller and the listeners. An
// event is fired for success as well as failure, but not when the engine is uninitialised.
bool MediaEngine::checkSoundCard(int checkPlay, int checkRec, char* err) {
  base::Lock lock(mCheckSoundCardMutex);
  const char* prefix = "checkSoundCard(): ";
  DebugLog(<< prefix << "[called] checkPlay: " << checkPlay << " checkRec: " << checkRec);
  mediaerr::clear(err);
  if (!initializedEx(prefix, err)) return true;
  // A direction that was not asked for counts as available. With checkPlay 1, checkRec 0 and a kit
  // answer of -1, output is false and input is true, so only the output message is reported, with
  // KORVMT_AUDIO_OUTPUT.
  const bool output = checkPlay == 0 || mKit->CheckIfAudioIsAvailable(1, 0) != -1;
  const bool input = checkRec == 0 || mKit->CheckIfAudioIsAvailable(0, 1) != -1;
  const char* text = nullptr;
  // The general type stays for success and for both directions missing; a single missing direction
  // narrows it.
  KorvaneMediaType type = KORVMT_AUDIO_DEVICE;
  if (!output && !input) {
    text = "No audio input/output devices are currently available.";
  } else if (!output) {
    text = "No audio output devices are currently available.";
    type = KORVMT_AUDIO_OUTPUT;
  } else if (!input) {
    text = "No audio input devices are currently available.";
    type = KORVMT_AUDIO_INPUT;
  }
  if (text) {
    mediaerr::set(err, text);
    ErrLog(<< prefix << text);
    ErrLog(<< prefix << "gips error code: " << mKit->GetLastError());
  }
  if (mListeners) mListeners->fireEventReceived(text ? KORVME_DEVICES_UNAVAILABLE : KORVME_DEVICES_READY, type, nullptr);
  DebugLog(<< prefix << "[ exiting ] err: " << (text != nullptr));
  return text != nullptr;
}

bool MediaEngine::getSpeakerVolume(int* volume, char* err) {
  base::Lock lock(mSpeakerVolumeMutex);
  const char* prefix = "getSpeakerVolume(): ";
  mediaerr::clear(err);
  if (!initializedEx(prefix, err)) return true;
  const int v = mKit->GetSpeakerVolume();
  // On failure the caller gets 0 rather than the kit's -1, so only the return value tells a failed
  // read from a real volume of 0.
  if (volume) *volume = v == -1 ? 0 : v;
  return v == -1 ? kitFailure(prefix, "getSpeakerVolume failed!", err, false) : false;
}

// The volume is passed on without a range check here; a value the kit refuses comes back as a
// failure.
bool MediaEngine::setSpeakerVolume(int volume, char* err) {
  base::Lock lock(mSetSpeakerVolumeMutex);
  const char* prefix = "setSpeakerVolume(): ";
  mediaerr::clear(err);
  if (!initializedEx(prefix, err)) return true;
  return mKit->SetSpeakerVolume(volume) == -1 ? kitFailure(prefix, "setSpeakerVolume failed!", err, false) : false;
}

bool MediaEngine::getMicVolume(int* volume, char* err) {
  base::Lock lock(mMicVolumeMutex);
  const char* prefix = "getMicVolume(): ";
  mediaerr::clear(err);
  if (!initializedEx(prefix, err)) return true;
  const int v = mKit->GetMicVolume();
  // As with the speaker, a failed read is stored as 0 and must be told apart by the return value.
  if (volume) *volume = v == -1 ? 0 : v;
  return v == -1 ? kitFailure(prefix, "getMicVolume failed!", err, false) : false;
}

bool MediaEngine::setMicVolume(int volume, char* err) {
  base::Lock lock(mSetMicVolumeMutex);
  const char* prefix = "setMicVolume(): ";
  DebugLog(<< prefix << "[called] volume: " << volume);
  mediaerr::clear(err);
  if (!initializedEx(prefix, err)) return true;
  return mKit->SetMicVolume(volume) == -1 ? kitFailure(prefix, "setMicVolume failed!", err, false) : false;
}

bool MediaEngine::muteVoiceChannel(int channel, bool mute, char* err) {
  base::Lock lock(mMuteMutex);
  const char* prefix = "muteChannel(): ";
  DebugLog(<< prefix << "[called] channel: " << channel << " yesNo: " << mute);
  mediaerr::clear(err);
  if (!initializedEx(prefix, err)) return true;
  // Callers pass a kit channel, while the flag lives in a slot, so the channel is mapped back
  // first. A channel that belongs to no slot ends here, before the kit is asked.
  const int slot = getVoiceChannelId(channel);
  if (slot == -1) {
    ErrLog(<< prefix << "invalid channel");
    mediaerr::set(err, "invalid channel");
    return true;
  }
  Slot& s = mSlots[static_cast<std::size_t>(slot)];
  // Held across both the kit call and the flag update, so two mute requests for one slot cannot
  // leave the flag and the kit disagreeing.
  base::WriteLock slotLock(s.lock);
  // The flag follows the kit: a refused mute is never shown as muted.
  if (mKit->MuteMic(channel, mute ? 1 : 0) == -1) {
    return kitFailure(prefix, mute ? "failed to mute the microphone" : "failed to unmute the microphone", err, false);
  }
  s.muted = mute;
  DebugLog(<< prefix << "[exiting] err: " << false);
  return false;
}

// Returns the mute state, not an error flag as the neighbouring methods do. An unknown channel
// reads as not muted, and err stays empty, so the caller cannot tell the two apart. The kit is not
// asked; the answer is the flag last stored by muteVoiceChannel.
bool MediaEngine::isVoiceChannelMuted(int channel, char* err) {
  mediaerr::clear(err);
  const int slot = getVoiceChannelId(channel);
  if (slot == -1) {
    ErrLog(<< "invalid channel");
    return false;
  }
  Slot& s = mSlots[static_cast<std::size_t>(slot)];
  base::ReadLock slotLock(s.lock);
  return s.muted;
}

bool MediaEngine::getVolumeScaleForCall(int channel, float* scale, char* err) {
  base::Lock lock(mVolumeScaleMutex);
  const char* prefix = "getVolumeScaleForCall(): ";
  DebugLog(<< prefix << "[called] channel: " << channel);
  mediaerr::clear(err);
  if (!initializedEx(prefix, err)) return true;
  const float value = mKit->GetChannelOutputVolumeScale(channel);
  // Stored before the failure check, so after a failed call the caller's scale holds -1.0, unlike
  // the volume getters, which store 0.
  if (scale) *scale = value;
  const bool failed = value == -1.0f ? kitFailure(prefix, "failed to get volume scale", err, false) : false;
  DebugLog(<< prefix << "[exiting] err: " << failed);
  return failed;
}

// Affects one channel's output, where setSpeakerVolume takes no channel. The scale is not checked
// here; a refusal by the kit is reported through err and the return value.
bool MediaEngine::setVolumeScaleForCall(int channel, float scale, char* err) {
  base::Lock lock(mSetVolumeScaleMutex);
  const char* prefix = "setVolumeScaleForCall(): ";
  DebugLog(<< prefix << "[called] channel: " << channel);
  mediaerr::clear(err);
  if (!initializedEx(prefix, err)) return true;
  const bool failed = mKit->SetChannelOutputVolumeScale(channel, scale) == -1
                          ? kitFailure(prefix, "failed to set volume scale", err, false)
                          : false;
  DebugLog(<< prefix << "[exiting] err: " << failed);
  return failed;
}

}  // namespace korvane
