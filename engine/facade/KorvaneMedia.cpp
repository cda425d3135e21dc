// Wave files, volumes, sound devices, voice processing and network quality.

#include "engine/facade/KorvaneCall.h"

namespace korvane {

bool Korvane::validateWaveFile(const std::string& path) {
  if (!api() || insideNotification()) return false;
  try {
    return CKorvaneAPI::validateWaveFile(path.c_str());
  } catch (...) {
    return false;
  }
}

bool Korvane::getVolume(int device, int& value, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.getVolume(static_cast<KORV_AUDIO_DEVICE>(device), &value, err, nullptr, 0);
  });
}

bool Korvane::setVolume(int device, int value, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.setVolume(static_cast<KORV_AUDIO_DEVICE>(device), value, err, nullptr, 0);
  });
}

// The audio-processing group answers "failed?": the negation of the convention.

bool Korvane::setSoundInDevice(unsigned inDevice, unsigned outDevice, ErrorOut* error) {
  return !engineCall(error,
                     [&](CKorvaneAPI& engine, char* err) { return engine.setSoundDevice(inDevice, outDevice, err); });
}

bool Korvane::setNoiseSuppression(bool on, int level, ErrorOut* error) {
  return !engineCall(error,
                     [&](CKorvaneAPI& engine, char* err) { return engine.setNoiseSuppression(on, level, err, 0); });
}

bool Korvane::getNoiseSuppressionStatus(bool& on, ErrorOut* error) {
  bool local = false;
  bool called = false;
  const bool ok = engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    called = true;
    return engine.getNoiseSuppressionStatus(&local, err, 0);
  });
  if (called) on = local;
  return !ok;
}

bool Korvane::setAutomaticGainControl(bool on, ErrorOut* error) {
  return !engineCall(error, [&](CKorvaneAPI& engine, char* err) { return engine.setAutomaticGainControl(on, err, 0); });
}

bool Korvane::getAutomaticGainControlStatus(bool& on, ErrorOut* error) {
  bool local = false;
  bool called = false;
  const bool ok = engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    called = true;
    return engine.getAutomaticGainControlStatus(&local, err, 0);
  });
  if (called) on = local;
  return !ok;
}

bool Korvane::setAcousticEchoCancellation(int mode, ErrorOut* error) {
  return !engineCall(error,
                     [&](CKorvaneAPI& engine, char* err) { return engine.setAcousticEchoCancellation(mode, err, 0); });
}

bool Korvane::getAcousticEchoCancellationStatus(int& mode, ErrorOut* error) {
  int local = 0;
  bool called = false;
  const bool ok = engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    called = true;
    return engine.getAcousticEchoCancellationStatus(&local, err, 0);
  });
  if (called) mode = local;
  return !ok;
}

bool Korvane::getNetworkQuality(long& quality, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.getNetworkQuality(&quality, err, false); });
}

bool Korvane::getNetworkBandwidth(long& bitsPerSecond, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.getNetworkQuality(&bitsPerSecond, err, true); });
}


}  // namespace korvane
