// The avatar digest, the download stand-in and the video operations.

#include "base/Log.h"
#include "engine/facade/KorvaneCall.h"

namespace korvane {

Value Korvane::computeSHA1(const Value& data) {
  if (!api() || insideNotification()) return Value();
  if (!data.isBytes() && !data.isString()) return Value();
  try {
    const std::string text = data.isString() ? data.toString() : std::string();
    const char* bytes = data.isBytes() ? reinterpret_cast<const char*>(data.toBytes().data()) : text.data();
    const auto count = static_cast<unsigned>(data.isBytes() ? data.toBytes().size() : text.size());
    char digest[128] = {};
    unsigned size = sizeof digest;
    char err[facade::kErrorBufferSize] = {};
    if (CKorvaneAPI::Utils::sha1Hash(bytes, count, digest, &size, err, true)) return Value();
    return Value(std::string(digest, strnlen(digest, sizeof digest)));
  } catch (...) {
    return Value();
  }
}

bool Korvane::downloadFile(const std::string&, const std::string&, ErrorOut* error) {
  if (!api()) return false;
  if (error) *error = kDownloadNotBuilt;
  return false;
}

namespace {

// A video operation: its failure is logged with its own text, never thrown.
template <typename Op>
void videoCall(CKorvaneAPI* engine, const char* failText, Op&& op) {
  if (!engine || Korvane::insideNotification()) return;
  try {
    op(*engine);
  } catch (...) {
    ErrLog(<< failText);
  }
}

}  // namespace

bool Korvane::setVideoCaptureDevice(const std::string& device) {
  bool ok = false;
  videoCall(api(), "setVideoCaptureDevice failed", [&](CKorvaneAPI& engine) {
    char err[facade::kErrorBufferSize] = {};
    ok = !engine.setVideoCaptureDevice(device.c_str(), err, 0);
    if (!ok) ErrLog(<< "setVideoCaptureDevice failed: " << err);
  });
  return ok;
}

void Korvane::setVideoSize(double width, double height) {
  videoCall(api(), "setVideoSize failed", [&](CKorvaneAPI& engine) {
    engine.setVideoCodecParameters(0, 0, 0, static_cast<int>(width), static_cast<int>(height), 0);
  });
}

void Korvane::startLocalVideo() {
  videoCall(api(), "startLocalVideo failed", [&](CKorvaneAPI& engine) { engine.startLocalVideo(); });
}

void Korvane::stopLocalVideo() {
  videoCall(api(), "stoplocaLVideo failed", [&](CKorvaneAPI& engine) {
    char err[facade::kErrorBufferSize] = {};
    engine.stopLocalVideo(err, 0);
  });
}

}  // namespace korvane
