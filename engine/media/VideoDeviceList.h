#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>

namespace korvane {

using KORV_VIDEO_TYPE = int;  // the device's pixel format code, passed through

// One capture format; index counts from 1 in its list, -1 until added.
struct VideoDeviceCapabilities {
  int index = -1;
  int width = -1;
  int height = -1;
  int maxFrameRate = -1;
  KORV_VIDEO_TYPE videoType = 0;

  static std::unique_ptr<VideoDeviceCapabilities> Make(int width, int height, int maxFrameRate, KORV_VIDEO_TYPE type);
};

// A device's formats in the order added; no two with the same size and rate.
class VideoDeviceCapabilitiesList : public std::list<std::unique_ptr<VideoDeviceCapabilities>> {
 public:
  VideoDeviceCapabilities* Find(int width, int height, int maxFrameRate) const;
  // Takes the record; a duplicate is dropped and the entry already there returned.
  VideoDeviceCapabilities* Add(std::unique_ptr<VideoDeviceCapabilities> record);
};

struct CaptureDevicePref_t {
  std::string name;
  int preference = 0;
  bool excluded = false;
};

// One capture device (index -1 for one made from preferences), its rank
// (1 most preferred, 0 unranked) and whether it may be chosen.
struct VideoDevice {
  int index = -1;
  std::string name;
  int preference = 0;
  bool excluded = false;
  VideoDeviceCapabilitiesList capabilities;

  static std::unique_ptr<VideoDevice> Make(int index, const std::string& name, int preference, bool excluded);
  void AddCapabilities(int width, int height, int maxFrameRate, KORV_VIDEO_TYPE type);
  void FromApiStruct(const CaptureDevicePref_t& record);
  // Copies index, name, rank and exclusion; not the formats.
  void CopyFrom(const VideoDevice& other);
  void LogCaps() const;
};

// Devices by name (byte order); walks go in name order. Not thread-safe.
class VideoDeviceList : public std::map<std::string, std::unique_ptr<VideoDevice>> {
 public:
  // A second device under a name updates the first (index, rank, exclusion) and keeps its formats.
  void Add(std::unique_ptr<VideoDevice> device);
  void AddPref(const VideoDevice& pref, bool allowAdd);
  // Devices named in prefs keep their stored rank; the others rank after the highest stored one.
  void AddPrefs(const VideoDeviceList& prefs, bool allowAdd);
  VideoDevice* FindByName(const std::string& name) const;
  bool ContainsDeviceName(const std::string& name) const { return FindByName(name) != nullptr; }
  // The lowest rank at or above minimum (1 at least), excluded devices skipped.
  VideoDevice* GetPreferredDevice(int minimum) const;
  void FromApiStruct(const CaptureDevicePref_t* records, int count);
  void DeleteAll() { clear(); }
};

}  // namespace korvane
