#pragma once

#include "app/core/bridge/EngineAudio.h"
#include "tests/app/core/FakeEngineRecorder.h"

namespace velto::test {

// A recording EngineAudio (sound devices, processing, volumes):
// FakeEngineRecorder records each operation and answers what the script says.
// Alone it has a record of its own; in FakeEngineFacade every feature shares
// one.
// Threads: thread-safe.
class FakeEngineAudio : public virtual EngineAudio, public virtual FakeEngineRecorder {
 public:
  EngineReply setSoundInDevice(unsigned inDevice, unsigned outDevice) override;
  EngineReply setSoundDevicesByName(const QString& inName, const QString& outName) override;
  EngineReply setNoiseSuppression(bool on, int level) override;
  EngineReply noiseSuppressionStatus(bool& on) override;
  EngineReply setAutomaticGainControl(bool on) override;
  EngineReply automaticGainControlStatus(bool& on) override;
  EngineReply setAcousticEchoCancellation(int mode) override;
  EngineReply acousticEchoCancellationStatus(int& mode) override;
  EngineReply getVolume(int device, int& value) override;
  EngineReply setVolume(int device, int value) override;
  // Scripted by "valid" (true when not scripted).
  bool validateWaveFile(const QString& path) override;
};

}  // namespace velto::test
