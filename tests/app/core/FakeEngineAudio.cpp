/*
 * Answers sound device, processing and volume operations from the recorder, without touching audio
 * hardware. Setters record their arguments through command, while status reads take their result
 * from invoke's reply. The two sides are not connected, so a test scripts the state it wants to
 * read back.
 */
#include "tests/app/core/FakeEngineAudio.h"

namespace velto::test {

using korvane::Value;

EngineReply FakeEngineAudio::setSoundInDevice(unsigned inDevice, unsigned outDevice) {
  return command("setSoundInDevice", Value::Dict{{"in", inDevice}, {"out", outDevice}});
}
EngineReply FakeEngineAudio::setSoundDevicesByName(const QString& inName, const QString& outName) {
  return command("setSoundDevicesByName", Value::Dict{{"in", text(inName)}, {"out", text(outName)}});
}
EngineReply FakeEngineAudio::setNoiseSuppression(bool on, int level) {
  return command("setNoiseSuppression", Value::Dict{{"on", on}, {"level", level}});
}
EngineReply FakeEngineAudio::noiseSuppressionStatus(bool& on) {
  // Off is the default, even after setNoiseSuppression(true, 2).
  Value r = invoke("noiseSuppressionStatus", Value::Dict(), Value::Dict{{"on", false}});
  on = r["on"].toBool();
  // A missing "success" means true, so {"on": true} is a complete scripted answer. For a failure,
  // {"success": false, "error": "busy"} gives false and "busy".
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineAudio::setAutomaticGainControl(bool on) {
  return command("setAutomaticGainControl", Value::Dict{{"on", on}});
}
EngineReply FakeEngineAudio::automaticGainControlStatus(bool& on) {
  Value r = invoke("automaticGainControlStatus", Value::Dict(), Value::Dict{{"on", false}});
  on = r["on"].toBool();
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineAudio::setAcousticEchoCancellation(int mode) {
  return command("setAcousticEchoCancellation", Value::Dict{{"mode", mode}});
}
EngineReply FakeEngineAudio::acousticEchoCancellationStatus(int& mode) {
  Value r = invoke("acousticEchoCancellationStatus", Value::Dict(), Value::Dict{{"mode", 0}});
  // Mode is a number here, not a switch as in the other two status reads, and is 0 by default.
  mode = static_cast<int>(r["mode"].toInt());
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineAudio::getVolume(int device, int& value) {
  // The device is recorded but does not select a stored level: after setVolume(1, 80), getVolume
  // for device 1 still gives 0 by default.
  Value r = invoke("getVolume", Value::Dict{{"device", device}}, Value::Dict{{"value", 0}});
  value = static_cast<int>(r["value"].toInt());
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineAudio::setVolume(int device, int value) {
  return command("setVolume", Value::Dict{{"device", device}, {"value", value}});
}
bool FakeEngineAudio::validateWaveFile(const QString& path) {
  // The file is never opened, so a path that doesn't exist is valid by default. Only the bool is
  // returned, which leaves an "error" in the reply unseen.
  return invoke("validateWaveFile", Value::Dict{{"path", text(path)}}, Value::Dict{{"valid", true}})["valid"].toBool();
}

}  // namespace velto::test
