/*
 * Records the camera, call video and preview operations without touching a real device. The void
 * operations drop the result of invoke(), so a script cannot report failure through them, but a
 * hold still blocks their caller.
 */
#include "tests/app/core/FakeEngineVideo.h"

namespace velto::test {

using korvane::Value;

void FakeEngineVideo::setVideoSize(int width, int height) {
  invoke("setVideoSize", Value::Dict{{"width", width}, {"height", height}}, Value());
}
// The scripted answer is a list of names; by default the test pattern alone.
QStringList FakeEngineVideo::videoCaptureDevices() {
  const Value r = invoke("videoCaptureDevices", Value::Dict(), Value::List{"Test Pattern"});
  QStringList names;
  // A reply that is not a list gives no devices, and entries that are not strings are skipped: a
  // list of "Cam" and 3 yields "Cam" alone. Scripting an empty list simulates a machine without a
  // camera.
  if (r.isList()) {
    for (const Value& name : r.toList()) {
      if (name.isString()) names.append(QString::fromStdString(name.toString()));
    }
  }
  return names;
}
EngineReply FakeEngineVideo::setVideoCaptureDevice(const QString& name) {
  return command("setVideoCaptureDevice", Value::Dict{{"name", name.toStdString()}});
}
void FakeEngineVideo::startCallVideo(const QString& callId) {
  invoke("startCallVideo", Value::Dict{{"callId", callId.toStdString()}}, Value());
}
void FakeEngineVideo::stopCallVideo(const QString& callId) {
  invoke("stopCallVideo", Value::Dict{{"callId", callId.toStdString()}}, Value());
}
void FakeEngineVideo::setCallVideoPlaying(const QString& callId, bool play) {
  invoke("setCallVideoPlaying", Value::Dict{{"callId", callId.toStdString()}, {"play", play}}, Value());
}
void FakeEngineVideo::startLocalVideo() { invoke("startLocalVideo", Value::Dict(), Value()); }
void FakeEngineVideo::stopLocalVideo() { invoke("stopLocalVideo", Value::Dict(), Value()); }

}  // namespace velto::test
