#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mediakit {

// Device audio moves in 10 ms frames of 16-bit mono PCM at kDeviceSampleRate.
// Channels whose codec runs at another rate resample on their side.
inline constexpr int kDeviceSampleRate = 16000;
inline constexpr std::size_t kDeviceFrameSamples = kDeviceSampleRate / 100;

// Implemented by the voice engine, called from the device module's audio
// thread(s) once per 10 ms frame. Must not call back into the device module.
class AudioTransport {
 public:
  virtual ~AudioTransport() = default;
  // A frame captured from the microphone, after the module's mute and volume.
  virtual void recordedData(const int16_t* samples, std::size_t count) = 0;
  // Fills a frame for the speaker (silence when nothing plays).
  virtual void needPlayoutData(int16_t* samples, std::size_t count) = 0;
};

// Why the last failed device call failed.
enum class DeviceError {
  kNone = 0,
  kNoSuchDevice = 1,    // no device of that name or index
  kUnusable = 2,        // the device exists but cannot be opened (unreadable WAV file, folder missing)
  kNoServer = 3,        // no sound server answers
  kStartFailed = 4,     // the stream could not be started
  kBadArgument = 5,     // a volume out of range
};

inline constexpr unsigned kMaxDeviceVolume = 255;

struct AudioDeviceInfo {
  int index = 0;            // position in the list, stable while the list is unchanged
  std::string name;         // "null:", "file:", or the sound server's device name
  std::string description;  // for people
  bool isDefault = false;
};

// The sound devices: lists, selection, start and stop, volumes, levels.
// Back ends: PulseAudio, "file:PATH" (recording reads a WAV file, looping;
// playout writes a WAV file) and "null:" (silence in, audio dropped).
// Thread-safe; the transport is borrowed and must outlive its registration.
// Stopping or switching a device waits for the audio callback in flight, so call
// this module without holding a lock that the AudioTransport callbacks take.
class AudioDeviceModule {
 public:
  virtual ~AudioDeviceModule() = default;

  // A module with every back end this machine has.
  static std::unique_ptr<AudioDeviceModule> create();

  virtual void registerAudioTransport(AudioTransport* transport) = 0;  // nullptr detaches

  virtual std::vector<AudioDeviceInfo> recordingDevices() = 0;
  virtual std::vector<AudioDeviceInfo> playoutDevices() = 0;
  // By list index, or by name ("null:", "file:/path/in.wav", a sound-server name).
  virtual bool setRecordingDevice(int index) = 0;
  virtual bool setRecordingDevice(const std::string& name) = 0;
  virtual bool setPlayoutDevice(int index) = 0;
  virtual bool setPlayoutDevice(const std::string& name) = 0;
  virtual std::string recordingDeviceName() const = 0;
  virtual std::string playoutDeviceName() const = 0;

  virtual bool startRecording() = 0;
  virtual bool stopRecording() = 0;
  virtual bool recording() const = 0;
  virtual bool startPlayout() = 0;
  virtual bool stopPlayout() = 0;
  virtual bool playing() const = 0;

  // Volumes 0-255 (kMaxDeviceVolume, the default, leaves the signal as it is).
  virtual bool setSpeakerVolume(unsigned volume) = 0;
  virtual unsigned speakerVolume() const = 0;
  virtual bool setMicVolume(unsigned volume) = 0;
  virtual unsigned micVolume() const = 0;

  // Signal levels of the last frames, 0-9.
  virtual int inputLevel() const = 0;
  virtual int outputLevel() const = 0;

  // Whether the selected devices can be opened at all.
  virtual bool recordingAvailable() = 0;
  virtual bool playoutAvailable() = 0;

  // Silences the microphone before the transport sees it.
  virtual bool setMicrophoneMute(bool /*mute*/) { return false; }
  virtual bool microphoneMute() const { return false; }

  // The reason for the last failure of this module, and a text for the log.
  virtual DeviceError lastError() const { return DeviceError::kNone; }
  virtual std::string lastErrorText() const { return {}; }
};

}  // namespace mediakit
