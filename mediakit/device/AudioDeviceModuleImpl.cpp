/*
 * Runs one capture and one playout direction over three back ends chosen by name: the sound
 * server, a file or a null device. Selecting a device checks that it is usable, then swaps a
 * running stream; starting opens a stream whose audio thread calls back into onCaptured() or
 * onRender(), where volume, mute and metering are applied around the transport. Functions ending
 * in Locked, and fail() and succeed(), which keep the last error, expect mMutex to be held. Audio
 * threads must stay off that mutex, because stopping a stream waits for its thread while holding
 * it; volumes and mute are therefore atomics.
 */
#include "mediakit/device/AudioDeviceModuleImpl.h"

#include <algorithm>

#include "mediakit/device/file/FileDevice.h"
#include "mediakit/device/null/NullDevice.h"
#include "mediakit/device/pulse/PulseContext.h"
#include "mediakit/device/pulse/PulseStream.h"

#define VELTO_SUBSYSTEM "MEDIAKIT"
#include "base/Log.h"

namespace mediakit {

namespace {

constexpr const char* kNullName = "null:";
constexpr const char* kFilePrefix = "file:";
constexpr const char* kDefaultName = "default";

// Scales in place and truncates toward zero: at half the maximum, 1001 becomes 500 and -1001
// becomes -500. The factor is below 1 whenever the loop runs, so the result needs no clamping.
void applyVolume(int16_t* samples, std::size_t count, unsigned volume) {
  if (volume >= kMaxDeviceVolume) return;
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<int16_t>(static_cast<int32_t>(samples[i]) * static_cast<int32_t>(volume) /
                                      static_cast<int32_t>(kMaxDeviceVolume));
}

}  // namespace

std::unique_ptr<AudioDeviceModule> AudioDeviceModule::create() { return std::make_unique<AudioDeviceModuleImpl>(); }

AudioDeviceModuleImpl::AudioDeviceModuleImpl() = default;

// Both streams end before the context goes, since a sound-server stream borrows it, and before the
// members die, since the handlers hold a plain pointer to this object.
AudioDeviceModuleImpl::~AudioDeviceModuleImpl() {
  std::lock_guard lock(mMutex);
  stopLocked(mRecording);
  stopLocked(mPlayout);
  mPulse.reset();
}

// Returns false so that a caller can record, log and report a failure in one return statement.
bool AudioDeviceModuleImpl::fail(DeviceError error, const std::string& text) const {
  mLastError = error;
  mLastErrorText = text;
  WarningLog(<< text);
  return false;
}

void AudioDeviceModuleImpl::succeed() const {
  mLastError = DeviceError::kNone;
  mLastErrorText.clear();
}

void AudioDeviceModuleImpl::registerAudioTransport(AudioTransport* transport) {
  // Waits for a callback in progress, because both audio handlers hold this mutex while they call
  // the transport. Once registering null has returned, the old transport is not called again.
  // Calling this from inside a callback would lock the mutex twice.
  std::lock_guard lock(mTransportMutex);
  mTransport = transport;
}

// ---------------------------------------------------------------- lists and selection

PulseContext* AudioDeviceModuleImpl::pulseLocked() {
  // A good connection is reused. A lost one is replaced on the next request, but only when neither
  // direction holds a stream.
  if (mPulse && mPulse->good()) return mPulse.get();
  if (mPulse && (mRecording.stream || mPlayout.stream)) return nullptr;  // a stream still borrows the dead one
  mPulse.reset();
  std::string error;
  mPulse = PulseContext::connect(error);
  if (!mPulse) DebugLog(<< "no PulseAudio devices: " << error);
  return mPulse.get();
}

// Without a server, or when listing fails, the result holds just the null device, so it is never
// empty. The index is the position after sorting, which is what selectIndexLocked() looks up.
std::vector<AudioDeviceInfo> AudioDeviceModuleImpl::devicesLocked(bool capture) {
  std::vector<AudioDeviceInfo> list;
  if (PulseContext* pulse = pulseLocked()) {
    std::vector<PulseDevice> devices;
    std::string defaultSource, defaultSink;
    const bool ok = capture ? pulse->sources(devices) : pulse->sinks(devices);
    if (ok) {
      pulse->defaults(defaultSource, defaultSink);
      const std::string& def = capture ? defaultSource : defaultSink;
      // The default first, real devices before sink monitors.
      std::stable_sort(devices.begin(), devices.end(), [&](const PulseDevice& a, const PulseDevice& b) {
        // The default ranks first even if it is a monitor. With hdmi as the default, the server
        // order monitor, usb, hdmi becomes hdmi, usb, monitor; the stable sort keeps the server's
        // order within a rank.
        const int ra = a.name == def ? 0 : (a.monitor ? 2 : 1);
        const int rb = b.name == def ? 0 : (b.monitor ? 2 : 1);
        return ra < rb;
      });
      for (const auto& d : devices) {
        AudioDeviceInfo info;
        info.index = static_cast<int>(list.size());
        info.name = d.name;
        info.description = d.description;
        info.isDefault = d.name == def;
        list.push_back(std::move(info));
      }
    }
  }
  AudioDeviceInfo none;
  none.index = static_cast<int>(list.size());
  none.name = kNullName;
  none.description = capture ? "No microphone (silence)" : "No speaker (sound is dropped)";
  list.push_back(std::move(none));
  return list;
}

std::vector<AudioDeviceInfo> AudioDeviceModuleImpl::recordingDevices() {
  std::lock_guard lock(mMutex);
  return devicesLocked(true);
}

std::vector<AudioDeviceInfo> AudioDeviceModuleImpl::playoutDevices() {
  std::lock_guard lock(mMutex);
  return devicesLocked(false);
}

bool AudioDeviceModuleImpl::selectIndexLocked(Direction& d, int index) {
  // The list is fetched again, so the index counts in the order of this moment. The choice is then
  // stored by name, and later changes of order do not move it.
  const auto list = devicesLocked(d.capture);
  if (index < 0 || static_cast<std::size_t>(index) >= list.size())
    return fail(DeviceError::kNoSuchDevice, "no sound device with index " + std::to_string(index));
  return selectNameLocked(d, list[static_cast<std::size_t>(index)].name);
}

bool AudioDeviceModuleImpl::selectNameLocked(Direction& d, const std::string& name) {
  // The choice is built in a local and stored only once it proves usable, so a refused name leaves
  // the old device selected and its stream untouched.
  Selection s;
  s.name = name.empty() ? kDefaultName : name;
  if (s.name == kNullName) {
    s.kind = Kind::kNull;
  } else if (s.name.rfind(kFilePrefix, 0) == 0) {
    s.kind = Kind::kFile;
    // The name "file:/tmp/a.wav" gives the target "/tmp/a.wav"; the prefix counts only at the
    // start of the name.
    s.target = s.name.substr(std::char_traits<char>::length(kFilePrefix));
    if (s.target.empty()) return fail(DeviceError::kNoSuchDevice, "file: device without a path");
  } else {
    s.kind = Kind::kPulse;
    s.target = s.name == kDefaultName ? std::string() : s.name;
  }
  // A failed stream does not take this way out, so choosing the same name again restarts it.
  if (s.name == d.selection.name && d.stream && !d.stream->failed()) {
    succeed();  // already running there: no restart, a speaker file is not begun again
    return true;
  }
  if (!usableLocked(d, s)) return false;
  const bool wasRunning = d.stream != nullptr;
  // The result is ignored here: an error that stopLocked() records for the old stream is
  // overwritten by the outcome of the start below.
  if (wasRunning) stopLocked(d);
  d.selection = std::move(s);
  InfoLog(<< (d.capture ? "recording" : "playout") << " device: " << d.selection.name);
  // If the start fails, the new device stays selected with no stream open, and a later start tries
  // it again.
  if (wasRunning && !startLocked(d)) return false;
  succeed();
  return true;
}

// Answers without opening a stream or changing the selection. Failures are recorded here, but
// success leaves the last error alone, so callers follow up with succeed().
bool AudioDeviceModuleImpl::usableLocked(const Direction& d, const Selection& s) {
  std::error_code ec;
  switch (s.kind) {
    case Kind::kNull:
      return true;
    case Kind::kFile:
      if (d.capture ? fileCaptureUsable(s.target, ec) : fileRenderUsable(s.target, ec)) return true;
      return fail(DeviceError::kUnusable, "cannot use " + s.name + ": " + ec.message());
    case Kind::kPulse: {
      PulseContext* pulse = pulseLocked();
      if (!pulse) return fail(DeviceError::kNoServer, "no PulseAudio server for " + s.name);
      std::vector<PulseDevice> devices;
      if (!(d.capture ? pulse->sources(devices) : pulse->sinks(devices)))
        return fail(DeviceError::kNoServer, "PulseAudio server did not list its devices");
      // The default counts as usable as soon as the server lists one device for this direction;
      // the monitor flag is not looked at.
      if (s.target.empty()) {
        if (!devices.empty()) return true;
        return fail(DeviceError::kNoSuchDevice, d.capture ? "PulseAudio has no input device" : "PulseAudio has no output device");
      }
      for (const auto& dev : devices)
        if (dev.name == s.target) return true;
      return fail(DeviceError::kNoSuchDevice, "no sound device named " + s.name);
    }
  }
  return false;
}

bool AudioDeviceModuleImpl::setRecordingDevice(int index) {
  std::lock_guard lock(mMutex);
  return selectIndexLocked(mRecording, index);
}

bool AudioDeviceModuleImpl::setRecordingDevice(const std::string& name) {
  std::lock_guard lock(mMutex);
  return selectNameLocked(mRecording, name);
}

bool AudioDeviceModuleImpl::setPlayoutDevice(int index) {
  std::lock_guard lock(mMutex);
  return selectIndexLocked(mPlayout, index);
}

bool AudioDeviceModuleImpl::setPlayoutDevice(const std::string& name) {
  std::lock_guard lock(mMutex);
  return selectNameLocked(mPlayout, name);
}

std::string AudioDeviceModuleImpl::recordingDeviceName() const {
  std::lock_guard lock(mMutex);
  return mRecording.selection.name;
}

std::string AudioDeviceModuleImpl::playoutDeviceName() const {
  std::lock_guard lock(mMutex);
  return mPlayout.selection.name;
}

// ---------------------------------------------------------------- start and stop

bool AudioDeviceModuleImpl::startLocked(Direction& d) {
  // Starting a live stream again changes nothing. A failed one is closed first, which also lets
  // pulseLocked() reconnect if the other direction has no stream.
  if (d.stream && !d.stream->failed()) return true;
  if (d.stream) stopLocked(d);
  FrameHandler handler;
  if (d.capture) {
    handler = [this](int16_t* s, std::size_t n) { onCaptured(s, n); };
  } else {
    handler = [this](int16_t* s, std::size_t n) { onRender(s, n); };
  }
  const Selection& s = d.selection;
  std::error_code ec;
  std::string error;
  switch (s.kind) {
    case Kind::kNull:
      d.stream = d.capture ? openNullCapture(std::move(handler)) : openNullRender(std::move(handler));
      break;
    case Kind::kFile:
      d.stream = d.capture ? openFileCapture(s.target, std::move(handler), ec)
                           : openFileRender(s.target, std::move(handler), ec);
      if (ec) error = ec.message();
      break;
    case Kind::kPulse:
      if (PulseContext* pulse = pulseLocked()) {
        d.stream = PulseStream::open(*pulse, d.capture ? PulseStream::Direction::kCapture : PulseStream::Direction::kRender,
                                     s.target, std::move(handler), error);
      } else {
        return fail(DeviceError::kNoServer, "no PulseAudio server for " + s.name);
      }
      break;
  }
  // A null stream means failure for each back end. The error text comes from the file and
  // sound-server branches and stays empty for the null device.
  if (!d.stream)
    return fail(DeviceError::kStartFailed,
                std::string("cannot start ") + (d.capture ? "recording from " : "playout to ") + s.name + ": " + error);
  succeed();
  return true;
}

bool AudioDeviceModuleImpl::stopLocked(Direction& d) {
  // Stopping an idle direction succeeds. Success on either path leaves the last error as it was.
  if (!d.stream) return true;
  const bool ok = d.stream->stop();
  // The stream goes before its level is reset: update() and reset() write the same unguarded
  // peaks, so resetting earlier would race with the audio thread.
  d.stream.reset();
  (d.capture ? mInputLevel : mOutputLevel).reset();
  // The stream is closed in either case; false means that its output is incomplete, not that it
  // still runs.
  if (!ok) return fail(DeviceError::kStartFailed, std::string(d.capture ? "recording from " : "playout to ") + d.selection.name + " failed on the way");
  return true;
}

bool AudioDeviceModuleImpl::startRecording() {
  std::lock_guard lock(mMutex);
  return startLocked(mRecording);
}

bool AudioDeviceModuleImpl::stopRecording() {
  std::lock_guard lock(mMutex);
  return stopLocked(mRecording);
}

bool AudioDeviceModuleImpl::recording() const {
  std::lock_guard lock(mMutex);
  // A stream that failed by itself is still held until a start, stop or new selection clears it,
  // but it no longer counts as recording.
  return mRecording.stream && !mRecording.stream->failed();
}

bool AudioDeviceModuleImpl::startPlayout() {
  std::lock_guard lock(mMutex);
  return startLocked(mPlayout);
}

bool AudioDeviceModuleImpl::stopPlayout() {
  std::lock_guard lock(mMutex);
  return stopLocked(mPlayout);
}

bool AudioDeviceModuleImpl::playing() const {
  std::lock_guard lock(mMutex);
  return mPlayout.stream && !mPlayout.stream->failed();
}

// ---------------------------------------------------------------- volumes, levels, availability

bool AudioDeviceModuleImpl::setSpeakerVolume(unsigned volume) {
  std::lock_guard lock(mMutex);
  // A value out of range is refused, not clamped, and the old volume stays in force.
  if (volume > kMaxDeviceVolume) return fail(DeviceError::kBadArgument, "speaker volume out of range");
  mSpeakerVolume = volume;
  succeed();
  return true;
}

unsigned AudioDeviceModuleImpl::speakerVolume() const { return mSpeakerVolume.load(); }

bool AudioDeviceModuleImpl::setMicVolume(unsigned volume) {
  std::lock_guard lock(mMutex);
  if (volume > kMaxDeviceVolume) return fail(DeviceError::kBadArgument, "microphone volume out of range");
  mMicVolume = volume;
  succeed();
  return true;
}

unsigned AudioDeviceModuleImpl::micVolume() const { return mMicVolume.load(); }

bool AudioDeviceModuleImpl::setMicrophoneMute(bool mute) {
  // Works without mMutex and leaves the last error alone; the capture thread picks the value up
  // with its next frame.
  mMute = mute;
  return true;
}

bool AudioDeviceModuleImpl::microphoneMute() const { return mMute.load(); }

int AudioDeviceModuleImpl::inputLevel() const { return mInputLevel.level(); }
int AudioDeviceModuleImpl::outputLevel() const { return mOutputLevel.level(); }

bool AudioDeviceModuleImpl::recordingAvailable() {
  std::lock_guard lock(mMutex);
  // The selected device is checked anew even while recording runs, and a failure replaces the last
  // error.
  if (!usableLocked(mRecording, mRecording.selection)) return false;
  succeed();
  return true;
}

bool AudioDeviceModuleImpl::playoutAvailable() {
  std::lock_guard lock(mMutex);
  if (!usableLocked(mPlayout, mPlayout.selection)) return false;
  succeed();
  return true;
}

DeviceError AudioDeviceModuleImpl::lastError() const {
  std::lock_guard lock(mMutex);
  return mLastError;
}

std::string AudioDeviceModuleImpl::lastErrorText() const {
  std::lock_guard lock(mMutex);
  return mLastErrorText;
}

// ---------------------------------------------------------------- audio threads

void AudioDeviceModuleImpl::onCaptured(int16_t* samples, std::size_t count) {
  // Mute takes the place of the volume. The frame is still delivered, as silence, so the transport
  // keeps receiving data at the same pace.
  if (mMute.load()) {
    std::fill_n(samples, count, int16_t{0});
  } else {
    applyVolume(samples, count, mMicVolume.load());
  }
  // Metered after mute and volume, so the level shows what the transport gets. After muting it
  // falls to 0 once the ten-frame window holds only silence.
  mInputLevel.update(samples, count);
  std::lock_guard lock(mTransportMutex);
  if (mTransport) mTransport->recordedData(samples, count);
}

void AudioDeviceModuleImpl::onRender(int16_t* samples, std::size_t count) {
  {
    // The same mutex serves both directions, so recordedData() and needPlayoutData() never
    // overlap, and a slow one delays the other.
    std::lock_guard lock(mTransportMutex);
    if (mTransport) {
      mTransport->needPlayoutData(samples, count);
    } else {
      // With no transport the frame must be filled here, or whatever the buffer held would be
      // played.
      std::fill_n(samples, count, int16_t{0});
    }
  }
  // Volume comes before metering, so a speaker volume of 0 also brings the output level down to 0.
  applyVolume(samples, count, mSpeakerVolume.load());
  mOutputLevel.update(samples, count);
}

}  // namespace mediakit
