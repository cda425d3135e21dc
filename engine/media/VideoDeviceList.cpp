/*
 * Keeps capture devices by name and ranks them by the user's preference, so a caller can try them
 * from best to worst. Preferences arrive as API records or as another list and are merged into the
 * devices by name; merging a whole list also gives each device left unranked a number after the
 * highest one read. Rank 1 is best, and rank 0 is never chosen. The lists own their entries, so a
 * returned pointer lasts only as long as its entry.
 */
#include "engine/media/VideoDeviceList.h"

#define VELTO_SUBSYSTEM "GENERAL"

#include <algorithm>

#include "base/Log.h"

namespace korvane {

std::unique_ptr<VideoDeviceCapabilities> VideoDeviceCapabilities::Make(int width, int height, int maxFrameRate,
                                                                       KORV_VIDEO_TYPE type) {
  auto r = std::make_unique<VideoDeviceCapabilities>();
  r->width = width;
  r->height = height;
  r->maxFrameRate = maxFrameRate;
  r->videoType = type;
  return r;
}

VideoDeviceCapabilities* VideoDeviceCapabilitiesList::Find(int width, int height, int maxFrameRate) const {
  for (const auto& r : *this) {
    if (r->width == width && r->height == height && r->maxFrameRate == maxFrameRate) return r.get();
  }
  return nullptr;
}

// The pixel format is not compared: 640x480 at 30 in a second format counts as a duplicate and
// leaves the first one's videoType.
VideoDeviceCapabilities* VideoDeviceCapabilitiesList::Add(std::unique_ptr<VideoDeviceCapabilities> record) {
  if (!record) return nullptr;
  if (auto* existing = Find(record->width, record->height, record->maxFrameRate)) return existing;
  push_back(std::move(record));
  // Numbered after push_back, so the first entry gets 1.
  back()->index = static_cast<int>(size());
  return back().get();
}

std::unique_ptr<VideoDevice> VideoDevice::Make(int index, const std::string& name, int preference, bool excluded) {
  auto d = std::make_unique<VideoDevice>();
  d->index = index;
  d->name = name;
  d->preference = preference;
  d->excluded = excluded;
  return d;
}

void VideoDevice::AddCapabilities(int width, int height, int maxFrameRate, KORV_VIDEO_TYPE type) {
  capabilities.Add(VideoDeviceCapabilities::Make(width, height, maxFrameRate, type));
}

void VideoDevice::FromApiStruct(const CaptureDevicePref_t& record) {
  name = record.name;
  preference = record.preference;
  excluded = record.excluded;
}

void VideoDevice::CopyFrom(const VideoDevice& other) {
  if (&other == this) return;
  index = other.index;
  name = other.name;
  preference = other.preference;
  excluded = other.excluded;
}

void VideoDevice::LogCaps() const {
  DebugLog(<< "LogCaps Capture device capabilities.  There are " << capabilities.size() << " entries:");
  for (const auto& c : capabilities) {
    DebugLog(<< "WxH: " << c->width << "x" << c->height << ", MaxFPS: " << c->maxFrameRate
             << ", VideoType: " << c->videoType);
  }
}

void VideoDeviceList::Add(std::unique_ptr<VideoDevice> device) {
  if (!device) return;
  auto it = find(device->name);
  if (it == end()) {
    // Copied out first, as the key must not depend on the object handed over in the same call.
    const std::string key = device->name;
    emplace(key, std::move(device));
    return;
  }
  it->second->CopyFrom(*device);
}

void VideoDeviceList::AddPref(const VideoDevice& pref, bool allowAdd) {
  if (VideoDevice* d = FindByName(pref.name)) {
    d->preference = pref.preference;
    d->excluded = pref.excluded;
    return;
  }
  if (!allowAdd) return;
  auto d = std::make_unique<VideoDevice>();
  d->CopyFrom(pref);
  Add(std::move(d));
}

// With A, B and C here and only B stored, at rank 2, B keeps 2 and the second walk, in name order,
// gives A 3 and C 4. A stored device that is absent and not added still raises the highest rank,
// so gaps can occur.
void VideoDeviceList::AddPrefs(const VideoDeviceList& prefs, bool allowAdd) {
  for (auto& [name, d] : *this) d->preference = 0;
  int highest = 0;
  for (const auto& [name, p] : prefs) {
    highest = std::max(highest, p->preference);
    AddPref(*p, allowAdd);
  }
  for (auto& [name, d] : *this) {
    if (d->preference == 0) d->preference = ++highest;
  }
}

VideoDevice* VideoDeviceList::FindByName(const std::string& name) const {
  auto it = find(name);
  return it == end() ? nullptr : it->second.get();
}

VideoDevice* VideoDeviceList::GetPreferredDevice(int minimum) const {
  const int bound = std::max(1, minimum);
  VideoDevice* best = nullptr;
  for (const auto& [name, d] : *this) {
    if (d->excluded || d->preference < bound) continue;
    // The strict comparison lets the first name win when two ranks are equal.
    if (!best || d->preference < best->preference) best = d.get();
  }
  return best;
}

void VideoDeviceList::FromApiStruct(const CaptureDevicePref_t* records, int count) {
  // A null array counts as an empty one.
  for (int i = 0; records && i < count; ++i) {
    VideoDevice pref;
    pref.FromApiStruct(records[i]);
    AddPref(pref, true);
  }
}

}  // namespace korvane
