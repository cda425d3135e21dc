/*
 * Selects the camera for the video engine by kit index, by name, or by walking the user's ranked
 * preferences until one opens. A choice made by index or through the call with an error buffer is
 * remembered by name, so that starting the graph can select it again. That name and the stored
 * preferences share mSettingsLock, which is not held across a kit call here. Selecting by name,
 * releasing and storing preferences return true on failure, while the index calls and the support
 * queries return true on success.
 */
#include "engine/media/VideoEngineGips.h"

#define VELTO_SUBSYSTEM "GENERAL"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/Log.h"
#include "engine/media/VideoKitSafe.h"
#include "mediakit/video/VideoError.h"

namespace korvane {

// The video engine's capture devices: the list the kit offers, the one in use
// and the user's preferences among them.

namespace {

void setText(char* err, const std::string& text) {
  if (!err) return;
  std::snprintf(err, CKVVideoEngine::kErrSize, "%s", text.c_str());
}

// Wipes kErrSize bytes whatever the text length, so a caller's buffer must be at least that big or
// null.
void clear(char* err) {
  if (err) std::memset(err, 0, CKVVideoEngine::kErrSize);
}

}  // namespace

VideoDeviceList CKVVideoEngine::GetSupportedDevices(bool withCapabilities) {
  DebugLog(<< "GetSupportedDevices(): " << "[called]");
  VideoDeviceList list;
  const auto devices = mKit->captureDevices();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // The index is the device's place in the kit's list, the number SetCaptureDeviceAtIndex takes;
    // rank 0 leaves the ranking to AddPrefs.
    auto d = VideoDevice::Make(static_cast<int>(i), devices[i]->name(), 0, false);
    if (withCapabilities) {
      for (const auto& c : devices[i]->capabilities()) {
        d->AddCapabilities(c.width, c.height, c.maxFrameRate, c.videoType);
      }
    }
    list.Add(std::move(d));
  }
  DebugLog(<< "GetSupportedDevices(): " << "[returned]");
  return list;
}

void CKVVideoEngine::IterateCaptureDevices() {
  for (const auto& device : mKit->captureDevices()) {
    DebugLog(<< "IterateCaptureDevices()" << " Supported video capture device: " << device->name());
  }
}

bool CKVVideoEngine::IsCaptureDeviceSupported(const char* name) {
  return name && GetSupportedDevices(true).ContainsDeviceName(name);
}

bool CKVVideoEngine::HasSupportedCaptureDevice() { return !GetSupportedDevices(true).empty(); }

// Success depends on the index alone; a null name or a size of 0 just tests that the device
// exists, and a long name is cut to fit.
bool CKVVideoEngine::GetCaptureDevice(int index, char* name, int size) {
  const auto devices = mKit->captureDevices();
  if (index < 0 || index >= static_cast<int>(devices.size())) return false;
  if (name && size > 0) std::snprintf(name, static_cast<std::size_t>(size), "%s", devices[index]->name().c_str());
  return true;
}

bool CKVVideoEngine::SetCaptureDeviceAtIndex(int index) {
  const char* prefix = "SetCaptureDeviceAtIndex(): ";
  if (index < 0) return false;
  char name[1024] = {};
  if (!GetCaptureDevice(index, name, sizeof name)) {
    DebugLog(<< prefix << "GIPSVideo_GetCaptureDevice error "
             << static_cast<int>(mediakit::VideoError::kNoSuchCaptureDevice));
    return false;
  }
  DebugLog(<< prefix << "CaptureDevice " << name);
  if (const auto ec = mKit->selectCaptureDevice(index)) {
    DebugLog(<< prefix << "GIPSVideo_SetCaptureDevice error " << ec.value());
    return false;
  }
  std::lock_guard lock(mSettingsLock);
  mChosenDevice = name;
  return true;
}

// Makes one attempt, with no retry and no change to mChosenDevice; both belong to the overload
// below.
bool CKVVideoEngine::SetCaptureDevice(const std::string& name, int* kitError) {
  DebugLog(<< "SetCaptureDevice(): " << "[called]");
  const auto ec = mKit->selectCaptureDevice(name);
  // A refusal is a failure even if the kit gave no number for it.
  const bool failed = static_cast<bool>(ec) || mKit->captureDeviceName() != name;
  if (kitError) {
    *kitError = failed ? (ec ? ec.value() : static_cast<int>(mediakit::VideoError::kCaptureDeviceFailed)) : 0;
    if (failed) ErrLog(<< "SetCaptureDevice(): " << "GIPS Error: " << *kitError);
  }
  DebugLog(<< "SetCaptureDevice(): " << "[returned] - err: " << failed);
  return failed;
}

bool CKVVideoEngine::SetCaptureDevice(const char* name, char* err) {
  const char* prefix = "SetCaptureDevice";
  DebugLog(<< prefix << "[called]");
  clear(err);
  std::string requested = name ? name : "";
  const std::string given = requested;
  constexpr int kNoSuchDevice = static_cast<int>(mediakit::VideoError::kNoSuchCaptureDevice);
  int kitError = 0;
  bool failed = false;
  if (!requested.empty()) {
    // Five tries take four pauses at most. An unknown name leaves the loop at once, without a
    // pause.
    for (int attempt = 1; attempt <= 5; ++attempt) {
      failed = SetCaptureDevice(requested, &kitError);
      if (!failed || kitError == kNoSuchDevice || attempt == 5) break;
      std::this_thread::sleep_for(mCaptureRetryPause);  // a camera often opens on a second try
    }
  } else {
    // On success the call replaces requested with the name that opened; given keeps the caller's
    // text for the log.
    failed = SetPreferredCaptureDevice(requested, err, &kitError);
  }
  char text[kErrSize] = {};
  if (failed && kitError == kNoSuchDevice) {
    std::snprintf(text, sizeof text, "GIPS Error: %d, No such capture device - %s", kitError, requested.c_str());
  } else if (failed && kitError != 0) {
    std::snprintf(text, sizeof text, "GIPS Error: %d, for <%s>", kitError, requested.c_str());
  } else if (failed) {
    // An empty name that found nothing to select: no device, or every one excluded.
    std::snprintf(text, sizeof text, "Video capture error: %d, No supported capture devices - %s", kNoSuchDevice,
                  requested.c_str());
  }
  if (failed) {
    setText(err, text);
    ErrLog(<< prefix << " " << text);
  } else {
    DebugLog(<< prefix << " Selected video capture device: " << requested << ".  Orig dev: " << given);
    std::lock_guard lock(mSettingsLock);
    mChosenDevice = requested;
  }
  DebugLog(<< prefix << "[returned]");
  return failed;
}

bool CKVVideoEngine::SetPreferredCaptureDevice(std::string& name, char*, int* kitError) {
  VideoDeviceList devices = GetSupportedDevices(true);
  {
    std::lock_guard lock(mSettingsLock);
    // False keeps stored devices that the kit does not offer now out of the list; their entries
    // stay in mCapturePrefs.
    devices.AddPrefs(mCapturePrefs, false);
  }
  // Stays 0 if no device qualifies, which is how the caller tells an empty choice from a kit
  // error; otherwise the last device's error is reported.
  int error = 0;
  // In preference order: the stored ranks, then the others in the kit's order; never an excluded one.
  for (VideoDevice* d = devices.GetPreferredDevice(1); d; d = devices.GetPreferredDevice(d->preference + 1)) {
    d->LogCaps();
    if (!SetCaptureDevice(d->name, &error)) {
      name = d->name;
      if (kitError) *kitError = 0;
      return false;
    }
  }
  if (kitError) *kitError = error;
  return true;
}

bool CKVVideoEngine::ReleaseCaptureDevice(char* err) {
  DebugLog(<< "ReleaseCaptureDevice" << "[called]");
  clear(err);
  {
    // A call still sending keeps the camera: only an idle graph lets it go.
    std::lock_guard graph(mGraphLock);
    // The lock covers both the test and the release, so no call can start the graph in between.
    if (mGraphUsers == 0) mKit->releaseCaptureDevice();
  }
  DebugLog(<< "ReleaseCaptureDevice" << "[returned] ");
  return false;
}

bool CKVVideoEngine::SetCaptureDevicePrefs(const VideoDeviceList* prefs) {
  std::lock_guard lock(mSettingsLock);
  // Replaces rather than merges, so a null list leaves no preferences.
  mCapturePrefs.DeleteAll();
  if (prefs) mCapturePrefs.AddPrefs(*prefs, true);
  return false;
}

// The list owns its devices through unique pointers and cannot be copied as a whole, so AddPrefs
// builds new ones with the same ranks and no formats.
VideoDeviceList CKVVideoEngine::GetCaptureDevicePrefs() const {
  VideoDeviceList copy;
  std::lock_guard lock(mSettingsLock);
  copy.AddPrefs(mCapturePrefs, true);
  return copy;
}

}  // namespace korvane
