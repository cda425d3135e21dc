#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/device/AudioLevel.h"
#include "mediakit/device/AudioStream.h"

namespace mediakit {

class PulseContext;

// The device module over the PulseAudio, file: and null: back ends. The initial
// devices are the sound server's defaults ("default").
// Threads: any thread calls the public operations (they take mMutex); the audio
// threads of the open streams call onCaptured/onRender, which take only
// mTransportMutex. Lock order: mMutex, then the PulseAudio main-loop lock, then
// mTransportMutex. Stopping a stream joins its audio thread, so the transport must not
// call into this module.
class AudioDeviceModuleImpl : public AudioDeviceModule {
 public:
  AudioDeviceModuleImpl();
  ~AudioDeviceModuleImpl() override;

  void registerAudioTransport(AudioTransport* transport) override;
  std::vector<AudioDeviceInfo> recordingDevices() override;
  std::vector<AudioDeviceInfo> playoutDevices() override;
  bool setRecordingDevice(int index) override;
  bool setRecordingDevice(const std::string& name) override;
  bool setPlayoutDevice(int index) override;
  bool setPlayoutDevice(const std::string& name) override;
  std::string recordingDeviceName() const override;
  std::string playoutDeviceName() const override;
  bool startRecording() override;
  bool stopRecording() override;
  bool recording() const override;
  bool startPlayout() override;
  bool stopPlayout() override;
  bool playing() const override;
  bool setSpeakerVolume(unsigned volume) override;
  unsigned speakerVolume() const override;
  bool setMicVolume(unsigned volume) override;
  unsigned micVolume() const override;
  int inputLevel() const override;
  int outputLevel() const override;
  bool recordingAvailable() override;
  bool playoutAvailable() override;
  bool setMicrophoneMute(bool mute) override;
  bool microphoneMute() const override;
  DeviceError lastError() const override;
  std::string lastErrorText() const override;

 private:
  enum class Kind { kNull, kFile, kPulse };
  struct Selection {
    Kind kind = Kind::kPulse;
    std::string name = "default";  // as the caller gave it
    std::string target;            // file path, or sound-server device ("" for its default)
  };
  struct Direction {
    bool capture;
    Selection selection;
    std::unique_ptr<AudioStream> stream;
  };

  std::vector<AudioDeviceInfo> devicesLocked(bool capture);
  bool selectIndexLocked(Direction& d, int index);
  bool selectNameLocked(Direction& d, const std::string& name);
  bool usableLocked(const Direction& d, const Selection& s);
  bool startLocked(Direction& d);
  bool stopLocked(Direction& d);
  PulseContext* pulseLocked();
  bool fail(DeviceError error, const std::string& text) const;
  void succeed() const;
  void onCaptured(int16_t* samples, std::size_t count);
  void onRender(int16_t* samples, std::size_t count);

  mutable std::mutex mMutex;
  std::unique_ptr<PulseContext> mPulse;  // guarded by mMutex; outlives the streams below
  Direction mRecording{true, {}, nullptr};  // guarded by mMutex
  Direction mPlayout{false, {}, nullptr};   // guarded by mMutex
  mutable DeviceError mLastError = DeviceError::kNone;  // guarded by mMutex
  mutable std::string mLastErrorText;                   // guarded by mMutex

  std::mutex mTransportMutex;
  AudioTransport* mTransport = nullptr;  // guarded by mTransportMutex

  std::atomic<unsigned> mMicVolume{kMaxDeviceVolume};
  std::atomic<unsigned> mSpeakerVolume{kMaxDeviceVolume};
  std::atomic<bool> mMute{false};
  AudioLevel mInputLevel;   // written by the capture thread
  AudioLevel mOutputLevel;  // written by the render thread
};

}  // namespace mediakit
