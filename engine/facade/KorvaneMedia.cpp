// Wave files, volumes, sound devices, voice processing and network quality.

#include "engine/facade/KorvaneCall.h"

namespace korvane {

// Bypasses engineCall, because this is a class-level engine function with no error text to hand
// back. It still requires a live engine and refuses to run inside a notification. The engine's
// answer is returned as it stands, and an exception counts as "not valid".
bool Korvane::validateWaveFile(const std::string& path) {
  if (!api() || insideNotification()) return false;
  try {
    return CKorvaneAPI::validateWaveFile(path.c_str());
  } catch (...) {
    return false;
  }
}

// The lambda returns the engine's own "failed?" answer and engineCall turns it round, so true here
// means success. The engine writes straight into value; nothing restores the old number if the
// call fails.
bool Korvane::getVolume(int device, int& value, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.getVolume(static_cast<KORV_AUDIO_DEVICE>(device), &value, err, nullptr, 0);
  });
}

// device must already be the number of a KORV_AUDIO_DEVICE enumerator, since it is cast without
// any mapping.
bool Korvane::setVolume(int device, int value, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.setVolume(static_cast<KORV_AUDIO_DEVICE>(device), value, err, nullptr, 0);
  });
}

// The audio-processing group answers "failed?": the negation of the convention.

bool Korvane::setSoundInDevice(unsigned inDevice, unsigned outDevice, ErrorOut* error) {
  // Despite the name, one call sets both the input and the output device. The extra negation makes
  // false the good answer: a false from engineCall, whatever its cause, leaves here as true.
  return !engineCall(error,
                     [&](CKorvaneAPI& engine, char* err) { return engine.setSoundDevice(inDevice, outDevice, err); });
}

// Uses the name-taking overload of setSoundDevice and is not negated, so true means success here
// while the same answer from setSoundInDevice means failure.
bool Korvane::setSoundDevicesByName(const std::string& inName, const std::string& outName, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.setSoundDevice(inName.c_str(), outName.c_str(), err);
  });
}

bool Korvane::setNoiseSuppression(bool on, int level, ErrorOut* error) {
  return !engineCall(error,
                     [&](CKorvaneAPI& engine, char* err) { return engine.setNoiseSuppression(on, level, err, 0); });
}

// The return value says whether the query failed; the setting itself comes back only through on.
// The two must not be mixed up, as both are bools.
bool Korvane::getNoiseSuppressionStatus(bool& on, ErrorOut* error) {
  bool local = false;
  // Records whether engineCall ran the lambda at all, which its return value alone cannot tell
  // apart from an engine failure.
  bool called = false;
  const bool ok = engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    called = true;
    return engine.getNoiseSuppressionStatus(&local, err, 0);
  });
  // If the engine was never reached, the caller's on keeps its old value. If it was reached but
  // failed, on still receives local, which is false unless the engine wrote to it.
  if (called) on = local;
  return !ok;
}

bool Korvane::setAutomaticGainControl(bool on, ErrorOut* error) {
  return !engineCall(error, [&](CKorvaneAPI& engine, char* err) { return engine.setAutomaticGainControl(on, err, 0); });
}

// Same scheme as getNoiseSuppressionStatus: true means the query failed, and on changes only when
// the engine was reached.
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

// Follows the other status getters, but the setting is a number rather than a switch. mode becomes
// 0 when the engine was reached and wrote nothing.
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

// Shares one engine function with getNetworkBandwidth. The last argument selects the figure: false
// for quality, true for bits per second.
bool Korvane::getNetworkQuality(long& quality, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.getNetworkQuality(&quality, err, false); });
}

bool Korvane::getNetworkBandwidth(long& bitsPerSecond, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.getNetworkQuality(&bitsPerSecond, err, true); });
}



// The engine's argument order is not uniform: the wave file calls take err first, while most
// others take it later.
bool Korvane::playWaveFile(const std::string& path, float scale, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.playWaveFile(err, path.c_str(), scale, 0, nullptr);
  });
}

// playWaveFile hands out no handle, so the path is what identifies the playback to stop.
bool Korvane::stopWaveFile(const std::string& path, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.stopWaveFile(err, path.c_str(), 0, nullptr); });
}

bool Korvane::getVolumeScale(float& scale, const std::string& callId, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.getVolumeScaleForCall(&scale, err, callId.c_str(), 0);
  });
}

bool Korvane::setVolumeScale(float scale, const std::string& callId, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.setVolumeScaleForCall(scale, err, callId.c_str(), 0);
  });
}

bool Korvane::startRecordingCall(const std::string& path, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.startRecordingCall(path.c_str(), err, true, nullptr, 0);
  });
}

bool Korvane::stopRecordingCall(ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.stopRecordingCall(err, true, nullptr, 0); });
}

bool Korvane::pauseRecordingCall(ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.pauseRecordingCall(err, true, nullptr, 0); });
}

// quality goes directly to the engine, while the transport flag passes through a local because the
// caller may give a null pointer for it.
bool Korvane::getPeerNetworkQuality(long& quality, bool* transportIsUDP, ErrorOut* error) {
  bool udp = false;
  bool called = false;
  const bool ok = engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    called = true;
    return engine.getPeerNetworkQuality(&quality, &udp, err, nullptr);
  });
  if (called && transportIsUDP) *transportIsUDP = udp;
  return ok;
}

// Returns an empty Value on failure, so a caller can tell that from a call whose counters are all
// zero. The counters are widened to int64_t and only mos_score is a double.
Value Korvane::getCallStatistics(const std::string& callId, ErrorOut* error) {
  CallStatistics stats{};
  const bool ok = engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.getCallStatistics(&stats, err, callId.c_str());
  });
  if (!ok) return Value();
  return Value(Value::Dict{{"fraction_lost", static_cast<int64_t>(stats.fractionLost)},
                           {"cum_lost", static_cast<int64_t>(stats.cumulativeLost)},
                           {"ext_max", static_cast<int64_t>(stats.extendedMax)},
                           {"jitter", static_cast<int64_t>(stats.jitter)},
                           {"RTT", static_cast<int64_t>(stats.rtt)},
                           {"bytesSent", static_cast<int64_t>(stats.bytesSent)},
                           {"packetsSent", static_cast<int64_t>(stats.packetsSent)},
                           {"bytesReceived", static_cast<int64_t>(stats.bytesReceived)},
                           {"packetsReceived", static_cast<int64_t>(stats.packetsReceived)},
                           {"mos_score", static_cast<double>(stats.mos)}});
}


bool Korvane::testNetworkQuality(long& result, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) { return engine.testNetworkQuality(&result, err); });
}

}  // namespace korvane
