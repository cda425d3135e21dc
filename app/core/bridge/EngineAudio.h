#pragma once

// The windows reach the engine through the request runner and the core's
// requests interfaces, never through the facade (nor block on its locks).
#ifdef VELTO_WINDOW_LIBRARY
#error "a window library does not include EngineAudio.h: ask the core's requests"
#endif

#include <QString>

#include "app/core/bridge/EngineReplies.h"

namespace velto {

// The engine's sound: devices, processing and volumes (success is true,
// unlike the facade's processing group).
// Threads and conventions: as EngineFacade.
class EngineAudio {
 public:
  virtual ~EngineAudio() = default;

  virtual EngineReply setSoundInDevice(unsigned inDevice, unsigned outDevice) = 0;
  // By the sound server's device names, which stay put when devices come and go.
  virtual EngineReply setSoundDevicesByName(const QString& inName, const QString& outName) = 0;
  virtual EngineReply setNoiseSuppression(bool on, int level) = 0;
  virtual EngineReply noiseSuppressionStatus(bool& on) = 0;
  virtual EngineReply setAutomaticGainControl(bool on) = 0;
  virtual EngineReply automaticGainControlStatus(bool& on) = 0;
  virtual EngineReply setAcousticEchoCancellation(int mode) = 0;
  virtual EngineReply acousticEchoCancellationStatus(int& mode) = 0;
  // device: 0 speaker, 1 microphone.
  virtual EngineReply getVolume(int device, int& value) = 0;
  virtual EngineReply setVolume(int device, int value) = 0;
  // Whether the engine can play the file (a WAV it reads); false without an engine.
  virtual bool validateWaveFile(const QString& path) = 0;
};

}  // namespace velto
